// CMp3_Encoder against the fake encoder module: loading and refusal, the
// configuration record, the split into calls, the conversion to 16-bit
// stereo, and the order of the closing calls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "capture/mp3_encoder.h"
#include "support.h"

using namespace telmarin;
using capture_test::FakeEncoder;
using capture_test::TempDir;

namespace {

// Collects what the encoder hands to its writer, piece by piece.
struct Collected {
    // One entry per writer call, so pieces.size() counts the writes, while All() joins them and
    // loses where one ended and the next began.
    std::vector<std::vector<uint8_t>> pieces;
    std::vector<uint8_t> All() const {
        std::vector<uint8_t> all;
        for (const auto& p : pieces) all.insert(all.end(), p.begin(), p.end());
        return all;
    }
};

// Passed to the encoder as its writer; context is the Collected the test handed over with it. The
// bytes are copied, so a piece can still be compared after later calls or once the encoder is
// gone.
void Collect(void* context, const uint8_t* bytes, uint32_t length) {
    static_cast<Collected*>(context)->pieces.emplace_back(bytes, bytes + length);
}

// Builds 16-bit little-endian samples by masking, so negative values come out in two's complement:
// 300 becomes 2C 01 and -7 becomes F9 FF.
std::vector<uint8_t> Bytes16(std::initializer_list<int> samples) {
    std::vector<uint8_t> b;
    for (int s : samples) {
        b.push_back(static_cast<uint8_t>(s & 0xFF));
        b.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
    }
    return b;
}

// The order of the members matters: fake and mp3 are both initialised from dir, so dir has to be
// declared first, and it is then also destroyed last. mp3 is a path; tests that need a file there
// write it themselves.
class Mp3EncoderTest : public ::testing::Test {
protected:
    TempDir dir;
    FakeEncoder fake{dir};
    std::string mp3 = dir.Path("out.mp3");
};

}  // namespace

TEST(EncoderConfig, IsTheLameRecordByteForByte) {
    uint8_t config[kBeConfigSize];
    // The 0xCC fill makes a byte that FillEncoderConfig leaves unset show up as a mismatch, since
    // expected is zero everywhere outside the listed fields.
    std::memset(config, 0xCC, sizeof config);
    FillEncoderConfig(44100, config);
    uint8_t expected[331] = {};
    const struct {
        uint32_t offset, value;
    } fields[] = {{0, 256}, {4, 1}, {8, 331}, {12, 44100}, {20, 1}, {24, 128},
                  {32, 4},  {36, 1}, {60, 1}, {64, 1},     {84, 1}};
    // Each field is spread low byte first from its offset, independent of the host's byte order:
    // 44100 is 0xAC44, so bytes 12 to 15 are 44 AC 00 00.
    for (const auto& f : fields)
        for (int i = 0; i < 4; ++i) expected[f.offset + i] = static_cast<uint8_t>(f.value >> (8 * i));
    EXPECT_EQ(std::vector<uint8_t>(config, config + 331), std::vector<uint8_t>(expected, expected + 331));
}

TEST_F(Mp3EncoderTest, MissingLibraryLeavesTheEncoderClosed) {
    CMp3_Encoder encoder(capture_test::MissingEncoderName());
    EXPECT_FALSE(encoder.OpenEncoder(44100, true, mp3.c_str()));
    EXPECT_FALSE(encoder.IsOpen());
    Collected out;
    const std::vector<uint8_t> pcm = capture_test::Ramp16(16);
    // On an encoder that never opened, both calls must fail before touching the writer or the out
    // pointers; the flush below is given nulls for them.
    EXPECT_FALSE(encoder.EncodeBuffer(static_cast<uint32_t>(pcm.size()), pcm.data(), Collect, &out));
    EXPECT_FALSE(encoder.FlushEncoder(nullptr, nullptr));
    EXPECT_TRUE(out.pieces.empty());
}

