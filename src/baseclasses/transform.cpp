/*
 * Runs a filter with one input and one output pin, where each media sample received is turned into
 * a new output sample and delivered downstream. The pins hold little logic of their own: they pass
 * type checks, connection steps, flushes and data to hooks of CTransformFilter, which a derived
 * filter overrides. Data comes in at the input pin's Receive, gets a buffer from
 * InitializeOutputSample, goes through Transform and leaves by the output pin. m_csFilter guards
 * state changes and m_csReceive the streaming; where both are needed, m_csFilter is taken first.
 * Pause calls StartStreaming before samples flow, and Stop calls StopStreaming once they have
 * ceased.
 */
#include "baseclasses/transform.h"

#include <cstring>
#include <cwchar>
#include <new>

#include <wrl/client.h>

namespace {

// Returns a copy the caller frees with CoTaskMemFree. The size includes the terminating null: "In"
// takes 3 characters, so 6 bytes.
HRESULT CopyId(LPCWSTR text, LPWSTR* id) {
    if (!id) return E_POINTER;
    size_t bytes = (wcslen(text) + 1) * sizeof(WCHAR);
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*id) return E_OUTOFMEMORY;
    std::memcpy(*id, text, bytes);
    return S_OK;
}

// The one pin at the other side of a one-in, one-out filter.
HRESULT OtherPin(CBasePin* other, IPin** pins, ULONG* count) {
    if (!count) return E_POINTER;
    // A count of 0 asks how many entries are needed: the answer is 1, with S_FALSE to show that
    // nothing was stored. Only a non-zero count needs the array.
    if (*count == 0) {
        *count = 1;
        return S_FALSE;
    }
    if (!pins) return E_POINTER;
    if (!other) {
        *count = 0;
        return S_OK;
    }
    pins[0] = other;
    // The caller gets its own reference to the pin and must release it.
    other->AddRef();
    *count = 1;
    return S_OK;
}

}  // namespace

// ------------------------------------------------------ CTransformInputPin

CTransformInputPin::CTransformInputPin(LPCWSTR objName, CTransformFilter* filter, HRESULT* phr, LPCWSTR pinName)
    : CBaseInputPin(objName, filter, &filter->m_csFilter, phr, pinName), m_pTransformFilter(filter) {}

STDMETHODIMP CTransformInputPin::QueryId(LPWSTR* id) { return CopyId(L"In", id); }

STDMETHODIMP CTransformInputPin::QueryInternalConnections(IPin** pins, ULONG* count) {
    return OtherPin(m_pTransformFilter->m_pOutput, pins, count);
}

HRESULT CTransformInputPin::CheckMediaType(const CMediaType* type) {
    if (!type) return E_POINTER;
    HRESULT hr = m_pTransformFilter->CheckInputType(type);
    // Anything but S_OK is a refusal, S_FALSE included, so the comparison must not become FAILED.
    if (hr != S_OK) return hr;
    // With the output already connected, a new input type must also suit the type agreed there;
    // otherwise a reconnected input could leave a pair the filter cannot transform.
    CTransformOutputPin* output = m_pTransformFilter->m_pOutput;
    if (output && output->IsConnected())
        return m_pTransformFilter->CheckTransform(type, &output->CurrentMediaType());
    return S_OK;
}

HRESULT CTransformInputPin::SetMediaType(const CMediaType* type) {
    if (!type) return E_POINTER;
    // m_csType is also taken by ConnectionMediaType and CopyCurrentType, so a reader on another
    // thread gets the old type or the new one, never a half-written mixture. The filter's
    // SetMediaType hook runs with this lock held.
    CAutoLock lock(&m_csType);
    HRESULT hr = CBaseInputPin::SetMediaType(type);
    if (FAILED(hr)) return hr;
    return m_pTransformFilter->SetMediaType(PINDIR_INPUT, type);
}

