// Test peers for the filter, written directly against the COM interfaces
// (none of them uses the project's base classes, so a fault there cannot hide
// behind the same fault here): media samples, an allocator, an upstream pin
// that feeds samples by hand, a downstream pin that records what arrives, a
// renderer-like sink filter for real graphs, and a push source filter.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/peers/counted.h"
#include "support/peers/filter_base.h"
#include "support/peers/guarded.h"
#include "support/peers/media_type.h"
#include "support/peers/peer_pin.h"
#include "support/peers/received.h"
#include "support/peers/renderer.h"
#include "support/peers/type_enum.h"

#include "support/peers/upstream_seeking.h"

namespace peers {

// IMediaSample2 over its own buffer, every property settable. Two more
// shapes: Plain answers IMediaSample only (its properties are then read one
// by one), Guarded keeps its bytes right before a no-access page.
class Sample : public IMediaSample2 {
public:
    explicit Sample(LONG size, IMemAllocator* owner = nullptr);
    // Only IMediaSample, holding bytes (its actual length).
    static Sample* Plain(const std::vector<BYTE>& bytes);
    // Only IMediaSample, a guarded buffer of size bytes holding bytes (its
    // actual length to begin with; a test may claim more).
    static Sample* Guarded(LONG size, const std::vector<BYTE>& bytes);
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP GetPointer(BYTE** buffer) override;
    STDMETHODIMP_(LONG) GetSize() override;
    STDMETHODIMP GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
    STDMETHODIMP SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
    STDMETHODIMP IsSyncPoint() override;
    STDMETHODIMP SetSyncPoint(BOOL on) override;
    STDMETHODIMP IsPreroll() override;
    STDMETHODIMP SetPreroll(BOOL on) override;
    STDMETHODIMP_(LONG) GetActualDataLength() override;
    STDMETHODIMP SetActualDataLength(LONG length) override;
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** type) override;
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* type) override;
    STDMETHODIMP IsDiscontinuity() override;
    STDMETHODIMP SetDiscontinuity(BOOL on) override;
    STDMETHODIMP GetMediaTime(LONGLONG* start, LONGLONG* stop) override;
    STDMETHODIMP SetMediaTime(LONGLONG* start, LONGLONG* stop) override;
    STDMETHODIMP GetProperties(DWORD size, BYTE* props) override;
    STDMETHODIMP SetProperties(DWORD size, const BYTE* props) override;

    std::vector<BYTE> data;
    LONG actual = 0;
    bool hasTime = false, hasStop = false, hasMediaTime = false;
    REFERENCE_TIME start = 0, stop = 0;
    LONGLONG mediaStart = 0, mediaStop = 0;
    AM_MEDIA_TYPE* type = nullptr;
    DWORD streamId = AM_STREAM_MEDIA;
    DWORD flags = 0;  // AM_SAMPLE_SPLICEPOINT | PREROLL | DATADISCONTINUITY
    bool failPointer = false;
    bool nullPointer = false;  // GetPointer answers S_OK with a null pointer
    // Calls made, for tests that care which ones ran.
    int setTimeCalls = 0, setMediaTimeCalls = 0, setMediaTypeCalls = 0;
    bool mediaSample2 = true;                // false: IMediaSample only
    std::unique_ptr<guarded::Block> guard;   // the buffer, when Guarded
    LONG RefCount() const { return m_ref; }

private:
    virtual ~Sample();
    BYTE* Buffer() { return guard ? guard->data() : data.data(); }
    LONG m_ref = 1;
    IMemAllocator* m_owner;
};

// IMemAllocator handing out Samples. `grantSize`/`grantCount`, when not 0,
// cap what SetProperties grants; `failSet` makes SetProperties fail.
class Allocator : public Counted<IMemAllocator> {
public:
    Allocator() = default;
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* props) override;
    STDMETHODIMP Commit() override;
    STDMETHODIMP Decommit() override;
    STDMETHODIMP GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags) override;
    STDMETHODIMP ReleaseBuffer(IMediaSample* sample) override;

    ALLOCATOR_PROPERTIES props = {};
    ALLOCATOR_PROPERTIES lastRequest = {};
    int setCalls = 0;
    LONG grantSize = 0, grantCount = 0;
    HRESULT failSet = S_OK, failGet = S_OK, failBuffer = S_OK;
    bool nullPointers = false;  // buffers whose GetPointer gives S_OK and null
    bool committed = false;
    std::atomic<int> outstanding{0};

private:
    ~Allocator() override = default;
};

// Upstream output pin without a filter, driven by the test: offers types,
// connects itself to an input pin (Connect, or ConnectTo with an allocator
// it then hands over) and sends samples by hand. As options it answers
// IMediaSeeking (a 10 s stream in media time, positions recorded) and
// IQualityControl (notes recorded).
class SourcePin : public PeerPin, public IMediaSeeking, public IQualityControl {
public:
    SourcePin() : PeerPin({PINDIR_OUTPUT, L"Source"}) {}
    std::vector<Type> offered;  // EnumMediaTypes
    bool offerSeeking = false;
    bool offerQuality = false;

