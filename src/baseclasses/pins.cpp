/*
 * Runs the connection handshake between two pins, enumerates a pin's media types, and passes
 * samples and stream calls from an output pin to its peer. Connect tries candidate types until
 * AttemptConnection gets both ends to agree; ReceiveConnection is the answering half, and derived
 * pins take part through hooks such as CheckMediaType, SetMediaType, CompleteConnect and
 * BreakConnect. An output pin's CompleteConnect settles the allocator, which Active commits and
 * Inactive decommits. While streaming, Deliver calls the peer's Receive, which checks the pin's
 * flags before recording the sample's properties. Connecting, disconnecting and flushing take
 * m_pLock; Receive and the Deliver methods do not.
 */
#include "baseclasses/pins.h"

#include <cstring>
#include <cwchar>
#include <new>

#include <wrl/client.h>

#include "baseclasses/allocator.h"

namespace {

// A null name becomes an empty string. The result is null when memory runs out, which is why the
// users of m_pName test it.
WCHAR* CopyName(LPCWSTR name) {
    if (!name) name = L"";
    size_t n = wcslen(name) + 1;
    WCHAR* copy = new (std::nothrow) WCHAR[n];
    if (copy) wmemcpy(copy, name, n);
    return copy;
}

// The codes a refused type is reported with when the hook gave a vaguer one.
HRESULT TypeRefusal(HRESULT hr) {
    // A hook may refuse with S_FALSE, which SUCCEEDED accepts. Passed on unchanged, it would tell
    // Connect's caller that a connection had been made.
    if (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG) return VFW_E_TYPE_NOT_ACCEPTED;
    return hr;
}

}  // namespace

// ---------------------------------------------------------------- CBasePin

CBasePin::CBasePin(LPCWSTR objName, CBaseFilter* filter, CCritSec* lock, HRESULT*, LPCWSTR pinName,
                   PIN_DIRECTION dir)
    : CUnknown(objName, nullptr), m_pName(CopyName(pinName)), m_dir(dir), m_pLock(lock), m_pFilter(filter) {}

CBasePin::~CBasePin() { delete[] m_pName; }

STDMETHODIMP CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IPin)) return GetInterface(static_cast<IPin*>(this), ppv);
    if (IsEqualIID(riid, IID_IQualityControl)) return GetInterface(static_cast<IQualityControl*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// A pin's references are counted on its filter, so whoever holds a pin keeps the whole filter
// alive, and releasing a pin can be what ends the filter.
STDMETHODIMP_(ULONG) CBasePin::NonDelegatingAddRef() { return m_pFilter->AddRef(); }
STDMETHODIMP_(ULONG) CBasePin::NonDelegatingRelease() { return m_pFilter->Release(); }

// Exchanging 0 for 0 never changes the value; it is an atomic read.
LONG CBasePin::GetMediaTypeVersion() { return InterlockedCompareExchange(&m_TypeVersion, 0, 0); }
HRESULT CBasePin::Active() { return S_OK; }
HRESULT CBasePin::Inactive() {
    m_bRunTimeError = false;
    return S_OK;
}
HRESULT CBasePin::Run(REFERENCE_TIME) { return S_OK; }

HRESULT CBasePin::SetMediaType(const CMediaType* type) {
    if (!type) return E_POINTER;
    return m_mt.Set(*type);
}

// Only the direction is tested here: two inputs or two outputs cannot be joined. A derived pin
// adds its own conditions, as CBaseOutputPin does for the transport.
HRESULT CBasePin::CheckConnect(IPin* pin) {
    if (!pin) return E_POINTER;
    PIN_DIRECTION dir;
    HRESULT hr = pin->QueryDirection(&dir);
    if (FAILED(hr)) return hr;
    return dir == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::BreakConnect() { return S_OK; }
HRESULT CBasePin::CompleteConnect(IPin*) { return S_OK; }
// The enumerator takes any result but S_OK as the end of the list, so a pin that does not override
// this offers no types.
HRESULT CBasePin::GetMediaType(int, CMediaType*) { return E_UNEXPECTED; }

STDMETHODIMP CBasePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) {
    if (!receivePin) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_Connected) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
    if (type) {
        // A private copy is needed because the helpers below work on CMediaType; it frees its
        // format block when this scope ends.
        CMediaType wanted;
        if (FAILED(wanted.Set(*type))) return E_OUTOFMEMORY;
        return AgreeMediaType(receivePin, &wanted);
    }
    return AgreeMediaType(receivePin, nullptr);
}