STDMETHODIMP CTransformInputPin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    CAutoLock lock(&m_csType);
    if (!m_Connected) {
        // Zeroed so that a caller who frees the type regardless finds no stray pointers in it.
        std::memset(type, 0, sizeof(*type));
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(type, &m_mt);
}

HRESULT CTransformInputPin::CopyCurrentType(CMediaType* copy) {
    if (!copy) return E_POINTER;
    CAutoLock lock(&m_csType);
    return copy->Set(m_mt);
}

// The filter's hook comes first and can veto the connection before the base looks at the other
// pin.
HRESULT CTransformInputPin::CheckConnect(IPin* pin) {
    HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_INPUT, pin);
    if (FAILED(hr)) return hr;
    return CBaseInputPin::CheckConnect(pin);
}

// The hook's result is ignored: a disconnect goes through whatever the filter answers.
HRESULT CTransformInputPin::BreakConnect() {
    m_pTransformFilter->BreakConnect(PINDIR_INPUT);
    return CBaseInputPin::BreakConnect();
}

HRESULT CTransformInputPin::CompleteConnect(IPin* receivePin) {
    HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_INPUT, receivePin);
    if (FAILED(hr)) return hr;
    return CBaseInputPin::CompleteConnect(receivePin);
}

// Samples and end of stream are refused while the output has no peer, since there would be nowhere
// to deliver them.
HRESULT CTransformInputPin::CheckStreaming() {
    CTransformOutputPin* output = m_pTransformFilter->m_pOutput;
    if (!output || !output->IsConnected()) return VFW_E_NOT_CONNECTED;
    return CBaseInputPin::CheckStreaming();
}

STDMETHODIMP CTransformInputPin::Receive(IMediaSample* sample) {
    // Held through Transform and delivery, so samples are handled one at a time and Stop can wait
    // for the current one by taking the same lock.
    CAutoLock lock(&m_pTransformFilter->m_csReceive);
    HRESULT hr = CBaseInputPin::Receive(sample);
    // S_FALSE also ends the call here and goes back upstream; only S_OK lets the sample reach the
    // filter.
    if (hr != S_OK) return hr;
    return m_pTransformFilter->Receive(sample);
}

STDMETHODIMP CTransformInputPin::EndOfStream() {
    {
        CAutoLock lock(&m_pTransformFilter->m_csReceive);
        HRESULT hr = CheckStreaming();
        if (hr != S_OK) return hr;
        SetEndOfStream();
    }
    // Passed on without the receive lock: a renderer may hold the call
    // until it has played out or is stopped, and Stop must not wait for it.
    return m_pTransformFilter->EndOfStream();
}

// Takes the filter lock but not the receive lock: a Receive blocked downstream holds the latter,
// and this flush may be what frees it. This pin enters the flush before downstream is told, so no
// new sample slips in behind it.
STDMETHODIMP CTransformInputPin::BeginFlush() {
    CAutoLock lock(&m_pTransformFilter->m_csFilter);
    CTransformOutputPin* output = m_pTransformFilter->m_pOutput;
    if (!IsConnected() || !output || !output->IsConnected()) return VFW_E_NOT_CONNECTED;
    HRESULT hr = CBaseInputPin::BeginFlush();
    if (FAILED(hr)) return hr;
    return m_pTransformFilter->BeginFlush();
}

STDMETHODIMP CTransformInputPin::EndFlush() {
    CAutoLock lock(&m_pTransformFilter->m_csFilter);
    CTransformOutputPin* output = m_pTransformFilter->m_pOutput;
    if (!IsConnected() || !output || !output->IsConnected()) return VFW_E_NOT_CONNECTED;
    // The reverse order of BeginFlush: downstream leaves the flush first, so that it is ready
    // before this pin accepts samples again.
    HRESULT hr = m_pTransformFilter->EndFlush();
    if (FAILED(hr)) return hr;
    return CBaseInputPin::EndFlush();
}

