/*
 * Simulates both neighbours of a filter under test and records what reaches the downstream one.
 * TestSource takes a buffer from the allocator agreed in TestOutputPin::Connect, fills it and
 * calls the peer's Receive on the caller's thread. TestInputPin stores a copy of each sample and
 * logs its calls, together with those of its CountingAllocator, in one EventLog, so their relative
 * order can be checked. Filter state changes commit or decommit the allocators, so a source must
 * be connected and then paused or run before it delivers.
 */
#include "support/peers/dynamic.h"

#include <mmreg.h>

#include <algorithm>
#include <cstring>

#include "support/peers/enumerator.h"
#include "support/peers/peer_info.h"
#include "support/peers/type_enum.h"

namespace peers {

namespace {

bool IsPcmAudio(const AM_MEDIA_TYPE* type) {
    return type && type->majortype == MEDIATYPE_Audio && type->subtype == MEDIASUBTYPE_PCM;
}

}  // namespace

// ---- EventLog

void EventLog::Add(Ev kind, WaveSummary type, long value) {
    std::lock_guard<std::mutex> hold(mutex_);
    events_.push_back(Event{kind, type, value});
}

std::vector<Event> EventLog::Snapshot() const {
    // The copy is made under the lock, so the caller can walk it while other threads go on adding
    // events.
    std::lock_guard<std::mutex> hold(mutex_);
    return events_;
}

std::vector<Ev> EventLog::Kinds() const {
    std::vector<Ev> kinds;
    // Kinds takes no lock itself: Snapshot locks mutex_, which is not recursive.
    for (const Event& e : Snapshot()) kinds.push_back(e.Kind);
    return kinds;
}

size_t EventLog::Count(Ev kind) const {
    std::lock_guard<std::mutex> hold(mutex_);
    return std::count_if(events_.begin(), events_.end(), [kind](const Event& e) { return e.Kind == kind; });
}

void EventLog::Clear() {
    std::lock_guard<std::mutex> hold(mutex_);
    events_.clear();
}

// ---- CountingAllocator

CountingAllocator* CountingAllocator::Create(EventLog* log) {
    IMemAllocator* inner = nullptr;
    if (FAILED(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                reinterpret_cast<void**>(&inner))))
        return nullptr;
    // The new object takes over the reference to inner and releases it in its destructor.
    return new CountingAllocator(log, inner);
}

CountingAllocator::~CountingAllocator() { inner_->Release(); }

STDMETHODIMP CountingAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
    if (!request) return E_POINTER;
    // The size asked for is logged, before any cap. With GrantCap 1000 and a request for 7056, the
    // log says 7056 while the inner allocator is asked for 1000.
    log_->Add(Ev::SetProperties, {}, request->cbBuffer);
    // Capping a copy leaves the caller's request unchanged.
    ALLOCATOR_PROPERTIES granted = *request;
    if (GrantCap && granted.cbBuffer > GrantCap) granted.cbBuffer = GrantCap;
    return inner_->SetProperties(&granted, actual);
}

STDMETHODIMP CountingAllocator::Commit() {
    log_->Add(Ev::Commit);
    return inner_->Commit();
}

STDMETHODIMP CountingAllocator::Decommit() {
    log_->Add(Ev::Decommit);
    return inner_->Decommit();
}

// ---- TestFilter

STDMETHODIMP TestFilter::Stop() {
    state_ = State_Stopped;
    // The hook runs after state_ is set, and its work is done before the call returns, so no
    // transition is ever pending.
    OnStateChange(state_);
    return S_OK;
}

STDMETHODIMP TestFilter::Pause() {
    state_ = State_Paused;
    OnStateChange(state_);
    return S_OK;
}

STDMETHODIMP TestFilter::Run(REFERENCE_TIME) {
    state_ = State_Running;
    OnStateChange(state_);
    return S_OK;
}

STDMETHODIMP TestFilter::GetState(DWORD, FILTER_STATE* state) {
    if (!state) return E_POINTER;
    *state = state_;
    return S_OK;
}

// ---- TestOutputPin

TestOutputPin::~TestOutputPin() {
    if (allocator_) allocator_->Release();
    if (peerInput_) peerInput_->Release();
}

IBaseFilter* TestOutputPin::Owner() const { return filter_; }

