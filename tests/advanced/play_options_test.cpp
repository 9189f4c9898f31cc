// telmarin-play's options for the second interface, run as a user runs it
// against the registered filter: what it applies and reads back, and an MP3
// capture at the quality asked for (its file joins the MP3 checker's folder).
#include <windows.h>
#include <mmreg.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/text.h"
#include "support/wavfile.h"

namespace {

// Runs telmarin-play with args; its exit code, and everything it printed.
// Past RunProcess's limit the run is reported as a hang, with its stacks.
DWORD Play(const std::wstring& args, std::string& output) {
    return support::RunProcess(L"\"" + support::BesideMe(L"telmarin-play.exe") + L"\" " + args, &output);
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(PlayOptions, HelpNamesThemAndBadValuesAreRefused) {
    std::string out;
    EXPECT_EQ(0u, Play(L"--help", out));
    for (const char* option : {"--preamp", "--auto-preamp", "--limiter", "--mp3-bitrate", "--mp3-quality",
                               "--save-defaults", "--forget-defaults"})
        EXPECT_TRUE(Has(out, option)) << option;
    const wchar_t* bad[] = {L"--preamp -241 x.wav", L"--preamp 121 x.wav", L"--preamp loud x.wav",
                            L"--mp3-bitrate 160 x.wav", L"--mp3-quality 10 x.wav", L"--mp3-quality x.wav"};
    for (const wchar_t* args : bad) EXPECT_EQ(2u, Play(args, out)) << out;
}

TEST(PlayOptions, AppliesAndReadsBackAndCapturesAtTheQualityAskedFor) {
    wchar_t folder[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"TELMARIN_MP3_OUT", folder, MAX_PATH);
    ASSERT_TRUE(n > 0 && n < MAX_PATH) << "TELMARIN_MP3_OUT names the MP3 checker's folder";
    support::TempDir temp;
    const std::wstring wav = temp.Path(L"stereo.wav");
    ASSERT_TRUE(support::WriteWav(wav, support::FmtChunk({}), support::Tones({16, false, 2}, 22050)));
    const std::wstring mp3 = std::wstring(folder) + L"\\play-cbr320.mp3";
    DeleteFileW(mp3.c_str());

    std::string out;
    ASSERT_EQ(0u, Play(L"--no-clock --forget-defaults --preamp -30 --auto-preamp --limiter --mp3-bitrate 320 "
                       L"--capture mp3 \"" + mp3 + L"\" \"" + wav + L"\"",
                       out))
        << out;
    EXPECT_TRUE(Has(out, "pre-amp -30 (tenths of a dB), auto pre-amp on, limiter on, MP3 constant 320 kbit/s"))
        << out;
    EXPECT_FALSE(Has(out, "failed")) << out;
    EXPECT_TRUE(Has(out, "played to the end")) << out;

    std::ofstream note(support::Narrow(folder) + "\\play-cbr320.quality");
    note << "file play-cbr320.mp3\nmode 1\nvalue 320\nrate 44100\nframes 22050\n";

    ASSERT_EQ(0u, Play(L"--no-clock --mp3-quality 3 \"" + wav + L"\"", out)) << out;
    EXPECT_TRUE(Has(out, "pre-amp 0 (tenths of a dB), auto pre-amp off, limiter off, MP3 variable, quality 3"))
        << out;
}

}  // namespace
