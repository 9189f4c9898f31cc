// telmarin-play.exe as a user runs it against the registered filter: what it
// reports, the settings it reads back, a capture, and a plain refusal.
#include <windows.h>
#include <mmreg.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "dll.h"
#include "support/peers/pins.h"
#include "processing/equalizer.h"
#include "support/wavfile.h"
#include "support/text.h"

namespace {

using server_test::BesideMe;
using server_test::RunProcess;

using support::Narrow;

// Runs telmarin-play.exe as a child process and judges it by its exit code and the text it prints.
// Play builds the command line and collects the output, and StereoFile supplies a short input in
// the test's temporary folder. The property frame test starts the process itself, because it has
// to find and close a window while the program is still running. The exit codes expected here are
// 0 for success, 1 for an input that is not there, 2 for bad options, 3 for a refused format and 5
// for a capture that could not start.
class Host : public ::testing::Test {
protected:
    DWORD Play(const std::wstring& args, std::string& output, DWORD timeoutMs = 60000) {
        // The program path is quoted because the test folder may contain spaces; callers quote the
        // paths inside args themselves.
        return RunProcess(L"\"" + BesideMe(L"telmarin-play.exe") + L"\" " + args, &output, timeoutMs);
    }
    std::wstring StereoFile() {
        std::wstring path = temp.Path(L"stereo.wav");
        // 22050 frames at 44100 Hz last half a second. EXPECT is used because ASSERT cannot return
        // from a function that yields a value.
        EXPECT_TRUE(support::WriteWav(path, peers::WaveBytes(WAVE_FORMAT_PCM, 2, 44100, 16),
                                    support::Tones({16, false, 2}, 22050)));
        return path;
    }
    support::TempDir temp;
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(Host, PlaysAFileWithAPresetAndACaptureAndSaysWhatPlayed) {
    const std::wstring capture = temp.Path(L"capture.wav");
    std::string out;
    ASSERT_EQ(0u, Play(L"--no-clock --preset 4 --capture wav \"" + capture + L"\" \"" + StereoFile() + L"\"", out))
        << out;
    EXPECT_TRUE(Has(out, "file format:   audio, subtype PCM, tag 0x0001, 2 ch, 44100 Hz, 16 bits")) << out;
    // Block 4 is 2 channels of 2 bytes, and 44100 * 4 gives the 176400 bytes per second.
    EXPECT_TRUE(Has(out, "filter output: audio, subtype PCM, tag 0x0001, 2 ch, 44100 Hz, 16 bits, block 4, "
                         "176400 bytes/s"))
        << out;
    EXPECT_TRUE(Has(out, "duration:      0.500 s")) << out;
    EXPECT_TRUE(Has(out, "played to the end (EC_COMPLETE)")) << out;
    // The expected line is built from the preset table itself, so a changed gain in preset 4 needs
    // no change here. The first gain follows a space, the others a comma.
    std::string gains = "equalizer on, gains";
    for (int b = 0; b < telmarin::kEqBands; ++b)
        gains += (b ? "," : " ") + std::to_string(telmarin::EqPresetTable[4].Gains[b]);
    EXPECT_TRUE(Has(out, gains)) << out;
    EXPECT_TRUE(Has(out, std::string("preset 4: ") + telmarin::EqPresetTable[4].Name)) << out;
    EXPECT_TRUE(Has(out, "capture: WAV into " + Narrow(capture))) << out;

    // The capture holds what the filter delivered: a WAV header and 0.5 s.
    FILE* f = _wfopen(capture.c_str(), L"rb");
    ASSERT_NE(nullptr, f);
    std::fseek(f, 0, SEEK_END);
    long size = std::ftell(f);
    char riff[4] = {};
    std::fseek(f, 0, SEEK_SET);
    std::fread(riff, 1, 4, f);
    std::fclose(f);
    EXPECT_EQ(0, std::memcmp(riff, "RIFF", 4));
    // 22050 frames of 4 bytes make 88200 bytes of samples; the other 56 bytes are everything else
    // in the file.
    EXPECT_EQ(56 + 88200, size);
}

TEST_F(Host, ReadsBackEverySettingItApplied) {
    std::string out;
    ASSERT_EQ(0u, Play(L"--no-clock --channel-mode 1 --mute --delay-ms 250 --boost 30 "
                       L"--eq 100,110,120,130,140,150,160,170,180,190 --balance -20 \"" +
                           StereoFile() + L"\"",
                       out))
        << out;
    // One millisecond is 10000 units of 100 ns, so 250 ms must read back as 2500000.
    EXPECT_TRUE(Has(out, "settings: channel mode 1, mute 1, delay 250 ms (2500000 x 100 ns), boost 30")) << out;
    EXPECT_TRUE(Has(out, "equalizer on, gains 100,110,120,130,140,150,160,170,180,190")) << out;
    EXPECT_TRUE(Has(out, "balance -20 dB")) << out;
    EXPECT_TRUE(Has(out, "capture: none")) << out;
}

TEST_F(Host, SaysPlainlyWhenTheFilterRefusesTheFilesFormat) {
    // 64-bit floats: the filter takes 32-bit float only.
    const std::wstring path = temp.Path(L"double.wav");
    // A stereo frame of 64-bit samples takes 16 bytes, so this is a tenth of a second of silence
    // with a well-formed header. Only the sample format gives cause for refusal.
    ASSERT_TRUE(support::WriteWav(path, peers::WaveBytes(WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 64),
                                std::vector<BYTE>(4410 * 16, 0)));
    std::string out;
    EXPECT_EQ(3u, Play(L"--no-clock \"" + path + L"\"", out)) << out;
    EXPECT_TRUE(Has(out, "Telmarin does not take this file's format: connection refused")) << out;
    EXPECT_TRUE(Has(out, "IEEE float")) << out;
}

TEST_F(Host, ExplainsItsOptionsAndRefusesBadOnes) {
    std::string out;
    EXPECT_EQ(0u, Play(L"--help", out));
    for (const char* option : {"--no-clock", "--channel-mode", "--mute", "--delay-ms", "--boost", "--eq", "--preset",
                               "--balance", "--stream", "--capture", "--show-page", "--page-seconds"})
        EXPECT_TRUE(Has(out, option)) << option;
    // The test never creates x.wav. Code 2 instead of 1 shows that the bad option is reported
    // ahead of any trouble with the file.
    EXPECT_EQ(2u, Play(L"--boost loud x.wav", out));
    EXPECT_TRUE(Has(out, "--boost wants a whole number")) << out;
    EXPECT_EQ(2u, Play(L"--preset 20 x.wav", out));
    // Three gains are too few; the accepted list in the test above has ten.
    EXPECT_EQ(2u, Play(L"--eq 1,2,3 x.wav", out));
    EXPECT_EQ(2u, Play(L"--capture ogg a b x.wav", out));
    // Zero lies just below the accepted range of 1 to 86400, while the word further down is no
    // number at all.
    EXPECT_EQ(2u, Play(L"--page-seconds 0 x.wav", out));
    EXPECT_TRUE(Has(out, "--page-seconds wants 1 to 86400 seconds")) << out;
    EXPECT_EQ(2u, Play(L"--page-seconds soon x.wav", out));
    EXPECT_EQ(2u, Play(L"", out));
    EXPECT_EQ(1u, Play(L"--no-clock no-such-file.wav", out));
}

TEST_F(Host, PrintsTheFinalSettingsAndTheBalanceTheRendererAnswers) {
    std::string out;
    ASSERT_EQ(0u, Play(L"--no-clock --preset 4 --boost 15 --balance -20 \"" + StereoFile() + L"\"", out)) << out;
    // The leading newline ties the match to the start of a line; without it the search could also
    // hit the text inside "final settings:". Boost 15 is shown as 1.5x, so ten steps make a factor
    // of one.
    const size_t first = out.find("\nsettings: channel mode 3, mute 0, delay 0 ms (0 x 100 ns), boost 15 (1.5x)");
    const size_t last = out.find("\nfinal settings: channel mode 3, mute 0, delay 0 ms (0 x 100 ns), boost 15 (1.5x)");
    ASSERT_NE(std::string::npos, first) << out;
    ASSERT_NE(std::string::npos, last) << out;
    // The final settings come after playback, before the report of its end.
    EXPECT_LT(first, last);
    EXPECT_LT(last, out.find("played to the end")) << out;
    // The gains and the balance are printed before playback too. Cutting the text here makes sure
    // the later checks match the final report and not the first one.
    const std::string tail = out.substr(last);
    std::string gains = "equalizer on, gains";
    for (int b = 0; b < telmarin::kEqBands; ++b)
        gains += (b ? "," : " ") + std::to_string(telmarin::EqPresetTable[4].Gains[b]);
    EXPECT_TRUE(Has(tail, gains)) << out;
    // The filter's stored value and what the DirectSound Renderer answers.
    const std::string balance = "balance -20 dB, the renderer answers -2000 (-20.00 dB)";
    EXPECT_TRUE(Has(out.substr(first, last - first), balance)) << out;
    EXPECT_TRUE(Has(tail, balance)) << out;
}

TEST_F(Host, ACaptureThatCannotStartIsReportedWithItsOwnExitCode) {
    // A folder that does not exist: the WAV file cannot be opened.
    const std::wstring capture = temp.Path(L"no-such-folder\\take.wav");
    std::string out;
    // Code 5 goes together with "played to the end" below: a capture that fails to start must not
    // stop playback.
    EXPECT_EQ(5u, Play(L"--no-clock --capture wav \"" + capture + L"\" \"" + StereoFile() + L"\"", out)) << out;
    EXPECT_TRUE(Has(out, "capture into " + Narrow(capture) + " could not start")) << out;
    EXPECT_TRUE(Has(out, "played to the end")) << out;
    EXPECT_FALSE(Has(out, "capture written to")) << out;
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(capture.c_str()));
    // --help documents the code.
    EXPECT_EQ(0u, Play(L"--help", out));
    EXPECT_TRUE(Has(out, "5 played but the capture could not start")) << out;
}

TEST_F(Host, AnMp3CaptureWithoutTheEncoderIsReportedAsNotStarted) {
    // The program alone in a folder of its own: no lame_enc.dll beside it.
    const std::wstring program = temp.Path(L"telmarin-play.exe");
    ASSERT_TRUE(CopyFileW(BesideMe(L"telmarin-play.exe").c_str(), program.c_str(), FALSE));
    const std::wstring capture = temp.Path(L"take.mp3");
    std::string out;
    const DWORD code = RunProcess(L"\"" + program + L"\" --no-clock --capture mp3 \"" + capture + L"\" \"" +
                                      StereoFile() + L"\"",
                                  &out);
    DeleteFileW(program.c_str());
    EXPECT_EQ(5u, code) << out;
    EXPECT_TRUE(Has(out, "capture into " + Narrow(capture) + " could not start")) << out;
    EXPECT_TRUE(Has(out, "lame_enc.dll")) << out;
    EXPECT_FALSE(Has(out, "capture written to")) << out;
    // The attributes have to be read before the DeleteFileW below, which would otherwise hide a
    // file that was left behind.
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(capture.c_str())) << "a refused capture left a file";
    DeleteFileW(capture.c_str());
}

