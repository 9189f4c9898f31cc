// The equalizer over buffers: conversion in and out of each format,
// saturation and truncation, history across buffers, more than eight
// channels, and the float decisions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "processing/equalizer.h"
#include "support.h"

namespace telmarin {
namespace {

using namespace test;
using SF = SampleFormat;

const SF kEqFormats[] = {SF::Pcm16, SF::Pcm24, SF::Pcm32, SF::Float32};

// Returns void because FAIL() leaves the function with a plain return. The equalizer works in
// place, so buf is both input and output.
void Process(Equalizer& eq, SF fmt, int channels, uint32_t frames, uint8_t* buf) {
    switch (fmt) {
    case SF::Pcm16: EqProcess16(eq, channels, frames, buf); break;
    case SF::Pcm24: EqProcess24(eq, channels, frames, buf); break;
    case SF::Pcm32: EqProcess32(eq, channels, frames, buf); break;
    case SF::Float32: EqProcessFloat(eq, channels, frames, buf); break;
    default: FAIL();
    }
}

// The stored value for a filter result, by the format's rule.
double Stored(SF fmt, float y) {
    // Limiting comes before truncation, and the comparisons are made in float. 32760 and 8388607
    // are exact as floats, but 2147483647 is not: the nearest float is 2147483648. The 32-bit
    // upper test therefore uses >= with that value and returns the largest integer itself.
    switch (fmt) {
    case SF::Pcm16: return y < -32760.0f ? -32760 : y > 32760.0f ? 32760 : std::trunc(y);
    case SF::Pcm24: return y < -8388607.0f ? -8388607 : y > 8388607.0f ? 8388607 : std::trunc(y);
    case SF::Pcm32:
        return y < -2147483648.0f ? -2147483648.0 : y >= 2147483648.0f ? 2147483647.0 : std::trunc(y);
    default: return y < -1.0f ? -1.0 : y > 1.0f ? 1.0 : y;
    }
}

// Random samples spanning the format, some of them at full scale.
std::vector<uint8_t> Noise(SF fmt, size_t samples, uint32_t seed) {
    // The same seed gives the same bytes, so a test can be repeated exactly.
    std::vector<uint8_t> buf(samples * BytesOf(fmt));
    Rng rng(seed);
    for (size_t i = 0; i < samples; ++i) {
        const uint32_t r = rng.Next();
        uint8_t* p = &buf[i * BytesOf(fmt)];
        if (fmt == SF::Float32) {
            // The division maps the random integer to -1..1 and the factor widens that to 1.25, so
            // about a fifth of the float samples lie beyond full scale.
            const float f = float(int32_t(r)) / 2147483648.0f * 1.25f;
            std::memcpy(p, &f, 4);
        } else {
            std::memcpy(p, &r, BytesOf(fmt));  // little-endian host
        }
    }
    return buf;
}

// EqInit has to come before EqDesign. The result is returned by value, and tests copy it freely to
// start two runs from one state.
Equalizer Designed(double rate, const int32_t (&gains)[kEqBands]) {
    Equalizer eq;
    EqInit(eq);
    EqDesign(eq, rate, gains);
    return eq;
}

// Most gains are above 100, the value at which a band adds nothing, so noise near full scale is
// driven into the limits.
const int32_t kLoud[kEqBands] = {200, 180, 0, 150, 200, 40, 200, 120, 200, 200};

TEST(EqBuffersTest, EverySampleIsTheReferenceResultStoredByTheFormatsRule) {
    for (SF fmt : kEqFormats) {
        for (int channels : {1, 2, 6, 8}) {
            Equalizer eq = Designed(44100.0, kLoud);
            // The copy is taken before any processing, so both filters start from the same design
            // and the same empty history.
            Equalizer ref = eq;
            const uint32_t frames = 700;
            std::vector<uint8_t> buf = Noise(fmt, frames * channels, 11 + channels);
            const std::vector<double> in = Unpack(fmt, buf);
            Process(eq, fmt, channels, frames, buf.data());
            const std::vector<double> out = Unpack(fmt, buf);
            for (uint32_t n = 0; n < frames; ++n)
                for (int c = 0; c < channels; ++c) {
                    const size_t i = size_t(n) * channels + c;
                    // The reference must see the samples in frame order, since each result depends
                    // on the history left by earlier samples of that channel. The cast to float is
                    // part of the expected result: large 32-bit samples lose their low bits here.
                    const float y = EqFilterSample(ref, c, float(in[i]));
                    ASSERT_EQ(out[i], Stored(fmt, y))
                        << Name(fmt) << " channels " << channels << " frame " << n << " ch " << c;
                }
            // Comparing the history as raw bytes also catches a state that has drifted without yet
            // changing an output sample.
            EXPECT_EQ(0, std::memcmp(eq.BandHistory, ref.BandHistory, sizeof eq.BandHistory));
        }
    }
}

TEST(EqBuffersTest, HistoryCarriesAcrossBuffers) {
    for (SF fmt : kEqFormats) {
        const int channels = 3;
        const uint32_t frames = 1500;
        Equalizer whole = Designed(48000.0, kLoud);
        Equalizer pieces = whole;
        std::vector<uint8_t> a = Noise(fmt, frames * channels, 21);
        std::vector<uint8_t> b = a;
        Process(whole, fmt, channels, frames, a.data());
        const uint32_t frameBytes = BytesOf(fmt) * channels;
        // The pieces are 1, 4, 13, 40, 121 and 364 frames, which reach frame 543. The next size
        // would be 1093, so it is cut to the 957 frames left. start must advance by the old size
        // before size grows.
        for (uint32_t start = 0, size = 1; start < frames; start += size, size = size * 3 + 1) {
            const uint32_t n = std::min(size, frames - start);
            Process(pieces, fmt, channels, n, b.data() + size_t(start) * frameBytes);
        }
        EXPECT_EQ(a, b) << Name(fmt);
    }
}

// used has history from the warm-up buffer when it is designed again, fresh has none. Equal output
// shows that EqDesign clears the history; any remnant would alter the first samples.
TEST(EqBuffersTest, ADesignStartsTheFilterFromRest) {
    const int32_t gains[kEqBands] = {200, 100, 100, 100, 100, 100, 100, 100, 100, 0};
    Equalizer used = Designed(44100.0, gains);
    std::vector<uint8_t> warm = Noise(SF::Pcm16, 2000, 4);
    EqProcess16(used, 2, 1000, warm.data());
    // Null gains keep those already set, which is why fresh, designed with the same gains, is a
    // fair comparison.
    EqDesign(used, 44100.0, nullptr);
    Equalizer fresh = Designed(44100.0, gains);
    std::vector<uint8_t> x = Noise(SF::Pcm16, 2000, 9), y = x;
    EqProcess16(used, 2, 1000, x.data());
    EqProcess16(fresh, 2, 1000, y.data());
    EXPECT_EQ(x, y);
}

struct LimitCase {
    SF fmt;
    double in, out;
};

// A gain of 100 gives a factor of 0, so samples pass the filter unchanged and only conversion and
// limits remain. Floats near 2^31 are 128 apart: 2147483583 lies just under halfway between
// 2147483520 and 2147483648 and comes back as the lower one, while 2147483647 rounds up and is
// then limited.
TEST(EqBuffersTest, OnlyAnInactiveBandSetStillLimitsAndTruncates) {
    // At 8000 Hz band 9 is inactive: every active factor is 0.
    const LimitCase cases[] = {
        {SF::Pcm16, 32767, 32760},         {SF::Pcm16, -32768, -32760},
        {SF::Pcm16, 32760, 32760},         {SF::Pcm16, -1234, -1234},
        {SF::Pcm24, 8388607, 8388607},     {SF::Pcm24, -8388608, -8388607},
        {SF::Pcm24, -77, -77},
        {SF::Pcm32, 2147483647, 2147483647}, {SF::Pcm32, -2147483648.0, -2147483648.0},
        {SF::Pcm32, 16777217, 16777216},   {SF::Pcm32, -16777219, -16777220},
        {SF::Pcm32, 2147483520, 2147483520}, {SF::Pcm32, 2147483583, 2147483520},
        {SF::Float32, 1.5, 1.0},           {SF::Float32, -3.0, -1.0},
        {SF::Float32, 0.3, double(0.3f)},
    };
    // Only band 9 has a gain that would be audible. The check for 7 active bands below makes sure
    // that it is out of use at this rate; otherwise the expected values would not hold.
    int32_t gains[kEqBands] = {100, 100, 100, 100, 100, 100, 100, 100, 100, 150};
    for (const LimitCase& c : cases) {
        Equalizer eq = Designed(8000.0, gains);
        ASSERT_EQ(eq.ActiveBands, 7);
        std::vector<uint8_t> buf = Pack(c.fmt, {c.in, c.in});
        Process(eq, c.fmt, 2, 1, buf.data());
        EXPECT_EQ(Unpack(c.fmt, buf), (std::vector<double>{c.out, c.out})) << Name(c.fmt) << " " << c.in;
    }
}

// There is no 32-bit row, because that format's limits are those of the integer type and a range
// check on it could not fail.
TEST(EqBuffersTest, LoudInputNeverLeavesTheFormatsRange) {
    const struct {
        SF fmt;
        double limit;
    } cases[] = {{SF::Pcm16, 32760}, {SF::Pcm24, 8388607}, {SF::Float32, 1.0}};
    for (const auto& c : cases) {
        Equalizer eq = Designed(44100.0, kLoud);
        std::vector<uint8_t> buf = Noise(c.fmt, 20000, 17);
        Process(eq, c.fmt, 2, 10000, buf.data());
        int atLimit = 0;
        for (double v : Unpack(c.fmt, buf)) {
            ASSERT_LE(std::fabs(v), c.limit) << Name(c.fmt);
            atLimit += std::fabs(v) == c.limit;
        }
        // The range check alone would also pass on quiet output. More than 100 of the 20000
        // samples must sit exactly on the limit to show that limiting took place.
        EXPECT_GT(atLimit, 100) << Name(c.fmt);
    }
}

TEST(EqBuffersTest, ChannelsPastTheEighthStayUntouched) {
    for (SF fmt : kEqFormats) {
        const uint32_t frames = 300;
        Equalizer ten = Designed(44100.0, kLoud);
        Equalizer eight = ten;
        std::vector<uint8_t> wide = Noise(fmt, frames * 10, 31);
        const std::vector<uint8_t> before = wide;
        std::vector<uint8_t> narrow;
        const uint32_t w = BytesOf(fmt);
        // Copies the first eight channels of each ten-channel frame. With 16-bit samples frame 1
        // starts at byte 20 and bytes 20 to 35 are taken.
        for (uint32_t n = 0; n < frames; ++n)
            narrow.insert(narrow.end(), wide.begin() + n * 10 * w, wide.begin() + (n * 10 + 8) * w);
        Process(ten, fmt, 10, frames, wide.data());
        Process(eight, fmt, 8, frames, narrow.data());
        for (uint32_t n = 0; n < frames; ++n) {
            // The first eight channels must match a true eight-channel run, so the wider frame
            // changes only the stride. The two channels after them must still hold their input
            // bytes.
            ASSERT_EQ(0, std::memcmp(&wide[n * 10 * w], &narrow[n * 8 * w], 8 * w)) << Name(fmt) << n;
            ASSERT_EQ(0, std::memcmp(&wide[(n * 10 + 8) * w], &before[(n * 10 + 8) * w], 2 * w))
                << Name(fmt) << n;
        }
    }
}

// The two input lists describe the expected cleaning: NaN counts as 0, and infinities and 1e30 are
// held to 65536 in magnitude before they reach the filter. Without that, one NaN would stay in the
// history and spoil every later sample.
TEST(EqBuffersTest, NonFiniteFloatsCannotPoisonTheState) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Equalizer eq = Designed(44100.0, kLoud);
    Equalizer clean = eq;
    std::vector<uint8_t> bad = Pack(SF::Float32, {nan, 0.5, inf, -inf, 1e30, 0.1});
    std::vector<uint8_t> tame = Pack(SF::Float32, {0.0, 0.5, 65536.0, -65536.0, 65536.0, 0.1});
    EqProcessFloat(eq, 1, 6, bad.data());
    EqProcessFloat(clean, 1, 6, tame.data());
    EXPECT_EQ(bad, tame);
    for (int i = 0; i < kEqBands; ++i) {
        ASSERT_TRUE(std::isfinite(eq.BandHistory[0][i][0])) << i;
        ASSERT_TRUE(std::isfinite(eq.BandHistory[0][i][1])) << i;
    }
}

// The buffer holds 4 frames of 2 channels, so a call that ignored the zero or negative count would
// have real samples to change. The history is checked as well, since it must stay at rest.
TEST(EqBuffersTest, NoChannelsOrNoFramesDoNothing) {
    Equalizer eq = Designed(44100.0, kLoud);
    std::vector<uint8_t> buf = Noise(SF::Pcm16, 8, 2);
    const auto before = buf;
    EqProcess16(eq, 0, 4, buf.data());
    EqProcess16(eq, -3, 4, buf.data());
    EqProcess16(eq, 2, 0, buf.data());
    EXPECT_EQ(buf, before);
    for (int i = 0; i < kEqBands; ++i) EXPECT_EQ(eq.BandHistory[0][i][0], 0.0f);
}

}  // namespace
}  // namespace telmarin
