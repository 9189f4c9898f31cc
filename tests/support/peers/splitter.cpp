/*
 * Feeds generated PCM to a filter under test and answers its stream selection calls while
 * recording them. Connect settles the type, the receiver's IMemInputPin and an allocator; Pause
 * commits that allocator and starts a thread that delivers samples until Stop. Enable meets this
 * thread through m_drainWanted, m_drained and m_resume. The counters are atomic and the recorded
 * Enable calls sit under m_mutex, so a test can read them during streaming. SplitterGraph wires
 * source, filter and renderer together, and FinishesWithin puts a time limit on a call that may
 * block.
 */
#include "support/peers/splitter.h"

#include <gtest/gtest.h>

#include "support/peers/enumerator.h"
#include "support/peers/peer_info.h"

#include <cstring>
#include <memory>

namespace peers {

namespace {

// {5B0A6D1E-3C64-4E1B-9E0A-6A41C2F3B801}
const CLSID kStreamSelectClsid = {0x5b0a6d1e, 0x3c64, 0x4e1b, {0x9e, 0x0a, 0x6a, 0x41, 0xc2, 0xf3, 0xb8, 0x01}};
// {5B0A6D1E-3C64-4E1B-9E0A-6A41C2F3B802}
const CLSID kPlainClsid = {0x5b0a6d1e, 0x3c64, 0x4e1b, {0x9e, 0x0a, 0x6a, 0x41, 0xc2, 0xf3, 0xb8, 0x02}};

template <typename Enum, typename Item>
using Enumerator = support::ItemEnum<Enum, Item>;

using support::FillFilterInfo;

}  // namespace

// --- CountedUnknown ---

STDMETHODIMP CountedUnknown::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown)) {
        *ppv = this;
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// --- OutputPin ---

void OutputPin::FillType(AM_MEDIA_TYPE* type, WAVEFORMATEX* format) {
    // The type borrows the caller's format through pbFormat, so format must outlive type, and the
    // block must not be freed as task memory. A frame is 2 channels of 2 bytes, hence 4 bytes, and
    // 44100 frames make 176400 bytes a second.
    memset(format, 0, sizeof(*format));
    format->wFormatTag = WAVE_FORMAT_PCM;
    format->nChannels = 2;
    format->nSamplesPerSec = 44100;
    format->wBitsPerSample = 16;
    format->nBlockAlign = 4;
    format->nAvgBytesPerSec = 44100 * 4;
    memset(type, 0, sizeof(*type));
    type->majortype = MEDIATYPE_Audio;
    type->subtype = MEDIASUBTYPE_PCM;
    type->bFixedSizeSamples = TRUE;
    type->lSampleSize = 4;
    type->formattype = FORMAT_WaveFormatEx;
    type->cbFormat = sizeof(*format);
    type->pbFormat = reinterpret_cast<BYTE*>(format);
}

IBaseFilter* OutputPin::Owner() const { return m_filter; }

STDMETHODIMP OutputPin::Connect(IPin* receiver, const AM_MEDIA_TYPE*) {
    if (!receiver) return E_POINTER;
    if (peer) return VFW_E_ALREADY_CONNECTED;
    // The caller's type is ignored: this pin proposes its one fixed format. From here on, each
    // failure releases what was obtained and disconnects the receiver, which has already accepted
    // the connection.
    AM_MEDIA_TYPE type;
    WAVEFORMATEX format;
    FillType(&type, &format);
    HRESULT hr = receiver->ReceiveConnection(this, &type);
    if (FAILED(hr)) return hr;
    IMemInputPin* input = nullptr;
    if (FAILED(hr = receiver->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)))) {
        receiver->Disconnect();
        return hr;
    }
    IMemAllocator* allocator = nullptr;
    // The receiver's own allocator is preferred. Only when it offers none is the standard memory
    // allocator created, and only a failure of that ends the attempt.
    if (FAILED(input->GetAllocator(&allocator)) &&
        FAILED(hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                     reinterpret_cast<void**>(&allocator)))) {
        input->Release();
        receiver->Disconnect();
        return hr;
    }
    // Four buffers of one 10 ms sample each, with alignment 1 and no prefix. The FALSE given to
    // NotifyAllocator says that the samples are not read-only.
    ALLOCATOR_PROPERTIES wanted = {4, StreamSelectFilter::kSampleBytes, 1, 0}, got;
    if (FAILED(hr = allocator->SetProperties(&wanted, &got)) || FAILED(hr = input->NotifyAllocator(allocator, FALSE))) {
        allocator->Release();
        input->Release();
        receiver->Disconnect();
        return hr;
    }
    // Nothing is stored in this pin until all steps have succeeded. The input and allocator
    // references pass to the members and are given back in Drop.
    Attach(receiver, type);
    m_input = input;
    m_allocator = allocator;
    return S_OK;
}

