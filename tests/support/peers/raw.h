// Test peers written straight on the COM interfaces, not on the base
// classes, so that a fault shared by our pins and their peer cannot hide.
//
//   RawSink    a renderer-like filter with one input pin (IPin, IMemInputPin,
//              IAMFilterMiscFlags) that records what it is given.
//   RawSource  an output pin without a filter that offers types, connects
//              on request and answers IMediaSeeking and IQualityControl.
//   FakeGraph  IFilterGraph + IMediaEventSink that records events.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <mutex>
#include <string>
#include <vector>

#include "support/peers/fake_graph.h"

#include "support/peers/media_type.h"
#include "support/peers/received.h"
#include "support/peers/renderer.h"
#include "support/peers/type_enum.h"

#include "support/peers/upstream_seeking.h"

namespace peers {

class RawSink : public RendererFilter {
public:
    RawSink();

    // Configuration, before connecting.
    std::vector<Type> offered;                  // EnumMediaTypes of the pin
    bool (*accept)(const AM_MEDIA_TYPE&) = nullptr;  // null: accept everything
    bool ownAllocator = true;                   // GetAllocator gives quartz's
    bool giveRequirements = false;
    ALLOCATOR_PROPERTIES requirements{};
    bool keepData = true;
    bool offerMemInput = true;                  // false: a pin without IMemInputPin
    bool holdSamples = false;                   // keep each sample until Stop/flush
    HANDLE receiveGate = nullptr;               // Receive waits on it when set
    HANDLE receiveEntered = nullptr;            // set when Receive starts
    HANDLE eosGate = nullptr;                   // EndOfStream waits on it when set

    // IMediaSeeking: the peer's, as a renderer passes it on, so that the
    // graph can seek through this sink.

    IPin* Pin();
    IMemInputPin* MemInput();

    // Records, read under Lock() or after streaming ended.
    std::mutex& Lock() { return m_lock; }
    std::vector<Received> samples;
    std::vector<Type> attempts;                 // types offered in ReceiveConnection
    int eos = 0, beginFlush = 0, endFlush = 0, newSegment = 0;
    REFERENCE_TIME segStart = 0, segStop = 0;
    double segRate = 0;
    std::vector<IMediaSample*> held;            // referenced while holdSamples
    void ReleaseHeld();
    IMemAllocator* notified = nullptr;          // referenced
    BOOL notifiedReadOnly = FALSE;
    bool flushing = false;
    HANDLE eosEvent;                            // set at each EndOfStream
    size_t ReceivedBytes();

    // The pin's peer and type.
    IPin* peer = nullptr;
    Type connectedType;

    class SinkPin;
    friend class SinkPin;

private:
    ~RawSink() override;
    IPin* InputPin() override;
    // As a renderer's input pin does: decommit the allocator, so an upstream
    // thread waiting for a buffer wakes up with VFW_E_NOT_COMMITTED, then
    // give back what it holds. The other order hands the waiting thread a
    // free buffer first.
    void BeforeStop() override;
    void OnPauseLocked(FILTER_STATE before) override;
    HRESULT OnReceive(IMediaSample* sample);
    HRESULT GetUpstreamSeeking(IMediaSeeking** seeking) override;
    IMemAllocator* m_allocator = nullptr;
    SinkPin* m_pin;
};

class RawSource : public IPin, public IMediaSeeking, public IQualityControl {
public:
    RawSource();
    std::vector<Type> offered;
    bool offerSeeking = true;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    // IPin
    STDMETHODIMP Connect(IPin* receive, const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin** pin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* type) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* dir) override;
    STDMETHODIMP QueryId(LPWSTR* id) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** out) override;
    STDMETHODIMP QueryInternalConnections(IPin** pins, ULONG* count) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    // IMediaSeeking: a 10 s stream in media time, positions recorded.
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

    LONG RefCount() const { return m_ref; }
    IPin* peer = nullptr;
    Type connectedType;
    LONGLONG current = 0, stop = 100000000;
    double rate = 1.0;
    int qualityNotes = 0;
    Quality lastQuality{};

private:
    virtual ~RawSource();
    LONG m_ref = 1;
};

}  // namespace peers
