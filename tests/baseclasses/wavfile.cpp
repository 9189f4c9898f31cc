/*
 * Synthesises a sine signal in the wanted sample format and writes it as a WAV file. The samples
 * go interleaved into the returned data, the format chunk is built byte by byte in little-endian
 * order, and both are handed to support::WriteWav.
 */
#include "wavfile.h"

#include <cmath>
#include <cstring>

namespace {

void Put16(std::vector<BYTE>& out, unsigned v) {
    out.push_back(static_cast<BYTE>(v));
    out.push_back(static_cast<BYTE>(v >> 8));
}
void Put32(std::vector<BYTE>& out, unsigned long v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}

}  // namespace

WavFile WriteWav(support::TempDir& dir, const std::wstring& name, const WavSpec& spec) {
    WavFile wav;
    wav.path = dir.Path(name.c_str());
    wav.blockAlign = static_cast<WORD>(spec.channels * spec.bits / 8);
    wav.bytesPerSecond = spec.rate * wav.blockAlign;

    // A different tone per channel, so swapped or shifted bytes show.
    for (DWORD f = 0; f < spec.frames; ++f) {
        for (WORD c = 0; c < spec.channels; ++c) {
            double v = 0.6 * std::sin(2.0 * 3.14159265358979 * (220.0 * (c + 1)) * f / spec.rate);
            if (spec.isFloat) {
                float x = static_cast<float>(v);
                BYTE b[4];
                std::memcpy(b, &x, 4);
                wav.data.insert(wav.data.end(), b, b + 4);
            } else if (spec.bits == 8) {
                // 8-bit samples are unsigned around 128, so the 0.6 amplitude spans 52 to 204.
                wav.data.push_back(static_cast<BYTE>(128 + std::lround(v * 127)));
            } else {
                // Wider samples are signed, low byte first. At 16 bits the scale is 32767 and the
                // peak about 19660.
                long long scale = (1LL << (spec.bits - 1)) - 1;
                long long s = std::llround(v * scale);
                for (int i = 0; i < spec.bits / 8; ++i) wav.data.push_back(static_cast<BYTE>(s >> (8 * i)));
            }
        }
    }

    bool extensible = spec.channels > 2;
    std::vector<BYTE> fmt;
    Put16(fmt, extensible ? 0xFFFE : (spec.isFloat ? 3 : 1));
    Put16(fmt, spec.channels);
    Put32(fmt, spec.rate);
    Put32(fmt, wav.bytesPerSecond);
    Put16(fmt, wav.blockAlign);
    Put16(fmt, spec.bits);
    if (extensible) {
        // Counts the bytes that follow it: 2 for the valid bits, 4 for the mask and 16 for the
        // sub-format.
        Put16(fmt, 22);
        Put16(fmt, spec.bits);
        // One low bit per channel: three channels give 0x7.
        Put32(fmt, spec.channels == 6 ? 0x3F : (1u << spec.channels) - 1);
        // The sub-format GUID: PCM {00000001-...} or float {00000003-...}.
        static const BYTE tail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        Put32(fmt, spec.isFloat ? 3 : 1);
        fmt.insert(fmt.end(), tail, tail + 12);
    }

    support::WriteWav(wav.path, fmt, wav.data);
    return wav;
}