// The segment is recorded on this pin and then passed on, so downstream reads the coming sample
// times against the same start, stop and rate.
STDMETHODIMP CTransformInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    CBasePin::NewSegment(start, stop, rate);
    return m_pTransformFilter->NewSegment(start, stop, rate);
}

// ----------------------------------------------------- CTransformOutputPin

CTransformOutputPin::CTransformOutputPin(LPCWSTR objName, CTransformFilter* filter, HRESULT* phr,
                                         LPCWSTR pinName)
    : CBaseOutputPin(objName, filter, &filter->m_csFilter, phr, pinName), m_pTransformFilter(filter) {}

// The position part is owned outright by the pin and deleted with it. References taken by clients
// count on the pin, to which the part delegates.
CTransformOutputPin::~CTransformOutputPin() { delete m_pPosition; }

STDMETHODIMP CTransformOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IMediaSeeking) || IsEqualIID(riid, IID_IMediaPosition)) {
        {
            // Without the lock, two first requests could each create a part and one would leak.
            // Once made, the part stays until the pin is destroyed.
            CAutoLock lock(m_pLock);
            if (!m_pPosition) {
                HRESULT hr = S_OK;
                // Aggregated by this pin, answering through the input's peer.
                m_pPosition = new (std::nothrow) CPosPassThru(L"Pass-through position", static_cast<IPin*>(this),
                                                              &hr, static_cast<IPin*>(m_pTransformFilter->m_pInput));
                if (m_pPosition && FAILED(hr)) {
                    delete m_pPosition;
                    m_pPosition = nullptr;
                    *ppv = nullptr;
                    return hr;
                }
                if (!m_pPosition) {
                    *ppv = nullptr;
                    return E_OUTOFMEMORY;
                }
            }
        }
        // The part's ordinary QueryInterface hands the question to its owner, which is this pin,
        // so the non-delegating one must be asked.
        return m_pPosition->NonDelegatingQueryInterface(riid, ppv);
    }
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CTransformOutputPin::QueryId(LPWSTR* id) { return CopyId(L"Out", id); }

STDMETHODIMP CTransformOutputPin::QueryInternalConnections(IPin** pins, ULONG* count) {
    return OtherPin(m_pTransformFilter->m_pInput, pins, count);
}

HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* type) {
    if (!type) return E_POINTER;
    CTransformInputPin* input = m_pTransformFilter->m_pInput;
    // An output type can only be judged together with an input type, so the input has to be
    // connected first.
    if (!input || !input->IsConnected()) return E_INVALIDARG;
    // Works on a copy, so the input's type lock is not held while the filter's CheckTransform
    // runs.
    CMediaType inputType;
    if (FAILED(input->CopyCurrentType(&inputType))) return E_OUTOFMEMORY;
    return m_pTransformFilter->CheckTransform(&inputType, type);
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType* type) {
    HRESULT hr = CBaseOutputPin::SetMediaType(type);
    if (FAILED(hr)) return hr;
    return m_pTransformFilter->SetMediaType(PINDIR_OUTPUT, type);
}

HRESULT CTransformOutputPin::CheckConnect(IPin* pin) {
    HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_OUTPUT, pin);
    if (FAILED(hr)) return hr;
    return CBaseOutputPin::CheckConnect(pin);
}

HRESULT CTransformOutputPin::BreakConnect() {
    m_pTransformFilter->BreakConnect(PINDIR_OUTPUT);
    return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* receivePin) {
    HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, receivePin);
    if (FAILED(hr)) return hr;
    return CBaseOutputPin::CompleteConnect(receivePin);
}

HRESULT CTransformOutputPin::GetMediaType(int position, CMediaType* type) {
    CTransformInputPin* input = m_pTransformFilter->m_pInput;
    // The filter derives its output types from the input, so none are offered until that is
    // connected.
    if (!input || !input->IsConnected()) return VFW_S_NO_MORE_ITEMS;
    return m_pTransformFilter->GetMediaType(position, type);
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    return m_pTransformFilter->DecideBufferSize(allocator, request);
}

