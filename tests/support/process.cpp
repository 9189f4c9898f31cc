#include "support/process.h"

#include <cstdio>

#include "support/watchdog.h"

namespace support {

std::wstring BesideMe(const wchar_t* name) {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, n);
    return dir.substr(0, dir.find_last_of(L"\\/") + 1) + name;
}

DWORD RunProcess(const std::wstring& commandLine, std::string* output, DWORD timeoutMs) {
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return 0xFFFFFFFF;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi = {};
    std::wstring line = commandLine;
    BOOL started = CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        return 0xFFFFFFFF;
    }
    // Read while waiting: the pipe may stay open after the child ended
    // (Wine's helper processes can inherit it), so its end is not awaited.
    std::string text;
    char buffer[4096];
    auto drain = [&] {
        DWORD avail = 0, got = 0;
        while (PeekNamedPipe(readEnd, nullptr, 0, nullptr, &avail, nullptr) && avail &&
               ReadFile(readEnd, buffer, avail < sizeof buffer ? avail : sizeof buffer, &got, nullptr) && got)
            text.append(buffer, got);
    };
    DWORD code = 0xFFFFFFFF;
    const DWORD begin = GetTickCount();
    for (;;) {
        drain();
        if (WaitForSingleObject(pi.hProcess, 20) == WAIT_OBJECT_0) {
            drain();
            GetExitCodeProcess(pi.hProcess, &code);
            break;
        }
        if (timeoutMs != INFINITE && GetTickCount() - begin > timeoutMs) {
            // A hang, as a graph call past its limit is: what the child
            // printed, its stacks (Wine's own hangs show there), and this
            // process ends with the watchdog's code.
            drain();
            std::fprintf(stderr, "hung in: %ls (running after %lu ms)\n%s\n", commandLine.c_str(), timeoutMs,
                         text.c_str());
            std::fflush(stderr);
            EndAsHung(pi.dwProcessId, "the program run");
        }
    }
    CloseHandle(readEnd);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    if (output) *output = text;
    return code;
}

}  // namespace support
