/*
 * Plays the neighbours of a DirectShow filter: samples and allocators with switchable failures, a
 * source pin driven by direct calls, an input pin that records what arrives, a sink filter around
 * that pin and a source filter that pushes bytes from its own thread. A sample keeps its allocator
 * alive and lowers its outstanding count when destroyed. Pins attach through PeerPin and release
 * their extra interfaces in Drop. The push source must be connected before Pause, which commits
 * the allocator and starts the thread; stopping decommits before it joins.
 */
#include "support/peers/pins.h"

#include <mmreg.h>
#include <ks.h>
#include <ksmedia.h>

#include <cstring>

#include "support/peers/enumerator.h"
#include "support/peers/peer_info.h"

namespace peers {

namespace {

// This id and the next differ only in their second field, which keeps the two filters distinct.
const CLSID kSinkClsid = {0x5a1b2c3d, 0x0001, 0x4e5f, {0x80, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}};
const CLSID kSourceClsid = {0x5a1b2c3d, 0x0002, 0x4e5f, {0x80, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}};


}  // namespace

// Release reports the count that is left, which after the extra AddRef equals the count before the
// call. The object must be alive, and the number is a snapshot if other threads hold references.
// For a pin with an owner it is the filter's count.
ULONG RefCount(IUnknown* obj) {
    obj->AddRef();
    return obj->Release();
}

// ---------------------------------------------------------------- Sample

Sample::Sample(LONG size, IMemAllocator* owner) : data(static_cast<size_t>(size)), m_owner(owner) {
    // This reference keeps the allocator alive until the destructor has updated its count. The
    // constructor does not raise outstanding; GetBuffer does that.
    if (m_owner) m_owner->AddRef();
}

// Makes a sample without an allocator, so destroying it touches no outstanding count. The caller
// owns the first reference. IMediaSample2 is refused, which sends readers through the plain
// IMediaSample getters.
Sample* Sample::Plain(const std::vector<BYTE>& bytes) {
    auto* s = new Sample(static_cast<LONG>(bytes.size()));
    s->data = bytes;
    s->actual = static_cast<LONG>(bytes.size());
    s->mediaSample2 = false;
    return s;
}

Sample* Sample::Guarded(LONG size, const std::vector<BYTE>& bytes) {
    auto* s = new Sample(0);
    s->guard.reset(new guarded::Block(static_cast<size_t>(size)));
    // The copy stops at the shorter of the two lengths: 24 bytes offered to a block of 16 copy 16.
    std::memcpy(s->guard->data(), bytes.data(), bytes.size() < s->guard->size() ? bytes.size() : s->guard->size());
    s->actual = static_cast<LONG>(bytes.size());
    s->mediaSample2 = false;
    return s;
}

Sample::~Sample() {
    FreeType(type);
    if (m_owner) {
        // The cast requires that an owner is always this program's own Allocator. The count goes
        // down before Release, since that call may delete the allocator.
        static_cast<Allocator*>(m_owner)->outstanding--;
        m_owner->Release();
    }
}

STDMETHODIMP Sample::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // One pointer serves the three interfaces because IMediaSample2 derives from IMediaSample.
    // Clearing mediaSample2 makes the sample look like an older one.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMediaSample) ||
        (mediaSample2 && IsEqualIID(riid, IID_IMediaSample2))) {
        *ppv = static_cast<IMediaSample2*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) Sample::AddRef() { return InterlockedIncrement(&m_ref); }

STDMETHODIMP_(ULONG) Sample::Release() {
    // The count is kept in a local because m_ref no longer exists after the delete.
    LONG n = InterlockedDecrement(&m_ref);
    if (n == 0) delete this;
    return n;
}

STDMETHODIMP Sample::GetPointer(BYTE** buffer) {
    if (!buffer) return E_POINTER;
    // Two separate failures can be played: failPointer returns an error and leaves the caller's
    // pointer alone, while nullPointer reports success with a null buffer.
    if (failPointer) return E_UNEXPECTED;
    *buffer = nullPointer ? nullptr : Buffer();
    return S_OK;
}

