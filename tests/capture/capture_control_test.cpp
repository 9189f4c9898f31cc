// The capture control's state table, driven the way the filter drives it:
// SetCapture / GetCapture from the host, buffers through ProcessingPass,
// StopStreaming and destruction.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "capture/capture_control.h"
#include "support.h"

#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace telmarin;
using capture_test::FakeEncoder;
using capture_test::FileExists;
using capture_test::ReadFile;
using capture_test::TempDir;
using capture_test::U16At;
using capture_test::U32At;

namespace {

// Fills the state's input format with the little-endian WAVEFORMATEX layout. For stereo, 16 bits
// and 44100 Hz the block align is 4 and the byte rate 176400. Channels, align and bits get only
// their low byte, so each must stay below 256.
void SetFormat(ProcessingState& state, uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
    const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
    const uint32_t avg = rate * align;
    uint8_t* f = state.InputFormat;
    // Clearing everything first removes the extension fields that an earlier extensible format
    // left behind.
    std::memset(f, 0, kInputFormatSize);
    f[0] = static_cast<uint8_t>(tag);
    f[1] = static_cast<uint8_t>(tag >> 8);
    f[2] = static_cast<uint8_t>(channels);
    for (int i = 0; i < 4; ++i) f[4 + i] = static_cast<uint8_t>(rate >> (8 * i));
    for (int i = 0; i < 4; ++i) f[8 + i] = static_cast<uint8_t>(avg >> (8 * i));
    f[12] = static_cast<uint8_t>(align);
    f[14] = static_cast<uint8_t>(bits);
}

struct GetResult {
    int32_t mode;
    std::string path;
    bool untouched;  // the caller's path buffer kept its sentinel
};

class CaptureControlTest : public ::testing::Test {
protected:
    CaptureControlTest() {
        SetFormat(state, 1, 2, 44100, 16);
        control = std::make_unique<CaptureControl>(state);
        control->SetEncoderLibrary(capture_test::FakeEncoderName());
    }

    // Asks for the mode and path with both outputs prefilled, so that the tests can tell "wrote
    // nothing" from "wrote a value".
    GetResult Get() {
        char path[kCapturePathSize];
        std::memset(path, 0xCC, sizeof path);
        int32_t mode = 0x5A5A5A5A;
        control->GetCapture(&mode, path);
        GetResult r{mode, {}, static_cast<unsigned char>(path[0]) == 0xCC};
        // The buffer is read as a string only once it was written; the fill has no terminator.
        if (!r.untouched) r.path = path;
        return r;
    }

    // One buffer through the pass, as Transform hands it over; returns what
    // went downstream.
    std::vector<uint8_t> Pass(std::vector<uint8_t> input) {
        std::vector<uint8_t> output(input.size());
        // Input and output are separate buffers, so what comes back is what the stages produced
        // and what the running capture should have received.
        ProcessingPass(state, output.data(), input.data(), static_cast<uint32_t>(input.size()));
        return output;
    }

    // The order matters at the end of a test: control is destroyed first and may still finish a
    // capture, which needs the state, the fake encoder and the folder below it.
    TempDir dir;
    FakeEncoder fake{dir};
    ProcessingState state;
    std::unique_ptr<CaptureControl> control;
};

}  // namespace

// The pass's tap is the running capture's sink, and nothing while none runs.
TEST_F(CaptureControlTest, PlugsTheRunningCapturesSinkIntoTheStateAndUnplugsIt) {
    EXPECT_EQ(state.Tap, nullptr);
    ASSERT_EQ(control->SetCapture(1, dir.Path("a.wav").c_str()), 0);
    EXPECT_NE(state.Tap, nullptr);
    EXPECT_EQ(control->SetCapture(0, nullptr), 0);
    EXPECT_EQ(state.Tap, nullptr);
    ASSERT_EQ(control->SetCapture(2, dir.Path("a.mp3").c_str()), 0);
    EXPECT_NE(state.Tap, nullptr);
    control->StopStreaming();
    EXPECT_EQ(state.Tap, nullptr);
    ASSERT_EQ(control->SetCapture(1, dir.Path("b.wav").c_str()), 0);
    // The failed start has already ended b.wav, so neither the old sink nor a new one may stay
    // plugged in.
    EXPECT_EQ(control->SetCapture(1, dir.Path("missing/c.wav").c_str()), 1);
    EXPECT_EQ(state.Tap, nullptr) << "a capture that cannot start leaves no sink";
    ASSERT_EQ(control->SetCapture(1, dir.Path("d.wav").c_str()), 0);
    // The state outlives the control. A tap left behind would point to a destroyed sink on the
    // next pass.
    control.reset();
    EXPECT_EQ(state.Tap, nullptr);
}