TEST_F(Mp3EncoderTest, LibraryWithoutAnUnusedRequiredEntryIsRefused) {
    for (const char* name : {capture_test::FakeEncoderWithoutVersionName(),
                             capture_test::FakeEncoderWithoutVbrHeaderName()}) {
        SCOPED_TRACE(name);
        // The log is shared by both passes of the loop, so without this the second library's
        // expected log would start with the first one's entries.
        fake.ClearLog();
        {
            // The inner block destroys the encoder before the log is read, so a stray close or a
            // second unload from the destructor would be caught too.
            CMp3_Encoder encoder(name);
            EXPECT_FALSE(encoder.OpenEncoder(44100, true, mp3.c_str()));
            EXPECT_FALSE(encoder.IsOpen());
        }
        // Loaded, looked at, unloaded: no stream was ever opened.
        EXPECT_EQ(fake.Log(), (std::vector<std::string>{"load", "unload"}));
    }
}

TEST_F(Mp3EncoderTest, OpenPassesTheConfigurationAndPresetCounts) {
    CMp3_Encoder encoder(capture_test::FakeEncoderName());
    ASSERT_TRUE(encoder.OpenEncoder(48000, true, mp3.c_str()));
    EXPECT_TRUE(encoder.IsOpen());
    uint8_t config[kBeConfigSize];
    FillEncoderConfig(48000, config);
    std::string hex;
    char two[3];
    // The fake prints 331 bytes of the record it receives, so comparing against a dump of the
    // whole local array also holds kBeConfigSize to that length.
    for (uint8_t b : config) {
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    const auto init = fake.Lines("init");
    ASSERT_EQ(init.size(), 1u);
    // The fake logs both counts as they arrive, before it overwrites them, so the zeros show what
    // the encoder put there ahead of the call.
    EXPECT_EQ(init[0], "init config=" + hex + " spc=0 out=0");
    // The unused entries are resolved but never called.
    EXPECT_TRUE(fake.Lines("version").empty());
    EXPECT_TRUE(fake.Lines("vbrheader").empty());
}

TEST_F(Mp3EncoderTest, RefusedStreamUnloadsTheLibrary) {
    fake.SetBehaviour("init-fails");
    {
        CMp3_Encoder encoder(capture_test::FakeEncoderName());
        EXPECT_FALSE(encoder.OpenEncoder(44100, true, mp3.c_str()));
        EXPECT_FALSE(encoder.IsOpen());
        const auto log = fake.Log();
        ASSERT_EQ(log.size(), 3u);
        EXPECT_EQ(log[0], "load");
        // Only the first word is compared, because the rest of the line is the hex dump of the
        // configuration.
        EXPECT_EQ(log[1].substr(0, 4), "init");
        EXPECT_EQ(log[2], "unload");
    }
    // Read after the destructor has run: a refused init returns before the fake creates a stream,
    // so there is no handle that could be closed.
    EXPECT_TRUE(fake.Lines("close").empty());
}

// Sizes here are in single 16-bit samples, two to a stereo frame of four bytes. With 7 per call
// the count is rounded down to 6, so 40 bytes, or 20 samples, go out as 6 + 6 + 6 + 2. The
// expected preset=0 on each call shows the byte count being cleared again: the fake sets it to the
// bytes it wrote, so a count left over from a call of 8 samples would be logged as 16.
TEST_F(Mp3EncoderTest, LargeBuffersAreSplitIntoCallsOfAtMostSamplesPerCall) {
    struct Case {
        uint32_t samplesPerCall;
        uint32_t bytes;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {8, 40, {"encode n=8 preset=0", "encode n=8 preset=0", "encode n=4 preset=0"}},
        {8, 16, {"encode n=8 preset=0"}},
        {2304, 4096, {"encode n=2048 preset=0"}},
        // A trailing partial frame is not encoded: 4,097 bytes are 2,048 samples.
        {2304, 4097, {"encode n=2048 preset=0"}},
        // An odd count per call still hands over whole stereo pairs.
        {7, 40, {"encode n=6 preset=0", "encode n=6 preset=0", "encode n=6 preset=0", "encode n=2 preset=0"}},
        {2304, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.samplesPerCall) + " per call, " + std::to_string(c.bytes) + " bytes");
        // Must come before OpenEncoder, since the fake reads spc while the stream is being opened.
        // Its output size then defaults to two bytes per sample of one call, so a call larger than
        // spc would log "overflow".
        fake.SetBehaviour("spc=" + std::to_string(c.samplesPerCall));
        CMp3_Encoder encoder(capture_test::FakeEncoderName());
        ASSERT_TRUE(encoder.OpenEncoder(44100, false, nullptr));
        fake.ClearLog();
        // Ramp16 counts in frames of four bytes. The extra frame makes the resize a cut in every
        // case, so the odd last byte of the 4,097-byte case is ramp data (1,025 frames are 4,100
        // bytes) and not a zero added by resize.
        std::vector<uint8_t> pcm = capture_test::Ramp16(c.bytes / 4 + 1);
        pcm.resize(c.bytes);
        const std::vector<uint8_t> before = pcm;
        Collected out;
        EXPECT_TRUE(encoder.EncodeBuffer(c.bytes, pcm.data(), Collect, &out));
        EXPECT_EQ(fake.Lines("encode"), c.calls);
        EXPECT_TRUE(fake.Lines("overflow").empty());
        EXPECT_EQ(out.pieces.size(), c.calls.size());
        // In order, whole frames only, the caller's buffer untouched.
        EXPECT_EQ(out.All(), std::vector<uint8_t>(pcm.begin(), pcm.begin() + c.bytes / 4 * 4));
        EXPECT_EQ(pcm, before);
    }
}

