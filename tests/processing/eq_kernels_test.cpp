// Every equalizer kernel against the one-sample reference: identical bytes
// and identical state for every format, channel count, active band count,
// gain set and buffer size, with the history carried across buffers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <new>

#include "processing/equalizer.h"
#include "support.h"

namespace telmarin {
namespace {

using namespace test;
using SF = SampleFormat;

// Rates giving each number of active bands, 0 to 10.
const double kRateForBands[kEqBands + 1] = {50, 100, 200, 400, 800, 1600, 3200, 8000, 16000, 32000, 44100};

// Buffer sizes the input is cut into, in turn; together over 18000 frames.
const uint32_t kBufferFrames[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 63, 64,
                                  100, 127, 255, 256, 511, 1000, 1024, 2047, 4096, 8192};

// Sets of gains: the ends, flat, outside 0..200, and mixed.
const int32_t kGainSets[][kEqBands] = {
    {200, 0, 200, 0, 200, 0, 200, 0, 200, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {200, 200, 200, 200, 200, 200, 200, 200, 200, 200},
    {100, 100, 100, 100, 100, 100, 100, 100, 100, 99},
    {-300, 300, 250, -50, 137, 63, 201, 100, -1, 299},
};

// One combination to test. gainSet is an index into kGainSets, and bands is reached through the
// rate in kRateForBands.
struct Config {
    SF fmt;
    int channels;
    int bands;
    int gainSet;
};

// Which kernel runs is not visible here: it is the one last chosen with EqUseKernel, so callers
// must choose before each run.
void Process(Equalizer& eq, SF fmt, int channels, uint32_t frames, uint8_t* buf) {
    switch (fmt) {
    case SF::Pcm16: EqProcess16(eq, channels, frames, buf); break;
    case SF::Pcm24: EqProcess24(eq, channels, frames, buf); break;
    case SF::Pcm32: EqProcess32(eq, channels, frames, buf); break;
    default: EqProcessFloat(eq, channels, frames, buf); break;
    }
}

// Pseudo-random samples over the whole range of the format; floats also
// beyond full scale, tiny, infinite and NaN now and then.
std::vector<uint8_t> Input(SF fmt, size_t samples, uint32_t seed) {
    const uint32_t w = BytesOf(fmt);
    std::vector<uint8_t> buf(samples * w);
    Rng rng(seed);
    // Floats take two draws from the generator for each sample and integers one. The sequence
    // depends only on format and seed, so both kernels can be given identical input.
    for (size_t i = 0; i < samples; ++i) {
        uint32_t r = rng.Next();
        // Loud runs and quiet runs, so saturation and tiny states both occur.
        if ((i / 3000) % 3 == 1) r = uint32_t(int32_t(r) >> 12);
        uint8_t* p = &buf[i * w];
        if (fmt != SF::Float32) {
            std::memcpy(p, &r, w);
            continue;
        }
        // The divisor is below 2^31, so values reach about 1.34 and go past full scale on both
        // sides.
        float f = float(int32_t(r)) / 1.6e9f;
        // Each special value turns up about once in 1024 samples. 1e-40f is below the smallest
        // normal float, so a kernel that flushed such values to zero could differ from the
        // reference; -3e37f is finite but far beyond full scale.
        const uint32_t pick = rng.Next() % 1024;
        if (pick == 0) f = std::numeric_limits<float>::quiet_NaN();
        if (pick == 1) f = std::numeric_limits<float>::infinity();
        if (pick == 2) f = -3e37f;
        if (pick == 3) f = 1e-40f;
        std::memcpy(p, &f, 4);
    }
    return buf;
}

// The input through one kernel, buffer after buffer; the state too.
std::vector<uint8_t> RunKernel(EqKernel kernel, const Config& c, const std::vector<uint8_t>& input, Equalizer& eq) {
    // EXPECT is used here because ASSERT needs a function that returns void. The input is copied
    // since the equalizer overwrites its buffer, and the same input must serve the next kernel.
    EXPECT_TRUE(EqUseKernel(kernel));
    std::vector<uint8_t> buf = input;
    const size_t frameBytes = size_t(BytesOf(c.fmt)) * c.channels;
    const size_t frames = buf.size() / frameBytes;
    size_t at = 0;
    // The first size depends on the configuration: 2 channels and 3 bands start at index 17, with
    // 255 frames. CompareFormat makes the input as long as all sizes together, so each size is
    // used once, in a rotated order. Both kernels get the same cuts, as c is the same.
    for (size_t k = size_t(c.channels * 7 + c.bands); at < frames; ++k) {
        const uint32_t n = uint32_t(std::min<size_t>(kBufferFrames[k % std::size(kBufferFrames)], frames - at));
        Process(eq, c.fmt, c.channels, n, buf.data() + at * frameBytes);
        at += n;
    }
    return buf;
}

// Runs the tests below once for each kernel in the instantiation at the end. The kernel choice is
// shared by the whole process, so SetUp notes the current one and TearDown puts it back for later
// tests.
class KernelTest : public ::testing::TestWithParam<EqKernel> {
protected:
    void SetUp() override {
        if (!EqKernelAvailable(GetParam())) GTEST_SKIP() << EqKernelName(GetParam()) << " not available here";
        saved_ = EqKernelInUse();
    }
    void TearDown() override { EqUseKernel(saved_); }

    // Runs 9 channel counts with 11 band counts. Each pair starts from one designed equalizer,
    // goes through the reference and the tested kernel separately, and must end with the same
    // samples and the same history. Ten channels are included to cover frames wider than the eight
    // that are filtered.
    void CompareFormat(SF fmt) {
        uint32_t totalFrames = 0;
        for (uint32_t n : kBufferFrames) totalFrames += n;
        for (int channels : {1, 2, 3, 4, 5, 6, 7, 8, 10}) {
            for (int bands = 0; bands <= kEqBands; ++bands) {
                // Neighbouring band counts use different gain sets: 2 channels with 3 bands take
                // set 0, with 4 bands set 1.
                const Config c{fmt, channels, bands, (channels + bands) % int(std::size(kGainSets))};
                const auto input = Input(fmt, size_t(totalFrames) * channels, 1000u * channels + bands);
                Equalizer start;
                EqInit(start);
                EqDesign(start, kRateForBands[bands], kGainSets[c.gainSet]);
                // Guards the kRateForBands table. If a rate gave another number of bands, the
                // comparison could still pass while some count was never tested.
                ASSERT_EQ(start.ActiveBands, bands);
                Equalizer ref = start, got = start;
                const auto expected = RunKernel(EqKernel::Reference, c, input, ref);
                const auto actual = RunKernel(GetParam(), c, input, got);
                ASSERT_EQ(actual.size(), expected.size());
                // This form of std::mismatch reads as many bytes from expected as actual has, so
                // the size check must come first.
                const auto diff = std::mismatch(actual.begin(), actual.end(), expected.begin());
                ASSERT_TRUE(diff.first == actual.end())
                    << Name(fmt) << " " << channels << " channels, " << bands << " bands, gains "
                    << c.gainSet << ": first difference at byte " << (diff.first - actual.begin());
                // The output may agree while the state already differs, for instance when both
                // results are limited. Comparing bytes also treats 0 and -0 as different.
                ASSERT_EQ(0, std::memcmp(got.BandHistory, ref.BandHistory, sizeof ref.BandHistory))
                    << Name(fmt) << " " << channels << " channels, " << bands << " bands: state";
            }
        }
    }

    EqKernel saved_ = EqKernel::Reference;
};

// CompareFormat stops at its first mismatch, so a test for each format keeps a failure in one from
// hiding the others.
TEST_P(KernelTest, Pcm16MatchesTheReference) { CompareFormat(SF::Pcm16); }
TEST_P(KernelTest, Pcm24MatchesTheReference) { CompareFormat(SF::Pcm24); }
TEST_P(KernelTest, Pcm32MatchesTheReference) { CompareFormat(SF::Pcm32); }
TEST_P(KernelTest, Float32MatchesTheReference) { CompareFormat(SF::Float32); }

// Kernels that load or store whole vectors could run past a 3-byte sample. Odd frame counts such
// as 5 and 37 leave a remainder at the end, where such an overrun would reach the guard bytes.
TEST_P(KernelTest, TouchesNothingOutsideTheFrames) {
    // Guard bytes around the buffer and past the tenth channel stay as they were.
    Equalizer eq;
    EqInit(eq);
    EqDesign(eq, 48000, kGainSets[0]);
    ASSERT_TRUE(EqUseKernel(GetParam()));
    for (uint32_t frames : {1u, 5u, 37u, 1000u}) {
        std::vector<uint8_t> buf(64 + frames * 10 * 3 + 64, 0xA5);
        Rng rng(frames);
        for (size_t i = 64; i < buf.size() - 64; ++i) buf[i] = uint8_t(rng.Next());
        const auto before = buf;
        EqProcess24(eq, 10, frames, buf.data() + 64);
        for (size_t i = 0; i < 64; ++i) {
            ASSERT_EQ(buf[i], 0xA5);
            ASSERT_EQ(buf[buf.size() - 1 - i], 0xA5);
        }
        // A frame is 10 * 3 = 30 bytes. The eight filtered channels take bytes 0 to 23, so the 6
        // bytes from 24 on belong to the last two channels and must be unchanged.
        for (uint32_t n = 0; n < frames; ++n)
            ASSERT_EQ(0, std::memcmp(&buf[64 + n * 30 + 24], &before[64 + n * 30 + 24], 6)) << n;
    }
}

// The kernels keep per-lane coefficients inside the Equalizer. Whatever
// happens between buffers (a plain copy to another place, a new design, a
// new channel count, a factor written directly, an older copy put back),
// the next buffer must still match the reference run through the same steps.
TEST_P(KernelTest, FollowsCopiesRedesignsAndChannelChangesBetweenBuffers) {
    enum Step { Move, Gains, Rate, Channels, Factor, PutBackOlder };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"moved to another place", {Move, Move, Move, Move, Move, Move, Move, Move}},
        {"new gains, same rate", {Gains, Gains, Gains}},
        {"new rate", {Rate, Rate, Rate}},
        {"new channel count", {Channels, Channels, Channels}},
        {"one factor written", {Factor, Factor}},
        {"older copy put back", {Move, Gains, PutBackOlder, Move, PutBackOlder}},
        {"everything in turn", {Move, Gains, Channels, Move, Rate, Factor, PutBackOlder, Channels, Move}},
    };
    // Storage for the kernel's equalizer at every 8-byte offset in 64.
    struct Place {
        // The alignment makes an offset into bytes also the offset from a 64-byte boundary. The 64
        // spare bytes leave room for the largest offset used, 56.
        alignas(64) unsigned char bytes[sizeof(Equalizer) + 64];
    };
    // Two places, so that a moved equalizer is built in storage apart from the one it leaves.
    auto places = std::make_unique<Place[]>(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int channelCounts[] = {2, 6, 1, 8, 3};
        const double rates[] = {48000, 22050, 8000, 44100};
        int channels = channelCounts[0], place = 0, offset = 0;
        Equalizer ref;
        EqInit(ref);
        EqDesign(ref, 48000, kGainSets[0]);
        Equalizer* got = new (places[0].bytes) Equalizer(ref);
        Equalizer refOlder = ref, gotOlder = ref;
        Rng rng(7);
        // Runs one round more than there are steps: buffers are compared before the first step and
        // again after the last, where the loop ends without another step.
        for (size_t i = 0; i <= c.steps.size(); ++i) {
            for (uint32_t frames : {37u, 256u, 1000u}) {
                const std::vector<uint8_t> input = Input(SF::Pcm16, size_t(frames) * channels, rng.Next());
                std::vector<uint8_t> expected = input, actual = input;
                // The choice has to be switched before each call, because both equalizers go
                // through the same EqProcess16 and would otherwise run on one kernel.
                ASSERT_TRUE(EqUseKernel(EqKernel::Reference));
                EqProcess16(ref, channels, frames, expected.data());
                ASSERT_TRUE(EqUseKernel(GetParam()));
                EqProcess16(*got, channels, frames, actual.data());
                ASSERT_EQ(actual, expected) << "before step " << i << ", " << frames << " frames";
                ASSERT_EQ(0, std::memcmp(got->BandHistory, ref.BandHistory, sizeof ref.BandHistory));
            }
            if (i == c.steps.size()) break;
            switch (c.steps[i]) {
            case Move: {  // a copy elsewhere, at another offset from 64 bytes, then the old one is gone
                // Eight moves lead through offsets 8, 16 and so on to 56 and back to 0. A kernel
                // that kept a pointer into the old object, or relied on the old alignment, would
                // fail on the next buffer.
                const Equalizer old = *got;
                place ^= 1;
                offset = (offset + 8) % 64;
                got = new (places[place].bytes + offset) Equalizer(old);
                break;
            }
            case Gains: {
                int32_t gains[kEqBands];
                // The gains are drawn once and given to both equalizers; drawing them for each
                // would make the designs differ. The range is 0 to 200.
                for (int32_t& g : gains) g = int32_t(rng.Next() % 201);
                EqDesign(ref, rates[0], gains);
                EqDesign(*got, rates[0], gains);
                break;
            }
            case Rate: {
                // The draw may repeat the current rate, which still is a new design that resets
                // the history. Null keeps the gains.
                const double rate = rates[rng.Next() % std::size(rates)];
                EqDesign(ref, rate, nullptr);
                EqDesign(*got, rate, nullptr);
                break;
            }
            case Channels: channels = channelCounts[(i + 1) % std::size(channelCounts)]; break;
            case Factor:
                // Changes a factor without EqDesign, so coefficients that a kernel prepared
                // earlier are out of date and must be noticed as such. The value grows with the
                // step: 0.5 at step 0, 1.5 at step 1.
                ref.BandFactor[1][2] = got->BandFactor[1][2] = 0.5f + float(i);
                break;
            case PutBackOlder:
                // Goes back to the state saved after the last step that was not itself a
                // PutBackOlder, before the three buffers that followed. Both sides lose the same
                // history, and prepared coefficients must fit the restored factors again.
                ref = refOlder;
                *got = gotOlder;
                break;
            }
            // The saved copies are left alone after a PutBackOlder, so they stay those of the step
            // before it.
            if (c.steps[i] != PutBackOlder) {
                refOlder = ref;
                gotOlder = *got;
            }
        }
    }
}

// A refused kernel must return false and leave the current one in use; a caller that ignored the
// result would then still have a working kernel. The choice found at the start is restored, as
// other tests share it.
TEST(KernelChoiceTest, BestIsInUseAndUnavailableKernelsAreRefused) {
    EXPECT_TRUE(EqKernelAvailable(EqKernel::Reference));
    const EqKernel best = EqBestKernel();
    EXPECT_TRUE(EqKernelAvailable(best));
    const EqKernel saved = EqKernelInUse();
    for (EqKernel k : {EqKernel::Reference, EqKernel::Sse2, EqKernel::Avx2}) {
        if (EqKernelAvailable(k)) {
            EXPECT_TRUE(EqUseKernel(k));
            EXPECT_EQ(EqKernelInUse(), k);
        } else {
            const EqKernel before = EqKernelInUse();
            EXPECT_FALSE(EqUseKernel(k));
            EXPECT_EQ(EqKernelInUse(), before);
        }
    }
    EqUseKernel(saved);
#if defined(__x86_64__) || defined(__i386__)
    // Tests of an unavailable kernel are skipped, not failed. This line makes a missing SSE2 on
    // x86 show up as a failure.
    EXPECT_TRUE(EqKernelAvailable(EqKernel::Sse2));
#endif
}

// Reference is not listed, since it supplies the expected results and would only be compared with
// itself.
INSTANTIATE_TEST_SUITE_P(Kernels, KernelTest, ::testing::Values(EqKernel::Sse2, EqKernel::Avx2),
                         [](const ::testing::TestParamInfo<EqKernel>& info) {
                             // The kernel's name becomes part of the test name, where GoogleTest
                             // accepts only letters, digits and underscores.
                             return std::string(EqKernelName(info.param));
                         });

}  // namespace
}  // namespace telmarin
