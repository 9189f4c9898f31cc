// WAV files and test signals for the tests, portable: a fmt chunk for any
// format (WAVEFORMATEX or WAVEFORMATEXTENSIBLE), a RIFF file around it with
// optional chunks before the data, deterministic signals, and a temporary
// folder of the test's own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace support {

// A fresh folder under the system's temporary folder, removed with
// everything in it at the end of the scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // A path inside the folder, wide for the Windows calls, narrow for ours.
    std::wstring Path(const wchar_t* name) const { return (m_root / name).wstring(); }
    std::string Path(const std::string& name) const { return (m_root / name).string(); }

private:
    std::filesystem::path m_root;
};

struct WavSpec {
    uint16_t tag = 1;  // 1 PCM, 3 float, 0xFFFE extensible
    uint16_t channels = 2;
    uint32_t rate = 44100;
    uint16_t bits = 16;
    bool floatSubFormat = false;  // for the extensible tag
    uint32_t channelMask = 0;     // for the extensible tag
};

// The fmt chunk's body: 16 bytes, or 40 for the extensible tag (valid bits
// = bits, the mask and the PCM or float sub-format).
std::vector<uint8_t> FmtChunk(const WavSpec& spec);

// The whole file: RIFF/WAVE, fmt (the given body), a LIST chunk when
// listBeforeData is not empty, then data; odd chunks padded.
std::vector<uint8_t> WavBytes(const std::vector<uint8_t>& fmt, const std::vector<uint8_t>& data,
                              const std::vector<uint8_t>& listBeforeData = {});

// A loud signal: two sweeping tones plus noise, some float samples past
// full scale, so saturation and every equalizer band are exercised; then
// extraBytes bytes of a partial frame.
std::vector<uint8_t> Sweep(const WavSpec& spec, uint32_t frames, uint32_t seed, uint32_t extraBytes = 0);

// A sine per channel (220 Hz times the channel's number) at amplitude, so
// swapped or shifted channels and bytes show. Integer widths 8 to 32 bits
// or 32-bit float. round: to the nearest step; otherwise toward zero.
struct ToneSpec {
    int bits = 16;
    bool isFloat = false;
    int channels = 2;
    uint32_t rate = 44100;
    double amplitude = 0.5;
    bool round = false;
    // Per channel, where given: the frequency and the amplitude.
    std::vector<double> hz = {};
    std::vector<double> amplitudes = {};
};
std::vector<uint8_t> Tones(const ToneSpec& spec, uint32_t frames);

// Interleaved 16-bit stereo frames of a ramp, every sample distinct.
std::vector<uint8_t> Ramp16(uint32_t frames, int16_t start = 1);

// Writes bytes to path (UTF-8, also on Windows).
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace support
