#include "support/wavfile.h"

#include <cstdio>

namespace support {

bool WriteWav(const std::wstring& path, const std::vector<BYTE>& format, const std::vector<BYTE>& data) {
    const std::vector<uint8_t> file = WavBytes(format, data);
    FILE* f = _wfopen(path.c_str(), L"wb");
    if (!f) return false;
    bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    return std::fclose(f) == 0 && ok;
}

WavFile WriteWav(const TempDir& dir, const std::wstring& name, const ToneFile& spec) {
    WavFile wav;
    wav.path = dir.Path(name.c_str());
    wav.blockAlign = static_cast<WORD>(spec.channels * spec.bits / 8);
    wav.bytesPerSecond = spec.rate * wav.blockAlign;
    ToneSpec tones;
    tones.bits = spec.bits;
    tones.isFloat = spec.isFloat;
    tones.channels = spec.channels;
    tones.rate = spec.rate;
    tones.amplitude = 0.6;
    tones.round = true;
    wav.data = Tones(tones, spec.frames);

    WavSpec format;
    format.channels = spec.channels;
    format.rate = spec.rate;
    format.bits = spec.bits;
    format.tag = spec.isFloat ? 3 : 1;
    if (spec.channels > 2) {
        format.tag = 0xFFFE;
        format.floatSubFormat = spec.isFloat;
        format.channelMask = spec.channels == 6 ? 0x3F : (1u << spec.channels) - 1;
    }
    WriteWav(wav.path, FmtChunk(format), wav.data);
    return wav;
}

}  // namespace support