TEST_F(CaptureControlTest, WavCaptureStartsWithTheHeaderAtOnce) {
    const std::string path = dir.Path("a.wav");
    EXPECT_EQ(control->SetCapture(1, path.c_str()), 0);
    const GetResult r = Get();
    EXPECT_EQ(r.mode, CaptureWav);
    EXPECT_EQ(r.path, path);
    EXPECT_EQ(state.CaptureMode, CaptureWav);
    const std::vector<uint8_t> h = ReadFile(path);
    ASSERT_EQ(h.size(), 56u);
    // Until the capture is finished the RIFF size reads 4; finishing sets it to the file size less
    // 8. The format starts at byte 20, so the rate is at 24.
    EXPECT_EQ(U32At(h, 4), 4u);
    EXPECT_EQ(U32At(h, 24), 44100u);
}

TEST_F(CaptureControlTest, WavCaptureHoldsExactlyWhatWentDownstream) {
    const std::string path = dir.Path("a.wav");
    // With these two settings the output differs from the input, so a capture that tapped the
    // input would fail the comparison below.
    state.VolumeBoost = 30;
    state.ChannelMode = ChannelLeftToAll;
    ASSERT_EQ(control->SetCapture(1, path.c_str()), 0);
    std::vector<uint8_t> downstream;
    for (int i = 0; i < 5; ++i) {
        // Each buffer has a different length and start value, so a dropped, repeated or swapped
        // one shows.
        const std::vector<uint8_t> out = Pass(capture_test::Ramp16(1024 + i, static_cast<int16_t>(i * 3000)));
        downstream.insert(downstream.end(), out.begin(), out.end());
    }
    control->StopStreaming();
    const std::vector<uint8_t> f = ReadFile(path);
    // The header takes 56 bytes and the data follows it; the data size is stored in the last four
    // header bytes, at 52.
    ASSERT_EQ(f.size(), 56 + downstream.size());
    EXPECT_EQ(U32At(f, 4), f.size() - 8);
    EXPECT_EQ(U32At(f, 52), downstream.size());
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 56, f.end()), downstream);
    EXPECT_NE(downstream, capture_test::Ramp16(1024)) << "the stages ran";
}

TEST_F(CaptureControlTest, EveryKindAboveOneIsAnMp3Capture) {
    for (int32_t kind : {2, 3, 1000}) {
        SCOPED_TRACE(kind);
        const std::string path = dir.Path("k" + std::to_string(kind) + ".mp3");
        EXPECT_EQ(control->SetCapture(kind, path.c_str()), 0);
        EXPECT_EQ(Get().mode, CaptureMp3);
        EXPECT_EQ(state.CaptureMode, CaptureMp3);
    }
}

TEST_F(CaptureControlTest, Mp3CaptureWritesEncodedBytesThenLastBytesThenTag) {
    const std::string path = dir.Path("a.mp3");
    ASSERT_EQ(control->SetCapture(2, path.c_str()), 0);
    const auto init = fake.Lines("init");
    ASSERT_EQ(init.size(), 1u);
    // The rate is looked for as little-endian hex: 44100 is 0xAC44, so its bytes are 44 ac 00 00.
    // The search starts at character 24 to pass over earlier text.
    EXPECT_NE(init[0].find("44ac0000", 24), std::string::npos) << "the sample rate reaches the library";
    std::vector<uint8_t> downstream;
    for (int i = 0; i < 3; ++i) {
        const std::vector<uint8_t> out = Pass(capture_test::Ramp16(1764, static_cast<int16_t>(i)));
        downstream.insert(downstream.end(), out.begin(), out.end());
    }
    control->StopStreaming();
    // The fake echoes its samples: the file is the audio, "END." from the
    // flush, with the tag's mark over the first bytes.
    std::vector<uint8_t> expected = downstream;
    expected.insert(expected.end(), {'E', 'N', 'D', '.'});
    // The tag replaces the first four bytes and inserts none. Three buffers of 7056 bytes and the
    // 4 of the flush make a file of 21172.
    std::memcpy(expected.data(), "TAG!", 4);
    EXPECT_EQ(ReadFile(path), expected);
    // The library saw the whole file when it wrote its tag.
    EXPECT_EQ(fake.Lines("infotag"),
              (std::vector<std::string>{"infotag " + path + " size=" + std::to_string(downstream.size() + 4)}));
    const auto log = fake.Log();
    ASSERT_GE(log.size(), 4u);
    // The last four calls are deinit, close, infotag and unload. The library writes its tag into
    // the finished file, so it has to stay loaded until after that.
    EXPECT_EQ(log[log.size() - 4].substr(0, 6), "deinit");
    EXPECT_EQ(log[log.size() - 3], "close");
    EXPECT_EQ(log.back(), "unload");
    const GetResult r = Get();
    EXPECT_EQ(r.mode, CaptureNone);
    EXPECT_TRUE(r.untouched);
}

