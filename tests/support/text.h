// Text conversions for what the system takes in the ANSI code page.
#pragma once

#include <string>

namespace support {

// text in the ANSI code page, as SetCapture takes a path.
std::string Narrow(const std::wstring& text);

}  // namespace support
