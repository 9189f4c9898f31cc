// A hung graph is reported with the step it hung in and every thread's
// call stack, instead of waiting for the test runner's timeout. One hang is
// Wine 8's own: now and then the WAVE Parser never returns from Stop right
// after the end of the stream (its stream thread misses the wake-up and
// parser_cleanup_stream waits for it), with our filter already stopped; the
// stacks show it.
#pragma once

#include <windows.h>

#include <functional>

namespace support {

// Prints every thread's call stack of this process, or of process pid, to
// stderr (Wine's debugger attaches and detaches), so a hang shows who waits
// on whom.
void DumpStacks(const char* why);
void DumpStacksOf(DWORD pid, const char* why);

// The end of a hang, once what hung is printed: the stacks of process pid
// (this one, or a program it runs, which is ended too), then this process
// ends with code 7, the code scripts/wine-run.sh knows a hang by.
[[noreturn]] void EndAsHung(DWORD pid, const char* why);

// A thread that, once armed and past its limit, prints the current step,
// what Describe's function tells, the stacks, and ends the process with
// exit code 7.
class Watchdog {
public:
    Watchdog();
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // The step a hang would be reported in.
    void Step(const char* step);
    // From now on, limitMs until the process is ended; Disarm stops it.
    void Arm(DWORD limitMs);
    void Disarm();
    // What the test knows of a hang, printed before the stacks. It runs on
    // the watchdog's thread, so it reads only what stays valid (set it
    // empty before that goes away) and asks anything that may block last.
    void Describe(std::function<void()> describe);

    // Arms for one call and disarms after it (a limit per graph call).
    class Scope {
    public:
        Scope(Watchdog& watchdog, const char* step, DWORD limitMs) : m_watchdog(watchdog) {
            m_watchdog.Step(step);
            m_watchdog.Arm(limitMs);
        }
        ~Scope() { m_watchdog.Disarm(); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        Watchdog& m_watchdog;
    };

private:
    static DWORD WINAPI Run(void* self);
    void Fire();
    CRITICAL_SECTION m_lock;
    HANDLE m_changed;  // auto-reset: a new deadline, or the end
    HANDLE m_thread;
    bool m_done = false;
    bool m_armed = false;
    DWORD m_armedAt = 0, m_limit = 0;
    const char* m_step = "set-up";
    std::function<void()> m_describe;
};

}  // namespace support
