// Channel routing: the averages per format, silence levels, copies, the
// mono rules and the channels it must never touch.
#include <gtest/gtest.h>

#include "support.h"

namespace telmarin {
namespace {

using namespace test;
using SF = SampleFormat;

// Runs RouteChannels on small hand-made buffers and compares every sample with a known answer.
// Route does the common case: it sets format and mode in a fresh state, packs the numbers into the
// format's bytes, routes them in place and unpacks the result as doubles, which hold the 32-bit
// integers and floats exactly. Tests that care about single bytes, partial frames or unusable
// formats skip it and call RouteChannels on their own buffer. Format and mode must be in the state
// before the call, since routing reads both from there.
std::vector<double> Route(SF fmt, uint16_t channels, int32_t mode, std::initializer_list<double> in) {
    ProcessingState state;
    SetFormat(state, FormatFor(fmt, channels));
    state.ChannelMode = mode;
    std::vector<uint8_t> buf = Pack(fmt, in);
    RouteChannels(state, buf.data(), uint32_t(buf.size()));
    return Unpack(fmt, buf);
}

// One stereo frame going in and the frame expected out, in the format's own units: 8-bit values
// are unsigned around 128, floats are relative to 1.0.
struct StereoCase {
    SF fmt;
    int32_t mode;
    double left, right;
    double outLeft, outRight;
};

// Flooring shows with odd negative sums: -3 and 0 average to -1.5 and give -2, where integer
// division would give -1. For floats, 3.4e38 twice adds up to more than a float can hold, so a sum
// kept in float would turn into infinity.
TEST(RoutingTest, StereoFramesPerModeAndFormat) {
    const StereoCase cases[] = {
        // Averages are floored toward minus infinity and never overflow.
        {SF::Pcm16, ChannelMix, 32767, 32767, 32767, 32767},
        {SF::Pcm16, ChannelMix, -32768, -32768, -32768, -32768},
        {SF::Pcm16, ChannelMix, -1, 0, -1, -1},
        {SF::Pcm16, ChannelMix, 1, 0, 0, 0},
        {SF::Pcm16, ChannelMix, -3, 0, -2, -2},
        {SF::Pcm24, ChannelMix, -1, 1, 0, 0},
        {SF::Pcm24, ChannelMix, -2, 1, -1, -1},
        {SF::Pcm24, ChannelMix, 8388607, 8388607, 8388607, 8388607},
        {SF::Pcm24, ChannelMix, -8388608, -8388607, -8388608, -8388608},
        {SF::Pcm8, ChannelMix, 255, 0, 127, 127},
        {SF::Pcm8, ChannelMix, 255, 255, 255, 255},
        {SF::Pcm32, ChannelMix, 2147483647, 2147483647, 2147483647, 2147483647},
        {SF::Pcm32, ChannelMix, -2147483648.0, -2147483647, -2147483648.0, -2147483648.0},
        {SF::Pcm32, ChannelMix, -1, 0, -1, -1},
        {SF::Float32, ChannelMix, 1.0, 0.5, 0.75, 0.75},
        // The float mean is taken in double and rounded once.
        {SF::Float32, ChannelMix, 3.4e38, 3.4e38, double(3.4e38f), double(3.4e38f)},
        // Silence is each format's zero level.
        {SF::Pcm8, ChannelLeft, 10, 200, 10, 128},
        {SF::Pcm8, ChannelRight, 10, 200, 128, 200},
        {SF::Pcm16, ChannelLeft, -5, 7, -5, 0},
        {SF::Pcm24, ChannelRight, -5, 7, 0, 7},
        {SF::Pcm32, ChannelLeft, -5, 7, -5, 0},
        {SF::Float32, ChannelRight, -0.25, 0.5, 0.0, 0.5},
        // Copies are exact.
        {SF::Pcm8, ChannelLeftToAll, 10, 200, 10, 10},
        {SF::Pcm16, ChannelRightToAll, -5, 7, 7, 7},
        {SF::Pcm24, ChannelLeftToAll, -8388608, 7, -8388608, -8388608},
        {SF::Pcm32, ChannelRightToAll, 1, -2147483648.0, -2147483648.0, -2147483648.0},
        {SF::Float32, ChannelLeftToAll, -0.1, 0.5, double(-0.1f), double(-0.1f)},
        // Stereo and unknown modes route nothing.
        {SF::Pcm16, ChannelStereo, -5, 7, -5, 7},
        {SF::Pcm16, 6, -5, 7, -5, 7},
        {SF::Pcm16, -1, -5, 7, -5, 7},
        {SF::Float32, 100, -0.5, 0.25, -0.5, 0.25},
    };
    for (const StereoCase& c : cases) {
        // Two frames, the second a mirror of the first, so every frame is visited.
        const auto out = Route(c.fmt, 2, c.mode, {c.left, c.right, c.left, c.right});
        // Both frames are given the same samples, so a loop that stopped after the first would
        // leave the second unrouted and fail.
        const std::vector<double> expected = {c.outLeft, c.outRight, c.outLeft, c.outRight};
        EXPECT_EQ(out, expected) << Name(c.fmt) << " mode " << c.mode << " L " << c.left
                                 << " R " << c.right;
    }
}

TEST(RoutingTest, Pcm24AverageWritesLittleEndianBytes) {
    ProcessingState state;
    SetFormat(state, Pcm(24, 2));
    state.ChannelMode = ChannelMix;
    // The first frame holds -1 and 1, which average to 0. The second holds -2 and 1, whose -0.5 is
    // floored to -1, or FF FF FF. Reading the three bytes without extending the sign would give
    // large positive means instead.
    uint8_t buf[] = {0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0xFE, 0xFF, 0xFF, 0x01, 0x00, 0x00};
    RouteChannels(state, buf, sizeof buf);
    const uint8_t expected[] = {0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(0, std::memcmp(buf, expected, sizeof buf));
}

TEST(RoutingTest, MonoOnlyTheRightOnlyModesSilence) {
    const SF formats[] = {SF::Pcm8, SF::Pcm16, SF::Pcm24, SF::Pcm32, SF::Float32};
    for (SF fmt : formats) {
        // 8-bit samples are unsigned, so their silence is the middle value 128; a zero there would
        // be full negative swing.
        const double silence = fmt == SF::Pcm8 ? 128 : 0;
        // The range goes one past the valid modes at both ends, so -1 and 6 are shown to leave
        // mono alone too.
        for (int32_t mode = -1; mode <= 6; ++mode) {
            const auto out = Route(fmt, 1, mode, {1, 3, 100});
            const bool silenced = mode == ChannelRight || mode == ChannelRightToAll;
            const std::vector<double> expected =
                silenced ? std::vector<double>{silence, silence, silence} : std::vector<double>{1, 3, 100};
            EXPECT_EQ(out, expected) << Name(fmt) << " mode " << mode;
        }
    }
}

TEST(RoutingTest, ChannelsBeyondTheSecondAreNeverTouched) {
    const SF formats[] = {SF::Pcm8, SF::Pcm16, SF::Pcm24, SF::Pcm32, SF::Float32};
    for (SF fmt : formats) {
        for (uint16_t channels : {3, 6, 10}) {
            for (int32_t mode = 0; mode <= 5; ++mode) {
                ProcessingState state;
                SetFormat(state, FormatFor(fmt, channels));
                state.ChannelMode = mode;
                const uint32_t frameBytes = BytesOf(fmt) * channels;
                std::vector<uint8_t> buf(frameBytes * 3);
                Rng rng(7 + mode);
                // Random bytes rather than chosen samples: a write to the wrong channel then
                // almost surely alters something, whatever the format.
                for (auto& b : buf) b = uint8_t(rng.Next() >> 24);
                const std::vector<uint8_t> before = buf;
                RouteChannels(state, buf.data(), uint32_t(buf.size()));
                for (size_t i = 0; i < buf.size(); ++i) {
                    // Skips the two channels that routing may change. In a 24-bit frame of six
                    // channels these are bytes 0 to 5 of 18; the other 12 must stay as they were.
                    if (i % frameBytes < 2 * BytesOf(fmt)) continue;
                    ASSERT_EQ(buf[i], before[i]) << Name(fmt) << " ch " << channels << " mode "
                                                 << mode << " byte " << i;
                }
            }
        }
    }
}

TEST(RoutingTest, SixChannelFrameOnlyFirstFourBytesChange) {
    ProcessingState state;
    SetFormat(state, Pcm(16, 6));
    state.ChannelMode = ChannelMix;
    std::vector<uint8_t> buf = Pack(SF::Pcm16, {100, 300, 1, 2, 3, 4, -100, -300, 5, 6, 7, 8});
    RouteChannels(state, buf.data(), uint32_t(buf.size()));
    // 100 and 300 average to 200. A frame is 12 bytes here, so the second average also proves that
    // the step is the whole frame and not two samples.
    const std::vector<double> expected = {200, 200, 1, 2, 3, 4, -200, -200, 5, 6, 7, 8};
    EXPECT_EQ(Unpack(SF::Pcm16, buf), expected);
}

TEST(RoutingTest, TrailingPartialFrameIsLeftAlone) {
    ProcessingState state;
    SetFormat(state, Pcm(16, 2));
    state.ChannelMode = ChannelRight;
    // One whole frame, then the left sample of a second frame only.
    std::vector<uint8_t> buf = Pack(SF::Pcm16, {11, 22, 33, 44});
    // 6 bytes are one and a half frames. The 33 lies within the given length and this mode would
    // silence it in a complete frame, yet it stays.
    RouteChannels(state, buf.data(), 6);
    EXPECT_EQ(Unpack(SF::Pcm16, buf), (std::vector<double>{0, 22, 33, 44}));

    SetFormat(state, Pcm(24, 1));
    state.ChannelMode = ChannelRightToAll;
    std::vector<uint8_t> mono = {1, 2, 3, 4, 5};
    // One 24-bit sample and two spare bytes. Right-to-all silences mono, so only the first three
    // bytes become zero.
    RouteChannels(state, mono.data(), 5);
    EXPECT_EQ(mono, (std::vector<uint8_t>{0, 0, 0, 4, 5}));
}

TEST(RoutingTest, NothingHappensWithoutChannelsOrAKnownWidth) {
    ProcessingState state;
    state.ChannelMode = ChannelMix;
    std::vector<uint8_t> buf = {1, 2, 3, 4, 5, 6, 7, 8};
    const auto before = buf;
    // Without channels a frame has no size, so there is nothing to step by; the call must return
    // before it divides or loops on that zero.
    SetFormat(state, Pcm(16, 0));
    RouteChannels(state, buf.data(), uint32_t(buf.size()));
    EXPECT_EQ(buf, before);
    // 12 bits match none of the sample formats, so the bytes cannot be interpreted and have to
    // stay as they are.
    SetFormat(state, Pcm(12, 2));
    RouteChannels(state, buf.data(), uint32_t(buf.size()));
    EXPECT_EQ(buf, before);
}

}  // namespace
}  // namespace telmarin