void OutputPin::Drop() {
    m_allocator->Release();
    m_input->Release();
    m_allocator = nullptr;
    m_input = nullptr;
    PeerPin::Drop();
}

STDMETHODIMP OutputPin::QueryAccept(const AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    // Looks at the major type alone, so audio formats other than the one from FillType are
    // accepted too.
    return IsEqualGUID(type->majortype, MEDIATYPE_Audio) ? S_OK : S_FALSE;
}

// --- StreamSelectFilter ---

namespace {
// Both are owned by the test and keep the names they were given.
FilterBase::Options OwnedPeer(const CLSID& clsid, const wchar_t* name, bool holdsClock) {
    FilterBase::Options o;
    o.clsid = clsid;
    o.name = name;
    o.holdsClock = holdsClock;
    o.takesGraphName = false;
    o.deletesItself = false;
    return o;
}
}  // namespace

// m_stopEvent is manual-reset, so it stays set for both places where the thread checks it.
// m_drained and m_resume are auto-reset: one signal releases one wait.
StreamSelectFilter::StreamSelectFilter(std::vector<StreamEntry> streams, bool withOutputPin)
    : FilterWith(OwnedPeer(kStreamSelectClsid, L"Stream select peer", true)),
      m_streams(std::move(streams)),
      m_stopEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_drained(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      m_resume(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
    if (withOutputPin) m_pin = new OutputPin(this);
}

StreamSelectFilter::~StreamSelectFilter() {
    // The thread uses the pin and the events, so it must have ended before they are destroyed.
    StopStreaming();
    if (m_pin) {
        m_pin->Disconnect();
        delete m_pin;
    }
    CloseHandle(m_stopEvent);
    CloseHandle(m_drained);
    CloseHandle(m_resume);
}

HRESULT StreamSelectFilter::QueryExtra(REFIID riid, void** ppv) {
    if (!IsEqualIID(riid, IID_IAMStreamSelect)) {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    *ppv = static_cast<IAMStreamSelect*>(this);
    AddRef();
    return S_OK;
}

std::vector<IPin*> StreamSelectFilter::Pins() {
    if (!m_pin) return {};
    return {m_pin};
}

STDMETHODIMP StreamSelectFilter::Stop() {
    // Waits for the streaming thread, so no sample is delivered once Stop has returned. For the
    // same reason Stop must not be called from within that thread's Receive.
    StopStreaming();
    if (m_pin && m_pin->m_allocator) m_pin->m_allocator->Decommit();
    m_state = State_Stopped;
    return S_OK;
}

STDMETHODIMP StreamSelectFilter::Pause() {
    // Only the step out of the stopped state starts a thread; pausing from running just changes
    // the state while samples keep flowing. Without a connected pin there is nothing to stream,
    // and the state changes all the same.
    if (m_state == State_Stopped && m_pin && m_pin->m_input) {
        HRESULT hr = m_pin->m_allocator->Commit();
        if (FAILED(hr)) return hr;
        // The event is still set from the previous stop and would end the new thread at its first
        // check.
        ResetEvent(m_stopEvent);
        m_thread = CreateThread(nullptr, 0, StreamThread, this, 0, nullptr);
        if (!m_thread) return E_FAIL;
    }
    m_state = State_Paused;
    return S_OK;
}

STDMETHODIMP StreamSelectFilter::Run(REFERENCE_TIME) {
    // Run may come without a Pause before it; going through Pause gets the allocator committed and
    // the thread started.
    if (m_state == State_Stopped) {
        HRESULT hr = Pause();
        if (FAILED(hr)) return hr;
    }
    m_state = State_Running;
    return S_OK;
}

STDMETHODIMP StreamSelectFilter::GetState(DWORD, FILTER_STATE* state) {
    if (!state) return E_POINTER;
    *state = m_state;
    return S_OK;
}

STDMETHODIMP StreamSelectFilter::Count(DWORD* streams) {
    ++m_countCalls;
    if (OnCall) OnCall();
    if (!streams) return E_POINTER;
    *streams = static_cast<DWORD>(m_streams.size());
    return S_OK;
}

STDMETHODIMP StreamSelectFilter::Info(LONG index, AM_MEDIA_TYPE** type, DWORD* flags, LCID* lcid, DWORD* group,
                                      WCHAR** name, IUnknown** object, IUnknown** unk) {
    // Counted before the index is checked, so rejected calls show up as well. With two streams, 0
    // and 1 are answered while -1 and 2 give E_INVALIDARG. Both error returns below leave the
    // caller's outputs untouched.
    ++m_infoCalls;
    if (OnCall) OnCall();
    if (index < 0 || static_cast<size_t>(index) >= m_streams.size()) return E_INVALIDARG;
    const StreamEntry& entry = m_streams[index];
    if (entry.infoFails) return E_FAIL;
    if (flags) *flags = 0;
    if (lcid) *lcid = 0;
    if (group) *group = 0;
    if (name) *name = nullptr;
    if (object) *object = nullptr;
    if (unk) *unk = nullptr;
    if (type) {
        // A full type: a format block and a pUnk, both of which the caller
        // must free with the structure.
        auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
        if (!mt) return E_OUTOFMEMORY;
        memset(mt, 0, sizeof(*mt));
        mt->majortype = entry.majortype;
        mt->cbFormat = 16;
        mt->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(mt->cbFormat));
        memset(mt->pbFormat, 0, mt->cbFormat);
        // The structure carries a counted reference: the first type handed out takes the count
        // from 1 to 2, and freeing it brings it back.
        mt->pUnk = &m_typeUnknown;
        m_typeUnknown.AddRef();
        *type = mt;
    }
    return S_OK;
}

STDMETHODIMP StreamSelectFilter::Enable(LONG index, DWORD flags) {
    if (OnCall) OnCall();
    {
        // The lock ends before the wait below, so EnableCalls can be read from another thread
        // while a switch is still pending. The index is recorded as given, without a range check.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_enables.push_back({index, flags});
    }
    if (m_thread) {
        // Switching streams: let the streaming thread deliver one more
        // sample and hold it between samples while we switch.
        ResetEvent(m_drained);
        // Set only after m_drained was reset. In the other order the reset could erase the
        // thread's answer, and the wait would run its full length.
        m_drainWanted = true;
        // The thread answers only after Receive has returned. If the caller of Enable holds a lock
        // that the filter needs in Receive, neither can go on, and after 5000 ms the call is
        // counted as a drain timeout.
        if (WaitForSingleObject(m_drained, kDrainWaitMs) == WAIT_OBJECT_0)
            ++m_drains;
        else
            ++m_drainTimeouts;
        SetEvent(m_resume);
    }
    return S_OK;
}

std::vector<EnableCall> StreamSelectFilter::EnableCalls() {
    // Returns a copy, so the caller can go through it without holding the mutex.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_enables;
}

DWORD WINAPI StreamSelectFilter::StreamThread(void* self) {
    static_cast<StreamSelectFilter*>(self)->Stream();
    return 0;
}

void StreamSelectFilter::Stream() {
    REFERENCE_TIME start = 0;
    // Times are in units of 100 ns. 1764 bytes at 176400 bytes a second last 10 ms, so the samples
    // are stamped 0 to 100000, 100000 to 200000 and so on, from 0 again with each new thread.
    const REFERENCE_TIME duration = 100000;  // 10 ms
    int16_t level = 0;
    while (WaitForSingleObject(m_stopEvent, 0) != WAIT_OBJECT_0) {
        // A switch waits for a sample that began after it was asked for,
        // so the filter downstream is always entered once more.
        const bool drain = m_drainWanted.load();
        IMediaSample* sample = nullptr;
        // Blocks while no buffer is free. It fails once the allocator is decommitted, which is how
        // StopStreaming gets the thread out of this wait.
        if (FAILED(m_pin->m_allocator->GetBuffer(&sample, nullptr, nullptr, 0))) return;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        auto* frames = reinterpret_cast<int16_t*>(data);
        // The ramp runs on from sample to sample, so a lost or repeated one shows in the data: the
        // first holds 0 to 881, the second starts at 882. After 32767 it wraps to -32768.
        for (LONG i = 0; i < kSampleBytes / 2; ++i) frames[i] = level++;
        sample->SetActualDataLength(kSampleBytes);
        REFERENCE_TIME stop = start + duration;
        sample->SetTime(&start, &stop);
        start = stop;
        m_pin->m_input->Receive(sample);
        sample->Release();
        ++m_delivered;
        if (drain) {
            // Cleared before the signal: once Enable is released, a new request may be set, and
            // clearing afterwards could wipe it out.
            m_drainWanted = false;
            SetEvent(m_drained);
            // The stop event comes first because the lowest signalled index is reported, so a stop
            // wins when both are set. It also frees a thread that is held here when the filter
            // stops.
            HANDLE resume[] = {m_stopEvent, m_resume};
            if (WaitForMultipleObjects(2, resume, FALSE, INFINITE) == WAIT_OBJECT_0) return;
        }
        Sleep(1);
    }
}

void StreamSelectFilter::StopStreaming() {
    // With no thread there is nothing to do, which lets the destructor call this after Stop.
    if (!m_thread) return;
    SetEvent(m_stopEvent);
    // Wakes a GetBuffer that waits for a free buffer.
    if (m_pin && m_pin->m_allocator) m_pin->m_allocator->Decommit();
    // Unlimited, so a Receive that does not return keeps the caller here too.
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    m_thread = nullptr;
}

// --- PlainFilter ---

PlainFilter::PlainFilter() : FilterBase(OwnedPeer(kPlainClsid, L"Plain peer", false)) {}

STDMETHODIMP PlainFilter::QueryInterface(REFIID riid, void** ppv) {
    // Counts each request, including those the base class refuses.
    ++QueryInterfaceCalls;
    return FilterBase::QueryInterface(riid, ppv);
}

STDMETHODIMP PlainFilter::GetState(DWORD, FILTER_STATE* state) {
    if (!state) return E_POINTER;
    *state = State_Stopped;
    return S_OK;
}

// --- FinishesWithin ---

namespace {
DWORD WINAPI RunCall(void* param) {
    // The thread owns this heap object and deletes it after the call.
    auto* call = static_cast<std::shared_ptr<std::function<void()>>*>(param);
    (**call)();
    delete call;
    return 0;
}
}  // namespace

bool FinishesWithin(DWORD timeoutMs, std::function<void()> call) {
    // On the heap because the call may outlive this function: after a timeout the thread still
    // needs it. Only when no thread was created is it deleted here, and the result is then false
    // as well.
    auto* shared = new std::shared_ptr<std::function<void()>>(std::make_shared<std::function<void()>>(std::move(call)));
    HANDLE thread = CreateThread(nullptr, 0, RunCall, shared, 0, nullptr);
    if (!thread) {
        delete shared;
        return false;
    }
    const bool done = WaitForSingleObject(thread, timeoutMs) == WAIT_OBJECT_0;
    // Closing the handle does not end the thread. After a timeout the call runs on, so whatever it
    // captured by reference must still exist.
    CloseHandle(thread);
    return done;
}

// --- SplitterGraph ---

void SplitterGraph::Build(StreamSelectFilter& splitter, const wchar_t* splitterName, IBaseFilter* filter,
                          REFCLSID rendererClass, bool noClock) {
    // COM must be initialized on this thread. A failing ASSERT returns from Build only, so the
    // calling test goes on unless it checks for the failure.
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, &graph));
    ASSERT_EQ(S_OK, CoCreateInstance(rendererClass, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, &renderer));
    ASSERT_EQ(S_OK, graph->AddFilter(&splitter, splitterName));
    ASSERT_EQ(S_OK, graph->AddFilter(filter, L"Telmarin"));
    ASSERT_EQ(S_OK, graph->AddFilter(renderer.Get(), L"Renderer"));
    ourIn = support::Adopt(PinOf(filter, PINDIR_INPUT));
    ourOut = support::Adopt(PinOf(filter, PINDIR_OUTPUT));
    rendererIn = support::Adopt(PinOf(renderer.Get(), PINDIR_INPUT));
    ASSERT_TRUE(ourIn && ourOut && rendererIn);
    AM_MEDIA_TYPE type;
    WAVEFORMATEX format;
    OutputPin::FillType(&type, &format);
    // The splitter must have been made with an output pin, as Pin() is null otherwise. Both
    // filters of a connection have to be in the graph already.
    ASSERT_EQ(S_OK, graph->ConnectDirect(splitter.Pin(), ourIn.Get(), &type));
    ASSERT_EQ(S_OK, graph->ConnectDirect(ourOut.Get(), rendererIn.Get(), nullptr));
    if (noClock) {
        // The renderer takes every sample at once.
        support::ComPtr<IMediaFilter> graphFilter;
        ASSERT_EQ(S_OK, graph->QueryInterface(IID_IMediaFilter, &graphFilter));
        ASSERT_EQ(S_OK, graphFilter->SetSyncSource(nullptr));
    }
    ASSERT_EQ(S_OK, graph->QueryInterface(IID_IMediaControl, &control));
}

void SplitterGraph::Release() {
    // An interface of the graph object itself, so it holds a count there. It has to go before
    // graph.Reset(), whose remaining count is expected to be 0.
    control.Reset();
    ourIn.Reset();
    ourOut.Reset();
    rendererIn.Reset();
    renderer.Reset();
    EXPECT_EQ(0u, graph.Reset());
}

}  // namespace peers
