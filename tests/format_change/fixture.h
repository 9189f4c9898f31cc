// Shared setup of the format-change tests: COM, our filter (white-box, from
// the filter library), a Wine filter graph joining a test source, the filter
// and a downstream filter, and small waiting helpers.
#pragma once

#include <dshow.h>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "filter/sound_input_pin.h"
#include "filter/soundtrans.h"
#include "support/peers/dynamic.h"
#include "support/com.h"
#include "support/events.h"

namespace fc {

using peers::ComPtr;
using peers::Ev;
using peers::TestDownstream;
using peers::TestSource;
using peers::WaveType;

// Our filter, created as the class factory does.
struct Telmarin {
    ComPtr<IBaseFilter> Filter;
    CSoundTrans* Trans = nullptr;
    IPin* In() const;   // borrowed
    IPin* Out() const;  // borrowed
    CSoundInputPin* InPin() const;
    bool Pending() const { return Trans->FormatChangePending().load(); }
    // InputFormat's first 40 bytes, read under SettingsLock.
    std::vector<BYTE> InputFormat() const;
};
Telmarin MakeTelmarin();

// 16-bit stereo 44100 Hz, the usual decoder output; 40 ms is 7056 bytes.
inline WaveType Stereo16At44k() { return WaveType::Pcm(2, 44100, 16); }
// 24-bit six channels at 48000 Hz in the extensible form; 40 ms is 34560 bytes.
inline WaveType Six24At48k() { return WaveType::Extensible(6, 48000, 24, 0x3F); }

// Which filter sits downstream of ours.
enum class Down { None, Dynamic, Static, AudioSink, DSoundRender };

// source -> Telmarin -> downstream, in a Wine filter graph without a clock.
class Chain {
public:
    // Builds and connects everything; check Ok() afterwards.
    Chain(WaveType input, Down down, long sourceBuffer = 7056);
    ~Chain();
    Chain(const Chain&) = delete;
    Chain& operator=(const Chain&) = delete;

    bool Ok() const { return ok_; }
    HRESULT Run();
    HRESULT Stop();
    // Takes every filter out of the graph and releases our references;
    // expects each object's reference count to reach zero.
    void TearDown();

    ComPtr<IGraphBuilder> Graph;
    ComPtr<IMediaControl> Control;
    ComPtr<IMediaEventEx> Events;
    Telmarin T;
    ComPtr<TestSource> Source;
    ComPtr<TestDownstream> Downstream;  // for Dynamic, Static, AudioSink
    ComPtr<IBaseFilter> Renderer;       // for DSoundRender
    IPin* RendererIn = nullptr;         // borrowed

    // 40 ms of a deterministic signal of the given type.
    std::vector<BYTE> Signal(WaveType& type, long bytes, unsigned seed = 1) const;

private:
    bool ok_ = false;
    bool tornDown_ = false;
};

// A second thread standing for the upstream filter's streaming thread.
// Join waits for it; a thread that does not come back in time is a
// deadlock, and the test process ends there since the thread cannot be
// taken back.
class StreamingThread {
public:
    explicit StreamingThread(std::function<void()> work);
    ~StreamingThread();
    StreamingThread(const StreamingThread&) = delete;
    StreamingThread& operator=(const StreamingThread&) = delete;
    bool Finished() const;
    void Join(DWORD timeoutMs = 10000);

private:
    static DWORD WINAPI Main(void* self);
    std::function<void()> work_;
    HANDLE thread_ = nullptr;
};

// Runs work on a StreamingThread and joins it.
void OnStreamingThread(std::function<void()> work, DWORD timeoutMs = 10000);

// Waits until pred holds, polling; false after timeoutMs.
inline bool WaitUntil(const std::function<bool()>& pred, DWORD timeoutMs = 5000) {
    return support::WaitUntil(timeoutMs, pred);
}

// The next event with this code from the graph, within timeoutMs; other
// events are skipped. False when none came.
bool WaitForEvent(IMediaEventEx* events, long code, DWORD timeoutMs, LONG_PTR* param1 = nullptr);

// Runs COM for one test.
using support::ComScope;

}  // namespace fc