HRESULT CBasePin::AgreeMediaType(IPin* receivePin, const CMediaType* type) {
    // A fully specified type gets exactly one attempt and its result is final. The search below is
    // only for a null or partial type.
    if (type && !type->IsPartiallySpecified()) return AttemptConnection(receivePin, type);

    // Our own preferences first, then the peer's.
    HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
    for (int round = 0; round < 2; ++round) {
        Microsoft::WRL::ComPtr<IEnumMediaTypes> types;
        HRESULT hr = round == 0 ? EnumMediaTypes(&types) : receivePin->EnumMediaTypes(&types);
        // A side that cannot list its types is passed over, so its error does not hide the outcome
        // of the other round.
        if (FAILED(hr) || !types) continue;
        hr = TryMediaTypes(receivePin, type, types.Get());
        if (SUCCEEDED(hr)) return S_OK;
        // A reason more telling than "no type fitted" is kept.
        if (hr != E_FAIL && hr != E_INVALIDARG && hr != VFW_E_TYPE_NOT_ACCEPTED &&
            hr != VFW_E_NO_ACCEPTABLE_TYPES)
            failure = hr;
    }
    return failure;
}

HRESULT CBasePin::TryMediaTypes(IPin* receivePin, const CMediaType* filter, IEnumMediaTypes* types) {
    HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
    if (FAILED(types->Reset())) return failure;
    for (;;) {
        AM_MEDIA_TYPE* next = nullptr;
        ULONG got = 0;
        // Any result but S_OK ends the list, including VFW_E_ENUM_OUT_OF_SYNC when the pin's types
        // change during the search.
        if (types->Next(1, &next, &got) != S_OK || got != 1 || !next) break;
        CMediaType candidate;
        HRESULT copied = candidate.Set(*next);
        // The candidate owns its own copy by now, so the enumerator's type can be freed before the
        // several ways out of this loop.
        DeleteMediaType(next);
        if (FAILED(copied)) return copied;
        // With only a major type of MEDIATYPE_Video in the filter, an audio candidate is dropped
        // here without the peer being asked.
        if (filter && !filter->MatchesPartial(&candidate)) continue;
        HRESULT hr = AttemptConnection(receivePin, &candidate);
        if (SUCCEEDED(hr)) return S_OK;
        // The last telling failure wins. If three candidates give VFW_E_TYPE_NOT_ACCEPTED,
        // VFW_E_NO_TRANSPORT and E_FAIL, VFW_E_NO_TRANSPORT is returned.
        if (hr != E_FAIL && hr != E_INVALIDARG && hr != VFW_E_TYPE_NOT_ACCEPTED) failure = hr;
    }
    return failure;
}

// Expects the caller to hold the lock and to have found the pin unconnected. The order is fixed:
// local checks, local type, the peer's ReceiveConnection, then the local CompleteConnect. Each
// failure undoes what came before, so the next candidate starts from an unconnected pin.
HRESULT CBasePin::AttemptConnection(IPin* receivePin, const CMediaType* type) {
    HRESULT hr = CheckConnect(receivePin);
    if (FAILED(hr)) {
        // CheckConnect may already have taken something, as the output pin does with the peer's
        // IMemInputPin, so BreakConnect must run although no connection exists yet.
        BreakConnect();
        return hr;
    }
    hr = CheckMediaType(type);
    if (hr != S_OK) {
        BreakConnect();
        return TypeRefusal(hr);
    }
    // Set before the hooks and the peer are called, so that they already see this pin as
    // connected; every failure below clears it again.
    m_Connected = receivePin;
    hr = SetMediaType(type);
    if (SUCCEEDED(hr)) {
        hr = receivePin->ReceiveConnection(static_cast<IPin*>(this), type);
        if (SUCCEEDED(hr)) {
            hr = CompleteConnect(receivePin);
            if (SUCCEEDED(hr)) return S_OK;
            // The peer has accepted and regards itself as connected. Without this call it would
            // answer the next candidate with VFW_E_ALREADY_CONNECTED.
            receivePin->Disconnect();
        }
    }
    m_Connected.Reset();
    BreakConnect();
    return hr;
}