TEST_F(CaptureControlTest, Mp3CaptureOfOtherFormatsFeedsSixteenBitStereo) {
    // One 8-bit channel, so the sink has to widen each sample and double it into a stereo pair.
    SetFormat(state, 1, 1, 22050, 8);
    const std::string path = dir.Path("mono8.mp3");
    ASSERT_EQ(control->SetCapture(2, path.c_str()), 0);
    // The middle sample 128 is silence and becomes 0. The last, 255, becomes (255 - 128) * 256 =
    // 0x7F00 on both channels. The pair of the first sample lies under the tag.
    Pass({0, 128, 255});
    control->StopStreaming();
    const std::vector<uint8_t> f = ReadFile(path);
    const std::vector<uint8_t> expected = {'T', 'A', 'G', '!', 0x00, 0x00, 0x00, 0x00, 0x00, 0x7F, 0x00, 0x7F,
                                           'E', 'N', 'D', '.'};
    EXPECT_EQ(f, expected);
}

// The capture formats' table: the kinds SetCapture takes and the sinks.
TEST(CaptureSinkTable, KindsSelectTheirModeAndEachModeItsSink) {
    EXPECT_EQ(CaptureModeOfKind(1), CaptureWav);
    for (int32_t kind : {2, 3, 1000}) EXPECT_EQ(CaptureModeOfKind(kind), CaptureMp3) << kind;
    EXPECT_NE(MakeCaptureSink(CaptureWav), nullptr);
    EXPECT_NE(MakeCaptureSink(CaptureMp3), nullptr);
    // A mode is not a kind: 3 is accepted as a kind and means MP3, but no sink has 3 as its mode.
    for (int32_t mode : {int32_t(CaptureNone), 3, -1}) EXPECT_EQ(MakeCaptureSink(mode), nullptr) << mode;
}

// Each sink on its own, opened, written and finished as the control does.
class CaptureSinkTest : public ::testing::Test {
protected:
    CaptureSinkTest() { SetFormat(state, 1, 2, 44100, 16); }

    CaptureTarget Target(const std::string& path, const char* library = capture_test::FakeEncoderName()) {
        // The target holds only a raw pointer, so the path is kept in the fixture; the string
        // passed in may be a temporary. The next call of Target replaces it.
        m_Path = path;
        CaptureTarget target;
        target.Path = m_Path.c_str();
        target.EncoderLibrary = library;
        return target;
    }
    bool Open(CaptureSink& sink, const CaptureTarget& target) {
        // The sink gets the format twice, once parsed and once as the raw bytes of the state.
        return sink.Open(target, CurrentFormat(state), state.InputFormat);
    }

    TempDir dir;
    FakeEncoder fake{dir};
    ProcessingState state;

private:
    std::string m_Path;
};

TEST_F(CaptureSinkTest, WavSinkWritesTheHeaderTheBytesAndTheSizes) {
    const std::string path = dir.Path("s.wav");
    std::unique_ptr<CaptureSink> sink = MakeWavSink();
    ASSERT_TRUE(Open(*sink, Target(path)));
    const std::vector<uint8_t> a = capture_test::Ramp16(10), b = capture_test::Ramp16(7, 100);
    sink->CaptureTap(a.data(), uint32_t(a.size()));
    sink->CaptureTap(b.data(), uint32_t(b.size()));
    sink->Finish();
    const std::vector<uint8_t> f = ReadFile(path);
    // 10 and 7 frames of 4 bytes are 40 + 28 = 68 bytes of data, so the file has 124 bytes and its
    // RIFF size is 116.
    ASSERT_EQ(f.size(), 56 + a.size() + b.size());
    EXPECT_EQ(U32At(f, 4), f.size() - 8);
    EXPECT_EQ(U16At(f, 20), 1);
    EXPECT_EQ(U16At(f, 22), 2);
    EXPECT_EQ(U32At(f, 24), 44100u);
    EXPECT_EQ(U32At(f, 52), a.size() + b.size());
    std::vector<uint8_t> data = a;
    data.insert(data.end(), b.begin(), b.end());
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 56, f.end()), data);
}

TEST_F(CaptureSinkTest, Mp3SinkEncodesWhatItIsGivenAndTagsTheFinishedFile) {
    const std::string path = dir.Path("s.mp3");
    std::unique_ptr<CaptureSink> sink = MakeMp3Sink();
    ASSERT_TRUE(Open(*sink, Target(path)));
    EXPECT_EQ(fake.Lines("init").size(), 1u);
    const std::vector<uint8_t> a = capture_test::Ramp16(1764);
    sink->CaptureTap(a.data(), uint32_t(a.size()));
    // Finish is what flushes the encoder and has the tag written; before it the file lacks both.
    sink->Finish();
    // The fake echoes its samples; "END." comes from the flush, the tag's
    // mark over the first bytes.
    std::vector<uint8_t> expected = a;
    expected.insert(expected.end(), {'E', 'N', 'D', '.'});
    std::memcpy(expected.data(), "TAG!", 4);
    EXPECT_EQ(ReadFile(path), expected);
    EXPECT_EQ(fake.Log().back(), "unload");
}