// This is the capacity of the buffer; the number of valid bytes is actual.
STDMETHODIMP_(LONG) Sample::GetSize() { return static_cast<LONG>(guard ? guard->size() : data.size()); }

STDMETHODIMP Sample::GetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) {
    if (!s || !e) return E_POINTER;
    if (!hasTime) return VFW_E_SAMPLE_TIME_NOT_SET;
    *s = start;
    // A start of 500 without a stop gives 500 and 501. VFW_S_NO_STOP_TIME is a success code, so a
    // SUCCEEDED test does not tell this case from a full time.
    if (!hasStop) {
        *e = start + 1;
        return VFW_S_NO_STOP_TIME;
    }
    *e = stop;
    return S_OK;
}

STDMETHODIMP Sample::SetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) {
    ++setTimeCalls;
    // A null start clears the whole time, even if an end is passed, since a stop counts only
    // together with a start. The old values stay in the fields but are no longer reported by
    // GetTime.
    hasTime = s != nullptr;
    hasStop = s && e;
    if (s) start = *s;
    if (e) stop = *e;
    return S_OK;
}

STDMETHODIMP Sample::IsSyncPoint() { return (flags & AM_SAMPLE_SPLICEPOINT) ? S_OK : S_FALSE; }
STDMETHODIMP Sample::SetSyncPoint(BOOL on) {
    // Only this bit changes; the other properties share the same flags word, which GetProperties
    // also reports.
    flags = on ? (flags | AM_SAMPLE_SPLICEPOINT) : (flags & ~AM_SAMPLE_SPLICEPOINT);
    return S_OK;
}
STDMETHODIMP Sample::IsPreroll() { return (flags & AM_SAMPLE_PREROLL) ? S_OK : S_FALSE; }
STDMETHODIMP Sample::SetPreroll(BOOL on) {
    flags = on ? (flags | AM_SAMPLE_PREROLL) : (flags & ~AM_SAMPLE_PREROLL);
    return S_OK;
}
STDMETHODIMP_(LONG) Sample::GetActualDataLength() { return actual; }
STDMETHODIMP Sample::SetActualDataLength(LONG length) {
    // A length equal to the capacity is accepted. A refused length, negative or too large, leaves
    // the old one in place.
    if (length < 0 || length > GetSize()) return VFW_E_BUFFER_OVERFLOW;
    actual = length;
    return S_OK;
}

