// ITelmarinAdvanced as a host sees it: the DLL's filter, the public header,
// the defaults, the ranges, and captures named by UTF-16 paths.
#include <windows.h>
#include <dshow.h>

#include <climits>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/com.h"
#include "support/dll.h"
#include "support/text.h"
#include "telmarin/soundtrans.h"

namespace {

// Exercises a filter created from the DLL through its COM interfaces and checks return codes,
// stored values and the files captures leave behind. SetUp gives each test a new filter with three
// interfaces on it, and TearDown releases them and requires the last count to be 0 before COM is
// closed. The setter tests share one pattern: set a value, read it back, and expect a refused
// value to leave the last accepted one in place. The capture tests work on real files in a folder
// made by Folder(), and stop a capture before deleting its file.
class Advanced : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        // A fatal failure here leaves SetUp but TearDown still runs, which is why TearDown tests
        // each pointer before using it.
        ASSERT_EQ(S_OK, support::CreateFromDll(CLSID_Telmarin, IID_IBaseFilter, &m_filter));
        ASSERT_EQ(S_OK, m_filter->QueryInterface(IID_ITelmarinAdvanced, &m_advanced));
        ASSERT_EQ(S_OK, m_filter->QueryInterface(IID_ISoundtrans, &m_settings));
    }
    void TearDown() override {
        // The two other interfaces count on the same object, so they go first; only then can the
        // filter's own release report 0. Any other count means that a reference was leaked.
        if (m_advanced) m_advanced.Reset();
        if (m_settings) m_settings.Reset();
        if (m_filter) {
            EXPECT_EQ(0u, m_filter.Reset());
        }
        CoUninitialize();
    }

    // A folder of the test's own under the temporary folder, by wide name.
    std::wstring Folder() {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::wstring folder = std::wstring(temp) + L"telmarin-advanced-";
        // The test's name keeps the folders of different tests apart. Widening char by char is
        // enough because test names are plain ASCII identifiers.
        for (const char* p = info->name(); *p; ++p) folder += static_cast<wchar_t>(*p);
        // The result is ignored on purpose: the call fails when the folder is left from an earlier
        // run, and the sweep below then empties it.
        CreateDirectoryW(folder.c_str(), nullptr);
        // Whatever an earlier run left there goes first.
        WIN32_FIND_DATAW found = {};
        HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            // The search also returns "." and "..", for which the delete simply fails. Subfolders
            // are not removed either, only files.
            do DeleteFileW((folder + L"\\" + found.cFileName).c_str());
            while (FindNextFileW(search, &found));
            FindClose(search);
        }
        return folder;
    }

    // All three point at one object; m_filter is the one whose release count TearDown checks, so
    // it is reset last.
    support::ComPtr<IBaseFilter> m_filter;
    support::ComPtr<ITelmarinAdvanced> m_advanced;
    support::ComPtr<ISoundtrans> m_settings;
};

TEST_F(Advanced, AnsweredBesideTheFrozenInterfaceBySameObject) {
    support::ComPtr<IUnknown> fromAdvanced;
    support::ComPtr<IUnknown> fromFilter;
    // COM promises a stable pointer only for IUnknown, so identity is compared through it and not
    // through the other interfaces' pointers.
    ASSERT_EQ(S_OK, m_advanced->QueryInterface(IID_IUnknown, &fromAdvanced));
    ASSERT_EQ(S_OK, m_filter->QueryInterface(IID_IUnknown, &fromFilter));
    EXPECT_EQ(fromAdvanced.Get(), fromFilter.Get());
    fromAdvanced.Reset();
    fromFilter.Reset();
    support::ComPtr<ISoundtrans> back;
    // The way back must work as well: whatever interface the caller starts from, the other is
    // reachable.
    ASSERT_EQ(S_OK, m_advanced->QueryInterface(IID_ISoundtrans, &back));
    EXPECT_EQ(back.Get(), m_settings.Get());
    back.Reset();
    // A non-null start value shows that a refused query clears the output pointer instead of
    // leaving it.
    void* none = reinterpret_cast<void*>(0xdeadbeef);
    EXPECT_EQ(E_POINTER, m_advanced->QueryInterface(IID_ITelmarinAdvanced, nullptr));
    EXPECT_EQ(E_NOINTERFACE, m_advanced->QueryInterface(IID_IClassFactory, &none));
    EXPECT_EQ(nullptr, none);
}

