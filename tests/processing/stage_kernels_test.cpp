// The vector bodies of routing and boost against the scalar loops: the same
// bytes for every format, channel count, mode, boost and length, on data
// that saturates and, for floats, holds NaN, infinities and denormals; and
// the same through the pass while its transitions run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "processing/stage_kernels.h"
#include "processing/stages.h"
#include "support.h"

namespace telmarin {
namespace {

using namespace test;
using SF = SampleFormat;

// Feeds identical bytes to the scalar loops and to a vector kernel, switching between them with
// StageUseKernel, and demands identical results. Samples makes the input from a seed, so a failure
// can be repeated, and Compare runs both sides over several alignments and once more in an exactly
// sized allocation. Since agreement would hide a mistake common to both, two tests check fixed
// answers as well. The kernel selected is shared by the whole process, so each comparison has to
// select its kernel right before the call.
constexpr SF kFormats[] = {SF::Pcm8, SF::Pcm16, SF::Pcm24, SF::Pcm32, SF::Float32};

// A linear congruential generator whose 64-bit product may wrap, which is well defined for
// unsigned types. Next returns the upper half because the low bits of such a generator repeat
// after short periods.
struct Rng {
    uint64_t s;
    uint32_t Next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t(s >> 32);
    }
};

// Random samples with runs of the format's extremes, of small values and,
// for floats, of the values that need care (NaN with payloads, infinities,
// signed zeros, denormals, values far beyond full scale).
std::vector<uint8_t> Samples(SF fmt, size_t bytes, uint64_t seed) {
    Rng rng{seed};
    std::vector<uint8_t> buf(bytes);
    const uint32_t w = BytesOf(fmt);
    for (size_t i = 0; i + w <= bytes; i += w) {
        uint32_t r = rng.Next();
        // A second draw decides the kind of sample, so each special value turns up about once in
        // 16 samples and may land in any position of a vector.
        const uint32_t pick = rng.Next() % 16;
        if (fmt != SF::Float32) {
            // For 16 bits the shifts give 0xFFFF and then 0x7FFF. Shifting in two steps keeps each
            // count below 32, as the language requires.
            if (pick == 0) r = 0xFFFFFFFFu >> (32 - 8 * w) >> 1;        // largest positive
            else if (pick == 1) r = 1u << (8 * w - 1);                  // most negative
            else if (pick == 2) r = uint32_t(int32_t(r) >> 28);         // small, either sign
            else if (pick == 3 && fmt == SF::Pcm8) r = 128 + (r % 3) - 1;
            // Takes the low w bytes of r, which relies on a little-endian machine.
            std::memcpy(&buf[i], &r, w);
            continue;
        }
        // Dividing by 2.0e9 rather than 2^31 lets values reach about 1.07, so some ordinary
        // samples already lie beyond full scale.
        float f = float(int32_t(r)) / 2.0e9f;
        const float special[] = {std::numeric_limits<float>::quiet_NaN(),
                                 -std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(),
                                 -0.0f, 0.0f, 1e-40f, -1e-41f, 3e38f, -7e5f, 1.0f, -1.0f};
        // The table covers picks 0 to 11. Picks 12, 14 and 15 keep the random value, and 13 is
        // dealt with below.
        if (pick < std::size(special)) f = special[pick];
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        if (pick == 0) bits |= r & 0x003FFFFFu;  // a quiet NaN with a payload
        // Set as bits, not as a float, because passing a signalling NaN through arithmetic can
        // make it quiet. The final 1 keeps the fraction from being zero, which would make it an
        // infinity.
        if (pick == 13) bits = 0x7F800000u | (r & 0x003FFFFFu) | 1u;  // a signalling NaN
        std::memcpy(&buf[i], &bits, 4);
    }
    // Bytes after the last whole sample are random too, so a kernel that alters the incomplete
    // tail is noticed.
    for (size_t i = bytes / w * w; i < bytes; ++i) buf[i] = uint8_t(rng.Next());
    return buf;
}

// Byte counts that end anywhere: empty, shorter than a vector, odd tails
// and a few thousand.
const uint32_t kLengths[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65,
                             96, 127, 129, 255, 256, 257, 1000, 1021, 4096, 4099, 6001};

// Boosts are in tenths, so 20 doubles, and the list starts at 11 because 10 and below change
// nothing. The larger ones surround points where small samples already saturate: 327600 is ten
// times the 16-bit ceiling of 32760, and 83886070 ten times the largest 24-bit sample, 8388607.
const int32_t kBoosts[] = {11, 12, 15, 19, 20, 21, 25, 29, 55, 99, 100, 101, 999, 1000, 9999, 32767,
                           32768, 65535, 65536, 327600, 327610, 327611, 1000000, 83886070, 83886080,
                           83886090, 214748364, 2147483647};

// Runs each test once per vector kernel, given by GetParam(); Compare is the shared check that
// sets it against the scalar loops.
class StageKernelTest : public ::testing::TestWithParam<StageKernel> {
protected:
    void SetUp() override {
        // A machine without these instructions skips the test instead of failing it, since
        // executing them there would crash.
        if (!StageKernelAvailable(GetParam())) GTEST_SKIP() << StageKernelName(GetParam()) << " not available here";
        saved_ = StageKernelInUse();
    }
    void TearDown() override { StageUseKernel(saved_); }