TEST_F(CaptureSinkTest, ASinkThatCannotOpenCreatesNoFile) {
    struct Case {
        const char* name;
        std::unique_ptr<CaptureSink> (*make)();
        std::string path;
        const char* library;
    };
    const Case cases[] = {
        {"WAV in a missing folder", MakeWavSink, dir.Path("missing/a.wav"), capture_test::FakeEncoderName()},
        {"MP3 in a missing folder", MakeMp3Sink, dir.Path("missing/a.mp3"), capture_test::FakeEncoderName()},
        {"MP3 without its encoder", MakeMp3Sink, dir.Path("no-encoder.mp3"), capture_test::MissingEncoderName()},
        {"WAV without a path", MakeWavSink, "", capture_test::FakeEncoderName()},
    };
    for (const Case& c : cases) {
        std::unique_ptr<CaptureSink> sink = c.make();
        EXPECT_FALSE(Open(*sink, Target(c.path, c.library))) << c.name;
        // With an empty path there is no file name to look for.
        if (!c.path.empty()) {
            EXPECT_FALSE(FileExists(c.path)) << c.name;
        }
    }
    // The WAV cases need no encoder and the missing library never loads, which leaves one load. It
    // also shows that the MP3 sink loads its encoder before it tries the file.
    EXPECT_EQ(fake.Lines("load").size(), 1u) << "the encoder of the missing folder's case";
    EXPECT_EQ(fake.Lines("unload").size(), 1u) << "every loaded encoder was let go";
}

TEST_F(CaptureControlTest, FailedStartsReportFalseAndLeaveNoCapture) {
    struct Case {
        const char* name;
        int32_t kind;
        bool nullPath;
        std::string path;
        std::string reported;  // what GetCapture gives afterwards
        bool fileLeft;
    };
    const std::string missingDir = dir.Path("missing/a.wav");
    const std::string noEncoder = dir.Path("no-encoder.mp3");
    const Case cases[] = {
        {"null path", 1, true, "", "", false},
        {"empty path", 1, false, "", "", false},
        {"folder that does not exist", 1, false, missingDir, missingDir, false},
        {"folder that does not exist, mp3", 2, false, missingDir, missingDir, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(control->SetCapture(c.kind, c.nullPath ? nullptr : c.path.c_str()), 1);
        const GetResult r = Get();
        EXPECT_EQ(r.mode, CaptureNone);
        EXPECT_EQ(state.CaptureMode, CaptureNone);
        // Null and empty paths leave nothing to report. A path that could not be opened stays
        // stored, though the mode is back to none.
        if (c.reported.empty())
            EXPECT_TRUE(r.untouched);
        else
            EXPECT_EQ(r.path, c.reported);
        EXPECT_FALSE(FileExists(missingDir));
    }
    // The MP3 start checked its encoder before it tried the file, and let
    // it go without a tag.
    EXPECT_EQ(fake.Lines("load").size(), 1u);
    EXPECT_EQ(fake.Lines("unload").size(), 1u);
    EXPECT_TRUE(fake.Lines("infotag").empty());
}

// An MP3 capture that cannot start touches no file: none is created, and
// one that is there keeps its bytes.
TEST_F(CaptureControlTest, EncoderThatCannotStartTouchesNoFile) {
    struct Case {
        const char* name;
        const char* library;
        const char* behaviour;
    };
    const Case cases[] = {
        {"no library", capture_test::MissingEncoderName(), ""},
        {"library without beVersion", capture_test::FakeEncoderWithoutVersionName(), ""},
        {"stream refused", capture_test::FakeEncoderName(), "init-fails"},
    };
    const std::vector<uint8_t> old = {'o', 'l', 'd', 0, 1, 2};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The library and its behaviour are set before the start, since that is when the encoder
        // is loaded and its stream opened.
        control->SetEncoderLibrary(c.library);
        fake.SetBehaviour(c.behaviour);
        const std::string absent = dir.Path("none.mp3"), present = dir.Path("present.mp3");
        // Written anew for each case, so a change made in one can't hide in the next.
        capture_test::WriteFile(present, old);
        for (const std::string& path : {absent, present}) {
            EXPECT_EQ(control->SetCapture(2, path.c_str()), 1);
            const GetResult r = Get();
            EXPECT_EQ(r.mode, CaptureNone);
            EXPECT_EQ(r.path, path);
            // Audio after a refused start must go nowhere: neither may the absent file appear nor
            // the present one grow.
            Pass(capture_test::Ramp16(100));
        }
        EXPECT_FALSE(FileExists(absent));
        EXPECT_EQ(ReadFile(present), old);
        // A running capture is still finished before the refused start.
        const std::string running = dir.Path("running.wav");
        control->SetEncoderLibrary(capture_test::FakeEncoderName());
        fake.SetBehaviour("");
        ASSERT_EQ(control->SetCapture(1, running.c_str()), 0);
        Pass(capture_test::Ramp16(10));
        // The broken encoder is put back while the WAV capture runs. Only the next start meets it,
        // and that start has to finish the WAV file before it fails.
        control->SetEncoderLibrary(c.library);
        fake.SetBehaviour(c.behaviour);
        EXPECT_EQ(control->SetCapture(2, present.c_str()), 1);
        // Ten frames of 4 bytes: the size was filled in, so the capture was finished and not just
        // dropped.
        EXPECT_EQ(U32At(ReadFile(running), 52), 40u);
        EXPECT_EQ(ReadFile(present), old);
    }
    EXPECT_TRUE(fake.Lines("infotag").empty());
    // Equal counts show that a library that loads but refuses its stream is let go as well.
    EXPECT_EQ(fake.Lines("load").size(), fake.Lines("unload").size());
}