TEST_F(Mp3EncoderTest, EncodeThatYieldsNothingSucceedsWithoutWriting) {
    fake.SetBehaviour("encode-empty");
    CMp3_Encoder encoder(capture_test::FakeEncoderName());
    ASSERT_TRUE(encoder.OpenEncoder(44100, false, nullptr));
    const std::vector<uint8_t> pcm = capture_test::Ramp16(4000);
    Collected out;
    EXPECT_TRUE(encoder.EncodeBuffer(static_cast<uint32_t>(pcm.size()), pcm.data(), Collect, &out));
    // The fake reports success with a byte count of zero, and the writer must then not be called
    // at all, not even with an empty piece.
    EXPECT_TRUE(out.pieces.empty());
    // Three full calls make 6,912 samples and the fourth carries the remaining 1,088; an empty
    // result does not stop the loop.
    EXPECT_EQ(fake.Lines("encode").size(), 4u);  // 8,000 samples in calls of 2,304
}

TEST_F(Mp3EncoderTest, FailedCallDropsTheRestOfThatBufferOnly) {
    fake.SetBehaviour("spc=4 encode-fails-at=2");
    CMp3_Encoder encoder(capture_test::FakeEncoderName());
    ASSERT_TRUE(encoder.OpenEncoder(44100, false, nullptr));
    const std::vector<uint8_t> pcm = capture_test::Ramp16(6);  // three calls' worth
    Collected out;
    EXPECT_FALSE(encoder.EncodeBuffer(static_cast<uint32_t>(pcm.size()), pcm.data(), Collect, &out));
    // The 24 bytes are 12 samples, so at 4 per call there would be three calls. The first delivers
    // 8 bytes, the second fails, and the third is never made; what was already written stays
    // written.
    EXPECT_EQ(fake.Lines("encode").size(), 2u);
    EXPECT_EQ(out.All(), std::vector<uint8_t>(pcm.begin(), pcm.begin() + 8));
    // The next buffer is tried again, from its start.
    Collected next;
    // The fake counts chunks over the life of the stream, so these are its chunks 3 to 5 and the
    // failure set for chunk 2 does not come up again.
    EXPECT_TRUE(encoder.EncodeBuffer(static_cast<uint32_t>(pcm.size()), pcm.data(), Collect, &next));
    EXPECT_EQ(next.All(), pcm);
}

TEST_F(Mp3EncoderTest, FlushDeliversTheLastBytes) {
    CMp3_Encoder encoder(capture_test::FakeEncoderName());
    ASSERT_TRUE(encoder.OpenEncoder(44100, false, nullptr));
    const uint8_t* last = nullptr;
    // A recognisable junk value: the first flush has to replace it, and the failed flush further
    // down has to leave it alone. Together with the logged preset=0 this means the library is
    // given a cleared count of the encoder's own, not the caller's variable.
    uint32_t length = 0xDEADBEEF;
    ASSERT_TRUE(encoder.FlushEncoder(&last, &length));
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(last), 4), "END.");
    EXPECT_EQ(fake.Lines("deinit"), (std::vector<std::string>{"deinit preset=0"}));

    // The fake looks up its behaviour at every call, so the change takes effect on the stream that
    // is already open, and flushing has not closed it.
    fake.SetBehaviour("deinit-fails");
    length = 0xDEADBEEF;
    last = nullptr;
    EXPECT_FALSE(encoder.FlushEncoder(&last, &length));
    EXPECT_EQ(length, 0xDEADBEEFu);
    EXPECT_EQ(last, nullptr);
}

