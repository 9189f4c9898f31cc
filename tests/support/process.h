// Programs the tests run beside themselves: their paths, and a run that
// collects everything they print.
#pragma once

#include <windows.h>

#include <string>

namespace support {

// The full path of a file next to the test program.
std::wstring BesideMe(const wchar_t* name);

// Runs a command line, returning its exit code (0xFFFFFFFF when it did not
// start) and what it wrote to stdout and stderr. A program still running
// after timeoutMs (INFINITE: no limit) is a hang: its output and call
// stacks are printed and this process ends with code 7, as the graph
// watchdog ends it.
DWORD RunProcess(const std::wstring& commandLine, std::string* output = nullptr, DWORD timeoutMs = 60000);

}  // namespace support
