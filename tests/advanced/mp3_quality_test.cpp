// MP3 captures at each quality setting through the real lame_enc.dll, the
// capture control and the processing pass, one of them to a Chinese file
// name. The files land in TELMARIN_MP3_OUT with a note each; a checker
// (check_mp3_quality.py) probes and decodes them with a real decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <windows.h>

#include "capture/capture_control.h"
#include "capture/capture_wide.h"
#include "support/wav.h"

using namespace telmarin;

namespace {

// GetEnvironmentVariableW returns the length without the terminator on success, the size needed
// when the buffer is too small, and 0 when the variable is missing. Only a complete value passes
// the test; the other cases give an empty string, which SetUp reports.
std::wstring OutDir() {
    wchar_t buffer[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"TELMARIN_MP3_OUT", buffer, MAX_PATH);
    return n > 0 && n < MAX_PATH ? std::wstring(buffer, n) : std::wstring();
}

// Sets only the rate and leaves the rest of the WavSpec at its defaults. The field is zeroed first
// because the chunk may be shorter than kInputFormatSize; it must not be longer.
void SetStereo16(ProcessingState& state, uint32_t rate) {
    support::WavSpec spec;
    spec.rate = rate;
    const std::vector<uint8_t> fmt = support::FmtChunk(spec);
    std::memset(state.InputFormat, 0, kInputFormatSize);
    std::memcpy(state.InputFormat, fmt.data(), fmt.size());
}

// A chord and a little noise, so that a variable rate has something to vary.
std::vector<uint8_t> Audio(uint32_t rate, uint32_t first, uint32_t frames, uint32_t& seed) {
    // Time comes from the absolute frame index and the caller keeps the seed, so consecutive
    // buffers join without a jump in phase or a repeat of the noise.
    std::vector<uint8_t> out;
    const double pi = 3.14159265358979323846;
    for (uint32_t i = first; i < first + frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double swell = 0.5 + 0.5 * std::sin(2 * pi * 0.5 * t);
        for (int c = 0; c < 2; ++c) {
            // One xorshift step per sample. The seed must not be zero, since zero would stay zero
            // and the noise would vanish.
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            const double noise = (static_cast<int32_t>(seed) / 2147483648.0) * 0.05 * swell;
            // The parts peak at 0.3, 0.15 and 0.05, so the sum stays within half of full scale and
            // the 16-bit conversion cannot overflow.
            const double v = 0.3 * std::sin(2 * pi * (c ? 660 : 440) * t) + 0.15 * swell * std::sin(2 * pi * 3300 * t) + noise;
            const int16_t s = static_cast<int16_t>(std::lround(v * 32767));
            out.push_back(static_cast<uint8_t>(s));
            out.push_back(static_cast<uint8_t>(s >> 8));
        }
    }
    return out;
}

class Mp3Quality_ : public ::testing::Test {
protected:
    void SetUp() override {
        out = OutDir();
        ASSERT_FALSE(out.empty()) << "TELMARIN_MP3_OUT names the folder for the MP3 files";
        // Loaded and freed at once, only to fail early with a clear message when the library
        // cannot be found.
        HMODULE lame = LoadLibraryW(L"lame_enc.dll");
        ASSERT_NE(lame, nullptr) << "lame_enc.dll must lie beside the tests";
        FreeLibrary(lame);
    }

    void Capture(const std::wstring& file, const std::string& note, const Mp3Quality& quality) {
        const std::wstring path = out + L"\\" + file;
        // A file left by an earlier run would otherwise satisfy the existence and size checks
        // below.
        DeleteFileW(path.c_str());
        // Three seconds are 132300 frames, exactly 75 buffers of 1764 frames (40 ms each), so the
        // frame count in the note is what was really fed in.
        const uint32_t rate = 44100, total = 3 * rate, buffer = 1764;
        ProcessingState state;
        SetStereo16(state, rate);
        CaptureControl control(state);
        control.SetMp3Quality(quality);
        ASSERT_EQ(0, control.SetCaptureW(2, path.c_str()));
        uint32_t seed = 12345;
        for (uint32_t done = 0; done < total; done += buffer) {
            std::vector<uint8_t> in = Audio(rate, done, buffer, seed);
            std::vector<uint8_t> downstream(in.size());
            ProcessingPass(state, downstream.data(), in.data(), static_cast<uint32_t>(in.size()));
        }
        control.StopStreaming();
        WIN32_FILE_ATTRIBUTE_DATA data = {};
        ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
        // Even 128 kbit/s gives about 48000 bytes in three seconds, so this only rules out an
        // empty or barely started file.
        ASSERT_GT(data.nFileSizeLow, 1000u);

        // The note's own name goes through the ANSI code page, so it is kept plain; the MP3's real
        // name is written inside as UTF-8.
        std::ofstream expect(Narrow(out) + "\\" + note + ".quality");
        char utf8[MAX_PATH * 3] = {};
        WideCharToMultiByte(CP_UTF8, 0, file.c_str(), -1, utf8, sizeof utf8, nullptr, nullptr);
        expect << "file " << utf8 << "\nmode " << quality.Mode << "\nvalue " << quality.Value << "\nrate " << rate
               << "\nframes " << total << "\n";
    }

    static std::string Narrow(const std::wstring& w) {
        char buffer[MAX_PATH * 3] = {};
        WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, buffer, sizeof buffer, nullptr, nullptr);
        return buffer;
    }

    std::wstring out;
};

TEST_F(Mp3Quality_, EveryConstantRate) {
    for (int32_t kbps : {128, 192, 256, 320})
        Capture(L"cbr" + std::to_wstring(kbps) + L".mp3", "cbr" + std::to_string(kbps), Mp3Quality{Mp3Cbr, kbps});
}

TEST_F(Mp3Quality_, VariableQualities) {
    for (int32_t q : {0, 2, 5, 9})
        Capture(L"vbr" + std::to_wstring(q) + L".mp3", "vbr" + std::to_string(q), Mp3Quality{Mp3Vbr, q});
}

TEST_F(Mp3Quality_, StandardAsBefore) { Capture(L"standard.mp3", "standard", Mp3Quality{}); }

// A name the ANSI code page cannot spell: opened by its wide path; the
// library writes its tag through the file's short name.
TEST_F(Mp3Quality_, ChineseFileName) {
    // Under a code page that can spell these characters the test would pass without reaching the
    // case it is for.
    ASSERT_EQ(1252u, GetACP());
    Capture(L"\u97f3\u8d28\u6d4b\u8bd5.mp3", "chinese", Mp3Quality{Mp3Cbr, 192});
}

}  // namespace