TEST_F(Mp3EncoderTest, CloseEndsTheStreamThenTagsTheFileThenUnloads) {
    {
        CMp3_Encoder encoder(capture_test::FakeEncoderName());
        ASSERT_TRUE(encoder.OpenEncoder(44100, true, mp3.c_str()));
        // The encoder passes its output to a writer and does not create the file, so the test
        // does. It must not be empty, or closing would skip the tag.
        capture_test::WriteFile(mp3, std::vector<uint8_t>(100, 0));
        fake.ClearLog();
        encoder.CloseEncoder();
        EXPECT_FALSE(encoder.IsOpen());
        // The path was given at opening but is used here, after the stream has ended. The library
        // has to stay loaded until the tag is written, because the tag call is one of its own
        // entries.
        EXPECT_EQ(fake.Log(), (std::vector<std::string>{"close", "infotag " + mp3 + " size=100", "unload"}));
        // Clears the log just before the destructor runs at the end of the block, so that anything
        // it calls on the closed encoder is all the log can hold.
        fake.ClearLog();
    }
    EXPECT_TRUE(fake.Log().empty()) << "closing twice calls nothing";
    // The fake overwrites the first four bytes with "TAG!", which shows that the tag went into
    // this very file.
    EXPECT_EQ(capture_test::ReadFile(mp3)[0], 'T');
}

// The real library answers a file it cannot tag with a modal message box, so the encoder has to
// check the file itself and not make the call. The fake would log a call even for a file it could
// not open.
TEST_F(Mp3EncoderTest, NoInfoTagIsAskedForAnEmptyOrMissingFile) {
    for (bool create : {false, true}) {
        SCOPED_TRACE(create ? "empty file" : "no file");
        std::remove(mp3.c_str());
        if (create) capture_test::WriteFile(mp3, {});
        CMp3_Encoder encoder(capture_test::FakeEncoderName());
        ASSERT_TRUE(encoder.OpenEncoder(44100, true, mp3.c_str()));
        fake.ClearLog();
        encoder.CloseEncoder();
        EXPECT_EQ(fake.Log(), (std::vector<std::string>{"close", "unload"}));
    }
}

TEST_F(Mp3EncoderTest, WithoutInfoTagClosingOnlyEndsTheStream) {
    {
        CMp3_Encoder encoder(capture_test::FakeEncoderName());
        // A path is given here as well, so it is the flag and not a missing path that turns the
        // tag off. The destructor does the closing.
        ASSERT_TRUE(encoder.OpenEncoder(44100, false, mp3.c_str()));
        fake.ClearLog();
    }
    EXPECT_EQ(fake.Log(), (std::vector<std::string>{"close", "unload"}));
}

TEST_F(Mp3EncoderTest, ReopeningClosesTheFirstStream) {
    CMp3_Encoder encoder(capture_test::FakeEncoderName());
    ASSERT_TRUE(encoder.OpenEncoder(44100, true, mp3.c_str()));
    capture_test::WriteFile(mp3, {1});
    fake.ClearLog();
    const std::string second = dir.Path("second.mp3");
    // The old stream has to be finished completely, tag included, before the new path takes over;
    // otherwise the first file would go without its tag. The one-byte file written above is enough
    // to make that tag due.
    ASSERT_TRUE(encoder.OpenEncoder(32000, true, second.c_str()));
    const auto log = fake.Log();
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0], "close");
    EXPECT_EQ(log[1], "infotag " + mp3 + " size=1");
    EXPECT_EQ(log[2], "unload");
    EXPECT_EQ(log[3], "load");
    EXPECT_EQ(log[4].substr(0, 4), "init");
}