STDMETHODIMP Sample::GetMediaType(AM_MEDIA_TYPE** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // No type means no format change on this sample, reported as S_FALSE with a null pointer.
    // Callers must therefore test for S_OK; a returned copy is theirs to free.
    if (!type) return S_FALSE;
    *out = CopyType(*type);
    return *out ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP Sample::SetMediaType(AM_MEDIA_TYPE* t) {
    ++setMediaTypeCalls;
    // The old type is freed before the new one is copied, so t must not point at the sample's own
    // type. Null removes the type.
    FreeType(type);
    type = t ? CopyType(*t) : nullptr;
    return S_OK;
}

STDMETHODIMP Sample::IsDiscontinuity() { return (flags & AM_SAMPLE_DATADISCONTINUITY) ? S_OK : S_FALSE; }
STDMETHODIMP Sample::SetDiscontinuity(BOOL on) {
    flags = on ? (flags | AM_SAMPLE_DATADISCONTINUITY) : (flags & ~AM_SAMPLE_DATADISCONTINUITY);
    return S_OK;
}

STDMETHODIMP Sample::GetMediaTime(LONGLONG* s, LONGLONG* e) {
    if (!s || !e) return E_POINTER;
    if (!hasMediaTime) return VFW_E_MEDIA_TIME_NOT_SET;
    *s = mediaStart;
    *e = mediaStop;
    return S_OK;
}

STDMETHODIMP Sample::SetMediaTime(LONGLONG* s, LONGLONG* e) {
    ++setMediaTimeCalls;
    // Both ends are needed; passing only one clears the media time just as passing none does.
    hasMediaTime = s && e;
    if (hasMediaTime) {
        mediaStart = *s;
        mediaStop = *e;
    }
    return S_OK;
}

// Builds the whole record from the fields behind the single getters, so both routes describe the
// same sample. The time and type flags are derived here rather than stored in flags.
STDMETHODIMP Sample::GetProperties(DWORD size, BYTE* out) {
    if (!out) return E_POINTER;
    AM_SAMPLE2_PROPERTIES p = {};
    p.cbData = sizeof p;
    p.dwSampleFlags = flags;
    if (hasTime) p.dwSampleFlags |= AM_SAMPLE_TIMEVALID;
    // A stop is flagged as valid only along with a start.
    if (hasTime && hasStop) p.dwSampleFlags |= AM_SAMPLE_STOPVALID;
    if (type) p.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
    p.lActual = actual;
    p.tStart = start;
    p.tStop = stop;
    p.dwStreamId = streamId;
    // This is the sample's own type, not a copy: the caller must not free it and may use it only
    // while the sample keeps it.
    p.pMediaType = type;
    p.pbBuffer = Buffer();
    p.cbBuffer = GetSize();
    // A shorter request gets the leading part of the record. With size 8 the caller receives the
    // first two DWORDs, and cbData still states the full size.
    if (size > sizeof p) size = sizeof p;
    std::memcpy(out, &p, size);
    return S_OK;
}

STDMETHODIMP Sample::SetProperties(DWORD, const BYTE*) { return E_NOTIMPL; }

// ---------------------------------------------------------------- Allocator

STDMETHODIMP Allocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
    if (!request || !actual) return E_POINTER;
    // Calls are counted and recorded before the checks, so a test can also inspect a request that
    // was refused.
    ++setCalls;
    lastRequest = *request;
    if (FAILED(failSet)) return failSet;
    // Properties are fixed while committed; Decommit has to come first.
    if (committed) return VFW_E_ALREADY_COMMITTED;
    props = *request;
    // Zero means no limit. With grantSize 4096, a request for 8192 bytes is granted 4096 and still
    // answers S_OK, so the caller has to compare the actual values.
    if (grantSize && props.cbBuffer > grantSize) props.cbBuffer = grantSize;
    if (grantCount && props.cBuffers > grantCount) props.cBuffers = grantCount;
    *actual = props;
    return S_OK;
}

STDMETHODIMP Allocator::GetProperties(ALLOCATOR_PROPERTIES* out) {
    if (!out) return E_POINTER;
    if (FAILED(failGet)) return failGet;
    *out = props;
    return S_OK;
}

STDMETHODIMP Allocator::Commit() {
    committed = true;
    return S_OK;
}

STDMETHODIMP Allocator::Decommit() {
    committed = false;
    return S_OK;
}

STDMETHODIMP Allocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) {
    if (!sample) return E_POINTER;
    *sample = nullptr;
    // A configured failure comes before the commit check, so it shows whether or not the allocator
    // is committed.
    if (FAILED(failBuffer)) return failBuffer;
    if (!committed) return VFW_E_NOT_COMMITTED;
    // Raised here and lowered in the sample's destructor, so the number tells how many samples are
    // still alive. There is no pool: each call makes a new sample, never waits, and does not
    // enforce cBuffers.
    ++outstanding;
    auto* made = new Sample(props.cbBuffer, this);
    made->nullPointer = nullPointers;
    *sample = made;
    return S_OK;
}

// Nothing to take back, because a sample deletes itself on its last Release.
STDMETHODIMP Allocator::ReleaseBuffer(IMediaSample*) { return S_OK; }

// ---------------------------------------------------------------- enumerators

// ---------------------------------------------------------------- SourcePin

SourcePin::~SourcePin() { Unplug(); }

// Lets go of this side only; the other pin is not told. The destructor uses it because PeerPin's
// destructor cannot reach the override of Drop below.
void SourcePin::Unplug() { Drop(); }

void SourcePin::Drop() {
    if (peerInput) peerInput->Release();
    if (allocator) allocator->Release();
    // Cleared so that a second Drop, such as the destructor's after a Disconnect, releases nothing
    // twice.
    peerInput = nullptr;
    allocator = nullptr;
    PeerPin::Drop();
}

