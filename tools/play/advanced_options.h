// telmarin-play's options for the filter's second interface: pre-amp,
// auto pre-amp, limiter, MP3 quality, and saving or forgetting defaults.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/options.h"
#include "telmarin/soundtrans.h"

struct AdvancedOptions {
    bool setPreamp = false;
    long preamp = 0;
    bool autoPreamp = false;
    bool limiter = false;
    bool setMp3 = false;
    long mp3Mode = TELMARIN_MP3_STANDARD;
    long mp3Value = 0;
    bool saveDefaults = false;
    bool forgetDefaults = false;
};

// The lines of --help for these options.
extern const char kAdvancedUsage[];

// These options for the tools' option reader (their ids from 512 up).
extern const std::vector<telmarin::tools::Option> kAdvancedOptions;

// Takes the option read (its id and value) when it is one of these:
// 1 taken, 0 not one of them, -1 a bad value (reported on stderr).
int ParseAdvancedOption(int id, const std::string& value, AdvancedOptions& o);

// Forgets saved defaults first, applies the settings (before a capture
// starts, so the MP3 quality reaches it), and saves last.
void ApplyAdvanced(ITelmarinAdvanced* advanced, const AdvancedOptions& o);
void PrintAdvanced(ITelmarinAdvanced* advanced);