    // IUnknown, shared by the three interfaces.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return PeerPin::QueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return PeerPin::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return PeerPin::Release(); }
    // IPin: the rest is PeerPin's.
    STDMETHODIMP Connect(IPin* receive, const AM_MEDIA_TYPE* type) override;
    // IMediaSeeking
    STDMETHODIMP GetCapabilities(DWORD* caps) override;
    STDMETHODIMP CheckCapabilities(DWORD* caps) override;
    STDMETHODIMP IsFormatSupported(const GUID* format) override;
    STDMETHODIMP QueryPreferredFormat(GUID* format) override;
    STDMETHODIMP GetTimeFormat(GUID* format) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID* format) override;
    STDMETHODIMP SetTimeFormat(const GUID* format) override;
    STDMETHODIMP GetDuration(LONGLONG* duration) override;
    STDMETHODIMP GetStopPosition(LONGLONG* stop) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG* current) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                   const GUID* sourceFormat) override;
    STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG* current, LONGLONG* stop) override;
    STDMETHODIMP GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
    STDMETHODIMP SetRate(double rate) override;
    STDMETHODIMP GetRate(double* rate) override;
    STDMETHODIMP GetPreroll(LONGLONG* preroll) override;
    // IQualityControl
    STDMETHODIMP Notify(IBaseFilter* sender, Quality q) override;
    STDMETHODIMP SetSink(IQualityControl* sink) override;

    // ReceiveConnection on input, then NotifyAllocator with `allocator`
    // (made here when null: 4 buffers of 8192 bytes).
    HRESULT ConnectTo(IPin* input, const AM_MEDIA_TYPE* type, Allocator* allocator = nullptr);
    // Receive through the connected pin's IMemInputPin.
    HRESULT Send(IMediaSample* sample);
    void Unplug();

    LONG RefCount() const { return OwnCount(); }
    // With PeerPin's peer and type: the peer's IMemInputPin and the
    // allocator handed to it, both referenced.
    IMemInputPin* peerInput = nullptr;
    Allocator* allocator = nullptr;
    // Seeking and quality records.
    LONGLONG current = 0, stop = 100000000;
    double rate = 1.0;
    int qualityNotes = 0;
    Quality lastQuality{};

protected:
    ~SourcePin() override;
    IBaseFilter* Owner() const override { return nullptr; }
    void* QueryMore(REFIID riid) override;
    std::vector<AM_MEDIA_TYPE*> Offers() override { return Copies(offered); }
    void Drop() override;
};

// Downstream input pin that accepts every type by default and records
// samples and stream events. Its allocator (when set) is offered through
// GetAllocator; otherwise the connecting pin must bring its own. `filter`
// (not referenced) is what QueryPinInfo names; when set, the pin's
// reference count goes to it, as a filter's pins do.
class RecordingPin : public PeerInputPin {
public:
    RecordingPin() : PeerInputPin({PINDIR_INPUT, L"In"}, {/*canBlock*/ false, /*countsFailedSample*/ true}) {}
    // IPin: the rest is PeerPin's.
    STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    // IMemInputPin: the rest is PeerInputPin's.
    STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    STDMETHODIMP Receive(IMediaSample* sample) override;

    // Snapshot of the samples so far.
    std::vector<Received> Samples();
    int SampleCount();
    void Unplug();

    std::function<bool(const AM_MEDIA_TYPE&)> accept;  // null: accept all
    IBaseFilter* filter = nullptr;
    Allocator* allocator = nullptr;  // referenced while set
    IMemAllocator* notified = nullptr;
    HRESULT receiveResult = S_OK;
    std::atomic<int> endOfStreams{0}, beginFlushes{0}, endFlushes{0}, newSegments{0};
    REFERENCE_TIME segmentStart = 0, segmentStop = 0;
    double segmentRate = 0;
    std::function<void()> onEndOfStream, onBeginFlush;

private:
    ~RecordingPin() override;
    IBaseFilter* Owner() const override { return filter; }
    IMemAllocator* OfferedAllocator() override { return allocator; }
    void Drop() override;
    std::mutex m_lock;
    std::vector<Received> m_samples;
};

// A renderer-like filter around one RecordingPin, for real graphs: answers
// IAMFilterMiscFlags (a renderer), forwards IMediaSeeking upstream through
// its peer, and reports EC_COMPLETE to the graph at end of stream while
// running.
class SinkFilter : public RendererFilter {
public:
    SinkFilter();
    // IMediaSeeking: forwarded to the connected output pin.

    RecordingPin* pin;  // owned

private:
    ~SinkFilter() override;
    IPin* InputPin() override;
    HRESULT GetUpstreamSeeking(IMediaSeeking** seeking) override;
    void EndOfStreamReached();
};

// A push source filter with one output pin offering one type: on Pause it
// starts a thread that delivers `data` in chunks with times, then an end of
// stream. Negotiates the downstream pin's allocator, or Wine's memory
// allocator when the downstream pin has none.
class PushSource : public FilterBase {
public:
    PushSource(const AM_MEDIA_TYPE& type, std::vector<BYTE> data, LONG chunkBytes, DWORD bytesPerSecond);
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;
    STDMETHODIMP GetState(DWORD timeout, FILTER_STATE* state) override;

    IPin* OutputPin();
    int Delivered() const { return m_delivered.load(); }
    HRESULT LastReceiveResult() const { return m_lastResult.load(); }

private:
    class Pin;
    friend class Pin;
    ~PushSource() override;
    std::vector<IPin*> Pins() override;
    void Stream();
    void StopStreaming();
    std::mutex m_lock;
    FILTER_STATE m_state = State_Stopped;
    Pin* m_pin;
    std::vector<BYTE> m_data;
    LONG m_chunk;
    DWORD m_bytesPerSecond;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_delivered{0};
    std::atomic<HRESULT> m_lastResult{S_OK};
};

// Reference count of obj after this call (AddRef then Release).
ULONG RefCount(IUnknown* obj);

}  // namespace peers
