// The real encoder library (lame_enc.dll, built by scripts/build-lame.sh
// into the tests' folder), driven through the capture control and the
// processing pass. The MP3 files land in TELMARIN_MP3_OUT together with a
// note of what they should decode to; check_mp3.py decodes them with a real
// decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include <windows.h>

#include "capture/capture_control.h"
#include "capture/capture_file.h"
#include "support.h"

using namespace telmarin;

namespace {

std::string OutDir() {
    char buffer[MAX_PATH];
    const DWORD n = GetEnvironmentVariableA("TELMARIN_MP3_OUT", buffer, sizeof buffer);
    return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

void SetFormat(ProcessingState& state, uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
    const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
    const uint32_t avg = rate * align;
    uint8_t* f = state.InputFormat;
    std::memset(f, 0, kInputFormatSize);
    f[0] = static_cast<uint8_t>(tag);
    f[2] = static_cast<uint8_t>(channels);
    for (int i = 0; i < 4; ++i) f[4 + i] = static_cast<uint8_t>(rate >> (8 * i));
    for (int i = 0; i < 4; ++i) f[8 + i] = static_cast<uint8_t>(avg >> (8 * i));
    f[12] = static_cast<uint8_t>(align);
    f[14] = static_cast<uint8_t>(bits);
}

// A tone per channel: left and right at their own frequency and level.
struct Tone {
    double leftHz, leftAmplitude, rightHz, rightAmplitude;
};

void PutSample(std::vector<uint8_t>& out, double value, uint16_t bits, bool isFloat) {
    if (isFloat) {
        const float f = static_cast<float>(value);
        uint8_t raw[4];
        std::memcpy(raw, &f, 4);
        out.insert(out.end(), raw, raw + 4);
        return;
    }
    const double full = std::ldexp(1.0, bits - 1);
    // 8-bit samples are unsigned around 128.
    const long long v = std::llround(value * (full - 1)) + (bits == 8 ? 128 : 0);
    for (int i = 0; i < bits / 8; ++i) out.push_back(static_cast<uint8_t>((v >> (8 * i)) & 0xFF));
}

// A tone on one channel past the front pair.
struct Partial {
    double hz, amplitude;
};

// frames of the tone on the front pair; channels beyond it carry their
// partial from others, or silence.
std::vector<uint8_t> Generate(const Tone& t, const std::vector<Partial>& others, uint32_t rate, uint16_t channels,
                              uint16_t bits, bool isFloat, uint32_t first, uint32_t frames) {
    std::vector<uint8_t> out;
    const double pi = 3.14159265358979323846;
    for (uint32_t i = first; i < first + frames; ++i) {
        const double time = static_cast<double>(i) / rate;
        PutSample(out, t.leftAmplitude * std::sin(2 * pi * t.leftHz * time), bits, isFloat);
        if (channels >= 2) PutSample(out, t.rightAmplitude * std::sin(2 * pi * t.rightHz * time), bits, isFloat);
        for (uint16_t c = 2; c < channels; ++c) {
            const Partial p = c - 2u < others.size() ? others[c - 2u] : Partial{0, 0};
            PutSample(out, p.amplitude * std::sin(2 * pi * p.hz * time), bits, isFloat);
        }
    }
    return out;
}

// 5.1 mixed down: each side sums 1 + 0.7071 + 0.7071, which scales every gain.
constexpr double kFiveOneScale = 1 + 2 * 0.70710678118654752;

class LameCapture : public ::testing::Test {
protected:
    void SetUp() override {
        out = OutDir();
        ASSERT_FALSE(out.empty()) << "TELMARIN_MP3_OUT names the folder for the MP3 files";
        HMODULE lame = LoadLibraryW(L"lame_enc.dll");
        ASSERT_NE(lame, nullptr) << "lame_enc.dll must lie beside the tests (scripts/build-lame.sh)";
        FreeLibrary(lame);
    }

    // Captures seconds of the tone in buffers of bufferFrames, as the
    // filter would, and notes what the file should decode to: the tone, or
    // what `decoded` says where other channels are mixed in.
    void Capture(const std::string& name, const Tone& tone, uint16_t tag, uint32_t rate, uint16_t channels,
                 uint16_t bits, double seconds, uint32_t bufferFrames, const std::vector<Partial>& others = {},
                 const Tone* decoded = nullptr) {
        const std::string path = out + "\\" + name + ".mp3";
        const std::string note = out + "\\" + name + ".expect";
        std::remove(path.c_str());
        std::remove(note.c_str());
        ProcessingState state;
        SetFormat(state, tag, channels, rate, bits);
        CaptureControl control(state);
        ASSERT_EQ(control.SetCapture(2, path.c_str()), 0);
        const uint32_t total = static_cast<uint32_t>(seconds * rate);
        for (uint32_t done = 0; done < total; done += bufferFrames) {
            const uint32_t n = total - done < bufferFrames ? total - done : bufferFrames;
            std::vector<uint8_t> in = Generate(tone, others, rate, channels, bits, tag == 3, done, n);
            std::vector<uint8_t> downstream(in.size());
            ProcessingPass(state, downstream.data(), in.data(), static_cast<uint32_t>(in.size()));
        }
        control.StopStreaming();

        const std::vector<uint8_t> mp3 = capture_test::ReadFile(path);
        ASSERT_GT(mp3.size(), 1000u);
        // The first frame is the library's info tag ("Xing" or "Info"), with
        // the encoder's name and its delay and padding after it.
        const std::string head(mp3.begin(), mp3.begin() + 417);
        EXPECT_EQ(static_cast<int>(mp3[0]), 0xFF);
        EXPECT_TRUE(head.find("Xing") != std::string::npos || head.find("Info") != std::string::npos);
        EXPECT_NE(head.find("LAME"), std::string::npos);
        // 128 kbit/s for the whole audio, plus the tag frame and the frames
        // of the encoder's delay and padding (a frame is about 418 bytes at
        // 44.1 kHz, fewer at 48 kHz, more at 32 kHz).
        EXPECT_GE(static_cast<double>(mp3.size()), seconds * 16000);
        EXPECT_LE(static_cast<double>(mp3.size()), seconds * 16000 + 6 * 576);

        std::ofstream expect(note);
        Tone heard = tone;
        if (channels < 2) heard = {tone.leftHz, tone.leftAmplitude, tone.leftHz, tone.leftAmplitude};
        if (decoded != nullptr) heard = *decoded;
        expect << "rate " << rate << "\nframes " << total << "\nleft " << heard.leftHz << " " << heard.leftAmplitude
               << "\nright " << heard.rightHz << " " << heard.rightAmplitude << "\n";
    }

    std::string out;
};

}  // namespace

TEST_F(LameCapture, SixteenBitStereo44100) {
    Capture("pcm16-stereo-44100", {1000, 0.5, 2500, 0.25}, 1, 44100, 2, 16, 2.0, 1764);
}

TEST_F(LameCapture, FloatStereo48000IsConverted) {
    Capture("float-stereo-48000", {440, 0.7, 3000, 0.35}, 3, 48000, 2, 32, 1.5, 1920);
}

// The front pair reaches its sides scaled for the mix-down; a loud LFE
// does not reach the MP3 at all.
TEST_F(LameCapture, TwentyFourBitSixChannelsMixesTheFrontPairAndDropsTheLfe) {
    const Tone heard{1500, 0.4 / kFiveOneScale, 700, 0.6 / kFiveOneScale};
    Capture("pcm24-6ch-48000", {1500, 0.4, 700, 0.6}, 1, 48000, 6, 24, 1.0, 480, {{0, 0}, {5000, 0.9}}, &heard);
}

// A film's dialogue: a tone on the centre only reaches both sides at
// -3 dB, scaled like the rest of the mix.
TEST_F(LameCapture, FivePointOneCentreToneReachesBothSides) {
    const double level = 0.8 * 0.70710678118654752 / kFiveOneScale;
    const Tone heard{1000, level, 1000, level};
    Capture("pcm16-5.1-centre-48000", {0, 0, 0, 0}, 1, 48000, 6, 16, 1.5, 1920, {{1000, 0.8}}, &heard);
}

TEST_F(LameCapture, EightBitMonoIsDuplicated) {
    Capture("pcm8-mono-32000", {800, 0.5, 0, 0}, 1, 32000, 1, 8, 1.0, 1280);
}

// Started and stopped with no buffer in between, as when the graph is
// stopped before any audio flows: still a file that decoders open.
TEST_F(LameCapture, NoAudioStillGivesAPlayableFile) {
    const std::string path = out + "\\no-audio-44100.mp3";
    const std::string note = out + "\\no-audio-44100.expect";
    std::remove(path.c_str());
    std::remove(note.c_str());
    ProcessingState state;
    SetFormat(state, 1, 2, 44100, 16);
    CaptureControl control(state);
    ASSERT_EQ(control.SetCapture(2, path.c_str()), 0);
    control.StopStreaming();
    const std::vector<uint8_t> mp3 = capture_test::ReadFile(path);
    ASSERT_GT(mp3.size(), 0u);
    EXPECT_EQ(static_cast<int>(mp3[0]), 0xFF);
    std::ofstream expect(note);
    expect << "rate 44100\nsilent\n";
}

// The library answers a file it cannot use for its tag with a modal message
// box, which nobody would click; closing must come back all the same
// (probed on a second thread).
TEST(LameEncoder, ClosingWithoutAUsableFileReturns) {
    enum Kind { Missing, Empty, EmptyAndOpen };
    for (Kind kind : {Missing, Empty, EmptyAndOpen}) {
        SCOPED_TRACE(kind);
        capture_test::TempDir dir;
        const std::string path = dir.Path("tag.mp3");
        if (kind == Empty) capture_test::WriteFile(path, {});
        CaptureFile open;
        if (kind == EmptyAndOpen) {
            ASSERT_TRUE(OpenCaptureFile(open, path.c_str()));
        }
        auto encoder = std::make_shared<CMp3_Encoder>();
        ASSERT_TRUE(encoder->OpenEncoder(44100, true, path.c_str()));
        const std::vector<uint8_t> pcm = capture_test::Ramp16(44100);
        EXPECT_TRUE(encoder->EncodeBuffer(static_cast<uint32_t>(pcm.size()), pcm.data(), nullptr, nullptr));
        const uint8_t* last = nullptr;
        uint32_t length = 0;
        EXPECT_TRUE(encoder->FlushEncoder(&last, &length));
        auto closing = std::async(std::launch::async, [encoder] { encoder->CloseEncoder(); });
        if (closing.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            std::fprintf(stderr, "CloseEncoder did not return\n");
            std::fflush(stderr);
            TerminateProcess(GetCurrentProcess(), 3);
        }
        EXPECT_FALSE(encoder->IsOpen());
        CloseCaptureFile(open);
    }
}
