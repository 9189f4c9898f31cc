// WAV files made by the tests: a known signal in a given format, written
// into a temporary directory of the test's own.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "support/wavfile.h"

struct WavSpec {
    WORD channels;
    WORD bits;       // 8, 16, 24 or 32
    bool isFloat;    // 32-bit IEEE float
    DWORD rate;
    DWORD frames;
};

struct WavFile {
    std::wstring path;
    std::vector<BYTE> data;  // the data chunk
    WORD blockAlign = 0;
    DWORD bytesPerSecond = 0;
};

// Writes the file (extensible format beyond two channels) and returns it
// with its data bytes.
WavFile WriteWav(support::TempDir& dir, const std::wstring& name, const WavSpec& spec);
