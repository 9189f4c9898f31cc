// Programs the tests run beside themselves: their paths, and a run that
// collects everything they print.
#pragma once

#include <windows.h>

#include <string>

namespace support {

// The full path of a file next to the test program.
std::wstring BesideMe(const wchar_t* name);

// Runs a command line, returning its exit code (0xFFFFFFFF when it did not
// start or was ended after timeoutMs; INFINITE waits for its end) and what
// it wrote to stdout and stderr.
DWORD RunProcess(const std::wstring& commandLine, std::string* output = nullptr, DWORD timeoutMs = 60000);

}  // namespace support