STDMETHODIMP CTransformOutputPin::Notify(IBaseFilter*, Quality q) {
    HRESULT hr = m_pTransformFilter->AlterQuality(q);
    // S_FALSE from AlterQuality, the default, means the filter did not deal with the message, and
    // it travels on upstream through the input pin. Any other result ends it here.
    if (hr != S_FALSE) return hr;
    CTransformInputPin* input = m_pTransformFilter->m_pInput;
    if (!input) return VFW_E_NOT_FOUND;
    return input->PassNotify(q);
}

// -------------------------------------------------------- CTransformFilter

CTransformFilter::CTransformFilter(LPCWSTR name, LPUNKNOWN outer, REFCLSID clsid)
    : CBaseFilter(name, outer, &m_csFilter, clsid) {}

CTransformFilter::~CTransformFilter() {
    // The output's position part keeps a plain pointer to the input pin, but its destructor does
    // not use it, so this order does no harm.
    delete m_pInput;
    delete m_pOutput;
}

// The first call creates both pins, whatever n is. Index 0 is the input, 1 the output, and other
// values give null.
CBasePin* CTransformFilter::GetPin(int n) {
    if (!m_pInput) {
        HRESULT hr = S_OK;
        m_pInput = new (std::nothrow) CTransformInputPin(L"Transform input pin", this, &hr, L"XForm In");
        if (!m_pInput) return nullptr;
        m_pOutput = new (std::nothrow) CTransformOutputPin(L"Transform output pin", this, &hr, L"XForm Out");
        if (!m_pOutput) {
            // Both pins exist or neither does: the input is dropped again so that a later call can
            // retry. Stop and Pause rely on this when they test only m_pInput before using
            // m_pOutput.
            delete m_pInput;
            m_pInput = nullptr;
            return nullptr;
        }
    }
    if (n == 0) return m_pInput;
    if (n == 1) return m_pOutput;
    return nullptr;
}

// A derived filter must override this unless it replaces Receive; otherwise every media sample
// ends in E_UNEXPECTED.
HRESULT CTransformFilter::Transform(IMediaSample*, IMediaSample*) { return E_UNEXPECTED; }
HRESULT CTransformFilter::StartStreaming() { return S_OK; }
HRESULT CTransformFilter::StopStreaming() { return S_OK; }
HRESULT CTransformFilter::AlterQuality(Quality) { return S_FALSE; }
HRESULT CTransformFilter::SetMediaType(PIN_DIRECTION, const CMediaType*) { return S_OK; }
HRESULT CTransformFilter::CheckConnect(PIN_DIRECTION, IPin*) { return S_OK; }
HRESULT CTransformFilter::BreakConnect(PIN_DIRECTION) { return S_OK; }
HRESULT CTransformFilter::CompleteConnect(PIN_DIRECTION, IPin*) { return S_OK; }

