#include "advanced_options.h"

#include <cstdint>

const char kAdvancedUsage[] =
    "  --preamp N          pre-amp in tenths of a dB before the equalizer, -240..120\n"
    "  --auto-preamp       attenuate by the equalizer's largest lift\n"
    "  --limiter           peak limiter after the last stage\n"
    "  --mp3-bitrate N     MP3 captures at a constant N kbit/s: 128, 192, 256 or 320\n"
    "  --mp3-quality N     MP3 captures at variable bit rate, quality 0 (best) .. 9\n"
    "  --save-defaults     save the settings as this user's defaults for new filters\n"
    "  --forget-defaults   delete saved defaults (before the other settings apply)\n";

namespace {

enum AdvancedId { kPreamp = 512, kAutoPreamp, kLimiter, kMp3Bitrate, kMp3Quality, kSaveDefaults, kForgetDefaults };

void Report(const char* what, HRESULT hr) {
    if (FAILED(hr)) std::printf("  %s failed: 0x%08lX\n", what, static_cast<unsigned long>(hr));
}

}  // namespace

const std::vector<telmarin::tools::Option> kAdvancedOptions = {
    {"preamp", true, kPreamp},           {"auto-preamp", false, kAutoPreamp},
    {"limiter", false, kLimiter},        {"mp3-bitrate", true, kMp3Bitrate},
    {"mp3-quality", true, kMp3Quality},  {"save-defaults", false, kSaveDefaults},
    {"forget-defaults", false, kForgetDefaults},
};

int ParseAdvancedOption(int id, const std::string& text, AdvancedOptions& o) {
    switch (id) {
    case kAutoPreamp:
        o.autoPreamp = true;
        return 1;
    case kLimiter:
        o.limiter = true;
        return 1;
    case kSaveDefaults:
        o.saveDefaults = true;
        return 1;
    case kForgetDefaults:
        o.forgetDefaults = true;
        return 1;
    case kPreamp:
    case kMp3Bitrate:
    case kMp3Quality:
        break;
    default:
        return 0;
    }
    const char* name = id == kPreamp ? "--preamp" : id == kMp3Bitrate ? "--mp3-bitrate" : "--mp3-quality";
    int64_t number = 0;
    if (!telmarin::tools::ParseInteger(text, -2147483647LL, 2147483647LL, number)) {
        std::fprintf(stderr, "telmarin-play: %s wants a whole number\n", name);
        return -1;
    }
    const long v = static_cast<long>(number);
    if (id == kPreamp) {
        if (v < TELMARIN_PREAMP_MIN || v > TELMARIN_PREAMP_MAX) {
            std::fprintf(stderr, "telmarin-play: --preamp %ld is not between %d and %d\n", v, TELMARIN_PREAMP_MIN,
                         TELMARIN_PREAMP_MAX);
            return -1;
        }
        o.setPreamp = true;
        o.preamp = v;
    } else if (id == kMp3Bitrate) {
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