    // The same input through the scalar loops and the kernel under test,
    // starting at every offset within a word so no alignment is assumed.
    template <class Run>
    void Compare(SF fmt, uint32_t length, uint64_t seed, Run run, const char* what, int64_t arg, int channels) {
        for (uint32_t offset : {0u, 1u, 3u}) {
            // The 8 bytes after the run and those before the offset act as guards: both copies
            // start out the same, so a write outside the run appears as a difference.
            const std::vector<uint8_t> input = Samples(fmt, length + offset + 8, seed + offset);
            std::vector<uint8_t> expected = input, actual = input;
            ASSERT_TRUE(StageUseKernel(StageKernel::Scalar));
            run(expected.data() + offset, length);
            ASSERT_TRUE(StageUseKernel(GetParam()));
            run(actual.data() + offset, length);
            // Compares the whole buffers, guards included, not only the bytes that were processed.
            const auto diff = std::mismatch(actual.begin(), actual.end(), expected.begin());
            // A failed ASSERT returns from Compare alone. The loops in the calling test go on, so
            // one fault can be reported for many combinations.
            ASSERT_TRUE(diff.first == actual.end())
                << what << " " << arg << ", " << Name(fmt) << ", " << channels << " channels, " << length
                << " bytes at offset " << offset << ": first difference at byte " << (diff.first - actual.begin());
            // Again in an allocation of exactly the length, where the
            // sanitizers see any access past the end.
            std::unique_ptr<uint8_t[]> exact(new uint8_t[length ? length : 1]);
            // Starts again from the untouched input, as actual has been processed already. The
            // kernel under test is still selected, so no further switch is needed.
            std::memcpy(exact.get(), input.data() + offset, length);
            run(exact.get(), length);
            ASSERT_EQ(0, std::memcmp(exact.get(), expected.data() + offset, length))
                << what << " " << arg << ", " << Name(fmt) << ", " << channels << " channels, " << length
                << " bytes, exact allocation";
        }
    }

private:
    StageKernel saved_ = StageKernel::Scalar;
};

TEST_P(StageKernelTest, BoostMatchesTheScalarLoop) {
    // The seed depends on boost and length, so the combinations do not all see the same samples.
    // The trailing 1 is a channel count that Compare uses only in its message.
    for (SF fmt : kFormats)
        for (int32_t boost : kBoosts)
            for (uint32_t length : kLengths)
                Compare(
                    fmt, length, uint64_t(boost) * 31 + length,
                    [&](uint8_t* p, uint32_t n) { BoostBuffer(fmt, boost, p, n); }, "boost", boost, 1);
}

// Every 8- and 16-bit sample value under every boost up to 200 and the
// table's larger ones: where the vector body's arithmetic could be off by
// one, it would be for some value here.
TEST_P(StageKernelTest, BoostOfEveryNarrowSampleValue) {
    std::vector<int32_t> boosts;
    for (int32_t b = 11; b <= 200; ++b) boosts.push_back(b);
    boosts.insert(boosts.end(), std::begin(kBoosts), std::end(kBoosts));
    // The spare bytes at the end make room for the shifted runs below.
    std::vector<uint8_t> all16(2 * 65536 + 2), all8(256 + 1);
    for (uint32_t v = 0; v < 65536; ++v) Put16(&all16[2 * v], v);
    for (uint32_t v = 0; v < 256; ++v) all8[v] = uint8_t(v);
    for (int32_t boost : boosts) {
        for (const auto* input : {&all16, &all8}) {
            // The pointer tells which table is in use and with it the format, so the two need no
            // separate loops.
            const SF fmt = input == &all16 ? SF::Pcm16 : SF::Pcm8;
            for (uint32_t offset : {0u, 1u}) {
                std::vector<uint8_t> expected = *input, actual = *input;
                // At offset 1 the 16-bit run is 131074 - 2 = 131072 bytes and ends at byte 131073,
                // inside the buffer. Its samples then straddle the original ones, while offset 0
                // is the run that covers each value once.
                const uint32_t length = uint32_t(input->size()) - 2 * offset;
                ASSERT_TRUE(StageUseKernel(StageKernel::Scalar));
                BoostBuffer(fmt, boost, expected.data() + offset, length);
                ASSERT_TRUE(StageUseKernel(GetParam()));
                BoostBuffer(fmt, boost, actual.data() + offset, length);
                const auto diff = std::mismatch(actual.begin(), actual.end(), expected.begin());
                ASSERT_TRUE(diff.first == actual.end()) << Name(fmt) << " boost " << boost << " offset " << offset
                                                        << ": first difference at byte " << (diff.first - actual.begin());
            }
        }
    }
}

TEST_P(StageKernelTest, BoostLeavesValuesOfTenAndBelowAlone) {
    for (SF fmt : kFormats)
        for (int32_t boost : {std::numeric_limits<int32_t>::min(), -20, 0, 9, 10})
            for (uint32_t length : {0u, 64u, 1021u}) {
                // The result is compared with the input, not with the scalar loop. Random floats
                // include signalling NaNs, so even loading and storing them as numbers could show;
                // the bytes must stay untouched.
                const std::vector<uint8_t> input = Samples(fmt, length, uint64_t(length) + 5);
                std::vector<uint8_t> buf = input;
                ASSERT_TRUE(StageUseKernel(GetParam()));
                BoostBuffer(fmt, boost, buf.data(), length);
                EXPECT_EQ(buf, input) << Name(fmt) << " boost " << boost;
            }
}

TEST_P(StageKernelTest, RoutingMatchesTheScalarLoop) {
    // The modes run one past the valid range at both ends. Adding 2 to the mode keeps the seed's
    // factor positive, from 1 to 8, so that -1 does not wrap to a huge number.
    for (SF fmt : kFormats)
        for (uint32_t channels = 1; channels <= 10; ++channels)
            for (int32_t mode = -1; mode <= 6; ++mode)
                for (uint32_t length : kLengths)
                    Compare(
                        fmt, length, uint64_t(mode + 2) * 977 + channels * 31 + length,
                        [&](uint8_t* p, uint32_t n) { RouteBuffer(fmt, channels, mode, p, n); }, "mode", mode,
                        int(channels));
}

TEST_P(StageKernelTest, RoutingTakesModesFarOutOfRangeAsNone) {
    // The extreme integers would expose a mode that is narrowed, or used in arithmetic that wraps,
    // before its range is checked.
    for (SF fmt : kFormats)
        for (int32_t mode : {std::numeric_limits<int32_t>::min(), -2, 7, 100, std::numeric_limits<int32_t>::max()}) {
            const std::vector<uint8_t> input = Samples(fmt, 4096, uint64_t(mode) & 0xFFFF);
            std::vector<uint8_t> buf = input;
            ASSERT_TRUE(StageUseKernel(GetParam()));
            RouteBuffer(fmt, 2, mode, buf.data(), uint32_t(buf.size()));
            EXPECT_EQ(buf, input) << Name(fmt) << " mode " << mode;
        }
}

// Known answers at the edges, through the kernel under test, so a fault
// shared with the scalar loop would show as well.
TEST_P(StageKernelTest, EdgeValuesGiveTheStagesOwnResults) {
    ASSERT_TRUE(StageUseKernel(GetParam()));
    struct Case {
        SF fmt;
        int32_t boost;
        double in, out;
    };
    // Integer results are cut toward zero and then limited. For instance -7 at 15 is -10.5 and
    // gives -10; 8-bit works around 128, so 117 is -11, becomes -16.5, then -16, and is stored as
    // 112. The 16-bit limits are 32760 either way, and 24-bit stops at -8388607, not at -8388608.
    const Case cases[] = {
        {SF::Pcm16, 15, 32767, 32760},      {SF::Pcm16, 15, -32768, -32760},   {SF::Pcm16, 15, -7, -10},
        {SF::Pcm16, 19, -3, -5},            {SF::Pcm16, 2147483647, 1, 32760}, {SF::Pcm16, 2147483647, -1, -32760},
        {SF::Pcm16, 327610, 0, 0},          {SF::Pcm16, 20, -16381, -32760},   {SF::Pcm8, 20, 100, 72},
        {SF::Pcm8, 2147483647, 127, 0},     {SF::Pcm8, 2147483647, 129, 255},  {SF::Pcm8, 15, 117, 112},
        {SF::Pcm24, 20, -1, -2},            {SF::Pcm24, 12, 7000000, 8388607}, {SF::Pcm24, 2147483647, -1, -8388607},
        {SF::Pcm32, 13, -3, -3},            {SF::Pcm32, 20, -1073741824, -2147483648.0},
        {SF::Pcm32, 2147483647, 2147483647, 2147483647}, {SF::Pcm32, 2147483647, -2147483648.0, -2147483648.0},
        {SF::Pcm32, 11, 1952257861, 2147483647},
        {SF::Float32, 15, 0.5, 0.75},       {SF::Float32, 15, -0.8, -1.0},     {SF::Float32, 2147483647, 1e-30, double(float(1e-30f * (2147483647 / 10.0)))},
    };
    for (const Case& c : cases) {
        // A whole vector's worth of the same sample, so the vector body runs.
        std::vector<uint8_t> buf;
        // 37 samples fill at least one 32-byte vector even at 8 bits and leave a remainder in each
        // format, so the loop for the tail has to give the same answer as the vector body.
        for (int i = 0; i < 37; ++i) {
            const std::vector<uint8_t> one = Pack(c.fmt, {c.in});
            buf.insert(buf.end(), one.begin(), one.end());
        }
        BoostBuffer(c.fmt, c.boost, buf.data(), uint32_t(buf.size()));
        const std::vector<double> got = Unpack(c.fmt, buf);
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], c.out) << Name(c.fmt) << " boost " << c.boost << " in " << c.in << ", sample " << i;
    }
    // NaN becomes silence, infinities full scale.
    std::vector<float> f(40, std::numeric_limits<float>::quiet_NaN());
    f[1] = std::numeric_limits<float>::infinity();
    f[2] = -std::numeric_limits<float>::infinity();
    BoostBuffer(SF::Float32, 20, reinterpret_cast<uint8_t*>(f.data()), uint32_t(f.size() * 4));
    // Exact equality is meant: full scale is 1.0, and an infinity has to land on it, not just
    // close by.
    EXPECT_EQ(f[1], 1.0f);
    EXPECT_EQ(f[2], -1.0f);
    for (size_t i = 3; i < f.size(); ++i) ASSERT_EQ(f[i], 0.0f) << i;
    // Needed beside the comparisons above because -0.0f equals 0.0f; only the sign bit tells that
    // the silence is a positive zero.
    EXPECT_FALSE(std::signbit(f[3]));
}

