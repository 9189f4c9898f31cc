/*
 * Bounded waits: one drains the event queue between waits on its handle, the other polls a
 * condition.
 */
#include "support/events.h"

namespace support {

HRESULT PollEvents(IMediaEvent* events, DWORD timeoutMs, const std::function<bool(long code, LONG_PTR param1)>& done) {
    OAEVENT handle = 0;
    HRESULT hr = events->GetEventHandle(&handle);
    if (FAILED(hr)) return hr;
    const DWORD begin = GetTickCount();
    for (;;) {
        long code;
        LONG_PTR p1, p2;
        while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
            // Freed before done runs, so done may use param1 only as a number.
            events->FreeEventParams(code, p1, p2);
            if (done(code, p1)) return S_OK;
        }
        // Unsigned subtraction survives the tick count's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
        const DWORD spent = GetTickCount() - begin;
        if (spent >= timeoutMs) return VFW_E_TIMEOUT;
        WaitForSingleObject(reinterpret_cast<HANDLE>(handle), timeoutMs - spent);
    }
}

bool WaitUntil(DWORD timeoutMs, const std::function<bool()>& check) {
    const DWORD start = GetTickCount();
    while (!check()) {
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(5);
    }
    return true;
}

}  // namespace support
