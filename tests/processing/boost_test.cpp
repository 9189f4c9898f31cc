// The volume boost: tenths truncated toward zero, the limits per format and
// the float decision (scaled as floats, limited to full scale).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support.h"

namespace telmarin {
namespace {

using namespace test;
using SF = SampleFormat;

// in and out are sample values in the format's own units, so unsigned 8-bit samples rest at 128
// and floats have full scale at 1.0. A double holds every 32-bit integer exactly, which lets the
// tests compare with EXPECT_EQ and no tolerance.
struct BoostCase {
    SF fmt;
    int32_t boost;
    double in, out;
};

// Each row is boost, input, expected output. 15 on -7 gives -105 / 10 = -10, where rounding down
// would give -11. 15 on 21846 gives 32769 and is limited to 32760, while boost 10 leaves 32767 as
// it is: the limit applies only when the boost does.
TEST(BoostTest, TenthsAreTruncatedTowardZero) {
    // (x * boost) / 10 on 16-bit samples; 10 and below leave them alone.
    const int32_t cases[][3] = {{11, 1000, 1100}, {15, 1000, 1500}, {15, 7, 10},   {15, -7, -10},
                                {19, -3, -5},     {29, 3, 8},       {55, 100, 550}, {101, 100, 1010},
                                {10, 32767, 32767}, {0, 1000, 1000}, {-15, 1000, 1000}, {15, 21846, 32760}};
    for (const auto& c : cases) {
        ProcessingState state;
        SetFormat(state, Pcm(16, 1));
        state.VolumeBoost = c[0];
        std::vector<uint8_t> buf = Pack(SF::Pcm16, {double(c[1])});
        ApplyVolumeBoost(state, buf.data(), uint32_t(buf.size()));
        EXPECT_EQ(Unpack(SF::Pcm16, buf), std::vector<double>{double(c[2])}) << c[0] << " on " << c[1];
    }
}

// The multiplication needs more than 32 bits: 1431655765 * 15 is 21474836475, and a tenth of that,
// truncated, is exactly 2147483647. For the float 0.1 the expected value is worked out in double
// from the stored 0.1f and rounded to float once, so scaling in single precision could differ in
// the last bit.
TEST(BoostTest, TenthsOnEveryFormat) {
    const BoostCase cases[] = {
        {SF::Pcm8, 15, 138, 143},         // 10 * 1.5 = 15 above 128
        {SF::Pcm8, 15, 117, 112},         // -11 * 1.5 = -16.5, toward zero
        {SF::Pcm8, 25, 200, 255},
        {SF::Pcm24, 15, -1000001, -1500001},
        {SF::Pcm24, 12, 7000000, 8388607},
        {SF::Pcm32, 15, 1431655765, 2147483647},
        {SF::Pcm32, 15, -1431655765, -2147483647},
        {SF::Pcm32, 13, -3, -3},          // -3.9 truncated
        {SF::Float32, 15, 0.5, 0.75},
        {SF::Float32, 13, 0.1, double(float(double(0.1f) * 1.3))},
        {SF::Float32, 15, -0.8, -1.0},
    };
    for (const BoostCase& c : cases) {
        ProcessingState state;
        SetFormat(state, FormatFor(c.fmt, 1));
        state.VolumeBoost = c.boost;
        std::vector<uint8_t> buf = Pack(c.fmt, {c.in});
        ApplyVolumeBoost(state, buf.data(), uint32_t(buf.size()));
        EXPECT_EQ(Unpack(c.fmt, buf), std::vector<double>{c.out}) << Name(c.fmt) << " boost " << c.boost << " in " << c.in;
    }
}

// Rows come in pairs around a limit: 8-bit 191 is 63 above rest and doubles to 254, while 192
// would reach 256 and stops at 255. The lower limits differ by format: 16-bit ends at -32760 and
// 24-bit at -8388607, but 32-bit uses the whole range down to -2147483648. NaN must come out as
// silence, and infinities as full scale.
TEST(BoostTest, SamplesPerFormatSaturateAtTheirLimits) {
    const BoostCase cases[] = {
        {SF::Pcm16, 15, 1000, 1500},
        {SF::Pcm16, 15, 32767, 32760},
        {SF::Pcm16, 15, -32768, -32760},
        {SF::Pcm16, 15, 32760, 32760},
        {SF::Pcm16, 20, 1000, 2000},
        {SF::Pcm16, 20, 20000, 32760},
        {SF::Pcm16, 20, -20000, -32760},
        {SF::Pcm16, 20, 16380, 32760},
        {SF::Pcm16, 20, -16381, -32760},
        {SF::Pcm16, 100, -300, -3000},
        {SF::Pcm8, 20, 128, 128},
        {SF::Pcm8, 20, 192, 255},
        {SF::Pcm8, 20, 100, 72},
        {SF::Pcm8, 20, 0, 0},
        {SF::Pcm8, 20, 191, 254},
        {SF::Pcm8, 100, 129, 138},
        {SF::Pcm24, 20, 4194304, 8388607},
        {SF::Pcm24, 20, -4194304, -8388607},
        {SF::Pcm24, 20, -1, -2},
        {SF::Pcm24, 20, 4194303, 8388606},
        {SF::Pcm24, 15, -8388608, -8388607},
        {SF::Pcm32, 20, 1073741824, 2147483647},
        {SF::Pcm32, 20, -1073741824, -2147483648.0},
        {SF::Pcm32, 20, 1073741823, 2147483646},
        {SF::Pcm32, 100, -2147483648.0, -2147483648.0},
        {SF::Pcm32, 30, 7, 21},
        {SF::Float32, 20, 0.25, 0.5},
        {SF::Float32, 20, 0.75, 1.0},
        {SF::Float32, 20, -0.75, -1.0},
        {SF::Float32, 15, 1.5, 1.0},
        {SF::Float32, 30, 0.1, double(float(double(0.1f) * 3))},
        {SF::Float32, 20, std::numeric_limits<double>::infinity(), 1.0},
        {SF::Float32, 20, -std::numeric_limits<double>::infinity(), -1.0},
        {SF::Float32, 20, std::numeric_limits<double>::quiet_NaN(), 0.0},
    };
    for (const BoostCase& c : cases) {
        ProcessingState state;
        SetFormat(state, FormatFor(c.fmt, 2));
        state.VolumeBoost = c.boost;
        std::vector<uint8_t> buf = Pack(c.fmt, {c.in, c.in, c.in});  // whole frames and one more sample
        ApplyVolumeBoost(state, buf.data(), uint32_t(buf.size()));
        // The format has two channels but the buffer holds three samples, so the last one has no
        // partner. It must be boosted too, because the work goes by whole samples and not by whole
        // frames.
        EXPECT_EQ(Unpack(c.fmt, buf), (std::vector<double>{c.out, c.out, c.out}))
            << Name(c.fmt) << " boost " << c.boost << " in " << c.in;
    }
}

// The bytes FF FF FF are -1, low byte first, and doubling gives -2, which is FE FF FF. If the top
// byte were read without its sign, the sample would be 16777215 and would end at the upper limit.
TEST(BoostTest, Pcm24NegativeOneBecomesFEFFFF) {
    ProcessingState state;
    SetFormat(state, Pcm(24, 1));
    state.VolumeBoost = 20;
    uint8_t buf[] = {0xFF, 0xFF, 0xFF};
    ApplyVolumeBoost(state, buf, sizeof buf);
    EXPECT_EQ(buf[0], 0xFE);
    EXPECT_EQ(buf[1], 0xFF);
    EXPECT_EQ(buf[2], 0xFF);
}

TEST(BoostTest, OnlyWholeSamplesAreTouched) {
    ProcessingState state;
    SetFormat(state, Pcm(24, 2));
    state.VolumeBoost = 20;
    std::vector<uint8_t> buf = {1, 0, 0, 1, 0};  // one sample and two bytes of another
    ApplyVolumeBoost(state, buf.data(), uint32_t(buf.size()));
    // Five bytes hold one 3-byte sample, which goes from 1 to 2. The trailing 1, 0 is no complete
    // sample and must keep its value.
    EXPECT_EQ(buf, (std::vector<uint8_t>{2, 0, 0, 1, 0}));

    // Two bytes are less than one 24-bit sample, so the sample count is zero and nothing is
    // written.
    std::vector<uint8_t> shortBuf = {1, 0};
    ApplyVolumeBoost(state, shortBuf.data(), uint32_t(shortBuf.size()));
    EXPECT_EQ(shortBuf, (std::vector<uint8_t>{1, 0}));
}

// A boost of 50 would change any sample it was applied to, so equal bytes show that a 20-bit width
// is passed over and not handled as 24-bit.
TEST(BoostTest, UnknownWidthsAreLeftAlone) {
    ProcessingState state;
    SetFormat(state, Pcm(20, 2));
    state.VolumeBoost = 50;
    std::vector<uint8_t> buf = {1, 2, 3, 4, 5, 6};
    ApplyVolumeBoost(state, buf.data(), uint32_t(buf.size()));
    EXPECT_EQ(buf, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
}

}  // namespace
}  // namespace telmarin