// Gets an output buffer and copies the input sample's timing and flags to it, leaving the data to
// Transform. On success *out carries a reference that the caller releases; on failure it is null.
HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* in, IMediaSample** out) {
    if (!in || !out) return E_POINTER;
    *out = nullptr;
    REFERENCE_TIME start = 0, stop = 0;
    // GetTime has three outcomes: S_OK gives both times, VFW_S_NO_STOP_TIME only a start, and an
    // error neither. Hence timed and stopped are separate, and a missing time is passed on as null
    // instead of 0.
    HRESULT timeHr = in->GetTime(&start, &stop);
    bool timed = SUCCEEDED(timeHr);
    bool stopped = timeHr == S_OK;
    IMediaSample* sample = nullptr;
    HRESULT hr = m_pOutput->GetDeliveryBuffer(&sample, timed ? &start : nullptr, stopped ? &stop : nullptr,
                                              m_bSampleSkipped ? AM_GBF_PREVFRAMESKIPPED : 0);
    if (FAILED(hr)) return hr;
    // Times are set or cleared explicitly, because allocator buffers are reused and may still
    // carry those of an earlier sample. The media times below are treated likewise.
    if (timed) sample->SetTime(&start, stopped ? &stop : nullptr);
    else sample->SetTime(nullptr, nullptr);
    sample->SetSyncPoint(in->IsSyncPoint() == S_OK);
    sample->SetPreroll(in->IsPreroll() == S_OK);
    // After a dropped sample the next one no longer follows its predecessor, even if the input
    // itself was continuous.
    sample->SetDiscontinuity(m_bSampleSkipped || in->IsDiscontinuity() == S_OK);
    LONGLONG mediaStart = 0, mediaStop = 0;
    if (in->GetMediaTime(&mediaStart, &mediaStop) == S_OK) sample->SetMediaTime(&mediaStart, &mediaStop);
    else sample->SetMediaTime(nullptr, nullptr);
    AM_MEDIA_TYPE* type = nullptr;
    if (in->GetMediaType(&type) == S_OK && type) {
        sample->SetMediaType(type);
        DeleteMediaType(type);
    }
    // The stream id travels with the sample's extended properties.
    AM_SAMPLE2_PROPERTIES* props = m_pInput->SampleProps();
    Microsoft::WRL::ComPtr<IMediaSample2> sample2;
    if (props->dwStreamId != AM_STREAM_MEDIA && SUCCEEDED(sample->QueryInterface(IID_PPV_ARGS(&sample2))) &&
        sample2) {
        AM_SAMPLE2_PROPERTIES outProps;
        // Reads the whole structure, changes one field and writes it back, so the times and flags
        // set above survive.
        if (SUCCEEDED(sample2->GetProperties(sizeof(outProps), reinterpret_cast<BYTE*>(&outProps)))) {
            outProps.dwStreamId = props->dwStreamId;
            sample2->SetProperties(sizeof(outProps), reinterpret_cast<BYTE*>(&outProps));
        }
    }
    *out = sample;
    return S_OK;
}

// Called by the input pin with the receive lock held. Transform's S_OK delivers the output,
// S_FALSE drops it, and anything else goes back upstream as the result.
HRESULT CTransformFilter::Receive(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    // Samples of other streams, such as control data, go on as they are, without a new buffer or
    // Transform.
    if (m_pInput->SampleProps()->dwStreamId != AM_STREAM_MEDIA) return m_pOutput->Deliver(sample);
    Microsoft::WRL::ComPtr<IMediaSample> out;
    HRESULT hr = InitializeOutputSample(sample, &out);
    if (FAILED(hr)) return hr;
    hr = Transform(sample, out.Get());
    if (hr == S_OK) {
        hr = m_pOutput->Deliver(out.Get());
        // Cleared even if delivery failed. If B of the samples A, B, C is dropped, C asks for its
        // buffer with AM_GBF_PREVFRAMESKIPPED, goes out marked as a discontinuity and resets the
        // flag here.
        m_bSampleSkipped = false;
    } else if (hr == S_FALSE) {
        // A skipped sample: tell the graph once that quality dropped, and
        // mark the next delivered sample as a discontinuity.
        m_bSampleSkipped = true;
        if (!m_bQualityChanged) {
            NotifyEvent(EC_QUALITY_CHANGE, 0, 0);
            m_bQualityChanged = true;
        }
        // A drop is no error, and S_FALSE from Receive would tell the upstream filter to stop
        // sending.
        hr = S_OK;
    }
    return hr;
}

HRESULT CTransformFilter::EndOfStream() {
    if (!m_pOutput) return S_OK;
    return m_pOutput->DeliverEndOfStream();
}

