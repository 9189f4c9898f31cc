// The filter loads lame_enc.dll by its bare name, so a host's process finds
// the one beside its program first. Here that library is of the other
// bitness: the MP3 capture is refused plainly, no file is left behind, and
// the file still plays through the filter (and a WAV capture still works).
#include <windows.h>
#include <dshow.h>

#include <initguid.h>
#include "telmarin/soundtrans.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/peers/media_type.h"
#include "support/peers/sink_graph.h"
#include "support/com.h"
#include "support/text.h"
#include "support/wavfile.h"

namespace {

const DWORD kEndTimeoutMs = 60000;
const int kRate = 44100;
const int kFrames = kRate;  // one second

std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH];
    // n leaves out the terminator. The result has no trailing separator, so callers add their own.
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring s(path, n);
    return s.substr(0, s.find_last_of(L"\\/"));
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

LONGLONG FileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    // A missing file gives -1, which can't be mistaken for an empty one.
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    // The high half is widened before the shift; shifting a DWORD by 32 would be undefined.
    return (static_cast<LONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

class ForeignEncoder : public ::testing::Test {
protected:
    void SetUp() override {
        input = support::Tones({16, false, 2}, kFrames);
        wav = temp.Path(L"tone.wav");
        ASSERT_TRUE(support::WriteWav(wav, peers::WaveBytes(WAVE_FORMAT_PCM, 2, kRate, 16), input));
        ASSERT_NO_FATAL_FAILURE(chain.Build(wav));
    }
    // Members are destroyed in reverse order: the graph goes first, then the folder its files are
    // in, and COM last.
    support::ComScope com;
    support::TempDir temp;
    std::wstring wav;
    std::vector<BYTE> input;
    peers::SinkGraph chain;
};

// Checks what the two tests below depend on. If the library could be loaded, a refused MP3 capture
// would not be possible to expect.
TEST(ForeignEncoderFixture, TheLibraryBesideTheProgramIsOfTheOtherBitness) {
    const std::wstring beside = ProgramFolder() + L"\\lame_enc.dll";
    ASSERT_TRUE(Exists(beside)) << "the build copies the other bitness's lame_enc.dll beside this program";
    HMODULE module = LoadLibraryW(L"lame_enc.dll");
    // Read at once, before FreeLibrary or anything else can overwrite it.
    const DWORD error = GetLastError();
    if (module) FreeLibrary(module);
    EXPECT_EQ(nullptr, module) << "this process loaded the lame_enc.dll beside it, so it is of its own bitness";
    EXPECT_NE(0u, error);
}

TEST_F(ForeignEncoder, Mp3CaptureIsRefusedAndTheFilePlaysOn) {
    const std::wstring mp3 = temp.Path(L"refused.mp3");
    ISoundtrans* settings = chain.settings.Get();
    // S_FALSE is itself a success code, so the test compares the exact value; SUCCEEDED() would
    // not tell a refusal from a start.
    EXPECT_EQ(S_FALSE, settings->SetCapture(TELMARIN_CAPTURE_MP3, support::Narrow(mp3).c_str()))
        << "an encoder that cannot load is a capture that cannot start";
    // Starts at a value that is not a capture kind, so the check shows that GetCapture wrote it.
    // The null path is allowed when only the kind is wanted.
    LONG kind = -1;
    ASSERT_EQ(S_OK, settings->GetCapture(&kind, nullptr));
    EXPECT_EQ(TELMARIN_CAPTURE_NONE, kind);
    EXPECT_FALSE(Exists(mp3)) << "a refused capture leaves no file behind";

    ASSERT_EQ(S_OK, chain.g.RunToEnd(kEndTimeoutMs)) << "the file plays on without the capture";
    ASSERT_EQ(S_OK, chain.g.Stop());
    EXPECT_EQ(input, chain.Delivered()) << "with default settings the filter passes the file through";
    EXPECT_FALSE(Exists(mp3));
}

TEST_F(ForeignEncoder, WavCaptureStillWorks) {
    const std::wstring path = temp.Path(L"kept.wav");
    ISoundtrans* settings = chain.settings.Get();
    ASSERT_EQ(S_OK, settings->SetCapture(TELMARIN_CAPTURE_WAV, support::Narrow(path).c_str()));
    ASSERT_EQ(S_OK, chain.g.RunToEnd(kEndTimeoutMs));
    // Stopping the graph comes before the size is read, so that the capture has been finished.
    ASSERT_EQ(S_OK, chain.g.Stop());
    const LONGLONG size = FileSize(path);
    EXPECT_GE(size, static_cast<LONGLONG>(input.size())) << "the WAV capture holds every frame played";
    // One second of 16-bit stereo is 44100 * 4 = 176400 bytes; the 100 leaves room for the header
    // alone.
    EXPECT_LE(size, static_cast<LONGLONG>(input.size()) + 100) << "and a header, nothing more";
}

}  // namespace