TEST_P(StageKernelTest, StereoAveragesAtTheEdges) {
    ASSERT_TRUE(StageUseKernel(GetParam()));
    struct Case {
        SF fmt;
        double left, right, mean;
    };
    // These are the sums that go wrong in narrow arithmetic: two samples of 2147483647 exceed 32
    // bits, and 3e38 twice exceeds a float. The lowest 32-bit pair averages to -2147483647.5,
    // which is floored to -2147483648.
    const Case cases[] = {
        {SF::Pcm16, 32767, 32767, 32767}, {SF::Pcm16, -32768, -32768, -32768}, {SF::Pcm16, -1, 0, -1},
        {SF::Pcm16, 1, 0, 0},             {SF::Pcm8, 255, 0, 127},             {SF::Pcm8, 255, 255, 255},
        {SF::Pcm32, 2147483647, 2147483647, 2147483647}, {SF::Pcm32, -2147483648.0, -2147483647, -2147483648.0},
        {SF::Pcm32, -1, 0, -1},           {SF::Pcm32, 3, 5, 4},                 {SF::Float32, 1.0, 0.5, 0.75},
        {SF::Float32, 3e38, 3e38, double(float(3e38f * 1.0))},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> buf;
        // 19 stereo frames are 38 bytes at 8 bits, again more than one 32-byte vector with some
        // frames left over.
        for (int i = 0; i < 19; ++i) {
            const std::vector<uint8_t> frame = Pack(c.fmt, {c.left, c.right});
            buf.insert(buf.end(), frame.begin(), frame.end());
        }
        RouteBuffer(c.fmt, 2, ChannelMix, buf.data(), uint32_t(buf.size()));
        const std::vector<double> got = Unpack(c.fmt, buf);
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], c.mean) << Name(c.fmt) << " " << c.left << " and " << c.right << ", sample " << i;
    }
}

