// WAV files for the graph tests, written into a temporary folder of the
// test's own.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace support {

// A folder under the system's temporary folder, removed with its files.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::wstring Path(const wchar_t* name) const { return m_path + L"\\" + name; }

private:
    std::wstring m_path;
};

// Writes a RIFF WAVE file: the fmt chunk holds `format` (a WAVEFORMATEX or
// WAVEFORMATEXTENSIBLE), the data chunk `data`.
bool WriteWav(const std::wstring& path, const std::vector<BYTE>& format, const std::vector<BYTE>& data);

// Frames of a deterministic test signal in the given width (8, 16, 24, 32
// bits integer, or 32-bit float when isFloat), frames x channels samples.
std::vector<BYTE> TestSignal(int bits, bool isFloat, int channels, int frames);

}  // namespace support