HRESULT CTransformFilter::BeginFlush() {
    if (!m_pOutput) return S_OK;
    return m_pOutput->DeliverBeginFlush();
}

HRESULT CTransformFilter::EndFlush() {
    if (!m_pOutput) return S_OK;
    return m_pOutput->DeliverEndFlush();
}

HRESULT CTransformFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    if (!m_pOutput) return S_OK;
    return m_pOutput->DeliverNewSegment(start, stop, rate);
}

STDMETHODIMP CTransformFilter::FindPin(LPCWSTR id, IPin** ppPin) {
    if (!ppPin) return E_POINTER;
    *ppPin = nullptr;
    if (!id) return E_POINTER;
    CAutoLock lock(&m_csFilter);
    // Matches the identifiers given by QueryId, not the pin names "XForm In" and "XForm Out". Case
    // counts: "Out" gives index 1 for GetPin, while "out" gives -1 and VFW_E_NOT_FOUND.
    int index = wcscmp(id, L"In") == 0 ? 0 : wcscmp(id, L"Out") == 0 ? 1 : -1;
    if (index < 0) return VFW_E_NOT_FOUND;
    CBasePin* pin = GetPin(index);
    if (!pin) return E_OUTOFMEMORY;
    return GetInterface(static_cast<IPin*>(pin), reinterpret_cast<void**>(ppPin));
}

STDMETHODIMP CTransformFilter::Stop() {
    CAutoLock filterLock(&m_csFilter);
    if (m_State == State_Stopped) return S_OK;
    if (!m_pInput || !m_pInput->IsConnected() || !m_pOutput->IsConnected()) {
        // Pause calls StartStreaming only with both pins connected, so here there is no streaming
        // to end.
        m_State = State_Stopped;
        m_bEOSDelivered = false;
        return S_OK;
    }
    // Decommit upstream first: a Receive waiting for a buffer then returns
    // and lets go of the receive lock.
    m_pInput->Inactive();
    // Waits for a Receive in progress to finish, so StopStreaming never runs beside Transform.
    CAutoLock receiveLock(&m_csReceive);
    m_pOutput->Inactive();
    HRESULT hr = StopStreaming();
    // If StopStreaming fails, the state stays as it was although the pins are already inactive,
    // and another Stop goes through the same steps again.
    if (SUCCEEDED(hr)) {
        m_State = State_Stopped;
        m_bEOSDelivered = false;
    }
    return hr;
}

STDMETHODIMP CTransformFilter::Pause() {
    CAutoLock filterLock(&m_csFilter);
    HRESULT hr = S_OK;
    if (m_State == State_Paused) {
        // Nothing changes.
    } else if (!m_pInput || !m_pInput->IsConnected()) {
        // Without input nothing will ever come: say so downstream once, so
        // that a renderer does not wait for ever.
        if (m_pOutput && m_pOutput->IsConnected() && !m_bEOSDelivered) {
            m_pOutput->DeliverEndOfStream();
            // Stays set until Stop, so pausing again in between does not repeat the end of stream.
            m_bEOSDelivered = true;
        }
        m_State = State_Paused;
    } else if (!m_pOutput->IsConnected()) {
        // With no one to deliver to, only the state changes; StartStreaming is not called.
        m_State = State_Paused;
    } else {
        // Coming from the running state, streaming has already begun and StartStreaming must not
        // run twice. From the stopped state it runs under the receive lock and before the base
        // Pause, so the filter is set up before it handles a sample. If it fails, the base Pause
        // is skipped.
        if (m_State == State_Stopped) {
            CAutoLock receiveLock(&m_csReceive);
            hr = StartStreaming();
        }
        if (SUCCEEDED(hr)) hr = CBaseFilter::Pause();
    }
    // Each Pause starts afresh: an old drop does not mark the next sample, and EC_QUALITY_CHANGE
    // may be sent once more.
    m_bSampleSkipped = false;
    m_bQualityChanged = false;
    return hr;
}