void* SourcePin::QueryMore(REFIID riid) {
    // Each interface is offered only while its switch is on, so a test can present an upstream pin
    // without seeking or quality control.
    if (IsEqualIID(riid, IID_IMediaSeeking) && offerSeeking) return static_cast<IMediaSeeking*>(this);
    if (IsEqualIID(riid, IID_IQualityControl) && offerQuality) return static_cast<IQualityControl*>(this);
    return nullptr;
}

// Connects without a filter graph: the input accepts the type first, then this pin records the
// connection, fetches IMemInputPin and announces an allocator. It needs an unconnected pin and a
// non-null type, which it does not check as Connect does.
HRESULT SourcePin::ConnectTo(IPin* input, const AM_MEDIA_TYPE* t, Allocator* given) {
    HRESULT hr = input->ReceiveConnection(this, t);
    if (FAILED(hr)) return hr;
    Attach(input, *t);
    if (FAILED(hr = input->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&peerInput)))) return hr;
    if (given) {
        // A caller's allocator is used as configured and gets a reference of its own. Otherwise
        // the pin keeps the first reference of a new one, set to 4 buffers of 8192 bytes with
        // alignment 1 and no prefix.
        allocator = given;
        allocator->AddRef();
    } else {
        allocator = new Allocator();
        ALLOCATOR_PROPERTIES request = {4, 8192, 1, 0}, actual;
        allocator->SetProperties(&request, &actual);
    }
    return peerInput->NotifyAllocator(allocator, FALSE);
}

// Needs the input interface that ConnectTo fetches. Connect attaches the peer without asking for
// it, so Send does not work on that connection alone.
HRESULT SourcePin::Send(IMediaSample* sample) { return peerInput ? peerInput->Receive(sample) : E_UNEXPECTED; }

STDMETHODIMP SourcePin::Connect(IPin* receive, const AM_MEDIA_TYPE* t) {
    if (!receive || !t) return E_POINTER;
    if (peer) return VFW_E_ALREADY_CONNECTED;
    HRESULT hr = receive->ReceiveConnection(this, t);
    if (FAILED(hr)) return hr;
    Attach(receive, *t);
    return S_OK;
}

STDMETHODIMP SourcePin::GetCapabilities(DWORD* caps) {
    *caps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanGetDuration;
    return S_OK;
}
STDMETHODIMP SourcePin::CheckCapabilities(DWORD* caps) {
    DWORD mine = 0;
    GetCapabilities(&mine);
    // The request is saved because the mask overwrites it. Asking for absolute and backward
    // seeking leaves absolute and answers S_FALSE; backward alone leaves 0 and answers E_FAIL;
    // asking for nothing answers S_OK.
    DWORD asked = *caps;
    *caps &= mine;
    return *caps == asked ? S_OK : (*caps ? S_FALSE : E_FAIL);
}
STDMETHODIMP SourcePin::IsFormatSupported(const GUID* format) {
    return IsEqualGUID(*format, TIME_FORMAT_MEDIA_TIME) ? S_OK : S_FALSE;
}
STDMETHODIMP SourcePin::QueryPreferredFormat(GUID* format) {
    *format = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}