STDMETHODIMP TestOutputPin::Connect(IPin* receiver, const AM_MEDIA_TYPE* type) {
    if (!receiver || !type) return E_POINTER;
    if (peer) return VFW_E_ALREADY_CONNECTED;
    // The receiver has to accept the type before its allocator is discussed. Every later failure
    // calls Disconnect on it, and this pin records the connection only at the end, so a failed
    // Connect leaves neither side half connected.
    HRESULT hr = receiver->ReceiveConnection(this, type);
    if (FAILED(hr)) return hr;
    IMemInputPin* input = nullptr;
    hr = receiver->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
    if (FAILED(hr)) {
        receiver->Disconnect();
        return hr;
    }
    IMemAllocator* allocator = nullptr;
    // TestInputPin refuses any allocator but its own, so connecting to one needs UsePeerAllocator
    // set.
    if (UsePeerAllocator)
        hr = input->GetAllocator(&allocator);
    else
        hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                              reinterpret_cast<void**>(&allocator));
    ALLOCATOR_PROPERTIES request{BufferCount, BufferSize, 1, 0}, actual{};
    if (SUCCEEDED(hr)) hr = allocator->SetProperties(&request, &actual);
    if (SUCCEEDED(hr)) hr = input->NotifyAllocator(allocator, FALSE);
    if (FAILED(hr)) {
        if (allocator) allocator->Release();
        input->Release();
        receiver->Disconnect();
        return hr;
    }
    Attach(receiver, *type);
    // The references from QueryInterface and from getting the allocator move into the members;
    // Drop or the destructor releases them.
    peerInput_ = input;
    allocator_ = allocator;
    return S_OK;
}

// Expects a completed Connect, which sets both pointers. The allocator is decommitted while it is
// still held, and the base class then drops the peer.
void TestOutputPin::Drop() {
    DecommitAllocator();
    allocator_->Release();
    allocator_ = nullptr;
    peerInput_->Release();
    peerInput_ = nullptr;
    PeerPin::Drop();
}

STDMETHODIMP TestOutputPin::QueryDirection(PIN_DIRECTION* dir) {
    if (!dir) return E_POINTER;
    if (DirectionFails) return E_FAIL;
    return PeerPin::QueryDirection(dir);
}

HRESULT TestOutputPin::CommitAllocator() {
    // Being unconnected or already committed is success, so going from paused to running does not
    // commit twice.
    if (!allocator_ || committed_) return S_OK;
    HRESULT hr = allocator_->Commit();
    committed_ = SUCCEEDED(hr);
    return hr;
}

HRESULT TestOutputPin::DecommitAllocator() {
    if (!allocator_ || !committed_) return S_OK;
    // Cleared before the call, so even a failed Decommit is not repeated.
    committed_ = false;
    return allocator_->Decommit();
}

HRESULT TestOutputPin::ResizeBuffers(long size) {
    if (!allocator_) return VFW_E_NOT_CONNECTED;
    bool wasCommitted = committed_;
    // An allocator refuses new properties while it is committed, so this has to come first.
    HRESULT hr = DecommitAllocator();
    ALLOCATOR_PROPERTIES request{BufferCount, size, 1, 0}, actual{};
    if (SUCCEEDED(hr)) hr = allocator_->SetProperties(&request, &actual);
    // An allocator may succeed and still grant less: a request for 14112 answered with 7056 is
    // turned into E_FAIL here, and BufferSize keeps its old value.
    if (SUCCEEDED(hr) && actual.cbBuffer < size) hr = E_FAIL;
    if (SUCCEEDED(hr)) BufferSize = size;
    if (SUCCEEDED(hr)) hr = peerInput_->NotifyAllocator(allocator_, FALSE);
    // Commits again even when the resize failed, so that streaming can go on. The earlier error
    // takes precedence over the result of this commit.
    if (wasCommitted) {
        HRESULT commit = CommitAllocator();
        if (SUCCEEDED(hr)) hr = commit;
    }
    return hr;
}

// ---- TestInputPin

TestInputPin::TestInputPin(TestFilter* filter, const wchar_t* name, EventLog* log)
    : PeerInputPin({PINDIR_INPUT, name, &mutex_, /*clearsTypeUnconnected*/ true},
                   {/*canBlock*/ false, /*countsFailedSample*/ false}),
      filter_(filter), log_(log), allocator_(CountingAllocator::Create(log)) {}

TestInputPin::~TestInputPin() {
    // Held samples go back before the pin gives up its reference to the allocator they came from.
    ReleaseHeld();
    if (allocator_) allocator_->Release();
}

IBaseFilter* TestInputPin::Owner() const { return filter_; }