TEST_F(Advanced, NewFilterStartsFromTheDocumentedDefaults) {
    // The start values differ from every expected default, so a getter that returns S_OK without
    // writing would fail the checks.
    LONG preamp = 77, mode = 77, value = 77, kind = 77;
    BYTE automatic = 7, limiter = 7;
    EXPECT_EQ(S_OK, m_advanced->GetPreamp(&preamp));
    EXPECT_EQ(S_OK, m_advanced->GetAutoPreamp(&automatic));
    EXPECT_EQ(S_OK, m_advanced->GetLimiter(&limiter));
    EXPECT_EQ(S_OK, m_advanced->GetMp3Quality(&mode, &value));
    EXPECT_EQ(0, preamp);
    EXPECT_EQ(0, automatic);
    EXPECT_EQ(0, limiter);
    EXPECT_EQ(TELMARIN_MP3_STANDARD, mode);
    EXPECT_EQ(0, value);
    wchar_t path[TELMARIN_CAPTURE_PATH_SIZE];
    std::wmemset(path, L'x', TELMARIN_CAPTURE_PATH_SIZE);
    EXPECT_EQ(S_OK, m_advanced->GetCaptureW(&kind, path));
    EXPECT_EQ(0, kind);
    EXPECT_EQ(L'x', path[0]) << "no path stored: left untouched";
}

TEST_F(Advanced, NullPointersAreRefused) {
    EXPECT_EQ(E_POINTER, m_advanced->GetPreamp(nullptr));
    EXPECT_EQ(E_POINTER, m_advanced->GetAutoPreamp(nullptr));
    EXPECT_EQ(E_POINTER, m_advanced->GetLimiter(nullptr));
    // Each pointer is null once while the other is valid, so a getter that checked only one of
    // them would fail.
    LONG one = 0;
    EXPECT_EQ(E_POINTER, m_advanced->GetMp3Quality(nullptr, &one));
    EXPECT_EQ(E_POINTER, m_advanced->GetMp3Quality(&one, nullptr));
    EXPECT_EQ(E_POINTER, m_advanced->GetCaptureW(nullptr, nullptr));
    // Starting without a path is refused with S_FALSE, not E_POINTER. A stop with a null path is
    // accepted, as the capture tests rely on.
    EXPECT_EQ(S_FALSE, m_advanced->SetCaptureW(1, nullptr));
}

TEST_F(Advanced, PreampRangeInTenthsOfADecibel) {
    // The range is -24.0 to +12.0 dB. Both ends are accepted, their neighbours -241 and 121 are
    // refused, and the LONG extremes would expose a check that overflows.
    struct Case {
        LONG tenths;
        HRESULT expected;
    } const cases[] = {{-240, S_OK}, {120, S_OK}, {0, S_OK}, {-1, S_OK}, {-241, E_INVALIDARG},
                       {121, E_INVALIDARG}, {LONG_MIN, E_INVALIDARG}, {LONG_MAX, E_INVALIDARG}};
    LONG last = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, m_advanced->SetPreamp(c.tenths)) << c.tenths;
        // Accepted values come first, so after -1 is stored each of the refused values must still
        // read back -1.
        if (c.expected == S_OK) last = c.tenths;
        LONG stored = 12345;
        ASSERT_EQ(S_OK, m_advanced->GetPreamp(&stored));
        EXPECT_EQ(last, stored) << "after " << c.tenths;
    }
}