// Media time is the one format, preferred and in use.
STDMETHODIMP SourcePin::GetTimeFormat(GUID* format) { return QueryPreferredFormat(format); }
STDMETHODIMP SourcePin::IsUsingTimeFormat(const GUID* format) { return IsFormatSupported(format); }
STDMETHODIMP SourcePin::SetTimeFormat(const GUID* format) {
    return IsEqualGUID(*format, TIME_FORMAT_MEDIA_TIME) ? S_OK : E_INVALIDARG;
}
// In units of 100 ns this is 10 seconds, the same end that GetAvailable reports.
STDMETHODIMP SourcePin::GetDuration(LONGLONG* duration) {
    *duration = 100000000;
    return S_OK;
}
STDMETHODIMP SourcePin::GetStopPosition(LONGLONG* out) {
    *out = stop;
    return S_OK;
}
STDMETHODIMP SourcePin::GetCurrentPosition(LONGLONG* out) {
    *out = current;
    return S_OK;
}
// With a single time format there is nothing to convert, and the format arguments are ignored.
STDMETHODIMP SourcePin::ConvertTimeFormat(LONGLONG* target, const GUID*, LONGLONG source, const GUID*) {
    *target = source;
    return S_OK;
}
STDMETHODIMP SourcePin::SetPositions(LONGLONG* cur, DWORD curFlags, LONGLONG* stp, DWORD stopFlags) {
    // Only absolute positions are applied; other modes are ignored yet still answered with S_OK. A
    // pointer is read only in absolute mode, so it may be null otherwise.
    if ((curFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_AbsolutePositioning) current = *cur;
    if ((stopFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_AbsolutePositioning) stop = *stp;
    return S_OK;
}
STDMETHODIMP SourcePin::GetPositions(LONGLONG* cur, LONGLONG* stp) {
    if (cur) *cur = current;
    if (stp) *stp = stop;
    return S_OK;
}
STDMETHODIMP SourcePin::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
    if (earliest) *earliest = 0;
    if (latest) *latest = 100000000;
    return S_OK;
}
STDMETHODIMP SourcePin::SetRate(double r) {
    // Zero and negative rates are refused and the old rate stays.
    if (r <= 0) return E_INVALIDARG;
    rate = r;
    return S_OK;
}
STDMETHODIMP SourcePin::GetRate(double* r) {
    *r = rate;
    return S_OK;
}
STDMETHODIMP SourcePin::GetPreroll(LONGLONG* preroll) {
    *preroll = 0;
    return S_OK;
}
STDMETHODIMP SourcePin::Notify(IBaseFilter*, Quality q) {
    ++qualityNotes;
    lastQuality = q;
    return S_OK;
}
STDMETHODIMP SourcePin::SetSink(IQualityControl*) { return S_OK; }

// ---------------------------------------------------------------- RecordingPin

RecordingPin::~RecordingPin() { Unplug(); }

void RecordingPin::Unplug() {
    // The allocator field is released here and not in Drop, so it survives a Disconnect and can
    // serve the next connection.
    Drop();
    if (allocator) allocator->Release();
    allocator = nullptr;
}

void RecordingPin::Drop() {
    if (notified) notified->Release();
    notified = nullptr;
    PeerPin::Drop();
}

STDMETHODIMP RecordingPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* t) {
    if (!connector || !t) return E_POINTER;
    // The state is checked before the type, so a connected pin never consults accept. An empty
    // accept takes any type.
    if (peer) return VFW_E_ALREADY_CONNECTED;
    if (accept && !accept(*t)) return VFW_E_TYPE_NOT_ACCEPTED;
    Attach(connector, *t);
    return S_OK;
}

STDMETHODIMP RecordingPin::QueryAccept(const AM_MEDIA_TYPE* t) {
    if (!t) return E_POINTER;
    return (!accept || accept(*t)) ? S_OK : S_FALSE;
}

STDMETHODIMP RecordingPin::EndOfStream() {
    ++endOfStreams;
    // The hook runs on the caller's thread; SinkFilter uses it to learn that the stream has ended.
    if (onEndOfStream) onEndOfStream();
    return S_OK;
}

STDMETHODIMP RecordingPin::BeginFlush() {
    ++beginFlushes;
    if (onBeginFlush) onBeginFlush();
    return S_OK;
}

STDMETHODIMP RecordingPin::EndFlush() {
    ++endFlushes;
    return S_OK;
}

STDMETHODIMP RecordingPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    // The segment can arrive on a streaming thread, so it is written under the same lock as the
    // samples.
    std::lock_guard<std::mutex> lock(m_lock);
    ++newSegments;
    segmentStart = start;
    segmentStop = stop;
    segmentRate = rate;
    return S_OK;
}

