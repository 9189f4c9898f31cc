// Test peers for the format-change tests: an upstream source, a downstream
// transform or sink, and a counting allocator. They are written straight
// against the DirectShow COM interfaces, not on our base classes, so that the
// filter and its peers cannot share a bug. Allocators inside them come from
// the system (CLSID_MemoryAllocator).
#pragma once

#include <dshow.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "support/peers/counted.h"
#include "support/peers/filter_base.h"
#include "support/peers/media_type.h"
#include "support/peers/peer_pin.h"

#include "support/com.h"

namespace peers {

using support::ComPtr;

// What a downstream peer saw, in order.
enum class Ev {
    DynamicQueryAccept,
    ReceiveConnection,
    BeginFlush,
    EndFlush,
    EndOfStream,
    NewSegment,
    Receive,
    SetProperties,  // Value: the requested buffer size
    Commit,
    Decommit,
};
struct Event {
    Ev Kind;
    WaveSummary Type;  // the type a call carried, if any
    long Value = 0;
};

class EventLog {
public:
    void Add(Ev kind, WaveSummary type = {}, long value = 0);
    std::vector<Event> Snapshot() const;
    std::vector<Ev> Kinds() const;
    size_t Count(Ev kind) const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

// An allocator that forwards to the system's memory allocator and logs the
// calls that re-size it. GrantCap, when non-zero, limits the buffer size it
// grants (to provoke an allocator that grants less than asked).
class CountingAllocator final : public Counted<IMemAllocator> {
public:
    static CountingAllocator* Create(EventLog* log);  // one reference held
    // Logged, then the inner allocator's answer.
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
    STDMETHODIMP Commit() override;
    STDMETHODIMP Decommit() override;
    // The inner allocator's, as they are.
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* props) override { return inner_->GetProperties(props); }
    STDMETHODIMP GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags) override {
        return inner_->GetBuffer(sample, start, stop, flags);
    }
    STDMETHODIMP ReleaseBuffer(IMediaSample* sample) override { return inner_->ReleaseBuffer(sample); }

    long GrantCap = 0;

private:
    CountingAllocator(EventLog* log, IMemAllocator* inner) : log_(log), inner_(inner) {}
    ~CountingAllocator() override;
    EventLog* log_;
    IMemAllocator* inner_;
};

class TestFilter;

// An output pin: connects with the type it is given, asks the peer's
// allocator or makes its own, and delivers on request.
class TestOutputPin final : public PeerPin {
public:
    TestOutputPin(TestFilter* filter, const wchar_t* name)
        : PeerPin({PINDIR_OUTPUT, name, nullptr, /*clearsTypeUnconnected*/ true}), filter_(filter) {}
    ~TestOutputPin() override;

    // IPin: the rest is PeerPin's.
    STDMETHODIMP Connect(IPin* receiver, const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* dir) override;

    // Allocator choice and size for the next Connect.
    bool UsePeerAllocator = false;
    bool DirectionFails = false;  // QueryDirection answers E_FAIL
    long BufferSize = 7056;
    long BufferCount = 2;

    IPin* Peer() const { return peer; }
    IMemInputPin* PeerInput() const { return peerInput_; }
    IMemAllocator* Allocator() const { return allocator_; }
    HRESULT CommitAllocator();
    HRESULT DecommitAllocator();
    // Decommits, re-sizes (same count), commits again when it was committed
    // and announces the allocator again with NotifyAllocator.
    HRESULT ResizeBuffers(long size);

private:
    IBaseFilter* Owner() const override;
    void Drop() override;
    TestFilter* filter_;
    IMemInputPin* peerInput_ = nullptr;
    IMemAllocator* allocator_ = nullptr;
    bool committed_ = false;
};

// One sample as a downstream pin received it.
struct ReceivedSample {
    std::vector<BYTE> Data;
    long BufferSize = 0;          // IMediaSample::GetSize
    WaveSummary Attached;         // type carried on the sample
    WaveSummary Connection;       // the pin's connection type when it came
    HRESULT TimeResult = E_FAIL;  // GetTime
    REFERENCE_TIME Start = 0, Stop = 0;
};

// A downstream input pin with IMemInputPin and, when Dynamic is set,
// IPinConnection. It uses a CountingAllocator of its own and logs every call.
class TestInputPin final : public PeerInputPin, public IPinConnection {
public:
    TestInputPin(TestFilter* filter, const wchar_t* name, EventLog* log);
    ~TestInputPin() override;

