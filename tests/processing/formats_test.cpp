// Reading the input format: fields, the sample format a buffer is read in,
// and the frame size the stages use.
#include <gtest/gtest.h>

#include "support.h"

namespace telmarin {
namespace {

using namespace test;

TEST(WaveFieldsTest, ReadsEveryFieldLittleEndian) {
    ProcessingState state;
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

TEST(SampleFormatTest, FollowsWidthTagAndSubFormat) {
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
        ProcessingState state;
        SetFormat(state, c.format);
        EXPECT_EQ(FormatOf(state.InputFormat), c.expected)
            << "tag " << c.format.tag << " bits " << c.format.bits;
    }
}

TEST(SampleFormatTest, FrameSizeComesFromWidthAndChannelsNotBlockAlign) {
    ProcessingState state;
    SetFormat(state, Pcm(24, 6));
    state.InputFormat[12] = 99;  // a wrong nBlockAlign is ignored
    EXPECT_EQ(FrameBytes(ReadWaveFields(state.InputFormat)), 18u);
    SetFormat(state, Pcm(8, 1));
    EXPECT_EQ(FrameBytes(ReadWaveFields(state.InputFormat)), 1u);
    SetFormat(state, Float(8));
    EXPECT_EQ(FrameBytes(ReadWaveFields(state.InputFormat)), 32u);
}

TEST(SampleFormatTest, OnlyTheFourWidthsAreSampleWidths) {
    for (uint32_t bits = 0; bits <= 64; ++bits)
        EXPECT_EQ(IsSampleWidth(bits), bits == 8 || bits == 16 || bits == 24 || bits == 32) << bits;
}

TEST(ProcessingStateTest, StartsAtTheDefaults) {
    ProcessingState state;
    EXPECT_EQ(state.ChannelMode, ChannelStereo);
    EXPECT_EQ(state.VolumeBoost, 10);
    EXPECT_FALSE(state.EqEnabled);
    EXPECT_EQ(state.CaptureMode, CaptureNone);
    EXPECT_EQ(state.Tap, nullptr);
    for (uint8_t b : state.InputFormat) EXPECT_EQ(b, 0);
    for (int i = 0; i < kEqBands; ++i) EXPECT_EQ(state.Eq.BandGain[i], 100);
    EXPECT_EQ(state.Eq.CenterFreq[0], 3125);
}

}  // namespace
}  // namespace telmarin