STDMETHODIMP RecordingPin::NotifyAllocator(IMemAllocator* a, BOOL) {
    if (!a) return E_POINTER;
    // The new reference is taken before the old one is released, so being notified of the same
    // allocator twice cannot destroy it in between.
    a->AddRef();
    if (notified) notified->Release();
    notified = a;
    return S_OK;
}

// Copies everything a test may want to see, because the buffer can be refilled once this call
// returns. The getters' result codes are stored beside the values, so a missing time stays
// distinguishable from a time of zero.
STDMETHODIMP RecordingPin::Receive(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    Received r;
    r.object = sample;
    BYTE* p = nullptr;
    if (SUCCEEDED(sample->GetPointer(&p))) {
        LONG n = sample->GetActualDataLength();
        if (n > 0) r.bytes.assign(p, p + n);
    }
    r.size = sample->GetSize();
    r.timeResult = sample->GetTime(&r.start, &r.stop);
    r.mediaTimeResult = sample->GetMediaTime(&r.mediaStart, &r.mediaStop);
    AM_MEDIA_TYPE* t = nullptr;
    // S_FALSE means no type and also counts as success, hence the exact comparison.
    if (sample->GetMediaType(&t) == S_OK && t) {
        r.hasType = true;
        if (t->pbFormat) r.typeFormat.assign(t->pbFormat, t->pbFormat + t->cbFormat);
        r.type = Type(*t);
        // The getter returned a copy that belongs to this call; both fields above were filled from
        // it first.
        FreeType(t);
    }
    IMediaSample2* s2 = nullptr;
    // The stream id is available only through IMediaSample2. A sample that refuses it leaves the
    // id at its initial value.
    if (SUCCEEDED(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&s2)))) {
        AM_SAMPLE2_PROPERTIES props = {};
        if (SUCCEEDED(s2->GetProperties(sizeof props, reinterpret_cast<BYTE*>(&props))))
            r.streamId = props.dwStreamId;
        s2->Release();
    }
    r.syncPoint = sample->IsSyncPoint() == S_OK;
    r.discontinuity = sample->IsDiscontinuity() == S_OK;
    r.preroll = sample->IsPreroll() == S_OK;
    // Locked only for the append, so no call into the sample is made while holding it.
    std::lock_guard<std::mutex> lock(m_lock);
    m_samples.push_back(std::move(r));
    // The sample is already recorded at this point, so one refused through receiveResult still
    // appears in Samples.
    return receiveResult;
}

std::vector<Received> RecordingPin::Samples() {
    // Returns a copy made under the lock, so the caller can read it while further samples arrive.
    std::lock_guard<std::mutex> lock(m_lock);
    return m_samples;
}

int RecordingPin::SampleCount() {
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<int>(m_samples.size());
}

// ---------------------------------------------------------------- SinkFilter

SinkFilter::SinkFilter() : RendererFilter(kSinkClsid), pin(new RecordingPin()) {
    // From here the pin belongs to this filter. Both hooks capture this, so they must not run once
    // the filter is gone.
    pin->filter = this;
    pin->onEndOfStream = [this] { EndOfStreamReached(); };
    pin->onBeginFlush = [this] {
        std::lock_guard<std::mutex> lock(m_lock);
        // A flush discards an end of stream that was still waiting to be reported.
        m_eosPending = false;
    };
}

SinkFilter::~SinkFilter() {
    // Detached first so that the Release below acts on the pin's own count and deletes it, instead
    // of going back to the filter being destroyed.
    pin->filter = nullptr;
    pin->Release();
}

IPin* SinkFilter::InputPin() { return pin; }

void SinkFilter::EndOfStreamReached() {
    bool running;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        running = EndReachedLocked();
    }
    // Called after the block has released m_lock, so the notification runs without it.
    if (running) NotifyComplete();
}

HRESULT SinkFilter::GetUpstreamSeeking(IMediaSeeking** seeking) {
    *seeking = nullptr;
    // Seeking is passed on to whatever pin is connected upstream. The reference belongs to the
    // caller, and a missing peer and a refusing one both become E_NOTIMPL.
    if (!pin->peer || FAILED(pin->peer->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(seeking))))
        return E_NOTIMPL;
    return S_OK;
}