// Carries the search through the single LPARAM of EnumWindows: pid goes in, found comes out and
// stays null without a match.
struct WindowSearch {
    DWORD pid;
    HWND found;
};

// Returning FALSE ends the enumeration, so the first match is kept. Hidden windows are passed over
// because a process can own some that the user never sees.
BOOL CALLBACK MatchWindow(HWND hwnd, LPARAM lp) {
    auto* s = reinterpret_cast<WindowSearch*>(lp);
    DWORD owner = 0;
    GetWindowThreadProcessId(hwnd, &owner);
    if (owner == s->pid && IsWindowVisible(hwnd)) {
        s->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

// The first visible top-level window of process pid, or null.
HWND WindowOf(DWORD pid) {
    WindowSearch search = {pid, nullptr};
    // EnumWindows also returns FALSE when the callback stops it, so its result cannot tell success
    // from failure; found does.
    EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

TEST_F(Host, ShowsThePropertyFrameWhilePlayingAndPlaysOnWhenItCloses) {
    const std::wstring path = temp.Path(L"long.wav");
    ASSERT_TRUE(support::WriteWav(path, peers::WaveBytes(WAVE_FORMAT_PCM, 2, 44100, 16),
                                support::Tones({16, false, 2}, 88200)));
    std::wstring line = L"\"" + BesideMe(L"telmarin-play.exe") + L"\" --show-page \"" + path + L"\"";
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    // CreateProcessW may write into the command line buffer, which is why line is not const and is
    // passed by the address of its first character.
    ASSERT_TRUE(CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    HWND frame = nullptr;
    // Polls up to 400 times at 50 ms, about 20 seconds. Waiting on the process serves as the pause
    // and also ends the search early if the program exits.
    for (int i = 0; i < 400 && !frame; ++i) {
        if (WaitForSingleObject(pi.hProcess, 50) == WAIT_OBJECT_0) break;
        frame = WindowOf(pi.dwProcessId);
    }
    EXPECT_NE(nullptr, frame) << "no property frame appeared";
    // Stays empty when no frame was found, so the caption check below then fails as well without
    // touching a null window.
    wchar_t caption[256] = L"";
    if (frame) {
        GetWindowTextW(frame, caption, 256);
        // The frame holds the page's dialog among its children.
        EXPECT_NE(nullptr, FindWindowExW(frame, nullptr, nullptr, nullptr));
        // Posted, not sent, so the test does not block on the other process while its frame
        // closes.
        PostMessageW(frame, WM_CLOSE, 0, 0);
    }
    EXPECT_NE(std::wstring::npos, std::wstring(caption).find(L"Telmarin")) << Narrow(caption);
    // This value remains if the program does not end within the 60 seconds below. It is then
    // terminated, so no process is left over, and the check for 0 fails.
    DWORD code = 0xFFFFFFFF;
    if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
    else TerminateProcess(pi.hProcess, 1);
    EXPECT_EQ(0u, code);
    // CreateProcessW hands over a process and a thread handle, and the caller has to close both.
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
}

TEST_F(Host, PageSecondsClosesTheFrameByItselfAndPlaybackGoesOn) {
    const std::wstring path = temp.Path(L"long.wav");
    ASSERT_TRUE(support::WriteWav(path, peers::WaveBytes(WAVE_FORMAT_PCM, 2, 44100, 16),
                                support::Tones({16, false, 2}, 88200)));
    std::string out;
    // Nobody closes the frame here: without the option this would wait for ever.
    EXPECT_EQ(0u, Play(L"--page-seconds 1 --boost 20 \"" + path + L"\"", out, 120000)) << out;
    const size_t closed = out.find("property page closed");
    ASSERT_NE(std::string::npos, closed) << out;
    EXPECT_LT(closed, out.find("final settings: channel mode 3, mute 0, delay 0 ms (0 x 100 ns), boost 20 (2.0x)"))
        << out;
    EXPECT_TRUE(Has(out, "played to the end (EC_COMPLETE)")) << out;
}

}  // namespace
