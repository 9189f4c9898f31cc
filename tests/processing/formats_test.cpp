// Reading the input format: fields, the sample format a buffer is read in,
// and the frame size the stages use.
#include <gtest/gtest.h>

#include "support.h"

namespace telmarin {
namespace {

using namespace test;

TEST(WaveFieldsTest, ReadsEveryFieldLittleEndian) {
    ProcessingState state;
    // Bytes 4 to 7 read as 0x0000BB80 = 48000 and bytes 8 to 11 as 0x00046500 = 288000. The latter
    // is not 48000 * 18 = 864000, so the average passes only if it is read from its bytes and not
    // computed.
    const uint8_t bytes[18] = {0xFE, 0xFF, 0x06, 0x00, 0x80, 0xBB, 0x00, 0x00, 0x00,
                               0x65, 0x04, 0x00, 0x12, 0x00, 0x18, 0x00, 0x16, 0x00};
    std::memcpy(state.InputFormat, bytes, sizeof bytes);
    const WaveFields f = ReadWaveFields(state.InputFormat);
    EXPECT_EQ(f.FormatTag, 0xFFFE);
    EXPECT_EQ(f.Channels, 6);
    EXPECT_EQ(f.SamplesPerSec, 48000u);
    EXPECT_EQ(f.AvgBytesPerSec, 288000u);
    EXPECT_EQ(f.BlockAlign, 18);
    EXPECT_EQ(f.BitsPerSample, 24);
    EXPECT_EQ(f.CbSize, 22);
}

// The width decides first. At 32 bits the float tag, or the extensible tag with the float
// sub-format, gives Float32, and the other combinations listed give Pcm32.
TEST(SampleFormatTest, FollowsWidthTagAndSubFormat) {
    // A sub-format that is neither of the two named ones; at 32 bits it must fall back to integer
    // samples.
    static const uint8_t kOther[16] = {0x92, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                       0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    struct Case {
        Format format;
        SampleFormat expected;
    } cases[] = {
        {{kTagPcm, 2, 44100, 8}, SampleFormat::Pcm8},
        {{kTagPcm, 2, 44100, 16}, SampleFormat::Pcm16},
        {{kTagPcm, 2, 44100, 24}, SampleFormat::Pcm24},
        {{kTagPcm, 2, 44100, 32}, SampleFormat::Pcm32},
        {{kTagFloat, 2, 44100, 32}, SampleFormat::Float32},
        {{kTagExtensible, 2, 44100, 32, kSubFormatIeeeFloat}, SampleFormat::Float32},
        {{kTagExtensible, 2, 44100, 32, kSubFormatPcm}, SampleFormat::Pcm32},
        {{kTagExtensible, 2, 44100, 32, kOther}, SampleFormat::Pcm32},
        {{kTagSpdif, 2, 44100, 32}, SampleFormat::Pcm32},
        // Below 32 bits neither tag nor sub-format matters.
        {{kTagFloat, 2, 44100, 16}, SampleFormat::Pcm16},
        {{kTagExtensible, 2, 44100, 24, kSubFormatIeeeFloat}, SampleFormat::Pcm24},
        {{kTagSpdif, 2, 44100, 16}, SampleFormat::Pcm16},
        {{kTagExtensible, 1, 44100, 8, kSubFormatIeeeFloat}, SampleFormat::Pcm8},
    };
    for (const Case& c : cases) {
        // A fresh state per row keeps the sub-format bytes of an earlier row from deciding a later
        // one.
        ProcessingState state;
        SetFormat(state, c.format);
        EXPECT_EQ(FormatOf(state.InputFormat), c.expected)
            << "tag " << c.format.tag << " bits " << c.format.bits;
    }
}

TEST(SampleFormatTest, FrameSizeComesFromWidthAndChannelsNotBlockAlign) {
    ProcessingState state;
    SetFormat(state, Pcm(24, 6));
    // Byte 12 is the low byte of the block alignment. The frame stays at 24 / 8 * 6 = 18 bytes
    // whatever it says.
    state.InputFormat[12] = 99;  // a wrong nBlockAlign is ignored
    EXPECT_EQ(FrameBytes(ReadWaveFields(state.InputFormat)), 18u);
    SetFormat(state, Pcm(8, 1));
    EXPECT_EQ(FrameBytes(ReadWaveFields(state.InputFormat)), 1u);
    // The argument is the channel count: eight floats of 4 bytes make 32.
    SetFormat(state, Float(8));
    EXPECT_EQ(FrameBytes(ReadWaveFields(state.InputFormat)), 32u);
}

// Walks through 0 and the widths in between, so a test such as "a multiple of 8 up to 32" would
// still pass here, but one that accepts 12, 20 or 40 would not.
TEST(SampleFormatTest, OnlyTheFourWidthsAreSampleWidths) {
    for (uint32_t bits = 0; bits <= 64; ++bits)
        EXPECT_EQ(IsSampleWidth(bits), bits == 8 || bits == 16 || bits == 24 || bits == 32) << bits;
}

// The description the pass and its stages read, one row per kind of block.
TEST(StreamFormatTest, DescribesWidthChannelsLayoutAndWhatPassesUntouched) {
    struct Case {
        const char* name;
        Format format;
        uint32_t mask;  // written at bytes 20..23
        // False for blocks that must pass untouched: S/PDIF, a float tag at a width other than 32,
        // no channels, or a width that is no sample width. The other fields are filled in even
        // then.
        bool audio;
        SampleFormat kind;
        uint32_t sampleBytes;
        uint32_t channelMask;
        // Follows the width alone. Unsigned 8-bit samples rest at 0x80, and the signed and float
        // formats at 0.
        uint8_t silence;
    } cases[] = {
        {"8-bit mono", Pcm(8, 1), 0, true, SampleFormat::Pcm8, 1, 0, 0x80},
        {"16-bit stereo", Pcm(16, 2), 0, true, SampleFormat::Pcm16, 2, 0, 0},
        {"24-bit 5.1 extensible", {kTagExtensible, 6, 48000, 24, kSubFormatPcm}, 0x3F, true, SampleFormat::Pcm24, 3,
         0x3F, 0},
        {"32-bit integer", Pcm(32, 2), 0, true, SampleFormat::Pcm32, 4, 0, 0},
        {"float", Float(2), 0, true, SampleFormat::Float32, 4, 0, 0},
        {"extensible float", {kTagExtensible, 2, 44100, 32, kSubFormatIeeeFloat}, 0x3, true, SampleFormat::Float32, 4,
         0x3, 0},
        {"AC-3 over S/PDIF", {kTagSpdif, 2, 48000, 16}, 0, false, SampleFormat::Pcm16, 2, 0, 0},
        {"float tag at 16 bits", {kTagFloat, 2, 44100, 16}, 0, false, SampleFormat::Pcm16, 2, 0, 0},
        {"8-bit S/PDIF keeps the 8-bit silence", {kTagSpdif, 2, 44100, 8}, 0, false, SampleFormat::Pcm8, 1, 0, 0x80},
        {"no channels", Pcm(16, 0), 0, false, SampleFormat::Pcm16, 2, 0, 0},
        {"20-bit", Pcm(20, 2), 0, false, SampleFormat::Pcm32, 4, 0, 0},
    };
    for (const Case& c : cases) {
        ProcessingState state;
        SetFormat(state, c.format);
        // Written after SetFormat, which fills the same block and could otherwise overwrite the
        // mask.
        Put32(state.InputFormat + 20, c.mask);
        const StreamFormat d = DescribeFormat(state.InputFormat);
        EXPECT_EQ(d.Audio, c.audio) << c.name;
        EXPECT_EQ(d.Format, c.kind) << c.name;
        EXPECT_EQ(d.Bits, c.format.bits) << c.name;
        EXPECT_EQ(d.Channels, c.format.channels) << c.name;
        EXPECT_EQ(d.SampleBytes, c.sampleBytes) << c.name;
        // With no channels this is 0, so code that divides by the frame size has to rule that case
        // out first.
        EXPECT_EQ(d.FrameBytes, c.sampleBytes * c.format.channels) << c.name;
        // The two sizes part for odd widths. A 20-bit stereo block has 20 / 8 = 2 whole bytes per
        // sample and a BlockAlign of 4, while its samples count as 4 bytes and FrameBytes is 8.
        EXPECT_EQ(d.BlockAlign, (c.format.bits / 8u) * c.format.channels) << c.name;
        EXPECT_EQ(d.Rate, c.format.rate) << c.name;
        EXPECT_EQ(d.ChannelMask, c.channelMask) << c.name;
        EXPECT_EQ(d.Silence, c.silence) << c.name;
        EXPECT_EQ(FormatOf(state.InputFormat), c.kind) << c.name;
    }
}

TEST(StreamFormatTest, AChannelMaskCountsOnlyWithTheWholeExtension) {
    ProcessingState state;
    SetFormat(state, Format{kTagExtensible, 6, 48000, 24, kSubFormatPcm});
    Put32(state.InputFormat + 20, 0x3F);
    // The full extension is 22 bytes: 2 for the valid bits, 4 for the mask and 16 for the
    // sub-format. At 21 the mask bytes are still in place, but they must be ignored together with
    // the incomplete sub-format.
    Put16(state.InputFormat + 16, 21);  // one byte short of the extension
    const StreamFormat d = DescribeFormat(state.InputFormat);
    EXPECT_EQ(d.ChannelMask, 0u);
    EXPECT_FALSE(d.Audio) << "an extensible block without its sub-format is not read";
}

// What the filter and the render tool both call to take a format.
TEST(AdoptFormatTest, CopiesTheDeclaredBytesAtMostFortyAndLeavesTheRest) {
    std::vector<uint8_t> plain(18, 0), big(68, 0), ext(40, 0), chunk16(16, 0);
    ProcessingState scratch;
    SetFormat(scratch, Pcm(16, 2));
    std::memcpy(plain.data(), scratch.InputFormat, 18);
    std::memcpy(chunk16.data(), scratch.InputFormat, 16);
    std::memcpy(big.data(), scratch.InputFormat, 18);
    // Gives each byte past the header its own index as value, so a byte copied from the wrong
    // offset shows up.
    for (size_t i = 18; i < big.size(); ++i) big[i] = uint8_t(i);
    // 18 + 50 = 68 matches the block's real length, so the limit of 40 is what cuts this copy
    // short.
    Put16(big.data() + 16, 50);
    std::vector<uint8_t> cb4 = big;
    cb4.resize(60);
    // The block holds 60 bytes but declares 18 + 4 = 22, and the declared length wins.
    Put16(cb4.data() + 16, 4);
    std::vector<uint8_t> shortBlock = big;
    shortBlock.resize(30);
    // Declares 18 + 22 = 40 bytes in a block of 30. Copying the declared length would read past
    // its end.
    Put16(shortBlock.data() + 16, 22);
    SetFormat(scratch, Format{kTagExtensible, 6, 48000, 24, kSubFormatPcm});
    std::memcpy(ext.data(), scratch.InputFormat, 40);
    struct Case {
        const char* name;
        const std::vector<uint8_t>& block;
        // The smallest of 18 + cbSize, the block's own size and 40. A 16-byte block ends before
        // cbSize, so its 16 bytes are taken as they are.
        size_t copied;
    } cases[] = {
        {"plain", plain, 18},
        {"a wave file's 16-byte chunk", chunk16, 16},
        {"extensible", ext, 40},
        {"cbSize 50", big, 40},
        {"block shorter than cbSize says", shortBlock, 30},
        {"cbSize 4 in a longer block", cb4, 22},
    };
    for (const Case& c : cases) {
        ProcessingState state;
        // Marks the whole destination, so a write past the expected length, even one of zeros, is
        // noticed.
        std::memset(state.InputFormat, 0xcc, kInputFormatSize);
        ASSERT_TRUE(AdoptFormat(state, c.block.data(), c.block.size())) << c.name;
        for (size_t i = 0; i < kInputFormatSize; ++i) {
            if (i < c.copied)
                EXPECT_EQ(state.InputFormat[i], c.block[i]) << c.name << " byte " << i;
            else
                EXPECT_EQ(state.InputFormat[i], 0xcc) << c.name << " byte " << i << " past the copy";
        }
        // Compares the description AdoptFormat stored with one made afresh from the bytes now in
        // the state.
        const StreamFormat want = DescribeFormat(state.InputFormat);
        EXPECT_EQ(state.Format.Channels, want.Channels) << c.name;
        EXPECT_EQ(state.Format.Rate, want.Rate) << c.name;
        EXPECT_EQ(CurrentFormat(state).FrameBytes, want.FrameBytes) << c.name;
    }
}

TEST(AdoptFormatTest, RefusesWhatIsNoFormatAndChangesNothing) {
    ProcessingState state;
    SetFormat(state, Pcm(16, 2, 48000));
    ASSERT_TRUE(AdoptFormat(state, state.InputFormat, kInputFormatSize));
    const std::vector<uint8_t> before(state.InputFormat, state.InputFormat + kInputFormatSize);
    // Set after the successful call, since adopting a format clears the history. A refused block
    // must not reach the equalizer design, so this value has to survive.
    state.Eq.BandHistory[0][0][0] = 0.5f;
    // One byte less than the 16-byte block accepted above, with plausible leading fields, so its
    // length is the reason for refusal.
    const uint8_t tiny[15] = {1, 0, 2, 0};
    EXPECT_FALSE(AdoptFormat(state, nullptr, 40));
    EXPECT_FALSE(AdoptFormat(state, tiny, sizeof tiny));
    EXPECT_EQ(std::vector<uint8_t>(state.InputFormat, state.InputFormat + kInputFormatSize), before);
    EXPECT_EQ(state.Format.Rate, 48000u);
    EXPECT_EQ(state.Eq.BandHistory[0][0][0], 0.5f);
}

TEST(AdoptFormatTest, DesignsTheEqualizerForTheNewRateKeepingItsGains) {
    ProcessingState state;
    const int32_t gains[kEqBands] = {150, 90, 100, 100, 120, 100, 100, 80, 100, 60};
    EqDesign(state.Eq, 44100.0, gains);
    ProcessingState source;
    SetFormat(source, Pcm(16, 2, 32000));
    // A mark in the history that the redesign for the new rate has to clear.
    state.Eq.BandHistory[1][2][1] = 0.25f;
    ASSERT_TRUE(AdoptFormat(state, source.InputFormat, 18));
    Equalizer expected;
    EqInit(expected);
    // Repeats both designs in the same order as the state. At 32000 Hz nine bands are active, but
    // the comparison below covers all ten, including whatever the first design left in the last
    // one.
    EqDesign(expected, 44100.0, gains);
    EqDesign(expected, 32000.0, nullptr);
    EXPECT_EQ(state.Eq.ActiveBands, expected.ActiveBands);
    EXPECT_EQ(std::memcmp(state.Eq.FeedbackCoeffs, expected.FeedbackCoeffs, sizeof expected.FeedbackCoeffs), 0);
    EXPECT_EQ(state.Eq.BandHistory[1][2][1], 0.0f);
    for (int b = 0; b < kEqBands; ++b) EXPECT_EQ(state.Eq.BandGain[b], gains[b]) << "band " << b;
}

// Bytes written into InputFormat by hand are described when next read, so
// the description never lags the bytes.
TEST(AdoptFormatTest, TheDescriptionFollowsBytesWrittenDirectly) {
    ProcessingState state;
    SetFormat(state, Pcm(16, 2));
    ASSERT_TRUE(AdoptFormat(state, state.InputFormat, kInputFormatSize));
    EXPECT_EQ(CurrentFormat(state).Channels, 2u);
    // Changes the bytes without AdoptFormat. A description cached from the 16-bit stereo block
    // would now be stale, so CurrentFormat has to notice the difference itself.
    SetFormat(state, Pcm(24, 6));
    EXPECT_EQ(CurrentFormat(state).Format, SampleFormat::Pcm24);
    EXPECT_EQ(CurrentFormat(state).FrameBytes, 18u);
    std::vector<uint8_t> in = Pack(SampleFormat::Pcm24, {1, 2, 3, 4, 5, 6}), out(in.size());
    // The boost counts in tenths with 10 as unity, so 20 doubles each sample. The expected values
    // come out only if the pass reads the buffer as 24-bit; 16-bit reading would scale the wrong
    // byte groups.
    state.VolumeBoost = 20;
    ProcessingPass(state, out.data(), in.data(), uint32_t(in.size()));
    EXPECT_EQ(Unpack(SampleFormat::Pcm24, out), (std::vector<double>{2, 4, 6, 8, 10, 12}));
    EXPECT_EQ(state.Format.Format, SampleFormat::Pcm24) << "the pass keeps what it described";
}

// Each format's constants as the stages use them, and its load and store
// at the limits.
TEST(SampleTraitsTest, ZeroLevelsLimitsAndFullScale) {
    struct Case {
        SampleFormat format;
        uint32_t bytes;
        uint8_t zeroByte;
        // low and high are where the stages saturate; min and max are what the format can hold.
        // They differ for 16 bits (32760 against 32767) and at the lower end for 24 bits. Doubles
        // hold all of these exactly, which a float could not do for 2147483647.
        double low, high, min, max, fullScale;
    } cases[] = {
        {SampleFormat::Pcm8, 1, 0x80, -128, 127, -128, 127, 128},
        {SampleFormat::Pcm16, 2, 0, -32760, 32760, -32768, 32767, 32768},
        {SampleFormat::Pcm24, 3, 0, -8388607, 8388607, -8388608, 8388607, 8388608},
        {SampleFormat::Pcm32, 4, 0, -2147483648.0, 2147483647.0, -2147483648.0, 2147483647.0, 2147483648.0},
        {SampleFormat::Float32, 4, 0, -1, 1, -1, 1, 1},
    };
    for (const Case& c : cases) {
        // The format is a run-time value, so WithTraits picks the matching traits type and the
        // generic lambda is compiled once for each type it may receive.
        WithTraits(c.format, [&](auto t) {
            using T = decltype(t);
            EXPECT_EQ(T::kFormat, c.format) << Name(c.format);
            EXPECT_EQ(T::kBytes, c.bytes) << Name(c.format);
            EXPECT_EQ(SampleBytesOf(c.format), c.bytes) << Name(c.format);
            EXPECT_EQ(T::kZeroByte, c.zeroByte) << Name(c.format);
            EXPECT_EQ(double(T::kLow), c.low) << Name(c.format);
            EXPECT_EQ(double(T::kHigh), c.high) << Name(c.format);
            EXPECT_EQ(double(T::kMin), c.min) << Name(c.format);
            EXPECT_EQ(double(T::kMax), c.max) << Name(c.format);
            EXPECT_EQ(T::kFullScale, c.fullScale) << Name(c.format);
            uint8_t zero[4];
            // Fills all four bytes, enough for the widest format. For 8 bits 0x80 must load as 0,
            // since loaded values are centred.
            std::memset(zero, c.zeroByte, sizeof zero);
            EXPECT_EQ(double(T::Load(zero)), 0.0) << Name(c.format) << ": the zero byte is silence";
            for (double v : {c.min, c.max, c.low, c.high}) {
                uint8_t p[4] = {};
                T::Store(p, static_cast<typename T::Value>(v));
                EXPECT_EQ(double(T::Load(p)), v) << Name(c.format);
                // Unpack returns 8-bit samples as stored, without centring, so -128 is expected as
                // 0 and 127 as 255.
                EXPECT_EQ(Unpack(c.format, std::vector<uint8_t>(p, p + c.bytes))[0],
                          c.format == SampleFormat::Pcm8 ? v + 128 : v)
                    << Name(c.format) << ": stored little-endian";
            }
        });
    }
}

// -3 and 0 average to -1.5 and must give -2, where integer division would give -1. The extreme
// rows need a sum wider than the sample: 2147483647 twice is 4294967294, beyond 32 bits signed.
// Floats are not rounded to whole numbers, so 0.5 and -0.25 give 0.125.
TEST(SampleTraitsTest, TheDownmixAverageFloors) {
    struct Case {
        SampleFormat format;
        double l, r, want;
    } cases[] = {
        {SampleFormat::Pcm8, -3, 0, -2}, {SampleFormat::Pcm8, 127, 126, 126},
        {SampleFormat::Pcm16, -3, 0, -2}, {SampleFormat::Pcm16, 32767, 32767, 32767},
        {SampleFormat::Pcm24, -8388608, -8388607, -8388608},
        {SampleFormat::Pcm32, 2147483647.0, 2147483647.0, 2147483647.0},
        {SampleFormat::Pcm32, -2147483648.0, -1, -1073741825.0},
        {SampleFormat::Float32, 0.5, -0.25, 0.125},
    };
    for (const Case& c : cases) {
        WithTraits(c.format, [&](auto t) {
            using T = decltype(t);
            uint8_t l[4], r[4];
            T::Store(l, static_cast<typename T::Value>(c.l));
            T::Store(r, static_cast<typename T::Value>(c.r));
            // Writes the result over both inputs, so left and right must hold the same value
            // afterwards.
            T::Average(l, r);
            EXPECT_EQ(double(T::Load(l)), c.want) << Name(c.format) << " " << c.l << " " << c.r;
            EXPECT_EQ(double(T::Load(r)), c.want) << Name(c.format) << " " << c.l << " " << c.r;
        });
    }
}

TEST(ProcessingStateTest, StartsAtTheDefaults) {
    ProcessingState state;
    EXPECT_EQ(state.ChannelMode, ChannelStereo);
    // Ten tenths, which is unity: a new state does not change the level.
    EXPECT_EQ(state.VolumeBoost, 10);
    EXPECT_FALSE(state.EqEnabled);
    EXPECT_EQ(state.CaptureMode, CaptureNone);
    EXPECT_EQ(state.Tap, nullptr);
    // A zeroed block has no channels and a width of 0, so it does not describe audio until a
    // format has been set.
    for (uint8_t b : state.InputFormat) EXPECT_EQ(b, 0);
    for (int i = 0; i < kEqBands; ++i) EXPECT_EQ(state.Eq.BandGain[i], 100);
    EXPECT_EQ(state.Eq.CenterFreq[0], 3125);
}

}  // namespace
}  // namespace telmarin