TEST_F(Advanced, SwitchesReadBackAsZeroOrOne) {
    // Any nonzero byte means on and must read back as exactly 1: 0xFF and 2 both give 1. The 0 in
    // between shows that the switch can be turned off again.
    for (BYTE on : {BYTE(1), BYTE(0), BYTE(0xFF), BYTE(2)}) {
        BYTE automatic = 9, limiter = 9;
        EXPECT_EQ(S_OK, m_advanced->SetAutoPreamp(on));
        EXPECT_EQ(S_OK, m_advanced->SetLimiter(on));
        m_advanced->GetAutoPreamp(&automatic);
        m_advanced->GetLimiter(&limiter);
        EXPECT_EQ(on ? 1 : 0, automatic) << int(on);
        EXPECT_EQ(on ? 1 : 0, limiter) << int(on);
    }
}

TEST_F(Advanced, Mp3QualityPairsInAndOutOfRange) {
    // What a value may be depends on the mode: one of the listed rates for CBR, 0 to 9 for VBR,
    // and 0 alone for STANDARD. So 128 is good with CBR but refused with STANDARD. Modes -1 and 3
    // lie just outside the known ones.
    struct Case {
        LONG mode, value;
        HRESULT expected;
    } const cases[] = {
        {TELMARIN_MP3_CBR, 128, S_OK},  {TELMARIN_MP3_CBR, 192, S_OK},  {TELMARIN_MP3_CBR, 256, S_OK},
        {TELMARIN_MP3_CBR, 320, S_OK},  {TELMARIN_MP3_VBR, 0, S_OK},    {TELMARIN_MP3_VBR, 9, S_OK},
        {TELMARIN_MP3_STANDARD, 0, S_OK}, {TELMARIN_MP3_CBR, 160, E_INVALIDARG},
        {TELMARIN_MP3_CBR, 0, E_INVALIDARG}, {TELMARIN_MP3_VBR, 10, E_INVALIDARG},
        {TELMARIN_MP3_VBR, -1, E_INVALIDARG}, {TELMARIN_MP3_STANDARD, 128, E_INVALIDARG},
        {3, 0, E_INVALIDARG}, {-1, 128, E_INVALIDARG},
    };
    // Mode and value are one setting: a refused pair must change neither. The last accepted pair
    // is STANDARD with 0, so after CBR with 160 both must still read back as those.
    LONG lastMode = 0, lastValue = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, m_advanced->SetMp3Quality(c.mode, c.value)) << c.mode << "," << c.value;
        if (c.expected == S_OK) {
            lastMode = c.mode;
            lastValue = c.value;
        }
        LONG mode = -5, value = -5;
        ASSERT_EQ(S_OK, m_advanced->GetMp3Quality(&mode, &value));
        EXPECT_EQ(lastMode, mode);
        EXPECT_EQ(lastValue, value);
    }
}

// A Chinese file name in a prefix whose ANSI code page cannot spell it: the
// narrow method cannot reach it, the wide one creates exactly that file.
TEST_F(Advanced, WideCaptureCreatesAFileWithAChineseName) {
    // Under a Chinese code page the narrow conversion below would succeed, and the refusal
    // expected from SetCapture would not come.
    ASSERT_EQ(1252u, GetACP()) << "the test runs with an English locale";
    const std::wstring folder = Folder();
    const std::wstring name = L"\u5f55\u97f3\u6d4b\u8bd5.wav";  // 录音测试.wav
    const std::wstring path = folder + L"\\" + name;
    DeleteFileW(path.c_str());

    // What the ANSI method gets: question marks, which name no file.
    char narrow[MAX_PATH] = {};
    WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, narrow, sizeof narrow, nullptr, nullptr);
    EXPECT_EQ(S_FALSE, m_settings->SetCapture(1, narrow));

    ASSERT_EQ(S_OK, m_advanced->SetCaptureW(TELMARIN_CAPTURE_WAV, path.c_str()));
    LONG kind = 0;
    wchar_t back[TELMARIN_CAPTURE_PATH_SIZE] = {};
    EXPECT_EQ(S_OK, m_advanced->GetCaptureW(&kind, back));
    EXPECT_EQ(TELMARIN_CAPTURE_WAV, kind);
    EXPECT_EQ(path, back);
    // The narrow read-back has no lossless form to give: untouched.
    char narrowBack[TELMARIN_CAPTURE_PATH_SIZE] = "untouched";
    LONG narrowKind = 0;
    EXPECT_EQ(S_OK, m_settings->GetCapture(&narrowKind, narrowBack));
    EXPECT_EQ(TELMARIN_CAPTURE_WAV, narrowKind);
    EXPECT_STREQ("untouched", narrowBack);

    // Stopped before the folder is listed and the file deleted, so that the capture has finished
    // with it.
    EXPECT_EQ(S_OK, m_advanced->SetCaptureW(TELMARIN_CAPTURE_NONE, nullptr));
    WIN32_FIND_DATAW found = {};
    HANDLE search = FindFirstFileW((folder + L"\\*.wav").c_str(), &found);
    ASSERT_NE(INVALID_HANDLE_VALUE, search);
    std::vector<std::wstring> names;
    // FindFirstFileW has already filled in the first match, so the name is taken before asking for
    // the next.
    do names.push_back(found.cFileName);
    while (FindNextFileW(search, &found));
    FindClose(search);
    // Exactly one file: the refused narrow call must not have created one under a mangled name.
    ASSERT_EQ(1u, names.size());
    EXPECT_EQ(name, names[0]);
    EXPECT_EQ(56u, found.nFileSizeLow) << "the WAV header, written at once";
    DeleteFileW(path.c_str());
}