TEST_F(CaptureControlTest, NewStartFinishesTheRunningCaptureFirst) {
    const std::string a = dir.Path("a.wav"), b = dir.Path("b.mp3"), c = dir.Path("c.wav");
    ASSERT_EQ(control->SetCapture(1, a.c_str()), 0);
    Pass(capture_test::Ramp16(100));
    ASSERT_EQ(control->SetCapture(2, b.c_str()), 0);
    // A is finished and closed.
    const std::vector<uint8_t> fa = ReadFile(a);
    // 100 frames are 400 bytes, and with the 56 of the header the file has 456; the RIFF size is 8
    // less.
    ASSERT_EQ(fa.size(), 456u);
    EXPECT_EQ(U32At(fa, 4), 448u);
    EXPECT_EQ(U32At(fa, 52), 400u);
    GetResult r = Get();
    EXPECT_EQ(r.mode, CaptureMp3);
    EXPECT_EQ(r.path, b);
    Pass(capture_test::Ramp16(10));
    // B gets its last bytes and its tag, even though the next start fails.
    EXPECT_EQ(control->SetCapture(1, dir.Path("missing/x.wav").c_str()), 1);
    const std::vector<uint8_t> fb = ReadFile(b);
    // Ten frames give 40 bytes, and the flush adds 4. The tag lies over the first four and adds
    // none.
    EXPECT_EQ(fb.size(), 44u);
    EXPECT_EQ(std::string(fb.begin(), fb.begin() + 4), "TAG!");
    EXPECT_EQ(std::string(fb.end() - 4, fb.end()), "END.");
    EXPECT_EQ(fa, ReadFile(a)) << "A is not touched again";
    ASSERT_EQ(control->SetCapture(1, c.c_str()), 0);
    EXPECT_EQ(Get().path, c);
}

TEST_F(CaptureControlTest, StopRequestsStoreThePath) {
    const std::string path = dir.Path("later.wav");
    // Kind 0 starts nothing, so the path is only stored and no file is made.
    EXPECT_EQ(control->SetCapture(0, path.c_str()), 0);
    GetResult r = Get();
    EXPECT_EQ(r.mode, CaptureNone);
    EXPECT_EQ(r.path, path);
    EXPECT_FALSE(FileExists(path));
    // Negative kinds are stop requests too, like 0.
    EXPECT_EQ(control->SetCapture(-5, nullptr), 0);
    EXPECT_TRUE(Get().untouched) << "a null path clears the stored one";
}

TEST_F(CaptureControlTest, StopRequestEndsTheCapture) {
    const std::string path = dir.Path("a.wav");
    ASSERT_EQ(control->SetCapture(1, path.c_str()), 0);
    Pass(capture_test::Ramp16(10));
    // The same call as with no capture running, but with a different outcome: ending the running
    // capture clears the path that was just stored.
    EXPECT_EQ(control->SetCapture(0, path.c_str()), 0);
    const GetResult r = Get();
    EXPECT_EQ(r.mode, CaptureNone);
    EXPECT_TRUE(r.untouched) << "StopCapture clears the path after storing it";
    EXPECT_EQ(U32At(ReadFile(path), 52), 40u);
}

TEST_F(CaptureControlTest, StopStreamingEndsTheCaptureAndALaterRunDoesNotResume) {
    const std::string path = dir.Path("a.wav");
    ASSERT_EQ(control->SetCapture(1, path.c_str()), 0);
    Pass(capture_test::Ramp16(10));
    control->StopStreaming();
    const GetResult r = Get();
    EXPECT_EQ(r.mode, CaptureNone);
    EXPECT_TRUE(r.untouched);
    // The tap is gone, so these 40 bytes pass downstream only. A resumed capture would make the
    // file 136 bytes instead of 96.
    Pass(capture_test::Ramp16(10));  // the next run
    const std::vector<uint8_t> f = ReadFile(path);
    EXPECT_EQ(f.size(), 96u);
    EXPECT_EQ(U32At(f, 4), 88u);
    control->StopStreaming();  // with no capture: nothing happens
    EXPECT_EQ(ReadFile(path), f);
}