// Called by the connecting pin from its AttemptConnection. It repeats the same checks from this
// side, but calls nothing like ReceiveConnection in return, so the handshake ends here. On failure
// this pin is left unconnected and the connector undoes its own half.
STDMETHODIMP CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
    if (!connector || !type) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_Connected) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
    HRESULT hr = CheckConnect(connector);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    CMediaType mt;
    if (FAILED(mt.Set(*type))) {
        BreakConnect();
        return E_OUTOFMEMORY;
    }
    hr = CheckMediaType(&mt);
    // Only S_OK accepts the type; S_FALSE is a refusal too, and TypeRefusal turns it into an error
    // code.
    if (hr != S_OK) {
        BreakConnect();
        return TypeRefusal(hr);
    }
    m_Connected = connector;
    hr = SetMediaType(&mt);
    if (SUCCEEDED(hr)) {
        hr = CompleteConnect(connector);
        if (SUCCEEDED(hr)) return S_OK;
    }
    m_Connected.Reset();
    BreakConnect();
    return hr;
}

STDMETHODIMP CBasePin::Disconnect() {
    CAutoLock lock(m_pLock);
    // Even with reconnection while active permitted, an active pin keeps
    // its connection until a new one replaces it.
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    return DisconnectInternal();
}

// BreakConnect runs while m_Connected is still set, so the hook can reach the peer. If the hook
// fails, the connection stays. An unconnected pin gives S_FALSE, which is not an error.
HRESULT CBasePin::DisconnectInternal() {
    if (!m_Connected) return S_FALSE;
    HRESULT hr = BreakConnect();
    if (FAILED(hr)) return hr;
    m_Connected.Reset();
    return S_OK;
}

STDMETHODIMP CBasePin::ConnectedTo(IPin** pin) {
    if (!pin) return E_POINTER;
    // No lock: the streaming thread asks this while a state change may hold
    // the filter lock and wait for it.
    IPin* peer = m_Connected.Get();
    *pin = peer;
    if (!peer) return VFW_E_NOT_CONNECTED;
    peer->AddRef();  // the caller's reference
    return S_OK;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (!m_Connected) {
        // The caller gets an empty type rather than stray pointers, so freeing it after the
        // failure does nothing.
        std::memset(type, 0, sizeof(*type));
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(type, &m_mt);
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* info) {
    if (!info) return E_POINTER;
    info->pFilter = m_pFilter;
    // This reference belongs to the caller, who must release info->pFilter.
    m_pFilter->AddRef();
    info->achName[0] = L'\0';
    if (m_pName) {
        // wcsncpy writes no terminator when the name fills the space it is given, so the last
        // element is set separately. Longer names are cut to MAX_PIN_NAME - 1 characters.
        wcsncpy(info->achName, m_pName, MAX_PIN_NAME - 1);
        info->achName[MAX_PIN_NAME - 1] = L'\0';
    }
    info->dir = m_dir;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* dir) {
    if (!dir) return E_POINTER;
    *dir = m_dir;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryId(LPWSTR* id) {
    if (!id) return E_POINTER;
    LPCWSTR name = m_pName ? m_pName : L"";
    // Counts the terminator: "In" needs (2 + 1) * 2 = 6 bytes. The caller frees the string with
    // CoTaskMemFree.
    size_t bytes = (wcslen(name) + 1) * sizeof(WCHAR);
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*id) return E_OUTOFMEMORY;
    std::memcpy(*id, name, bytes);
    return S_OK;
}

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    CMediaType mt;
    if (FAILED(mt.Set(*type))) return E_OUTOFMEMORY;
    // Every refusal becomes S_FALSE, whatever error the hook gave, because the question itself was
    // answered.
    return CheckMediaType(&mt) == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
    if (!ppEnum) return E_POINTER;
    *ppEnum = new (std::nothrow) CEnumMediaTypes(this, nullptr);
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin** pins, ULONG* count) {
    if (!count) return E_POINTER;
    if (*count && !pins) return E_POINTER;
    return E_NOTIMPL;
}

STDMETHODIMP CBasePin::EndOfStream() { return S_OK; }

STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    m_tStart = start;
    m_tStop = stop;
    m_dRate = rate;
    return S_OK;
}

STDMETHODIMP CBasePin::Notify(IBaseFilter*, Quality q) {
    IQualityControl* sink = m_pQSink;
    if (!sink) return E_NOTIMPL;
    return sink->Notify(m_pFilter, q);
}

STDMETHODIMP CBasePin::SetSink(IQualityControl* sink) {
    CAutoLock lock(m_pLock);
    // No reference is taken on the sink, so it has to outlive its use here or be replaced with
    // null first.
    m_pQSink = sink;
    return S_OK;
}

