// The tools' option rules, natively (glibc's getopt_long) and under Wine
// (MinGW-w64's): both must read every command line the same way.
#include "common/options.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using telmarin::tools::Option;
using telmarin::tools::OptionReader;

enum { kBoost = 256, kLimiter, kEq, kCapture, kMute };

const std::vector<Option> kTable = {
    {"boost", true, kBoost}, {"limiter", false, kLimiter}, {"eq", true, kEq},
    {"capture", true, kCapture}, {"mute", false, kMute},
};

struct Read {
    std::vector<std::string> options;  // "id=value" in the order read
    std::vector<std::string> operands;
    std::string problem;  // empty unless a kBad ended it
};

Read ReadAll(const std::vector<std::string>& args) {
    Read r;
    OptionReader reader(args, kTable, "h");
    std::string value;
    for (int id; (id = reader.Next(value)) != OptionReader::kEnd;) {
        if (id == OptionReader::kBad) {
            r.problem = reader.Problem();
            return r;
        }
        std::string entry = std::to_string(id) + "=" + value;
        if (id == kCapture) {
            std::string second;
            entry += reader.TakeArgument(second) ? "," + second : ",<none>";
        }
        r.options.push_back(entry);
    }
    r.operands = reader.Operands();
    return r;
}

std::string Opt(int id, const std::string& value = "") { return std::to_string(id) + "=" + value; }

// A command line and what it must read as.
struct Case {
    std::vector<std::string> args;
    std::vector<std::string> options;
    std::vector<std::string> operands;
};

void ExpectReads(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const Read r = ReadAll(c.args);
        std::string line;
        for (const std::string& a : c.args) line += " '" + a + "'";
        EXPECT_EQ(r.problem, "") << line;
        EXPECT_EQ(r.options, c.options) << line;
        EXPECT_EQ(r.operands, c.operands) << line;
    }
}

TEST(OptionReader, ValuesJoinedOrSeparateAndOptionsAnywhere) {
    ExpectReads({
        {{"--boost=20", "in", "out"}, {Opt(kBoost, "20")}, {"in", "out"}},
        {{"--boost", "20", "in", "out"}, {Opt(kBoost, "20")}, {"in", "out"}},
        {{"in", "--boost", "20", "out"}, {Opt(kBoost, "20")}, {"in", "out"}},
        {{"in", "--limiter", "out", "--boost=-5"}, {Opt(kLimiter), Opt(kBoost, "-5")}, {"in", "out"}},
        // A value is the next argument whatever it looks like.
        {{"--boost", "--limiter", "in"}, {Opt(kBoost, "--limiter")}, {"in"}},
        {{"--eq=", "in"}, {Opt(kEq, "")}, {"in"}},
        {{"--boost", "", "in"}, {Opt(kBoost, "")}, {"in"}},
        {{"-h"}, {Opt('h')}, {}},
        // "--" ends the options; a lone "-" is an operand.
        {{"--mute", "--", "--boost", "x"}, {Opt(kMute)}, {"--boost", "x"}},
        {{"-", "--mute"}, {Opt(kMute)}, {"-"}},
        {{}, {}, {}},
    });
}

TEST(OptionReader, AnOptionWithTwoValuesTakesTheArgumentAfterItsOwn) {
    ExpectReads({
        {{"--capture", "wav", "out.wav", "in.wav"}, {Opt(kCapture, "wav,out.wav")}, {"in.wav"}},
        {{"--capture=mp3", "out.mp3", "in.wav"}, {Opt(kCapture, "mp3,out.mp3")}, {"in.wav"}},
        {{"in.wav", "--capture", "wav", "out.wav", "--mute"}, {Opt(kCapture, "wav,out.wav"), Opt(kMute)}, {"in.wav"}},
        {{"a", "--capture", "wav", "p", "b", "--mute"}, {Opt(kCapture, "wav,p"), Opt(kMute)}, {"a", "b"}},
        {{"--capture", "wav"}, {Opt(kCapture, "wav,<none>")}, {}},
    });
}

TEST(OptionReader, SaysWhatIsWrongWithTheFirstBadOption) {
    struct BadCase {
        std::vector<std::string> args;
        const char* problem;
    } cases[] = {
        {{"in", "--boost"}, "--boost needs a value"},
        {{"--limiter=1", "in"}, "--limiter takes no value"},
        {{"--volume", "3", "in"}, "unknown option --volume (see --help)"},
        {{"--volume=3", "in"}, "unknown option --volume (see --help)"},
        {{"-x", "in"}, "unknown option -x (see --help)"},
        {{"--mute", "--boost=2", "--what", "--limiter=1"}, "unknown option --what (see --help)"},
    };
    for (const BadCase& c : cases) {
        const Read r = ReadAll(c.args);
        EXPECT_EQ(r.problem, c.problem) << c.args[0];
    }
}

TEST(ParseInteger, TakesSignedDecimalsWithinTheRangeOnly) {
    struct Case {
        const char* text;
        int64_t lo, hi;
        bool ok;
        int64_t value;
    } cases[] = {
        {"0", -5, 5, true, 0},       {"-5", -5, 5, true, -5},    {"+5", -5, 5, true, 5},
        {"6", -5, 5, false, 0},      {"-6", -5, 5, false, 0},    {"", -5, 5, false, 0},
        {"-", -5, 5, false, 0},      {"1x", -5, 5, false, 0},    {" 1", -5, 5, false, 0},
        {"0x10", 0, 100, false, 0},  {"3000000000", INT32_MIN, INT32_MAX, false, 0},
        {"4294967295", 1, UINT32_MAX, true, 4294967295LL},
        {"99999999999999999999", INT64_MIN, INT64_MAX, false, 0},
    };
    for (const Case& c : cases) {
        int64_t v = -12345;
        EXPECT_EQ(telmarin::tools::ParseInteger(c.text, c.lo, c.hi, v), c.ok) << "'" << c.text << "'";
        if (c.ok) {
            EXPECT_EQ(v, c.value) << "'" << c.text << "'";
        }
    }
}

TEST(ParseGains, TakesExactlyTenWholeNumbers) {
    int32_t gains[telmarin::tools::kGainCount] = {};
    ASSERT_TRUE(telmarin::tools::ParseGains("200,0,150,50,120,80,190,10,-170,30", gains));
    const int32_t want[] = {200, 0, 150, 50, 120, 80, 190, 10, -170, 30};
    for (int i = 0; i < telmarin::tools::kGainCount; ++i) EXPECT_EQ(gains[i], want[i]) << i;
    for (const char* bad : {"1,2,3", "1,2,3,4,5,6,7,8,9,10,11", "1,2,3,4,5,6,7,8,9,", "1,2,3,4,5,6,7,8,9,x",
                            ",1,2,3,4,5,6,7,8,9", "1,2,3,4,5,6,7,8,9,3000000000", ""})
        EXPECT_FALSE(telmarin::tools::ParseGains(bad, gains)) << bad;
}

}  // namespace