TEST_F(CaptureControlTest, DestructionDuringACaptureLeavesFinishedFiles) {
    const std::string wav = dir.Path("a.wav");
    ASSERT_EQ(control->SetCapture(1, wav.c_str()), 0);
    Pass(capture_test::Ramp16(25));
    control.reset();
    // The destructor resets the shared state too, which a new control on the same state relies on.
    EXPECT_EQ(state.CaptureMode, CaptureNone);
    const std::vector<uint8_t> f = ReadFile(wav);
    // 25 frames are 100 bytes, plus the header of 56.
    ASSERT_EQ(f.size(), 156u);
    EXPECT_EQ(U32At(f, 52), 100u);

    // The replacement starts without the fixture's encoder setting, so it is given again.
    control = std::make_unique<CaptureControl>(state);
    control->SetEncoderLibrary(capture_test::FakeEncoderName());
    const std::string mp3 = dir.Path("a.mp3");
    ASSERT_EQ(control->SetCapture(2, mp3.c_str()), 0);
    control.reset();
    // No audio came: the one silent pair the library is given (echoed by
    // the fake under its tag), then the flush.
    EXPECT_EQ(ReadFile(mp3), (std::vector<uint8_t>{'T', 'A', 'G', '!', 'E', 'N', 'D', '.'}));
}

TEST_F(CaptureControlTest, OverLongPathIsRefusedAndNothingChanges) {
    const std::string running = dir.Path("running.wav");
    ASSERT_EQ(control->SetCapture(1, running.c_str()), 0);
    // The path buffer has 260 bytes with the terminator, so 259 characters are the longest path
    // and 260 are one too many.
    const std::string tooLong(260, 'x');
    // The length is checked before anything is stopped. Other failed starts end the running
    // capture first; this one leaves it alone.
    EXPECT_EQ(control->SetCapture(1, tooLong.c_str()), 1);
    EXPECT_EQ(control->SetCapture(2, (std::string(300, 'y')).c_str()), 1);
    // No terminator within the 260 bytes: nothing past them is read.
    const std::unique_ptr<char[]> unterminated(new char[kCapturePathSize]);
    // The buffer has exactly the size of a path and is filled to its last byte, so a search for
    // the terminator has to stop at the limit.
    std::memset(unterminated.get(), 'u', kCapturePathSize);
    EXPECT_EQ(control->SetCapture(1, unterminated.get()), 1);
    GetResult r = Get();
    EXPECT_EQ(r.mode, CaptureWav) << "the running capture goes on";
    EXPECT_EQ(r.path, running);
    Pass(capture_test::Ramp16(1));
    control->StopStreaming();
    // The one frame passed after the three refusals was still captured: 56 + 4 bytes.
    EXPECT_EQ(ReadFile(running).size(), 60u);

    // 259 bytes fit exactly; a stop with an over-long path still stops
    // but stores nothing.
    const std::string longest(259, 'z');
    EXPECT_EQ(control->SetCapture(0, longest.c_str()), 0);
    EXPECT_EQ(Get().path, longest);
    // The result 1 reports only that the path was not stored. The earlier path stays, as no
    // capture was running whose end would clear it.
    EXPECT_EQ(control->SetCapture(0, tooLong.c_str()), 1);
    r = Get();
    EXPECT_EQ(r.mode, CaptureNone);
    EXPECT_EQ(r.path, longest);
    ASSERT_EQ(control->SetCapture(1, running.c_str()), 0);
    // Here a capture is running. It is finished although the call returns 1, so the result must
    // not be read as "still capturing".
    EXPECT_EQ(control->SetCapture(0, tooLong.c_str()), 1);
    EXPECT_EQ(Get().mode, CaptureNone);
    EXPECT_EQ(U32At(ReadFile(running), 52), 0u) << "finished";
}

TEST_F(CaptureControlTest, GetCaptureToleratesNullPath) {
    const std::string path = dir.Path("a.wav");
    ASSERT_EQ(control->SetCapture(1, path.c_str()), 0);
    int32_t mode = -1;
    // The mode is given even when the caller has no buffer for the path.
    control->GetCapture(&mode, nullptr);
    EXPECT_EQ(mode, CaptureWav);
}

TEST_F(CaptureControlTest, CaptureBeforeAnyFormatHasAnAllZeroFormatChunk) {
    // This is the state before any input format was set. The start must not depend on usable
    // values, such as a block align above zero.
    std::memset(state.InputFormat, 0, kInputFormatSize);
    const std::string path = dir.Path("zero.wav");
    ASSERT_EQ(control->SetCapture(1, path.c_str()), 0);
    const std::vector<uint8_t> h = ReadFile(path);
    ASSERT_EQ(h.size(), 56u);
    // The 16 bytes from 20 on are the format fields, copied as they are from the state.
    EXPECT_EQ(std::vector<uint8_t>(h.begin() + 20, h.begin() + 36), std::vector<uint8_t>(16, 0));
    // Buffers of no usable format still reach the file unchanged.
    const std::vector<uint8_t> out = Pass({1, 2, 3});
    control->StopStreaming();
    const std::vector<uint8_t> f = ReadFile(path);
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 56, f.end()), out);
}

