// The command-line rules both tools share: long options through
// getopt_long, each value either as --opt=value or as the next argument,
// options and operands in any order, "--" ending the options; and the
// parsers of their values (whole numbers in a range, ten equalizer gains).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace telmarin {
namespace tools {

struct Option {
    const char* Name;  // without the leading "--"
    bool TakesValue;
    int Id;  // > 0, and not a character of ShortOptions
};

class OptionReader {
public:
    // Next() results besides an option's Id.
    static constexpr int kEnd = 0;
    static constexpr int kBad = -1;  // Problem() says why

    // args without the program name. shortOptions: getopt's letters for
    // single-dash options of the tool (none for "").
    OptionReader(const std::vector<std::string>& args, const std::vector<Option>& options,
                 const char* shortOptions = "");

    // The next option's Id (or short letter) with its value, kEnd when the
    // options are done, or kBad.
    int Next(std::string& value);
    // The next argument, for an option that takes a second value; false when
    // there is none.
    bool TakeArgument(std::string& value);
    // After kEnd: the arguments that were not options, in their order.
    std::vector<std::string> Operands() const;
    const std::string& Problem() const { return problem_; }

private:
    const Option* Find(int id) const;

    std::vector<std::string> args_;
    std::vector<char*> argv_;
    std::vector<Option> options_;
    std::string shortOptions_;
    std::string problem_;
};

// A decimal whole number, optionally signed, nothing else, within lo..hi.
bool ParseInteger(const std::string& text, int64_t lo, int64_t hi, int64_t& value);

// Ten comma-separated whole numbers (the equalizer's bands, lowest first).
constexpr int kGainCount = 10;
bool ParseGains(const std::string& text, int32_t (&gains)[kGainCount]);

}  // namespace tools
}  // namespace telmarin
