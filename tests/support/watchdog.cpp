/*
 * Turns a hang into a report and a fixed exit code. Watchdog keeps one thread that sleeps until
 * the armed deadline or until m_changed wakes it to look again; the lock guards the state it
 * shares with callers. When the deadline passes, Fire prints the step and the test's own
 * description, then EndAsHung prints the stacks and ends the process.
 */
#include "support/watchdog.h"

#include <cstdio>
#include <cwchar>

namespace support {

void DumpStacks(const char* why) { DumpStacksOf(GetCurrentProcessId(), why); }

void DumpStacksOf(DWORD pid, const char* why) {
    std::fprintf(stderr, "call stacks (%s):\n", why);
    // Flushed first because the debugger writes to the same handle, and the heading must precede
    // its output.
    std::fflush(stderr);
    wchar_t command[96];
    std::swprintf(command, sizeof(command) / sizeof(command[0]), L"winedbg --command \"bt all\" %lu", pid);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        std::fprintf(stderr, "winedbg did not start (%lu)\n", GetLastError());
        return;
    }
    // The wait is bounded at two minutes so that a stuck debugger cannot hang the report.
    WaitForSingleObject(process.hProcess, 120000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    std::fflush(stderr);
}

void EndAsHung(DWORD pid, const char* why) {
    // The stacks must be taken while the process still exists, so this precedes both terminations.
    DumpStacksOf(pid, why);
    if (pid != GetCurrentProcessId()) {
        if (HANDLE other = OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
            TerminateProcess(other, 0xFFFFFFFF);
            CloseHandle(other);
        }
    }
    // Unlike a normal exit, this runs no static destructors or DLL detach code, which could block
    // on the hung threads.
    TerminateProcess(GetCurrentProcess(), 7);
    for (;;) Sleep(INFINITE);  // not reached: the process is gone
}

Watchdog::Watchdog() : m_changed(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
    InitializeCriticalSection(&m_lock);
    m_thread = CreateThread(nullptr, 0, &Watchdog::Run, this, 0, nullptr);
}

Watchdog::~Watchdog() {
    EnterCriticalSection(&m_lock);
    m_done = true;
    LeaveCriticalSection(&m_lock);
    SetEvent(m_changed);
    // The thread uses the lock and the event, so both outlive it.
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    CloseHandle(m_changed);
    DeleteCriticalSection(&m_lock);
}

void Watchdog::Step(const char* step) {
    EnterCriticalSection(&m_lock);
    // Only the pointer is kept, so the text must outlive its use here; string literals do.
    m_step = step;
    LeaveCriticalSection(&m_lock);
}

void Watchdog::Arm(DWORD limitMs) {
    EnterCriticalSection(&m_lock);
    m_armed = true;
    m_armedAt = GetTickCount();
    m_limit = limitMs;
    LeaveCriticalSection(&m_lock);
    SetEvent(m_changed);
}

void Watchdog::Disarm() {
    EnterCriticalSection(&m_lock);
    m_armed = false;
    LeaveCriticalSection(&m_lock);
    SetEvent(m_changed);
}

void Watchdog::Describe(std::function<void()> describe) {
    EnterCriticalSection(&m_lock);
    m_describe = std::move(describe);
    LeaveCriticalSection(&m_lock);
}

DWORD WINAPI Watchdog::Run(void* p) {
    auto* self = static_cast<Watchdog*>(p);
    for (;;) {
        EnterCriticalSection(&self->m_lock);
        const bool done = self->m_done;
        DWORD wait = INFINITE;
        if (self->m_armed) {
            // Unsigned subtraction stays right when the tick count wraps. With a limit of 5000 and
            // 1200 spent, the wait is 3800.
            const DWORD spent = GetTickCount() - self->m_armedAt;
            wait = spent >= self->m_limit ? 0 : self->m_limit - spent;
        }
        LeaveCriticalSection(&self->m_lock);
        if (done) return 0;
        if (wait == 0) {
            self->Fire();
            return 0;
        }
        // A change signalled after the lock was left keeps the event set, so this wait returns at
        // once and the deadline is worked out again.
        WaitForSingleObject(self->m_changed, wait);
    }
}

void Watchdog::Fire() {
    EnterCriticalSection(&m_lock);
    const char* step = m_step;
    std::function<void()> describe = m_describe;
    LeaveCriticalSection(&m_lock);
    std::fprintf(stderr, "hung in: %s\n", step);
    std::fflush(stderr);
    // Called outside the lock, so a describe function that blocks does not also block callers of
    // Step or Disarm.
    if (describe) describe();
    std::fflush(stderr);
    EndAsHung(GetCurrentProcessId(), step);
}

}  // namespace support