// A call of one sample cannot hold a stereo pair, a call of none would never advance through a
// buffer, and an output of zero bytes has no room for a result. In these cases the library itself
// reported success, so unlike a refused init there is a stream to close before the open fails.
TEST_F(Mp3EncoderTest, LibraryReportsThatCannotBeFedAreRefused) {
    for (const char* behaviour : {"spc=1", "spc=0", "out=0"}) {
        SCOPED_TRACE(behaviour);
        fake.SetBehaviour(behaviour);
        fake.ClearLog();
        CMp3_Encoder encoder(capture_test::FakeEncoderName());
        EXPECT_FALSE(encoder.OpenEncoder(44100, true, mp3.c_str()));
        EXPECT_FALSE(encoder.IsOpen());
        EXPECT_EQ(fake.Lines("close").size(), 1u) << "the opened stream is closed again";
        EXPECT_TRUE(fake.Lines("infotag").empty());
    }
}

// What the library is given for each input layout: interleaved 16-bit
// stereo, one pair per input frame.
TEST_F(Mp3EncoderTest, OtherLayoutsAreConvertedToSixteenBitStereo) {
    // Writes the low width bytes of each value, lowest first, in two's complement: -0x800000 at
    // width 3 becomes 00 00 80.
    auto le = [](std::initializer_list<long long> values, int width) {
        std::vector<uint8_t> b;
        for (long long v : values)
            for (int i = 0; i < width; ++i) b.push_back(static_cast<uint8_t>((v >> (8 * i)) & 0xFF));
        return b;
    };
    auto floats = [](std::initializer_list<float> values) {
        std::vector<uint8_t> b;
        for (float v : values) {
            uint8_t raw[4];
            std::memcpy(raw, &v, 4);
            b.insert(b.end(), raw, raw + 4);
        }
        return b;
    };
    struct Case {
        const char* name;
        PcmLayout layout;
        std::vector<uint8_t> input;
        std::vector<uint8_t> expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 8-bit samples are centred on 128 and scaled by 256, so 255 gives 127 x 256 = 32512. Wider
    // integers lose their low bytes, which rounds down: -0x123456 becomes -0x1235. Floats are
    // scaled by 32768, saturated and cut towards zero, so -0.00002, which is -0.66 after scaling,
    // gives 0 and not -1. The mix-down rounds to nearest instead: the right side of the 24-bit
    // six-channel case comes to 0.84 and gives 1.
    const Case cases[] = {
        {"8-bit mono", {1, 8, false}, {0, 128, 255}, Bytes16({-32768, -32768, 0, 0, 32512, 32512})},
        {"8-bit stereo", {2, 8, false}, {0, 255, 129, 127}, Bytes16({-32768, 32512, 256, -256})},
        {"16-bit mono", {1, 16, false}, Bytes16({5, -7}), Bytes16({5, 5, -7, -7})},
        // 5.1 mixed down: (L + 0.7071 (C + Ls)) / 2.4142, LFE dropped, rounded.
        {"16-bit 6 channels", {6, 16, false}, Bytes16({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
         Bytes16({3, 3, 9, 9})},
        {"24-bit stereo", {2, 24, false}, le({0x123456, -0x123456, 0x7FFFFF, -0x800000}, 3),
         Bytes16({0x1234, -0x1235, 0x7FFF, -0x8000})},
        {"24-bit 6 channels", {6, 24, false}, le({0x000100, 0x000200, 3, 4, 5, 6}, 3), Bytes16({0, 1})},
        {"32-bit integer", {2, 32, false}, le({0x12345678, -0x12345678}, 4), Bytes16({0x1234, -0x1235})},
        {"float stereo", {2, 32, true}, floats({0.5f, -0.5f, 1.0f, -1.0f, 2.0f, -3.0f, 0.99999f, -0.00002f}),
         Bytes16({16384, -16384, 32767, -32768, 32767, -32768, 32767, 0})},
        {"float mono, NaN is silence", {1, 32, true}, floats({nan, 0.25f}), Bytes16({0, 0, 8192, 8192})},
        {"16-bit stereo is passed as it is", {2, 16, false}, Bytes16({1, -1, 300, -300}),
         Bytes16({1, -1, 300, -300})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two pairs fit in a call, so the three-frame 8-bit mono case and the four-frame float
        // stereo case each need a second call that resumes at the third input frame.
        fake.SetBehaviour("spc=4");  // several calls, so the conversion restarts per call
        CMp3_Encoder encoder(capture_test::FakeEncoderName());
        ASSERT_TRUE(encoder.OpenEncoder(44100, false, nullptr, c.layout));
        Collected out;
        std::vector<uint8_t> input = c.input;
        EXPECT_TRUE(encoder.EncodeBuffer(static_cast<uint32_t>(input.size()), input.data(), Collect, &out));
        EXPECT_EQ(out.All(), c.expected);
        EXPECT_EQ(input, c.input);
    }
}

TEST_F(Mp3EncoderTest, UnusableLayoutIsReadAsSixteenBitStereo) {
    CMp3_Encoder encoder(capture_test::FakeEncoderName());
    // Zero channels of zero bits would make a frame of zero bytes, by which no buffer can be
    // divided. With the fallback, the 8 bytes are two ordinary stereo frames and pass through
    // unchanged.
    ASSERT_TRUE(encoder.OpenEncoder(44100, false, nullptr, PcmLayout{0, 0, false}));
    const std::vector<uint8_t> pcm = Bytes16({1, 2, 3, 4});
    Collected out;
    EXPECT_TRUE(encoder.EncodeBuffer(8, pcm.data(), Collect, &out));
    EXPECT_EQ(out.All(), pcm);
}

// More than two channels are mixed down: what the library is given per
// layout, with a 10000 on one channel (or full scale on every channel).
TEST_F(Mp3EncoderTest, MoreChannelsAreMixedDownToStereo) {
    // One frame of channels samples, value on channel `on` (or on all when
    // on is -1).
    auto frame = [](int channels, int on, int value) {
        std::vector<uint8_t> b;
        for (int c = 0; c < channels; ++c) {
            // The condition groups as (on < 0 || c == on), so a negative on puts the value on
            // every channel.
            const int v = on < 0 || c == on ? value : 0;
            b.push_back(static_cast<uint8_t>(v & 0xFF));
            b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
        }
        return b;
    };
    struct Case {
        const char* name;
        uint16_t channels;
        // Zero selects the usual layout for the channel count. Otherwise the channels take the set
        // bits from the lowest up, in the Windows speaker order: in 0x60F the fifth channel, index
        // 4, gets bit 9, side left. Channels beyond the last set bit are left out of the mix and
        // out of the scale, which is why the front left of the 0x3 case stays at 10000.
        uint32_t mask;
        int on, value;
        int left, right;
    };
    // 5.1: each side sums L + 0.7071 C + 0.7071 Ls = 2.4142, which scales all.
    // 3 L R C and 4 L R Ls Rs: 1.7071; 6.1 and 7.1: 1 + 3 x 0.7071 = 3.1213.
    const Case cases[] = {
        {"5.1 centre", 6, 0, 2, 10000, 2929, 2929},
        {"5.1 front left", 6, 0, 0, 10000, 4142, 0},
        {"5.1 front right", 6, 0, 1, 10000, 0, 4142},
        {"5.1 LFE is dropped", 6, 0, 3, 32767, 0, 0},
        {"5.1 back left", 6, 0, 4, 10000, 2929, 0},
        {"5.1 back right", 6, 0, 5, 10000, 0, 2929},
        {"5.1 full scale everywhere", 6, 0, -1, 32767, 32767, 32767},
        {"5.1 negative full scale everywhere", 6, 0, -1, -32768, -32768, -32768},
        {"3 channels: centre", 3, 0, 2, 10000, 4142, 4142},
        {"4 channels: left surround", 4, 0, 2, 10000, 4142, 0},
        {"5 channels: right surround", 5, 0, 4, 10000, 0, 2929},
        {"6.1: back centre", 7, 0, 4, 10000, 2265, 2265},
        {"6.1: side right", 7, 0, 6, 10000, 0, 2265},
        {"7.1: side left", 8, 0, 6, 10000, 2265, 0},
        {"7.1 full scale everywhere", 8, 0, -1, 32767, 32767, 32767},
        {"mask 3.1: centre", 4, 0xF, 2, 10000, 4142, 4142},
        {"mask 3.1: LFE is dropped", 4, 0xF, 3, 32767, 0, 0},
        {"mask names two: the third has no place", 3, 0x3, 2, 32767, 0, 0},
        {"mask names two: the front left as it is", 3, 0x3, 0, 10000, 10000, 0},
        {"mask with sides: side left", 6, 0x60F, 4, 10000, 2929, 0},
        {"mask without front pair: usual layout", 3, 0x8, 2, 10000, 4142, 4142},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PcmLayout layout{c.channels, 16, false, c.mask};
        CMp3_Encoder encoder(capture_test::FakeEncoderName());
        ASSERT_TRUE(encoder.OpenEncoder(48000, false, nullptr, layout));
        Collected out;
        const std::vector<uint8_t> input = frame(c.channels, c.on, c.value);
        EXPECT_TRUE(encoder.EncodeBuffer(static_cast<uint32_t>(input.size()), input.data(), Collect, &out));
        // Worked through for the 5.1 centre: 10000 x 0.7071 / 2.4142 = 2929 on both sides. Front
        // left alone gives 10000 / 2.4142 = 4142 on the left and nothing on the right.
        EXPECT_EQ(out.All(), Bytes16({c.left, c.right}));
    }
}

// The other sample formats mix down on the same scale, full scale on every
// channel giving full scale and no wrap.
TEST_F(Mp3EncoderTest, MixDownOfEverySampleFormat) {
    struct Case {
        const char* name;
        PcmLayout layout;
        std::vector<uint8_t> input;  // one 5.1 frame
        std::vector<uint8_t> expected;
    };
    auto repeat = [](std::vector<uint8_t> sample, int times) {
        std::vector<uint8_t> b;
        for (int i = 0; i < times; ++i) b.insert(b.end(), sample.begin(), sample.end());
        return b;
    };
    auto f32 = [](float v) {
        std::vector<uint8_t> b(4);
        std::memcpy(b.data(), &v, 4);
        return b;
    };
    std::vector<uint8_t> centreOnly24 = repeat({0, 0, 0}, 6);
    // The centre is channel 2, so its three bytes start at 2 x 3 = 6; 10000 x 256 is 0x271000,
    // stored low byte first.
    centreOnly24[6] = 0x00, centreOnly24[7] = 0x10, centreOnly24[8] = 0x27;  // 10000 x 256 on the centre
    std::vector<uint8_t> centreFloat = repeat(f32(0), 6);
    const std::vector<uint8_t> half = f32(0.5f);
    // Four bytes per float put the centre at byte 8. Half scale is 16384, and 16384 x 0.7071 /
    // 2.4142 rounds to 4799.
    std::copy(half.begin(), half.end(), centreFloat.begin() + 8);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // With the same value on all six channels the result is that value again, because the gains of
    // a side add up to 1. That is why 8-bit full scale gives 32512, the most an 8-bit sample
    // converts to, and not 32767.
    const Case cases[] = {
        {"8-bit full scale", {6, 8, false}, repeat({255}, 6), Bytes16({32512, 32512})},
        {"8-bit lowest", {6, 8, false}, repeat({0}, 6), Bytes16({-32768, -32768})},
        {"24-bit centre", {6, 24, false}, centreOnly24, Bytes16({2929, 2929})},
        {"24-bit full scale", {6, 24, false}, repeat({0xFF, 0xFF, 0x7F}, 6), Bytes16({32767, 32767})},
        {"32-bit full scale", {6, 32, false}, repeat({0xFF, 0xFF, 0xFF, 0x7F}, 6), Bytes16({32767, 32767})},
        {"32-bit lowest", {6, 32, false}, repeat({0, 0, 0, 0x80}, 6), Bytes16({-32768, -32768})},
        {"float centre", {6, 32, true}, centreFloat, Bytes16({4799, 4799})},
        {"float full scale", {6, 32, true}, repeat(f32(1.0f), 6), Bytes16({32767, 32767})},
        {"float beyond full scale saturates", {6, 32, true}, repeat(f32(-4.0f), 6), Bytes16({-32768, -32768})},
        {"float NaN is silence", {6, 32, true}, repeat(f32(nan), 6), Bytes16({0, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMp3_Encoder encoder(capture_test::FakeEncoderName());
        ASSERT_TRUE(encoder.OpenEncoder(48000, false, nullptr, c.layout));
        Collected out;
        EXPECT_TRUE(encoder.EncodeBuffer(static_cast<uint32_t>(c.input.size()), c.input.data(), Collect, &out));
        EXPECT_EQ(out.All(), c.expected);
    }
}

TEST_F(Mp3EncoderTest, MixDownGainsNeverSumPastFullScale) {
    for (uint16_t channels = 3; channels <= 12; ++channels) {
        // The masks run from none, through ones naming fewer positions than there are channels
        // (0x3F names six), to one with all 32 bits set, so both surplus channels and surplus bits
        // are covered.
        for (uint32_t mask : {0u, 0x3Fu, 0x63Fu, 0x3FFFFu, 0xFFFFFFFFu}) {
            SCOPED_TRACE(std::to_string(channels) + " channels, mask " + std::to_string(mask));
            const std::vector<double> gains = DownmixGains(PcmLayout{channels, 16, false, mask});
            // Gains come in left and right pairs, two per input channel. An assertion rather than
            // an expectation, since the loop below indexes by this size.
            ASSERT_EQ(gains.size(), 2u * channels);
            double left = 0, right = 0;
            for (uint16_t c = 0; c < channels; ++c) {
                EXPECT_GE(gains[2 * c], 0.0);
                EXPECT_GE(gains[2 * c + 1], 0.0);
                left += gains[2 * c];
                right += gains[2 * c + 1];
            }
            // A sum of at most 1 with no negative gain is what keeps full scale on every channel
            // from going past full scale. The small tolerance covers the rounding left by dividing
            // the gains; the checks for more than zero rule out a side that is mute.
            EXPECT_LE(left, 1.0 + 1e-12);
            EXPECT_LE(right, 1.0 + 1e-12);
            EXPECT_GT(left, 0.0);
            EXPECT_GT(right, 0.0);
        }
    }
    EXPECT_TRUE(DownmixGains(PcmLayout{2, 16, false, 0}).empty()) << "stereo is not mixed";
    EXPECT_TRUE(DownmixGains(PcmLayout{1, 16, false, 0}).empty()) << "mono is copied";
}

// A stream that encoded nothing is given one silent pair before its end; a
// stream with audio, or a closed one, is given nothing.
TEST_F(Mp3EncoderTest, EmptyStreamGetsOneSilentPair) {
    CMp3_Encoder encoder(capture_test::FakeEncoderName());
    Collected out;
    EXPECT_FALSE(encoder.EncodeSilenceIfEmpty(Collect, &out)) << "closed";
    ASSERT_TRUE(encoder.OpenEncoder(44100, false, nullptr));
    EXPECT_TRUE(encoder.EncodeSilenceIfEmpty(Collect, &out));
    EXPECT_EQ(out.All(), Bytes16({0, 0}));
    // The silent pair counts as encoded content, so a second request finds the stream no longer
    // empty.
    EXPECT_FALSE(encoder.EncodeSilenceIfEmpty(Collect, &out)) << "once";

    ASSERT_TRUE(encoder.OpenEncoder(44100, false, nullptr));
    const std::vector<uint8_t> pcm = Bytes16({5, 6});
    Collected audio;
    EXPECT_TRUE(encoder.EncodeBuffer(4, pcm.data(), Collect, &audio));
    EXPECT_FALSE(encoder.EncodeSilenceIfEmpty(Collect, &audio));
    EXPECT_EQ(audio.All(), pcm);
    // A buffer shorter than one frame encodes nothing: still empty.
    ASSERT_TRUE(encoder.OpenEncoder(44100, false, nullptr));
    Collected none;
    EXPECT_TRUE(encoder.EncodeBuffer(3, pcm.data(), Collect, &none));
    // Success here also shows that emptiness belongs to the stream and not to the encoder object:
    // the audio sent before the reopening no longer counts.
    EXPECT_TRUE(encoder.EncodeSilenceIfEmpty(Collect, &none));
    EXPECT_EQ(none.All(), Bytes16({0, 0}));
}

TEST_F(Mp3EncoderTest, AbandonedEncoderWritesNoTag) {
    const std::vector<uint8_t> someoneElses(100, 0x42);
    capture_test::WriteFile(mp3, someoneElses);
    CMp3_Encoder encoder(capture_test::FakeEncoderName());
    // The flag is set and the file has content, so CloseEncoder would write a tag here.
    // AbandonEncoder has to end the stream and unload without it, leaving the bytes already at
    // that path as they were.
    ASSERT_TRUE(encoder.OpenEncoder(44100, true, mp3.c_str()));
    fake.ClearLog();
    encoder.AbandonEncoder();
    EXPECT_FALSE(encoder.IsOpen());
    EXPECT_EQ(fake.Log(), (std::vector<std::string>{"close", "unload"}));
    EXPECT_EQ(capture_test::ReadFile(mp3), someoneElses);
}
