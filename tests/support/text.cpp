/*
 * Converts wide text to the ANSI code page, measuring first and then filling the buffer.
 */
#include "support/text.h"

#include <windows.h>

namespace support {

std::string Narrow(const std::wstring& text) {
    const int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 1), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
    // Drops the terminating zero, which length -1 includes.
    out.resize(out.size() - 1);
    return out;
}

}  // namespace support
