// Test peers written straight on the COM interfaces, not on the base
// classes, so that a fault shared by our pins and their peer cannot hide.
//
//   RawSink    a renderer-like filter with one input pin (IPin, IMemInputPin,
//              IAMFilterMiscFlags) that records what it is given.
//   RawSource  the SourcePin (pins.h) answering IMediaSeeking and
//              IQualityControl.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <mutex>
#include <string>
#include <vector>

#include "support/peers/fake_graph.h"

#include "support/peers/media_type.h"
#include "support/peers/pins.h"
#include "support/peers/received.h"
#include "support/peers/renderer.h"
#include "support/peers/type_enum.h"

#include "support/peers/upstream_seeking.h"

namespace peers {

class RawSink : public RendererFilter {
    class SinkPin;
    friend class SinkPin;
    SinkPin* m_pin;  // first: peer below is the pin's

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

    // The pin's peer (referenced while connected) and the last type it
    // was connected with.
    IPin*& peer;
    Type connectedType;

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
};

// The source pin as the base-class tests use it: seeking and quality
// control answered.
class RawSource : public SourcePin {
public:
    RawSource() {
        offerSeeking = true;
        offerQuality = true;
    }
};

}  // namespace peers