// ---------------------------------------------------------------- PushSource

// The source's output pin; its reference count goes to the filter.
class PushSource::Pin : public PeerPin {
public:
    // The owner is not referenced: the pin's references already count on the filter, so one held
    // here would keep the filter alive forever.
    Pin(PushSource* owner, const AM_MEDIA_TYPE& t) : PeerPin({PINDIR_OUTPUT, L"Out"}), m_owner(owner), m_type(CopyType(t)) {}
    ~Pin() override {
        // Called here because the base destructor knows nothing of input and allocator.
        Drop();
        FreeType(m_type);
    }

    STDMETHODIMP Connect(IPin* receive, const AM_MEDIA_TYPE*) override {
        if (!receive) return E_POINTER;
        if (peer) return VFW_E_ALREADY_CONNECTED;
        // The type passed to Connect is ignored; this pin only ever proposes its own.
        HRESULT hr = receive->ReceiveConnection(this, m_type);
        if (FAILED(hr)) return hr;
        // Must come before Negotiate, which finds the input through peer.
        Attach(receive, *m_type);
        hr = Negotiate();
        if (FAILED(hr)) {
            // The receiver has already accepted, so it is told to let go before this side drops
            // whatever Negotiate managed to obtain.
            receive->Disconnect();
            Drop();
        }
        return hr;
    }
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* t) override {
        if (!t) return E_POINTER;
        // Only the major type and subtype are compared, so a differing format block is still
        // accepted.
        return IsEqualGUID(t->majortype, m_type->majortype) && IsEqualGUID(t->subtype, m_type->subtype) ? S_OK
                                                                                                      : S_FALSE;
    }

    // With PeerPin's peer: its IMemInputPin and the allocator, referenced.
    IMemInputPin* input = nullptr;
    IMemAllocator* allocator = nullptr;

private:
    HRESULT Negotiate() {
        HRESULT hr = peer->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
        if (FAILED(hr)) return hr;
        // The input's allocator is preferred; if it offers none, the system memory allocator takes
        // its place.
        if (FAILED(input->GetAllocator(&allocator))) {
            hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                  reinterpret_cast<void**>(&allocator));
            if (FAILED(hr)) return hr;
        }
        ALLOCATOR_PROPERTIES request = {4, m_owner->m_chunk, 1, 0}, actual;
        if (FAILED(hr = allocator->SetProperties(&request, &actual))) return hr;
        // An allocator may succeed with smaller buffers than requested. Stream copies up to
        // m_chunk bytes into each one, so a chunk of 16 with buffers of 8 must end the connection
        // here.
        if (actual.cbBuffer < m_owner->m_chunk) return E_FAIL;
        return input->NotifyAllocator(allocator, FALSE);
    }
    IBaseFilter* Owner() const override { return m_owner; }
    std::vector<AM_MEDIA_TYPE*> Offers() override { return {CopyType(*m_type)}; }
    void Drop() override {
        // Either pointer can be null after a negotiation that failed halfway.
        if (allocator) allocator->Release();
        if (input) input->Release();
        allocator = nullptr;
        input = nullptr;
        PeerPin::Drop();
    }
    PushSource* m_owner;
    AM_MEDIA_TYPE* m_type;
};

namespace {
FilterBase::Options PushSourceOptions() {
    FilterBase::Options o;
    o.clsid = kSourceClsid;
    o.holdsClock = false;
    return o;
}
}  // namespace

// chunkBytes and bytesPerSecond must be above zero: Stream advances by the first and divides by
// the second.
PushSource::PushSource(const AM_MEDIA_TYPE& type, std::vector<BYTE> data, LONG chunkBytes, DWORD bytesPerSecond)
    : FilterBase(PushSourceOptions()),
      m_pin(new Pin(this, type)), m_data(std::move(data)), m_chunk(chunkBytes), m_bytesPerSecond(bytesPerSecond) {}

PushSource::~PushSource() {
    // The thread uses the pin, so it has to be finished before the pin is deleted. The delete is
    // direct because a Release on the pin would go to this filter.
    StopStreaming();
    delete m_pin;
}