void* TestInputPin::QueryMore(REFIID riid) {
    if (void* more = PeerInputPin::QueryMore(riid)) return more;
    // The cast picks the IPinConnection base, whose vtable differs from the one for IPin. Dynamic
    // is read at each query, so changing it affects later queries only.
    if (riid == IID_IPinConnection && Dynamic) return static_cast<IPinConnection*>(this);
    return nullptr;
}

STDMETHODIMP TestInputPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* t) {
    if (!connector || !t) return E_POINTER;
    // Logged ahead of the checks, so refused attempts show up in the log too.
    log_->Add(Ev::ReceiveConnection, Summarize(t));
    std::lock_guard<std::mutex> hold(mutex_);
    // A pin with IPinConnection takes a new type from its own peer while
    // connected; any other second connection is refused.
    if (peer && !(Dynamic && peer == connector)) return VFW_E_ALREADY_CONNECTED;
    if (!IsPcmAudio(t) && !AcceptAnyType) return VFW_E_TYPE_NOT_ACCEPTED;
    // The copy is made before the old type is freed, so running out of memory leaves the existing
    // connection type intact.
    AM_MEDIA_TYPE* copy = CopyType(*t);
    if (!copy) return E_OUTOFMEMORY;
    FreeType(type);
    type = copy;
    // A type change from the current peer keeps the reference already held; adding another would
    // leak it.
    if (!peer) {
        peer = connector;
        peer->AddRef();
    }
    return S_OK;
}

STDMETHODIMP TestInputPin::QueryAccept(const AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    // AcceptAnyType plays no part here: with it set, a non-PCM type still gets S_FALSE, although
    // ReceiveConnection would take it.
    return IsPcmAudio(type) ? S_OK : S_FALSE;
}

STDMETHODIMP TestInputPin::EndOfStream() {
    log_->Add(Ev::EndOfStream);
    return S_OK;
}

STDMETHODIMP TestInputPin::BeginFlush() {
    log_->Add(Ev::BeginFlush);
    return S_OK;
}

STDMETHODIMP TestInputPin::EndFlush() {
    log_->Add(Ev::EndFlush);
    return S_OK;
}

STDMETHODIMP TestInputPin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) {
    log_->Add(Ev::NewSegment);
    return S_OK;
}

STDMETHODIMP TestInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL) {
    // The pin keeps working with its own allocator; any other is refused so
    // that re-sizing always goes through the one the tests watch.
    if (!allocator) return E_POINTER;
    return allocator == allocator_ ? S_OK : E_FAIL;
}

STDMETHODIMP TestInputPin::Receive(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    ReceivedSample r;
    BYTE* data = nullptr;
    if (SUCCEEDED(sample->GetPointer(&data)) && data) {
        long length = sample->GetActualDataLength();
        // The bytes are copied because the buffer returns to its allocator for reuse once the
        // sample is released.
        r.Data.assign(data, data + length);
    }
    r.BufferSize = sample->GetSize();
    AM_MEDIA_TYPE* attached = nullptr;
    // S_OK means the sample carries a type, handed over as an allocation that this method must
    // free, format block included. S_FALSE means no type change.
    if (sample->GetMediaType(&attached) == S_OK && attached) {
        r.Attached = Summarize(attached);
        ClearType(*attached);
        CoTaskMemFree(attached);
    }
    r.TimeResult = sample->GetTime(&r.Start, &r.Stop);
    std::lock_guard<std::mutex> hold(mutex_);
    // Read under the lock that ReceiveConnection takes, so the sample is paired with the type in
    // force when it was recorded.
    r.Connection = Summarize(type);
    // The size is taken before the move below empties r. EventLog has its own mutex, always taken
    // inside this one here.
    log_->Add(Ev::Receive, r.Attached, static_cast<long>(r.Data.size()));
    samples_.push_back(std::move(r));
    if (HoldSamples) {
        // The extra reference keeps the buffer out of the allocator. With two buffers and both
        // held, the next GetBuffer upstream waits until ReleaseHeld or a decommit.
        sample->AddRef();
        held_.push_back(sample);
    }
    return S_OK;
}

void TestInputPin::ReleaseHeld() {
    std::vector<IMediaSample*> held;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // Swapped out under the lock and released after it, because a last Release calls into the
        // allocator and can wake a waiting thread.
        held.swap(held_);
    }
    for (IMediaSample* sample : held) sample->Release();
}

STDMETHODIMP TestInputPin::DynamicQueryAccept(const AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    log_->Add(Ev::DynamicQueryAccept, Summarize(type));
    // A type that is not PCM is refused whatever DynamicAnswer says; the configured answer applies
    // to PCM alone.
    if (!IsPcmAudio(type)) return VFW_E_TYPE_NOT_ACCEPTED;
    return DynamicAnswer;
}

