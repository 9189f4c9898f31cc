// Waiting on a graph's event queue.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <functional>

namespace support {

// Takes events off the queue until done(code, param1) answers true (S_OK)
// or timeoutMs pass (VFW_E_TIMEOUT). Waits on the queue's event handle and
// polls with GetEvent: Wine's WaitForCompletion answers at once after a
// graph's first run.
HRESULT PollEvents(IMediaEvent* events, DWORD timeoutMs, const std::function<bool(long code, LONG_PTR param1)>& done);

// Waits until check holds, up to timeoutMs: a bound for a wait, not a
// measure of speed.
bool WaitUntil(DWORD timeoutMs, const std::function<bool()>& check);

}  // namespace support
