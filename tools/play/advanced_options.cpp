#include "advanced_options.h"

#include <cstdlib>
#include <cstring>

const char kAdvancedUsage[] =
    "  --preamp N          pre-amp in tenths of a dB before the equalizer, -240..120\n"
    "  --auto-preamp       attenuate by the equalizer's largest lift\n"
    "  --limiter           peak limiter after the last stage\n"
    "  --mp3-bitrate N     MP3 captures at a constant N kbit/s: 128, 192, 256 or 320\n"
    "  --mp3-quality N     MP3 captures at variable bit rate, quality 0 (best) .. 9\n"
    "  --save-defaults     save the settings as this user's defaults for new filters\n"
    "  --forget-defaults   delete saved defaults (before the other settings apply)\n";

namespace {

bool WholeNumber(const char* text, long& value) {
    if (!text || !*text) return false;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (*end != '\0' || v < -2147483647LL || v > 2147483647LL) return false;
    value = static_cast<long>(v);
    return true;
}

void Report(const char* what, HRESULT hr) {
    if (FAILED(hr)) std::printf("  %s failed: 0x%08lX\n", what, static_cast<unsigned long>(hr));
}

}  // namespace

int ParseAdvancedOption(int argc, char** argv, int& i, AdvancedOptions& o) {
    const char* a = argv[i];
    if (std::strcmp(a, "--auto-preamp") == 0) {
        o.autoPreamp = true;
    } else if (std::strcmp(a, "--limiter") == 0) {
        o.limiter = true;
    } else if (std::strcmp(a, "--save-defaults") == 0) {
        o.saveDefaults = true;
    } else if (std::strcmp(a, "--forget-defaults") == 0) {
        o.forgetDefaults = true;
    } else if (std::strcmp(a, "--preamp") == 0 || std::strcmp(a, "--mp3-bitrate") == 0 ||
               std::strcmp(a, "--mp3-quality") == 0) {
        long v = 0;
        if (i + 1 >= argc || !WholeNumber(argv[i + 1], v)) {
            std::fprintf(stderr, "telmarin-play: %s wants a whole number\n", a);
            return -1;
        }
        ++i;
        if (std::strcmp(a, "--preamp") == 0) {
            if (v < TELMARIN_PREAMP_MIN || v > TELMARIN_PREAMP_MAX) {
                std::fprintf(stderr, "telmarin-play: --preamp %ld is not between %d and %d\n", v,
                             TELMARIN_PREAMP_MIN, TELMARIN_PREAMP_MAX);
                return -1;
            }
            o.setPreamp = true;
            o.preamp = v;
        } else if (std::strcmp(a, "--mp3-bitrate") == 0) {
            if (v != 128 && v != 192 && v != 256 && v != 320) {
                std::fprintf(stderr, "telmarin-play: --mp3-bitrate takes 128, 192, 256 or 320, not %ld\n", v);
                return -1;
            }
            o.setMp3 = true;
            o.mp3Mode = TELMARIN_MP3_CBR;
            o.mp3Value = v;
        } else {
            if (v < 0 || v > 9) {
                std::fprintf(stderr, "telmarin-play: --mp3-quality takes 0..9, not %ld\n", v);
                return -1;
            }
            o.setMp3 = true;
            o.mp3Mode = TELMARIN_MP3_VBR;
            o.mp3Value = v;
        }
    } else {
        return 0;
    }
    return 1;
}

void ApplyAdvanced(ITelmarinAdvanced* advanced, const AdvancedOptions& o) {
    if (o.forgetDefaults) Report("ForgetDefaults", advanced->ForgetDefaults());
    if (o.setPreamp) Report("SetPreamp", advanced->SetPreamp(o.preamp));
    if (o.autoPreamp) Report("SetAutoPreamp", advanced->SetAutoPreamp(1));
    if (o.limiter) Report("SetLimiter", advanced->SetLimiter(1));
    if (o.setMp3) Report("SetMp3Quality", advanced->SetMp3Quality(o.mp3Mode, o.mp3Value));
}

void PrintAdvanced(ITelmarinAdvanced* advanced) {
    LONG preamp = 0, mode = 0, value = 0;
    BYTE automatic = 0, limiter = 0;
    advanced->GetPreamp(&preamp);
    advanced->GetAutoPreamp(&automatic);
    advanced->GetLimiter(&limiter);
    advanced->GetMp3Quality(&mode, &value);
    std::printf("  pre-amp %ld (tenths of a dB), auto pre-amp %s, limiter %s, MP3 ", static_cast<long>(preamp),
                automatic ? "on" : "off", limiter ? "on" : "off");
    if (mode == TELMARIN_MP3_CBR)
        std::printf("constant %ld kbit/s\n", static_cast<long>(value));
    else if (mode == TELMARIN_MP3_VBR)
        std::printf("variable, quality %ld\n", static_cast<long>(value));
    else
        std::printf("standard\n");
}
