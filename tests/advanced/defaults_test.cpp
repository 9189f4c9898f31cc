// Saved settings: saved by a filter in this process, met by a new filter in
// a new process, forgotten again, and garbage values ignored one by one.
// HKEY_CURRENT_USER is mapped onto a sandbox key (sandbox.h) in this
// process and in the probe it starts.
#include <windows.h>
#include <dshow.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "sandbox.h"
#include "support/com.h"
#include "support/dll.h"
#include "support/process.h"
#include "telmarin/soundtrans.h"

namespace {

using advanced_test::UserKeySandbox;

const char kDefaults[] =
    "mode=3 boost=10 gains=100,100,100,100,100,100,100,100,100,100 eq=0 delay=0 balance=0 preamp=0 auto=0 "
    "limiter=0 mp3=0,0";

std::wstring SandboxName() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::wstring name = L"defaults-" + std::to_wstring(GetCurrentProcessId()) + L"-";
    for (const char* p = info->name(); *p; ++p) name += static_cast<wchar_t>(*p);
    return name;
}

// Runs the probe beside this test with the sandbox's name; its one line, and
// its exit code when that is not 0.
std::string ProbeLine(const std::wstring& sandbox) {
    std::string out;
    const DWORD code = support::RunProcess(
        L"\"" + support::BesideMe(L"advanced_settings_probe.exe") + L"\" " + sandbox, &out, INFINITE);
    if (code != 0) out += " exit " + std::to_string(code);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

class SavedDefaults : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_sandbox.Ok());
        ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    }
    void TearDown() override { CoUninitialize(); }

    struct Filter {
        support::ComPtr<IBaseFilter> base;
        support::ComPtr<ISoundtrans> s;
        support::ComPtr<ITelmarinAdvanced> a;
        Filter() {
            support::CreateFromDll(CLSID_Telmarin, IID_IBaseFilter, &base);
            if (base) {
                base->QueryInterface(IID_ISoundtrans, &s);
                base->QueryInterface(IID_ITelmarinAdvanced, &a);
            }
        }
        ~Filter() {
            if (a) a.Reset();
            if (s) s.Reset();
            if (base) {
                EXPECT_EQ(0u, base.Reset());
            }
        }
    };

    void WriteDword(const wchar_t* name, DWORD value) { WriteRaw(name, REG_DWORD, &value, sizeof value); }
    void WriteRaw(const wchar_t* name, DWORD type, const void* data, DWORD size) {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Telmarin", 0, nullptr, 0,
                                                 KEY_SET_VALUE, nullptr, &key, nullptr));
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size));
        RegCloseKey(key);
    }

    std::wstring m_name = SandboxName();
    UserKeySandbox m_sandbox{m_name};
};

TEST_F(SavedDefaults, WithoutSavedSettingsANewProcessStartsFromTheDefaults) {
    EXPECT_EQ(kDefaults, ProbeLine(m_name));
}

TEST_F(SavedDefaults, SavedInOneProcessIsWhereANewProcessStarts) {
    {
        Filter f;
        ASSERT_TRUE(f.a && f.s);
        const LONG gains[10] = {0, 20, 40, 60, 80, 120, 140, 160, 180, 200};
        f.s->SetChannelMode(TELMARIN_CHANNEL_LEFT_TO_ALL);
        f.s->SetVolumeBoost(25);
        f.s->EnableEqualizer(1);
        ASSERT_EQ(S_OK, f.s->SetEqualizerGains(gains));
        f.s->SetAudioDelay(-5000000);
        f.s->SetBalance(-40);
        f.s->SetMute(1);  // never saved
        ASSERT_EQ(S_OK, f.a->SetPreamp(-65));
        f.a->SetAutoPreamp(1);
        f.a->SetLimiter(1);
        ASSERT_EQ(S_OK, f.a->SetMp3Quality(TELMARIN_MP3_VBR, 4));
        ASSERT_EQ(S_OK, f.a->SaveDefaults());
    }
    const char saved[] =
        "mode=4 boost=25 gains=0,20,40,60,80,120,140,160,180,200 eq=1 delay=-5000000 balance=-40 preamp=-65 "
        "auto=1 limiter=1 mp3=2,4";
    EXPECT_EQ(saved, ProbeLine(m_name));
    // And a new object in this process, mute included at its default.
    {
        Filter f;
        BYTE mute = 9;
        f.s->GetMute(&mute);
        EXPECT_EQ(0, mute);
        LONG preamp = 0;
        f.a->GetPreamp(&preamp);
        EXPECT_EQ(-65, preamp);
        // Forgetting leaves this object as it is ...
        ASSERT_EQ(S_OK, f.a->ForgetDefaults());
        f.a->GetPreamp(&preamp);
        EXPECT_EQ(-65, preamp);
        EXPECT_EQ(S_OK, f.a->ForgetDefaults()) << "nothing left to forget";
    }
    // ... and the next process starts from the documented defaults.
    EXPECT_EQ(kDefaults, ProbeLine(m_name));
}

// Each bad value is ignored on its own: the setting keeps its default while
// the good values beside it are taken.
TEST_F(SavedDefaults, GarbageValuesAreIgnoredOneByOne) {
    struct Bad {
        const wchar_t* name;
        DWORD type;
        std::string bytes;
    };
    auto dword = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    auto qword = [](uint64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); };
    const Bad bad[] = {
        {L"ChannelMode", REG_DWORD, dword(6)},
        {L"VolumeBoost", REG_DWORD, dword(0x80000000u)},
        {L"Gain0", REG_DWORD, dword(201)},
        {L"Gain1", REG_DWORD, dword(0xFFFFFFFFu)},
        {L"Gain2", REG_SZ, std::string("1\0\0\0", 4)},
        {L"Gain3", REG_BINARY, dword(150) + dword(150)},  // a size that is not a DWORD's
        {L"Gain4", REG_DWORD, std::string("\x64", 1)},     // too short
        {L"EqEnabled", REG_DWORD, dword(2)},
        {L"AudioDelay", REG_DWORD, dword(100)},            // the wrong width
        {L"Balance", REG_DWORD, dword(101)},
        {L"Preamp", REG_DWORD, dword(static_cast<uint32_t>(-241))},
        {L"AutoPreamp", REG_QWORD, qword(1)},
        {L"Limiter", REG_DWORD, dword(7)},
        {L"Mp3Mode", REG_DWORD, dword(1)},                 // a CBR rate that does not exist
        {L"Mp3Value", REG_DWORD, dword(160)},
    };
    for (const Bad& b : bad) WriteRaw(b.name, b.type, b.bytes.data(), static_cast<DWORD>(b.bytes.size()));
    EXPECT_EQ(kDefaults, ProbeLine(m_name));

    // Good values beside the bad ones are taken, each on its own.
    WriteDword(L"Gain5", 180);
    WriteDword(L"Preamp", static_cast<DWORD>(-240));
    WriteDword(L"Limiter", 1);
    const uint64_t delay = 20000000;
    WriteRaw(L"AudioDelay", REG_QWORD, &delay, sizeof delay);
    EXPECT_EQ("mode=3 boost=10 gains=100,100,100,100,100,180,100,100,100,100 eq=0 delay=20000000 balance=0 "
              "preamp=-240 auto=0 limiter=1 mp3=0,0",
              ProbeLine(m_name));
    // A delay beyond 1000 s is not taken back either.
    const uint64_t huge = 0x7FFFFFFFFFFFFFFFull;
    WriteRaw(L"AudioDelay", REG_QWORD, &huge, sizeof huge);
    EXPECT_NE(std::string::npos, ProbeLine(m_name).find(" delay=0 "));
}

}  // namespace