IPin* PushSource::OutputPin() { return m_pin; }

std::vector<IPin*> PushSource::Pins() { return {m_pin}; }

// The thread's body: delivers the data in chunks until it runs out, a call fails or a stop is
// asked for. It relies on Pause having checked the connection and committed the allocator.
void PushSource::Stream() {
    LONGLONG position = 0;
    const LONGLONG total = static_cast<LONGLONG>(m_data.size());
    while (!m_stop.load() && position < total) {
        IMediaSample* sample = nullptr;
        // Decommit makes this call fail, which is how a waiting thread gets out during a stop.
        HRESULT hr = m_pin->allocator->GetBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr)) {
            m_lastResult = hr;
            return;
        }
        // The last sample carries the remainder: 40 bytes in chunks of 16 go out as 16, 16 and 8.
        LONG n = static_cast<LONG>(total - position < m_chunk ? total - position : m_chunk);
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        std::memcpy(p, m_data.data() + position, static_cast<size_t>(n));
        sample->SetActualDataLength(n);
        // Times come from the byte position, so rounding does not add up and each stop equals the
        // next start. At 176400 bytes per second, chunks of 16 run from 0 to 907 and from 907 to
        // 1814, in units of 100 ns.
        REFERENCE_TIME start = position * 10000000 / m_bytesPerSecond;
        REFERENCE_TIME stop = (position + n) * 10000000 / m_bytesPerSecond;
        sample->SetTime(&start, &stop);
        sample->SetSyncPoint(TRUE);
        hr = m_pin->input->Receive(sample);
        // Released whatever the result; a receiver that wants to keep the sample needs its own
        // reference.
        sample->Release();
        m_lastResult = hr;
        // S_FALSE ends the stream as well. The refused sample is not counted as delivered and no
        // EndOfStream follows.
        if (hr != S_OK) return;
        ++m_delivered;
        position += n;
    }
    // Sent only when all data went out and no stop was requested in the meantime.
    if (!m_stop.load()) m_pin->peer->EndOfStream();
}

void PushSource::StopStreaming() {
    // The order matters: the flag ends the loop, Decommit frees a thread waiting for a buffer, and
    // only then can the join finish. Must not be called on the streaming thread, which would join
    // itself. A second call finds nothing to join.
    m_stop = true;
    if (m_pin->allocator) m_pin->allocator->Decommit();
    if (m_thread.joinable()) m_thread.join();
}

STDMETHODIMP PushSource::Stop() {
    // Done before m_lock is taken, so the wait for the thread does not hold up GetState.
    StopStreaming();
    std::lock_guard<std::mutex> lock(m_lock);
    m_state = State_Stopped;
    return S_OK;
}

STDMETHODIMP PushSource::Pause() {
    std::lock_guard<std::mutex> lock(m_lock);
    // Only the step from stopped starts a thread; pausing while running leaves the present one
    // delivering. Without a connection just the state changes.
    if (m_state == State_Stopped && m_pin->peer) {
        HRESULT hr = m_pin->allocator->Commit();
        if (FAILED(hr)) return hr;
        // Commit and this reset must precede the thread, which would otherwise fail on its first
        // buffer or leave at once. Stop has joined the previous thread before setting
        // State_Stopped, so m_thread is free to be assigned.
        m_stop = false;
        m_thread = std::thread([this] { Stream(); });
    }
    m_state = State_Paused;
    return S_OK;
}

STDMETHODIMP PushSource::Run(REFERENCE_TIME) {
    // Pause takes m_lock itself and the mutex is not recursive, so it has to be called before the
    // lock below.
    if (m_state == State_Stopped) Pause();
    std::lock_guard<std::mutex> lock(m_lock);
    m_state = State_Running;
    return S_OK;
}

// The timeout is ignored, as each state change is complete when its call returns.
STDMETHODIMP PushSource::GetState(DWORD, FILTER_STATE* state) {
    if (!state) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_lock);
    *state = m_state;
    return S_OK;
}

}  // namespace peers
