#include "common/options.h"

#include <getopt.h>

#include <cstring>

namespace telmarin {
namespace tools {

OptionReader::OptionReader(const std::vector<std::string>& args, const std::vector<Option>& options,
                           const char* shortOptions)
    : args_(args), options_(options) {
    // ':' first: a missing value is reported to us, not printed by getopt.
    shortOptions_ = std::string(":") + shortOptions;
    static char program[] = "telmarin";
    argv_.push_back(program);
    for (std::string& a : args_) argv_.push_back(&a[0]);
    argv_.push_back(nullptr);
    // getopt's state is global: start over for this argument list.
    optind = 0;
    opterr = 0;
}

const Option* OptionReader::Find(int id) const {
    for (const Option& o : options_)
        if (o.Id == id) return &o;
    return nullptr;
}

int OptionReader::Next(std::string& value) {
    std::vector<option> table;
    for (const Option& o : options_) table.push_back({o.Name, o.TakesValue ? required_argument : no_argument, nullptr, o.Id});
    table.push_back({nullptr, 0, nullptr, 0});
    const int argc = static_cast<int>(argv_.size()) - 1;
    const int got = getopt_long(argc, argv_.data(), shortOptions_.c_str(), table.data(), nullptr);
    if (got == -1) return kEnd;
    if (got != '?' && got != ':') {
        value = optarg ? optarg : "";
        return got;
    }
    // A known option used wrongly (glibc and the BSD getopt of MinGW-w64
    // answer '?' or ':' differently here; the option tells which it was).
    if (const Option* o = Find(optopt)) {
        problem_ = std::string("--") + o->Name + (o->TakesValue ? " needs a value" : " takes no value");
        return kBad;
    }
    std::string text;
    if (optopt != 0)
        text = std::string("-") + static_cast<char>(optopt);
    else if (optind >= 1 && optind <= argc)
        text = argv_[optind - 1];
    text = text.substr(0, text.find('='));
    problem_ = "unknown option " + text + " (see --help)";
    return kBad;
}

bool OptionReader::TakeArgument(std::string& value) {
    const int argc = static_cast<int>(argv_.size()) - 1;
    if (optind >= argc) return false;
    value = argv_[optind++];
    return true;
}

std::vector<std::string> OptionReader::Operands() const {
    std::vector<std::string> operands;
    const int argc = static_cast<int>(argv_.size()) - 1;
    for (int i = optind; i < argc; ++i) operands.push_back(argv_[i]);
    return operands;
}

bool ParseInteger(const std::string& text, int64_t lo, int64_t hi, int64_t& value) {
    if (text.empty() || text.size() > 20) return false;
    size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (i == text.size()) return false;
    int64_t n = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        n = n * 10 + (text[i] - '0');
        // Far beyond every range asked for, and far from overflowing.
        if (n > (int64_t(1) << 40)) return false;
    }
    value = text[0] == '-' ? -n : n;
    return value >= lo && value <= hi;
}

bool ParseGains(const std::string& text, int32_t (&gains)[kGainCount]) {
    size_t start = 0;
    for (int i = 0; i < kGainCount; ++i) {
        const size_t comma = text.find(',', start);
        const bool last = i == kGainCount - 1;
        if (last != (comma == std::string::npos)) return false;
        int64_t v;
        if (!ParseInteger(text.substr(start, last ? std::string::npos : comma - start), INT32_MIN, INT32_MAX, v))
            return false;
        gains[i] = static_cast<int32_t>(v);
        start = comma + 1;
    }
    return true;
}

}  // namespace tools
}  // namespace telmarin
