/*
 * Runs test work on a second thread with a deadline, and picks single events out of a graph's
 * queue. The constructor starts the thread at once; Join waits, closes the handle and clears it,
 * so the destructor joins only a thread not yet collected. A missed deadline ends the process with
 * exit code 3.
 */
#include "fixture.h"

#include "support/events.h"

#include <cstdio>
#include <cstring>

namespace fc {

StreamingThread::StreamingThread(std::function<void()> work) : work_(std::move(work)) {
    thread_ = CreateThread(nullptr, 0, Main, this, 0, nullptr);
}

StreamingThread::~StreamingThread() {
    if (thread_) Join();
}

DWORD WINAPI StreamingThread::Main(void* self) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    static_cast<StreamingThread*>(self)->work_();
    CoUninitialize();
    return 0;
}

// The zero timeout only polls; after Join the cleared handle counts as finished.
bool StreamingThread::Finished() const { return !thread_ || WaitForSingleObject(thread_, 0) == WAIT_OBJECT_0; }

void StreamingThread::Join(DWORD timeoutMs) {
    if (!thread_) return;
    if (WaitForSingleObject(thread_, timeoutMs) != WAIT_OBJECT_0) {
        fprintf(stderr, "deadlock: a thread did not come back within %lu ms\n", timeoutMs);
        fflush(stderr);
        TerminateProcess(GetCurrentProcess(), 3);
    }
    CloseHandle(thread_);
    thread_ = nullptr;
}

void OnStreamingThread(std::function<void()> work, DWORD timeoutMs) {
    StreamingThread thread(std::move(work));
    thread.Join(timeoutMs);
}

bool WaitForEvent(IMediaEventEx* events, long code, DWORD timeoutMs, LONG_PTR* param1) {
    return support::PollEvents(events, timeoutMs, [&](long got, LONG_PTR p1) {
        if (got != code) return false;
        // param1 is written only for the matching event.
        if (param1) *param1 = p1;
        return true;
    }) == S_OK;
}

}  // namespace fc