    // IUnknown, shared by the three interfaces.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return PeerPin::QueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return PeerPin::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return PeerPin::Release(); }
    // IPin: the rest is PeerPin's.
    STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override;
    // IMemInputPin: the rest is PeerInputPin's.
    STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    STDMETHODIMP Receive(IMediaSample* sample) override;
    // IPinConnection
    STDMETHODIMP DynamicQueryAccept(const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP NotifyEndOfStream(HANDLE) override { return S_OK; }
    STDMETHODIMP IsEndPin() override { return S_FALSE; }
    STDMETHODIMP DynamicDisconnect() override { return S_OK; }

    bool Dynamic = true;              // answers IPinConnection
    HRESULT DynamicAnswer = S_OK;     // what DynamicQueryAccept answers to an audio type
    bool AcceptAnyType = false;       // ReceiveConnection takes non-audio types too
    bool HoldSamples = false;         // keeps received samples until ReleaseHeld
    void ReleaseHeld();
    CountingAllocator* OwnAllocator() const { return allocator_; }
    std::vector<ReceivedSample> Samples() const;
    WaveSummary ConnectionSummary() const;

private:
    IBaseFilter* Owner() const override;
    void* QueryMore(REFIID riid) override;
    IMemAllocator* OfferedAllocator() override { return allocator_; }
    TestFilter* filter_;
    EventLog* log_;
    CountingAllocator* allocator_;
    mutable std::mutex mutex_;  // the connection, the samples
    std::vector<ReceivedSample> samples_;
    std::vector<IMediaSample*> held_;
};

// The format-change peers' filter half: pins, and a state that changes at
// once. The pins' reference counts go to the filter, which deletes them with
// it.
class TestFilter : public FilterBase {
public:
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;
    STDMETHODIMP GetState(DWORD timeout, FILTER_STATE* state) override;

    CLSID& ClassId = m_options.clsid;
    FILTER_STATE State() const { return state_; }

protected:
    explicit TestFilter(const wchar_t* name) : FilterBase(MakeOptions(name)) {}
    // Pins in enumeration order; the derived filter owns and deletes them.
    std::vector<IPin*> pins_;
    std::vector<IPin*> Pins() override { return pins_; }
    virtual void OnStateChange(FILTER_STATE) {}

private:
    static Options MakeOptions(const wchar_t* name) {
        Options o;
        o.name = name;
        o.keepsNameOnLeave = true;
        return o;
    }
    FILTER_STATE state_ = State_Stopped;
};

// The upstream filter: one output pin that delivers what the test asks for,
// on whatever thread calls it (that thread is the streaming thread).
class TestSource final : public TestFilter {
public:
    static TestSource* Create();  // one reference held
    TestOutputPin* Out() const { return out_; }

    // Fills a buffer from the pin's allocator with data, gives it the times
    // (when start is not null) and the attached type (when not null), and
    // hands it to the peer's Receive. Returns Receive's answer.
    HRESULT Deliver(const void* data, long length, const REFERENCE_TIME* start = nullptr,
                    const REFERENCE_TIME* stop = nullptr, const AM_MEDIA_TYPE* attach = nullptr);
    // The peer's IPinConnection::DynamicQueryAccept; E_NOINTERFACE without it.
    HRESULT AskDynamicQueryAccept(const AM_MEDIA_TYPE* type);
    // The peer's ReceiveConnection with this pin and type, while connected.
    HRESULT Reconnect(const AM_MEDIA_TYPE* type);
    HRESULT DeliverEndOfStream();

private:
    TestSource();
    ~TestSource() override { delete out_; }
    void OnStateChange(FILTER_STATE state) override;
    TestOutputPin* out_;
};

// The downstream filter: one input pin, optionally an output pin (a
// transform; the output may stay unconnected) and optionally IBasicAudio
// (a sink that looks like an audio renderer).
class TestDownstream final : public TestFilter, public IBasicAudio {
public:
    struct Options {
        bool Dynamic = true;       // input pin answers IPinConnection
        bool OutputPin = true;     // has an output pin
        bool BasicAudio = false;   // answers IBasicAudio
    };
    static TestDownstream* Create(const Options& options);  // one reference held
    TestInputPin* In() const { return in_; }
    TestOutputPin* Out() const { return out_; }
    EventLog& Log() { return log_; }

    // IUnknown for both bases.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return TestFilter::QueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return TestFilter::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return TestFilter::Release(); }
    // IBasicAudio: only the balance and volume are kept.
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP put_Volume(long v) override { volume_ = v; return S_OK; }
    STDMETHODIMP get_Volume(long* v) override { if (!v) return E_POINTER; *v = volume_; return S_OK; }
    STDMETHODIMP put_Balance(long b) override { balance_ = b; return S_OK; }
    STDMETHODIMP get_Balance(long* b) override { if (!b) return E_POINTER; *b = balance_; return S_OK; }

private:
    explicit TestDownstream(const Options& options);
    ~TestDownstream() override { delete out_; delete in_; }
    HRESULT QueryExtra(REFIID riid, void** ppv) override;
    // Stopping decommits the input's allocator, as input pins do, which wakes
    // an upstream thread waiting for a buffer.
    void OnStateChange(FILTER_STATE state) override;
    Options options_;
    EventLog log_;
    TestInputPin* in_;
    TestOutputPin* out_ = nullptr;
    long volume_ = 0, balance_ = 0;
};

}  // namespace peers