// Settings that change while audio flows: the transitions call the stages
// on short runs of frames; every kernel gives the same bytes.
TEST_P(StageKernelTest, PassWithTransitionsMatchesTheScalarLoops) {
    for (SF fmt : kFormats)
        for (uint16_t channels : {1, 2, 3, 6}) {
            std::vector<std::vector<uint8_t>> outputs;
            // Each kernel gets a state of its own and the same sequence of calls, so transitions
            // begin at the same frames and the collected outputs can be compared directly.
            for (StageKernel k : {StageKernel::Scalar, GetParam()}) {
                ASSERT_TRUE(StageUseKernel(k));
                ProcessingState state;
                SetFormat(state, FormatFor(fmt, channels, 8000));
                std::vector<uint8_t> all;
                const uint32_t frameBytes = BytesOf(fmt) * channels;
                const int32_t modes[] = {ChannelMix, ChannelLeft, ChannelStereo, ChannelRightToAll, 9, ChannelLeftToAll};
                const int32_t boosts[] = {20, 25, 10, 32767, 13, 11};
                for (int step = 0; step < 24; ++step) {
                    // The mode changes with each call and the boost with every second one, so a
                    // call may start a transition of one kind, of both, or follow one still in
                    // progress. Mode 9 is outside the valid range and is mixed in on purpose.
                    state.ChannelMode = modes[step % 6];
                    state.VolumeBoost = boosts[(step / 2) % 6];
                    // Lengths grow from 13 to 404 frames, so boundaries between calls fall at
                    // varied places within a transition.
                    const uint32_t frames = 13 + uint32_t(step) * 17;
                    // Adds 0, 1 or 2 bytes, which in the wider frames leaves an incomplete one at
                    // the end. The seed depends on the step alone, so both kernels are given the
                    // same input.
                    const std::vector<uint8_t> input = Samples(fmt, frames * frameBytes + step % 3, 77 + step);
                    std::vector<uint8_t> output(input.size());
                    ProcessingPass(state, output.data(), input.data(), uint32_t(input.size()));
                    all.insert(all.end(), output.begin(), output.end());
                }
                outputs.push_back(all);
            }
            // Compared inside EXPECT_TRUE so that a failure does not print thousands of bytes.
            EXPECT_TRUE(outputs[0] == outputs[1]) << Name(fmt) << ", " << channels << " channels";
        }
}