TEST_F(Advanced, WideCaptureStopKeepsPathAndRefusesTooLong) {
    const std::wstring folder = Folder();
    // The file name alone has as many characters as the whole path buffer, so the path cannot fit
    // whatever the temporary folder is called.
    std::wstring tooLong = folder + L"\\" + std::wstring(TELMARIN_CAPTURE_PATH_SIZE, L'a');
    EXPECT_EQ(S_FALSE, m_advanced->SetCaptureW(TELMARIN_CAPTURE_WAV, tooLong.c_str()));
    // The 9 and the filled buffer show two things: nothing was started, since the kind becomes 0,
    // and the refused path was not stored, since the buffer stays as it was.
    LONG kind = 9;
    wchar_t back[TELMARIN_CAPTURE_PATH_SIZE];
    std::wmemset(back, L'x', TELMARIN_CAPTURE_PATH_SIZE);
    m_advanced->GetCaptureW(&kind, back);
    EXPECT_EQ(0, kind);
    EXPECT_EQ(L'x', back[0]);

    // A stop request with a path, while nothing runs, leaves that path.
    const std::wstring kept = folder + L"\\\u00e9t\u00e9.wav";
    // Kind NONE stores the path without starting anything, so the getter reports kind 0 together
    // with a path.
    EXPECT_EQ(S_OK, m_advanced->SetCaptureW(TELMARIN_CAPTURE_NONE, kept.c_str()));
    m_advanced->GetCaptureW(&kind, back);
    EXPECT_EQ(0, kind);
    EXPECT_EQ(kept, back);
    // This one has an ANSI form, so the narrow read-back gives it too.
    char narrow[TELMARIN_CAPTURE_PATH_SIZE] = {};
    m_settings->GetCapture(&kind, narrow);
    // Widened again so that the comparison is between characters and not between bytes that depend
    // on the code page.
    wchar_t widened[TELMARIN_CAPTURE_PATH_SIZE] = {};
    MultiByteToWideChar(CP_ACP, 0, narrow, -1, widened, TELMARIN_CAPTURE_PATH_SIZE);
    EXPECT_EQ(kept, widened);

    // A narrow start afterwards is reported by the wide getter as well.
    const std::string plain = support::Narrow(folder) + "\\plain.wav";
    ASSERT_EQ(S_OK, m_settings->SetCapture(1, plain.c_str()));
    m_advanced->GetCaptureW(&kind, back);
    EXPECT_EQ(1, kind);
    EXPECT_EQ(folder + L"\\plain.wav", back);
    // Stopped before the delete, so that the capture no longer uses the file.
    m_settings->SetCapture(0, nullptr);
    DeleteFileW((folder + L"\\plain.wav").c_str());
}

}  // namespace
