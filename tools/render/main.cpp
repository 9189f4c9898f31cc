// telmarin-render's entry: the arguments as UTF-8, then the tool.
#include <iostream>
#include <string>
#include <vector>

#include "render.h"

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>

int main() {
    // The ANSI argv cannot carry every file name: take the wide command line.
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::string> args;
    for (int i = 1; argv != nullptr && i < argc; ++i) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string s(n > 0 ? n : 1, '\0');
        if (n > 0) WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, &s[0], n, nullptr, nullptr);
        s.resize(s.size() - 1);
        args.push_back(s);
    }
    LocalFree(argv);
    return telmarin::render::RenderMain(args, std::cout, std::cerr);
}
#else
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return telmarin::render::RenderMain(args, std::cout, std::cerr);
}
#endif
