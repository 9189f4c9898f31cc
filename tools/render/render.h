// telmarin-render: a WAV file through the processing pass, buffer after
// buffer, exactly as the filter runs it.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace telmarin {
namespace render {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // the input, the output or the processing
constexpr int kExitUsage = 2;   // the command line

// Runs the tool on its arguments (without the program name, UTF-8). Help
// goes to out, the one-line error to err; gives the exit code.
int RenderMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace render
}  // namespace telmarin
