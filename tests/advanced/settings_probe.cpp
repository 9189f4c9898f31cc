// A host process of its own: maps HKEY_CURRENT_USER onto the sandbox named
// by its argument, makes a filter from telmarin.ax and prints the settings
// it starts with on one line.
#include <windows.h>
#include <dshow.h>

#include <cstdio>
#include <cwchar>

#include "sandbox.h"
#include "support/com.h"
#include "support/dll.h"
#include "telmarin/soundtrans.h"

namespace {

// The settings a new filter starts with, on one line; 0 when they were read.
int PrintSettings() {
    support::ComPtr<IBaseFilter> filter;
    if (FAILED(support::CreateFromDll(CLSID_Telmarin, IID_IBaseFilter, &filter))) return 5;
    support::ComPtr<ISoundtrans> s;
    support::ComPtr<ITelmarinAdvanced> a;
    filter->QueryInterface(IID_ISoundtrans, &s);
    filter->QueryInterface(IID_ITelmarinAdvanced, &a);
    if (!s || !a) return 6;
    signed char mode = 0;
    LONG boost = 0, balance = 0, preamp = 0, mp3Mode = -1, mp3Value = -1, gains[10] = {};
    LONGLONG delay = 0;
    BYTE eq = 0, automatic = 0, limiter = 0;
    s->GetChannelMode(&mode);
    s->GetVolumeBoost(&boost);
    s->GetEqualizerGains(gains);
    s->IsEqualizerEnabled(&eq);
    s->GetAudioDelay(&delay);
    s->GetBalance(&balance);
    a->GetPreamp(&preamp);
    a->GetAutoPreamp(&automatic);
    a->GetLimiter(&limiter);
    a->GetMp3Quality(&mp3Mode, &mp3Value);
    std::printf("mode=%d boost=%ld gains=", mode, boost);
    for (int i = 0; i < 10; ++i) std::printf(i ? ",%ld" : "%ld", gains[i]);
    std::printf(" eq=%d delay=%lld balance=%ld preamp=%ld auto=%d limiter=%d mp3=%ld,%ld\n", eq, delay, balance,
                preamp, automatic, limiter, mp3Mode, mp3Value);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    HKEY key = nullptr;
    // The sandbox the test made: mapped, never deleted here.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, advanced_test::SandboxPath(argv[1]).c_str(), 0, KEY_ALL_ACCESS, &key) !=
            ERROR_SUCCESS ||
        RegOverridePredefKey(HKEY_CURRENT_USER, key) != ERROR_SUCCESS)
        return 3;
    RegCloseKey(key);
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 4;
    const int result = PrintSettings();
    CoUninitialize();
    return result;
}
