// Our filter made in the test process (white box, from the filter library)
// and the one chain the white-box tests drive it in: either between a
// hand-driven source pin and a recording pin (no graph), or in a Wine filter
// graph between a test source and a chosen downstream filter.
#pragma once

#include <dshow.h>
#include <gtest/gtest.h>

#include <vector>

#include "filter/sound_input_pin.h"
#include "filter/soundtrans.h"
#include "support/com.h"
#include "support/peers/dynamic.h"
#include "support/peers/pins.h"

namespace peers {

// One filter object, created as the class factory does and held through
// IBaseFilter. Everything a test took must have been given back when it
// goes: the last release is checked to reach zero.
class WhiteBox {
public:
    WhiteBox();
    ~WhiteBox();
    WhiteBox(const WhiteBox&) = delete;
    WhiteBox& operator=(const WhiteBox&) = delete;

    CBasePin* In() const { return in_; }    // borrowed
    CBasePin* Out() const { return out_; }  // borrowed
    CSoundInputPin* InPin() const { return static_cast<CSoundInputPin*>(in_); }
    bool Pending() const { return Trans->FormatChangePending().load(); }
    // InputFormat's first 40 bytes, read under SettingsLock.
    std::vector<BYTE> InputFormat() const;
    // The settings interface, held for the caller.
    support::ComPtr<ISoundtrans> Settings() const;
    // Lets the filter go now; the count it is left with (0 expected).
    ULONG Reset();

    support::ComPtr<IBaseFilter> Filter;
    CSoundTrans* Trans = nullptr;  // borrowed from Filter

private:
    // Made once, here, so that a test may hold the filter lock and still
    // find them made.
    CBasePin* in_ = nullptr;
    CBasePin* out_ = nullptr;
};

// 16-bit stereo 44100 Hz, the usual decoder output; 40 ms is 7056 bytes.
inline WaveType Stereo16At44k() { return WaveType::Pcm(2, 44100, 16); }
// 24-bit six channels at 48000 Hz in the extensible form; 40 ms is 34560 bytes.
inline WaveType Six24At48k() { return WaveType::Extensible(6, 48000, 24, 0x3F); }

// Which filter sits downstream of ours in a graph.
enum class Down { None, Dynamic, Static, AudioSink, DSoundRender };

// Our filter with something on each side. Chain() joins it to hand-driven
// pins without a graph (Connect, then Send by hand); Chain(type, down)
// builds source -> filter -> downstream in a Wine graph without a clock.
class Chain : public WhiteBox {
public:
    Chain();
    // Builds and connects everything; check Ok() afterwards.
    Chain(WaveType input, Down down, long sourceBuffer = 7056);
    ~Chain();
    Chain(const Chain&) = delete;
    Chain& operator=(const Chain&) = delete;

    // Without a graph. Connects the input with type (upstream buffers of
    // upstreamBuffer bytes) and the output to the recording pin.
    HRESULT Connect(const AM_MEDIA_TYPE* type, LONG upstreamBuffer = 65536);
    HRESULT Send(IMediaSample* sample) { return source->Send(sample); }
    HRESULT Send(const support::ComPtr<Sample>& sample) { return source->Send(sample.Get()); }
    // A sample of the given bytes, timed when start/stop are given.
    static support::ComPtr<Sample> MakeSample(const std::vector<BYTE>& bytes, const REFERENCE_TIME* start = nullptr,
                              const REFERENCE_TIME* stop = nullptr);

    // In a graph.
    bool Ok() const { return ok_; }
    HRESULT Run();
    HRESULT Stop();
    // Takes every filter out of the graph and releases our references;
    // expects each object's reference count to reach zero.
    void TearDown();
    // A deterministic signal of the given length.
    std::vector<BYTE> Signal(WaveType& type, long bytes, unsigned seed = 1) const;

    // Without a graph: the pins on each side and the recording pin's allocator.
    support::ComPtr<SourcePin> source;
    support::ComPtr<RecordingPin> sink;
    support::ComPtr<Allocator> sinkAllocator;
    Allocator* upstreamAllocator = nullptr;  // borrowed, owned by the source pin

    // In a graph.
    support::ComPtr<IGraphBuilder> Graph;
    support::ComPtr<IMediaControl> Control;
    support::ComPtr<IMediaEventEx> Events;
    support::ComPtr<TestSource> Source;
    support::ComPtr<TestDownstream> Downstream;  // for Dynamic, Static, AudioSink
    support::ComPtr<IBaseFilter> Renderer;       // for DSoundRender
    IPin* RendererIn = nullptr;                  // borrowed

private:
    void Unplug();
    bool ok_ = false;
    bool tornDown_ = false;
};

}  // namespace peers
