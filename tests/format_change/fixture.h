// Shared setup of the format-change tests: COM, the white-box chain in a
// Wine graph, and small waiting and threading helpers.
#pragma once

#include <dshow.h>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "support/peers/white_box.h"
#include "support/com.h"
#include "support/events.h"

namespace fc {

using peers::Chain;
using peers::ComPtr;
using peers::Down;
using peers::Six24At48k;
using peers::Stereo16At44k;
using peers::Ev;
using peers::TestDownstream;
using peers::TestSource;
using peers::WaveType;
using peers::WhiteBox;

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
