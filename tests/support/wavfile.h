// WAV files for the graph tests, written into a temporary folder of the
// test's own (the folder and the bytes come from support/wav.h).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "support/wav.h"

namespace support {

// Writes a RIFF WAVE file: the fmt chunk holds `format` (a WAVEFORMATEX or
// WAVEFORMATEXTENSIBLE), the data chunk `data`.
bool WriteWav(const std::wstring& path, const std::vector<BYTE>& format, const std::vector<BYTE>& data);

// A file of tones in one format.
struct ToneFile {
    WORD channels;
    WORD bits;     // 8, 16, 24 or 32
    bool isFloat;  // 32-bit IEEE float
    DWORD rate;
    DWORD frames;
};

struct WavFile {
    std::wstring path;
    std::vector<BYTE> data;  // the data chunk
    WORD blockAlign = 0;
    DWORD bytesPerSecond = 0;
};

// Writes Tones at 0.6 of full scale, rounded, in an extensible format beyond
// two channels, and returns the file with its data bytes.
WavFile WriteWav(const TempDir& dir, const std::wstring& name, const ToneFile& spec);

}  // namespace support