std::vector<ReceivedSample> TestInputPin::Samples() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return samples_;
}

WaveSummary TestInputPin::ConnectionSummary() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return Summarize(type);
}

// ---- TestSource

TestSource::TestSource() : TestFilter(L"Test source") {
    // pins_ lists the pin for enumeration without owning it; the destructor deletes it through
    // out_.
    out_ = new TestOutputPin(this, L"Out");
    pins_.push_back(out_);
}

TestSource* TestSource::Create() { return new TestSource; }

void TestSource::OnStateChange(FILTER_STATE state) {
    if (state == State_Stopped)
        out_->DecommitAllocator();
    else
        out_->CommitAllocator();
}

HRESULT TestSource::Deliver(const void* data, long length, const REFERENCE_TIME* start, const REFERENCE_TIME* stop,
                            const AM_MEDIA_TYPE* attach) {
    if (!out_->PeerInput()) return VFW_E_NOT_CONNECTED;
    IMediaSample* sample = nullptr;
    // Waits while every buffer is in use, and fails when the allocator is not committed, as after
    // Stop.
    HRESULT hr = out_->Allocator()->GetBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* buffer = nullptr;
    hr = sample->GetPointer(&buffer);
    // Data longer than the buffer is refused rather than cut: 8000 bytes into a 7056-byte buffer
    // give E_INVALIDARG, and Receive is not called.
    if (SUCCEEDED(hr) && length > sample->GetSize()) hr = E_INVALIDARG;
    if (SUCCEEDED(hr)) {
        memcpy(buffer, data, length);
        sample->SetActualDataLength(length);
        REFERENCE_TIME s = start ? *start : 0, e = stop ? *stop : 0;
        // start decides for both times. Without it the sample has none, even when stop is given.
        sample->SetTime(start ? &s : nullptr, start ? &e : nullptr);
        if (attach) sample->SetMediaType(const_cast<AM_MEDIA_TYPE*>(attach));
        hr = out_->PeerInput()->Receive(sample);
    }
    // Reached on success and failure alike. The buffer becomes free here unless the peer kept a
    // reference of its own.
    sample->Release();
    return hr;
}

HRESULT TestSource::AskDynamicQueryAccept(const AM_MEDIA_TYPE* type) {
    if (!out_->Peer()) return VFW_E_NOT_CONNECTED;
    IPinConnection* connection = nullptr;
    HRESULT hr = out_->Peer()->QueryInterface(IID_IPinConnection, reinterpret_cast<void**>(&connection));
    if (FAILED(hr)) return hr;
    hr = connection->DynamicQueryAccept(type);
    connection->Release();
    return hr;
}

HRESULT TestSource::Reconnect(const AM_MEDIA_TYPE* type) {
    if (!out_->Peer()) return VFW_E_NOT_CONNECTED;
    // Passing out_ identifies the caller as the existing peer, which a dynamic TestInputPin
    // requires. Only the receiver's type changes; the one stored in out_ stays as connected.
    return out_->Peer()->ReceiveConnection(out_, type);
}

HRESULT TestSource::DeliverEndOfStream() {
    if (!out_->Peer()) return VFW_E_NOT_CONNECTED;
    return out_->Peer()->EndOfStream();
}

// ---- TestDownstream

TestDownstream::TestDownstream(const Options& options) : TestFilter(L"Test downstream"), options_(options) {
    // The pin and its allocator keep a plain pointer to log_. The destructor deletes the pins in
    // its body, while log_ is still alive.
    in_ = new TestInputPin(this, L"In", &log_);
    in_->Dynamic = options.Dynamic;
    pins_.push_back(in_);
    if (options.OutputPin) {
        out_ = new TestOutputPin(this, L"Out");
        pins_.push_back(out_);
    }
}

TestDownstream* TestDownstream::Create(const Options& options) { return new TestDownstream(options); }

void TestDownstream::OnStateChange(FILTER_STATE state) {
    // OwnAllocator is null when the system allocator could not be created. Nothing is committed
    // here on Pause or Run; that is left to the upstream pin.
    if (state == State_Stopped && in_->OwnAllocator()) in_->OwnAllocator()->Decommit();
}

HRESULT TestDownstream::QueryExtra(REFIID riid, void** ppv) {
    // IBasicAudio derives from IDispatch, so one pointer serves both queries.
    if (options_.BasicAudio && (riid == IID_IBasicAudio || riid == IID_IDispatch)) {
        *ppv = static_cast<IBasicAudio*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

}  // namespace peers
