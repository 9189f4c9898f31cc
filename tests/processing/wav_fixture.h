// Writes small WAV files for the render tests (names in UTF-8): any fmt chunk, optional
// chunks before the data, and deterministic test signals.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "processing/processing.h"
#include "wav_file.h"

namespace telmarin {
namespace test {

// Builds WAV files in memory and writes them to disk for tests. FmtChunk turns a WavSpec into the
// fmt body and Signal makes sample bytes for the same spec; WavBytes joins the two into a RIFF
// image, which WriteFileBytes stores. WavBytes does not compare its arguments, so a caller who
// wants a consistent file passes one spec to both. No state is kept between calls, so equal
// arguments give equal bytes.
struct WavSpec {
    uint16_t tag = 1;  // 1 PCM, 3 float, 0xFFFE extensible
    uint16_t channels = 2;
    uint32_t rate = 44100;
    uint16_t bits = 16;
    bool floatSubFormat = false;  // for the extensible tag
};

inline void Append16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
inline void Append32(std::vector<uint8_t>& v, uint32_t x) {
    Append16(v, x);
    Append16(v, x >> 16);
}

inline std::vector<uint8_t> FmtChunk(const WavSpec& s) {
    std::vector<uint8_t> f;
    // Bytes per frame: 24 bits in stereo give 3 * 2 = 6, and at 44100 Hz a byte rate of 264600.
    const uint32_t block = (s.bits / 8u) * s.channels;
    Append16(f, s.tag);
    Append16(f, s.channels);
    Append32(f, s.rate);
    Append32(f, s.rate * block);
    Append16(f, block);
    Append16(f, s.bits);
    if (s.tag == 0xFFFE) {
        // The size of the extension that follows: 2 bytes of valid bits, 4 of channel mask and 16
        // of GUID make 22.
        Append16(f, 22);
        Append16(f, s.bits);
        Append32(f, 0);
        const uint8_t* sub = s.floatSubFormat ? kSubFormatIeeeFloat : kSubFormatPcm;
        f.insert(f.end(), sub, sub + 16);
    }
    return f;
}

inline void AppendChunk(std::vector<uint8_t>& file, const char* id, const std::vector<uint8_t>& body) {
    file.insert(file.end(), id, id + 4);
    Append32(file, uint32_t(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    // The pad byte keeps the next chunk on an even offset and is not counted in the chunk's own
    // size: a 3-byte body stores 3 but takes 4.
    if (body.size() & 1) file.push_back(0);
}

inline std::vector<uint8_t> WavBytes(const std::vector<uint8_t>& fmt, const std::vector<uint8_t>& data,
                                     const std::vector<uint8_t>& listBeforeData = {}) {
    std::vector<uint8_t> file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    AppendChunk(file, "fmt ", fmt);
    if (!listBeforeData.empty()) AppendChunk(file, "LIST", listBeforeData);
    AppendChunk(file, "data", data);
    // The RIFF size leaves out the id and the size field itself, hence the 8.
    const uint32_t riff = uint32_t(file.size() - 8);
    std::memcpy(&file[4], &riff, 4);  // little-endian hosts only
    return file;
}

// A loud test signal: two sweeping tones plus noise, some samples past full
// scale for floats, so saturation and every band are exercised.
inline std::vector<uint8_t> Signal(const WavSpec& s, uint32_t frames, uint32_t seed, uint32_t extraBytes = 0) {
    const bool isFloat = s.tag == 3 || (s.tag == 0xFFFE && s.floatSubFormat);
    const uint32_t width = s.bits / 8u;
    std::vector<uint8_t> data;
    // Xorshift never leaves zero, so seed 0 is replaced and gives the same signal as seed 1.
    uint32_t r = seed ? seed : 1;
    for (uint32_t n = 0; n < frames; ++n) {
        for (uint32_t c = 0; c < s.channels; ++c) {
            r ^= r << 13;
            r ^= r >> 17;
            r ^= r << 5;
            const double t = double(n) / s.rate;
            const double sweep = 40.0 + 12000.0 * n / (frames + 1.0);
            double v = 0.55 * std::sin(6.283185307179586 * sweep * t * (1 + 0.1 * c)) +
                       0.35 * std::sin(6.283185307179586 * 97.0 * t) +
                       0.25 * (double(int32_t(r)) / 2147483648.0);
            // Floats skip the clamp below, so peaks can come near 0.55 + 0.35 + 0.25 = 1.15. Four
            // bytes are written per sample, so a float spec needs 32 bits.
            if (isFloat) {
                float f = float(v);
                uint32_t u;
                std::memcpy(&u, &f, 4);
                Append32(data, u);
                continue;
            }
            if (v > 1) v = 1;
            if (v < -1) v = -1;
            if (width == 1) {
                // Eight-bit samples are unsigned: -1 becomes 0, silence 128 and +1 becomes 255.
                data.push_back(uint8_t(std::lround(127.5 + v * 127.5)));
            } else {
                const double scale = std::ldexp(1.0, int(s.bits) - 1);
                int64_t q = std::llround(v * scale);
                // In 16 bits +1 scales to 32768, one too many, and is cut to 32767; -1 gives
                // -32768, which fits.
                if (q >= int64_t(scale)) q = int64_t(scale) - 1;
                for (uint32_t b = 0; b < width; ++b) data.push_back(uint8_t(uint64_t(q) >> (8 * b)));
            }
        }
    }
    for (uint32_t i = 0; i < extraBytes; ++i) data.push_back(uint8_t(0x40 + i));
    return data;
}

inline bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = render::OpenFile(path, "wb");
    if (!f) return false;
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the expression so that the file is closed after a short write too, and
    // a failed final flush counts as an error.
    return std::fclose(f) == 0 && ok;
}

}  // namespace test
}  // namespace telmarin