TEST_F(CaptureControlTest, FormatChangeDuringACaptureKeepsTheHeadersFormat) {
    const std::string path = dir.Path("a.wav");
    ASSERT_EQ(control->SetCapture(1, path.c_str()), 0);
    const std::vector<uint8_t> first = Pass(capture_test::Ramp16(10));
    // The format changes without a new start. The header was written when the capture began and
    // keeps stereo, 44100 Hz and 16 bits.
    SetFormat(state, 1, 6, 48000, 24);
    // 36 bytes are two frames of the new format, 6 * 3 = 18 bytes each. They follow the first 40
    // bytes unconverted.
    const std::vector<uint8_t> second = Pass(std::vector<uint8_t>(36, 0x21));
    control->StopStreaming();
    const std::vector<uint8_t> f = ReadFile(path);
    EXPECT_EQ(U16At(f, 22), 2u);
    EXPECT_EQ(U32At(f, 24), 44100u);
    EXPECT_EQ(U16At(f, 34), 16u);
    std::vector<uint8_t> data = first;
    data.insert(data.end(), second.begin(), second.end());
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 56, f.end()), data);
}

TEST_F(CaptureControlTest, EncoderFailuresDoNotEndTheCapture) {
    fake.SetBehaviour("spc=4 encode-fails-at=1");
    const std::string path = dir.Path("a.mp3");
    ASSERT_EQ(control->SetCapture(2, path.c_str()), 0);
    // Two stereo frames are four samples, as many as the fake's spc=4 asks for, so this buffer is
    // one encode call, the one told to fail.
    Pass(capture_test::Ramp16(2));  // lost
    // Changed while the stream is open: encoding works from here on, and the flush will fail.
    fake.SetBehaviour("spc=4 deinit-fails");
    const std::vector<uint8_t> kept = Pass(capture_test::Ramp16(2, 100));
    EXPECT_EQ(Get().mode, CaptureMp3);
    control->StopStreaming();
    std::vector<uint8_t> expected = kept;
    // The file is just the second buffer of 8 bytes. The failed flush adds no "END.", but the tag
    // is still written over the start.
    std::memcpy(expected.data(), "TAG!", 4);
    EXPECT_EQ(ReadFile(path), expected);
}