// --------------------------------------------------------- CEnumMediaTypes

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pin, const CEnumMediaTypes* from)
    : m_pPin(pin),
      m_Position(from ? from->m_Position : 0),
      m_Version(from ? from->m_Version : pin->GetMediaTypeVersion()) {}

CEnumMediaTypes::~CEnumMediaTypes() = default;

STDMETHODIMP CEnumMediaTypes::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IEnumMediaTypes))
        return GetInterface(static_cast<IEnumMediaTypes*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CEnumMediaTypes::AddRef() { return InterlockedIncrement(&m_cRef); }

STDMETHODIMP_(ULONG) CEnumMediaTypes::Release() {
    LONG left = InterlockedDecrement(&m_cRef);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
}

STDMETHODIMP CEnumMediaTypes::Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) {
    if (!types) return E_POINTER;
    // Without fetched, a caller asking for several types could not learn how many it got, so null
    // is accepted only for a count of 1.
    if (count != 1 && !fetched) return E_POINTER;
    if (fetched) *fetched = 0;
    if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG got = 0;
    while (got < count) {
        CMediaType mt;
        // The pin is asked by index until it refuses. With three types and a count of 5, the loop
        // stops at index 3, fetched becomes 3 and the result is S_FALSE.
        if (m_pPin->GetMediaType(m_Position, &mt) != S_OK) break;
        AM_MEDIA_TYPE* copy = CreateMediaType(&mt);
        if (!copy) {
            // A failure hands out nothing: the copies made so far are freed and fetched keeps the
            // 0 set at the start.
            for (ULONG i = 0; i < got; ++i) {
                DeleteMediaType(types[i]);
                types[i] = nullptr;
            }
            return E_OUTOFMEMORY;
        }
        types[got++] = copy;
        ++m_Position;
    }
    if (fetched) *fetched = got;
    return got == count ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumMediaTypes::Skip(ULONG count) {
    if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    // The pin gives no count, so each position is probed. Skipping 4 of 3 types stops at position
    // 3 with S_FALSE.
    while (count > 0) {
        CMediaType mt;
        if (m_pPin->GetMediaType(m_Position, &mt) != S_OK) return S_FALSE;
        ++m_Position;
        --count;
    }
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Reset() {
    // Taking the pin's present version is what brings an out-of-sync enumerator back into use.
    m_Version = m_pPin->GetMediaTypeVersion();
    m_Position = 0;
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Clone(IEnumMediaTypes** ppEnum) {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    // The clone takes over position and version, so one made now would be out of sync from the
    // start.
    if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    *ppEnum = new (std::nothrow) CEnumMediaTypes(m_pPin.Get(), this);
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

// ----------------------------------------------------------- CBaseInputPin

CBaseInputPin::CBaseInputPin(LPCWSTR objName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                             LPCWSTR pinName)
    : CBasePin(objName, filter, lock, phr, pinName, PINDIR_INPUT) {
    std::memset(&m_SampleProps, 0, sizeof(m_SampleProps));
    m_SampleProps.dwStreamId = AM_STREAM_MEDIA;
}

CBaseInputPin::~CBaseInputPin() {
    if (m_pAllocator) m_pAllocator->Release();
}

STDMETHODIMP CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IMemInputPin)) return GetInterface(static_cast<IMemInputPin*>(this), ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

// The order decides the answer when several conditions hold: a pin that is flushing while its
// filter is stopped gives S_FALSE, not VFW_E_WRONG_STATE. Receive goes on only with S_OK.
HRESULT CBaseInputPin::CheckStreaming() {
    if (!IsConnected()) return VFW_E_NOT_CONNECTED;
    if (m_bFlushing) return S_FALSE;
    if (IsStopped()) return VFW_E_WRONG_STATE;
    if (m_bRunTimeError) return VFW_E_RUNTIME_ERROR;
    return S_OK;
}

HRESULT CBaseInputPin::BreakConnect() {
    if (m_pAllocator) {
        m_pAllocator->Decommit();
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    return S_OK;
}

HRESULT CBaseInputPin::Inactive() {
    // Flags left from the last run would make Receive refuse samples after a restart. They are
    // cleared even when there is no allocator and an error is returned.
    m_bRunTimeError = false;
    m_bFlushing = false;
    m_bAtEndOfStream = false;
    if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Decommit();
}

STDMETHODIMP CBaseInputPin::GetAllocator(IMemAllocator** allocator) {
    if (!allocator) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (!m_pAllocator) {
        // Created on first request and kept, so later calls return the same allocator until
        // NotifyAllocator or BreakConnect replaces or drops it. The pin holds one reference and
        // the caller gets another.
        HRESULT hr = CMemAllocator::Create(&m_pAllocator);
        if (FAILED(hr)) {
            *allocator = nullptr;
            return hr;
        }
    }
    *allocator = m_pAllocator;
    m_pAllocator->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
    if (!allocator) return E_POINTER;
    CAutoLock lock(m_pLock);
    // The new reference is taken before the old one is dropped. When the same allocator is passed
    // again, the reverse order could destroy it in between.
    allocator->AddRef();
    if (m_pAllocator) m_pAllocator->Release();
    m_pAllocator = allocator;
    m_bReadOnly = readOnly != FALSE;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) {
    if (!props) return E_POINTER;
    return E_NOTIMPL;
}

STDMETHODIMP CBaseInputPin::Receive(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    HRESULT hr = CheckStreaming();
    // S_FALSE during a flush must also return here. It reaches the sender as a sign to stop
    // sending, without being an error.
    if (hr != S_OK) return hr;
    if (m_bAtEndOfStream) return VFW_E_SAMPLE_REJECTED_EOS;

    AM_SAMPLE2_PROPERTIES props;
    std::memset(&props, 0, sizeof(props));
    AM_MEDIA_TYPE* ownedType = nullptr;  // from GetMediaType, freed below
    Microsoft::WRL::ComPtr<IMediaSample2> sample2;
    if (SUCCEEDED(sample->QueryInterface(IID_PPV_ARGS(&sample2))) && sample2) {
        // One call fills the whole record. Any media type it points to still belongs to the
        // sample, so ownedType stays null on this path.
        hr = sample2->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props));
        sample2.Reset();
        if (FAILED(hr)) return hr;
    } else {
        // A plain IMediaSample: gather the same properties one by one.
        props.cbData = sizeof(props);
        props.dwStreamId = AM_STREAM_MEDIA;
        if (sample->IsSyncPoint() == S_OK) props.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT;
        if (sample->IsPreroll() == S_OK) props.dwSampleFlags |= AM_SAMPLE_PREROLL;
        if (sample->IsDiscontinuity() == S_OK) props.dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
        HRESULT timeHr = sample->GetTime(&props.tStart, &props.tStop);
        // GetTime can succeed with only a start time. VFW_S_NO_STOP_TIME then sets TIMEVALID but
        // not STOPVALID, and a failure sets neither.
        if (SUCCEEDED(timeHr)) {
            props.dwSampleFlags |= AM_SAMPLE_TIMEVALID;
            if (timeHr != VFW_S_NO_STOP_TIME) props.dwSampleFlags |= AM_SAMPLE_STOPVALID;
        }
        if (sample->GetMediaType(&ownedType) == S_OK && ownedType) {
            props.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
            props.pMediaType = ownedType;
        }
        sample->GetPointer(&props.pbBuffer);
        props.lActual = sample->GetActualDataLength();
        props.cbBuffer = sample->GetSize();
    }

    if (props.dwSampleFlags & AM_SAMPLE_TYPECHANGED) {
        // Stays the result if the sample announces a type change without supplying a type, which
        // is then handled like a refused type.
        hr = E_POINTER;
        if (props.pMediaType) {
            CMediaType mt;
            hr = mt.Set(*props.pMediaType);
            if (SUCCEEDED(hr)) hr = CheckMediaType(&mt);
            if (hr == S_OK) hr = SetMediaType(&mt);
        }
        // Only the IMediaSample path sets ownedType; on the other path it is null and this does
        // nothing. mt was a deep copy, so nothing adopted depends on it.
        DeleteMediaType(ownedType);
        if (hr != S_OK) {
            // The stream cannot go on in a type we refuse: end it downstream,
            // then refuse further samples until a flush or stop.
            m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
            EndOfStream();
            m_bRunTimeError = true;
            std::memset(&m_SampleProps, 0, sizeof(m_SampleProps));
            m_SampleProps.dwStreamId = AM_STREAM_MEDIA;
            return VFW_E_INVALIDMEDIATYPE;
        }
        // The adopted type is the connection type now; point there so the
        // record stays valid whatever the sample's type storage is.
        props.pMediaType = &m_mt;
    }
    // The record keeps the sample's raw buffer pointer and takes no reference to the sample, so
    // pbBuffer is good only while the sample itself is held.
    m_SampleProps = props;
    return S_OK;
}

// Stops at the first sample not answered with S_OK and returns that result. If the third of five
// is refused, processed is 2. A count of 0 gives S_OK.
STDMETHODIMP CBaseInputPin::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) {
    if (!samples || !processed) return E_POINTER;
    *processed = 0;
    HRESULT hr = S_OK;
    while (*processed < count) {
        hr = Receive(samples[*processed]);
        if (hr != S_OK) break;
        ++*processed;
    }
    return hr;
}

// S_FALSE, meaning Receive will not block, needs at least one output pin, and every output must be
// connected to a peer that answers S_FALSE itself. Anything uncertain gives S_OK.
STDMETHODIMP CBaseInputPin::ReceiveCanBlock() {
    int pins = m_pFilter->GetPinCount();
    int outputs = 0;
    for (int i = 0; i < pins; ++i) {
        CBasePin* pin = m_pFilter->GetPin(i);
        if (!pin || pin->Direction() != PINDIR_OUTPUT) continue;
        ++outputs;
        IPin* peer = pin->GetConnected();
        if (!peer) return S_OK;  // cannot tell: assume it may block
        Microsoft::WRL::ComPtr<IMemInputPin> input;
        if (SUCCEEDED(peer->QueryInterface(IID_PPV_ARGS(&input))) && input) {
            if (input->ReceiveCanBlock() != S_FALSE) return S_OK;
        } else {
            return S_OK;
        }
    }
    return outputs == 0 ? S_OK : S_FALSE;
}

STDMETHODIMP CBaseInputPin::BeginFlush() {
    CAutoLock lock(m_pLock);
    // From here CheckStreaming answers S_FALSE, so Receive turns samples away until EndFlush
    // clears the flag.
    m_bFlushing = true;
    m_bAtEndOfStream = false;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::EndFlush() {
    CAutoLock lock(m_pLock);
    m_bFlushing = false;
    // A flush also lifts the refusal that Receive sets after a type it could not adopt, so
    // streaming can resume without a stop.
    m_bRunTimeError = false;
    m_bAtEndOfStream = false;
    return S_OK;
}

// Sends a quality message upstream. A sink set through SetSink takes precedence; otherwise the
// connected output pin is asked for IQualityControl. VFW_E_NOT_FOUND means nobody could take the
// message.
HRESULT CBaseInputPin::PassNotify(Quality& q) {
    if (m_pQSink) return m_pQSink->Notify(m_pFilter, q);
    IPin* peer = m_Connected.Get();
    if (!peer) return VFW_E_NOT_FOUND;
    Microsoft::WRL::ComPtr<IQualityControl> control;
    if (FAILED(peer->QueryInterface(IID_IQualityControl, &control)) || !control) return VFW_E_NOT_FOUND;
    return control->Notify(m_pFilter, q);
}

// ---------------------------------------------------------- CBaseOutputPin

CBaseOutputPin::CBaseOutputPin(LPCWSTR objName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                               LPCWSTR pinName)
    : CBasePin(objName, filter, lock, phr, pinName, PINDIR_OUTPUT) {}

CBaseOutputPin::~CBaseOutputPin() {
    if (m_pAllocator) {
        m_pAllocator->Decommit();
        m_pAllocator->Release();
    }
}

// Buffers can be handed out only after Commit. Without an allocator the error is returned, so a
// derived pin that may be activated unconnected has to handle that case.
HRESULT CBaseOutputPin::Active() {
    if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
    m_bRunTimeError = false;
    if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Decommit();
}

HRESULT CBaseOutputPin::CheckConnect(IPin* pin) {
    HRESULT hr = CBasePin::CheckConnect(pin);
    if (FAILED(hr)) return hr;
    Microsoft::WRL::ComPtr<IMemInputPin> input;
    if (FAILED(pin->QueryInterface(IID_PPV_ARGS(&input))) || !input) return VFW_E_NO_TRANSPORT;
    // Kept from the check onwards because CompleteConnect and Deliver use it. If the attempt fails
    // later, AttemptConnection calls BreakConnect, which drops it.
    m_pInputPin = input;
    return S_OK;
}

HRESULT CBaseOutputPin::BreakConnect() {
    if (m_pAllocator) {
        HRESULT hr = m_pAllocator->Decommit();
        // Returning before anything is released keeps allocator and transport intact, and
        // DisconnectInternal then keeps the connection as well.
        if (FAILED(hr)) return hr;
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    m_pInputPin.Reset();
    return S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin*) {
    if (!m_pInputPin) return E_UNEXPECTED;
    // An allocator from an earlier connection is dropped first, since DecideAllocator overwrites
    // the pointer without releasing it.
    if (m_pAllocator) {
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    return DecideAllocator(m_pInputPin.Get(), &m_pAllocator);
}

// Tries the peer's allocator first, then one from InitAllocator. Each must pass DecideBufferSize
// and be accepted through NotifyAllocator. On success the caller owns one reference; on failure
// the pointer is null and the result is that of the second try.
HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
    if (!pin || !allocator) return E_POINTER;
    *allocator = nullptr;
    ALLOCATOR_PROPERTIES wanted;
    std::memset(&wanted, 0, sizeof(wanted));
    // The result may be ignored: a peer without requirements, such as CBaseInputPin with
    // E_NOTIMPL, leaves the zeros. An alignment of 0 then becomes 1, meaning no constraint.
    pin->GetAllocatorRequirements(&wanted);
    if (wanted.cbAlign == 0) wanted.cbAlign = 1;

    // DecideBufferSize may change the request, so each try works on its own copy and wanted stays
    // as the peer gave it.
    ALLOCATOR_PROPERTIES request = wanted;
    HRESULT hr = pin->GetAllocator(allocator);
    if (SUCCEEDED(hr) && *allocator) {
        hr = DecideBufferSize(*allocator, &request);
        if (SUCCEEDED(hr)) {
            // FALSE tells the peer that the samples are not read-only.
            hr = pin->NotifyAllocator(*allocator, FALSE);
            if (SUCCEEDED(hr)) return S_OK;
        }
    }
    if (*allocator) {
        (*allocator)->Release();
        *allocator = nullptr;
    }

    // Starts again from the peer's wishes, without changes made during the first try.
    request = wanted;
    hr = InitAllocator(allocator);
    if (SUCCEEDED(hr)) {
        hr = DecideBufferSize(*allocator, &request);
        if (SUCCEEDED(hr)) {
            hr = pin->NotifyAllocator(*allocator, FALSE);
            if (SUCCEEDED(hr)) return S_OK;
        }
    }
    if (*allocator) {
        (*allocator)->Release();
        *allocator = nullptr;
    }
    return hr;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** allocator) { return CMemAllocator::Create(allocator); }

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                          DWORD flags) {
    if (!sample) return E_POINTER;
    *sample = nullptr;
    IMemAllocator* allocator = m_pAllocator;
    // There is an allocator only from CompleteConnect to BreakConnect, so an unconnected pin gets
    // this error rather than a buffer.
    if (!allocator) return VFW_E_NO_ALLOCATOR;
    return allocator->GetBuffer(sample, start, stop, flags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    IMemInputPin* input = m_pInputPin.Get();
    if (!input) return VFW_E_NOT_CONNECTED;
    // The peer's answer goes back unchanged. A caller must look for S_OK, not just success,
    // because a flushing CBaseInputPin answers S_FALSE.
    return input->Receive(sample);
}

// This and the three methods below call the peer on the calling thread and return its result, so
// the call can travel down the whole chain before it returns.
HRESULT CBaseOutputPin::DeliverEndOfStream() {
    IPin* peer = m_Connected.Get();
    if (!peer) return VFW_E_NOT_CONNECTED;
    return peer->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
    IPin* peer = m_Connected.Get();
    if (!peer) return VFW_E_NOT_CONNECTED;
    return peer->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
    IPin* peer = m_Connected.Get();
    if (!peer) return VFW_E_NOT_CONNECTED;
    return peer->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    IPin* peer = m_Connected.Get();
    if (!peer) return VFW_E_NOT_CONNECTED;
    return peer->NewSegment(start, stop, rate);
}

// End of stream and flushes travel downstream, into input pins. An output pin sends them with the
// Deliver methods, so receiving one is an error.
STDMETHODIMP CBaseOutputPin::EndOfStream() { return E_UNEXPECTED; }
STDMETHODIMP CBaseOutputPin::BeginFlush() { return E_UNEXPECTED; }
STDMETHODIMP CBaseOutputPin::EndFlush() { return E_UNEXPECTED; }
