// A program for the tests of RunProcess: "hang" never ends by itself;
// "run-hung" runs this program's "hang" under a short limit, which ends
// this program too (exit 1 says RunProcess returned instead).
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "support/process.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "hang") == 0) {
        std::printf("waiting for ever\n");
        std::fflush(stdout);
        // An event nobody sets: the wait ends only when the process is ended.
        WaitForSingleObject(CreateEventW(nullptr, TRUE, FALSE, nullptr), INFINITE);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "run-hung") == 0) {
        std::string out;
        const DWORD code =
            support::RunProcess(L"\"" + support::BesideMe(L"process_probe.exe") + L"\" hang", &out, 2000);
        std::printf("RunProcess returned 0x%lX after: %s", code, out.c_str());
        return 1;
    }
    std::fprintf(stderr, "usage: process_probe hang | run-hung\n");
    return 2;
}