// The speaker positions of an extensible format decide the mix: three
// channels are L R C by their count, but L R LFE by a mask that says so.
TEST_F(CaptureControlTest, Mp3MixDownFollowsTheFormatsChannelMask) {
    auto extensible = [this](uint32_t mask) {
        // SetFormat clears the whole format, so the extension fields have to be written after it.
        SetFormat(state, 0xFFFE, 3, 48000, 16);
        uint8_t* f = state.InputFormat;
        f[16] = 22;  // cbSize
        f[18] = 16;  // valid bits
        // The mask is stored low byte first at 20, and the sub-format follows at 24. 0x7 names
        // left, right and centre; 0xB has bit 3 in place of bit 2, which is the low-frequency
        // channel.
        for (int i = 0; i < 4; ++i) f[20 + i] = static_cast<uint8_t>(mask >> (8 * i));
        std::memcpy(f + 24, kSubFormatPcm, 16);
    };
    struct Case {
        const char* name;
        bool isExtensible;
        uint32_t mask;
        std::vector<uint8_t> expected;  // for L 0, R 0, third channel 10000
    };
    // A low-frequency channel is left out of the mix, so its 10000 ends as silence. As a centre it
    // gives 10000 * 0.7071 / 1.7071 = 4142, or 0x102E, on both sides.
    const std::vector<uint8_t> zeroPair = {0, 0, 0, 0};
    const Case cases[] = {
        {"plain: L R C", false, 0, {0x2E, 0x10, 0x2E, 0x10}},  // 4142 each
        {"mask L R C", true, 0x7, {0x2E, 0x10, 0x2E, 0x10}},
        {"mask L R LFE", true, 0xB, zeroPair},
        {"mask without positions: L R C", true, 0, {0x2E, 0x10, 0x2E, 0x10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.isExtensible)
            extensible(c.mask);
        else
            SetFormat(state, 1, 3, 48000, 16);
        const std::string path = dir.Path("mask.mp3");
        ASSERT_EQ(control->SetCapture(2, path.c_str()), 0);
        // A silent frame first: the fake's tag covers the first pair.
        Pass({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x27});
        control->StopStreaming();
        // The file holds the tag over the silent pair, then the pair under test, then the flush,
        // 12 bytes in all.
        std::vector<uint8_t> expected = {'T', 'A', 'G', '!'};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        expected.insert(expected.end(), {'E', 'N', 'D', '.'});
        EXPECT_EQ(ReadFile(path), expected);
    }
}

// Stopped before any audio came: the library is given one silent pair
// before the end of its stream, and tags a file that holds it.
TEST_F(CaptureControlTest, Mp3CaptureOfNoAudioEndsWithOneSilentPair) {
    const std::string path = dir.Path("quiet.mp3");
    ASSERT_EQ(control->SetCapture(2, path.c_str()), 0);
    // Drops the entries of the load and the start, so the log read below begins with what stopping
    // does.
    fake.ClearLog();
    control->StopStreaming();
    const auto log = fake.Log();
    ASSERT_EQ(log.size(), 5u);
    // n counts samples, so 2 is one stereo pair, or 4 bytes. With the 4 of the flush the file has
    // the 8 bytes reported to infotag.
    EXPECT_EQ(log[0].substr(0, 10), "encode n=2");
    EXPECT_EQ(log[1].substr(0, 6), "deinit");
    EXPECT_EQ(log[2], "close");
    EXPECT_EQ(log[3], "infotag " + path + " size=8");
    EXPECT_EQ(log[4], "unload");
    EXPECT_EQ(ReadFile(path), (std::vector<uint8_t>{'T', 'A', 'G', '!', 'E', 'N', 'D', '.'}));
}

#ifdef __linux__
namespace {

// In a child process with a mount namespace of its own: a 64 KiB tmpfs,
// a WAV capture of 160 KiB into it, and what the finished file says about
// itself. "skip: ..." where no namespace or tmpfs can be had.
std::string CaptureOntoATinyDisk(ProcessingState& state, CaptureControl& control, const std::string& mountPoint) {
    if (mkdir(mountPoint.c_str(), 0700) != 0) return "skip: no mount point";
    // The first call needs privileges. An ordinary user can often get a mount namespace only
    // together with a user namespace, so that is tried second.
    if (unshare(CLONE_NEWNS) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return "skip: no mount namespace for this user";
    // The mounts are made private first; otherwise the tmpfs could propagate to the namespace this
    // one was copied from.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0)
        return "skip: no tmpfs mount";
    const std::string path = mountPoint + "/full.wav";
    if (control.SetCapture(1, path.c_str()) != 0) return "the capture did not start";
    std::vector<uint8_t> delivered;
    // 40 buffers of 4096 bytes are 163840 bytes, well over the 65536 the disk holds, so writing
    // fails partway while audio keeps coming.
    for (int i = 0; i < 40; ++i) {
        std::vector<uint8_t> in = capture_test::Ramp16(1024, static_cast<int16_t>(i * 1024));
        std::vector<uint8_t> out(in.size());
        // The pass must go on delivering after the disk is full, so delivered grows to its full
        // length.
        ProcessingPass(state, out.data(), in.data(), static_cast<uint32_t>(in.size()));
        delivered.insert(delivered.end(), out.begin(), out.end());
    }
    control.StopStreaming();
    const std::vector<uint8_t> f = ReadFile(path);
    std::string problems;
    // Checked before the header is read: a file of 56 bytes or less has no data, and one above 64
    // KiB was not on the small disk. It also keeps the comparison below within delivered.
    if (f.size() <= 56 || f.size() > 65536) return "file of " + std::to_string(f.size()) + " bytes";
    if (U32At(f, 4) != f.size() - 8)
        problems += "RIFF says " + std::to_string(U32At(f, 4)) + " for " + std::to_string(f.size() - 8) + "; ";
    if (U32At(f, 52) != f.size() - 56)
        problems += "data says " + std::to_string(U32At(f, 52)) + " for " + std::to_string(f.size() - 56) + "; ";
    // A frame is 4 bytes here. A write cut short by the full disk must not leave part of one at
    // the end.
    if ((f.size() - 56) % 4 != 0) problems += "a partial frame; ";
    if (!std::equal(f.begin() + 56, f.end(), delivered.begin())) problems += "data differs from what was delivered; ";
    return problems.empty() ? "ok" : problems;
}

}  // namespace

// A real full disk: the headers name what the file holds, in whole frames.
TEST_F(CaptureControlTest, WavCaptureOnAFullDiskHasTrueHeaders) {
    // The child's result comes back through this pipe, because a failed expectation in the child
    // would not be seen by the parent's test run.
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    // The child works on its own copies of state and control, and its mounts vanish with it, so
    // the parent's fixture is unaffected.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(channel[0]);
        const std::string result = CaptureOntoATinyDisk(state, *control, dir.Path("disk"));
        const ssize_t ignored = write(channel[1], result.data(), result.size());
        (void)ignored;
        // _exit skips destructors and the test runner's exit handlers. A normal return would let
        // the child delete the parent's temporary folder and go on running tests.
        _exit(0);
    }
    // The parent's copy of the write end has to be closed, or the read loop would never see the
    // end of the data.
    close(channel[1]);
    std::string result;
    char chunk[256];
    // Reads until the child closes its end, before waiting for it, so a long result can't leave
    // the child blocked on a full pipe.
    for (ssize_t n; (n = read(channel[0], chunk, sizeof chunk)) > 0;) result.append(chunk, static_cast<size_t>(n));
    close(channel[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Comes before the skip check, so a child that crashed fails the test even if it had written
    // something.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << result;
    if (result.rfind("skip:", 0) == 0) GTEST_SKIP() << result << " (the injected full disk of the file tests still runs)";
    EXPECT_EQ(result, "ok");
}
#endif