TEST(StageKernelChoiceTest, BestIsInUseAndUnavailableKernelsAreRefused) {
    const StageKernel saved = StageKernelInUse();
    // Holds only while no earlier test has left another kernel selected.
    EXPECT_EQ(saved, StageBestKernel());
    EXPECT_TRUE(StageKernelAvailable(StageKernel::Scalar));
    for (StageKernel k : {StageKernel::Scalar, StageKernel::Sse2, StageKernel::Avx2}) {
        if (StageKernelAvailable(k)) {
            EXPECT_TRUE(StageUseKernel(k));
            EXPECT_EQ(StageKernelInUse(), k);
        } else {
            // A refusal must also be without effect: the kernel chosen before stays in use, so a
            // caller may try one and carry on.
            const StageKernel before = StageKernelInUse();
            EXPECT_FALSE(StageUseKernel(k));
            EXPECT_EQ(StageKernelInUse(), before);
        }
    }
    // Undoes the switches made in the loop, so that tests running later in this process get the
    // kernel that was in use at the start.
    StageUseKernel(saved);
}

// The scalar kernel is left out because it is the reference; testing it against itself would prove
// nothing.
INSTANTIATE_TEST_SUITE_P(Kernels, StageKernelTest, ::testing::Values(StageKernel::Sse2, StageKernel::Avx2),
                         [](const ::testing::TestParamInfo<StageKernel>& info) {
                             // GoogleTest builds the test name from this string, so kernel names
                             // have to be unique and made of letters, digits and underscores.
                             return std::string(StageKernelName(info.param));
                         });

}  // namespace
}  // namespace telmarin
