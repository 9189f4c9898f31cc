// Reading the accepted wave format: the fields the stages need and the
// sample format they imply.
#include "processing/processing.h"

#include <cstring>

namespace telmarin {

namespace {

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagIeeeFloat = 3;
constexpr uint16_t kTagExtensible = 0xFFFE;
constexpr uint32_t kSubFormatOffset = 24;
constexpr uint16_t kExtensionSize = 22;

}  // namespace

// KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, {00000003-0000-0010-8000-00AA00389B71},
// in its little-endian byte order.
const uint8_t kSubFormatIeeeFloat[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                         0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// KSDATAFORMAT_SUBTYPE_PCM, {00000001-0000-0010-8000-00AA00389B71}.
const uint8_t kSubFormatPcm[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                   0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

WaveFields ReadWaveFields(const uint8_t (&format)[kInputFormatSize]) {
    WaveFields f;
    f.FormatTag = U16(format + 0);
    f.Channels = U16(format + 2);
    f.SamplesPerSec = U32(format + 4);
    f.AvgBytesPerSec = U32(format + 8);
    f.BlockAlign = U16(format + 12);
    f.BitsPerSample = U16(format + 14);
    f.CbSize = U16(format + 16);
    return f;
}

SampleFormat FormatOf(const uint8_t (&format)[kInputFormatSize]) {
    const WaveFields f = ReadWaveFields(format);
    switch (f.BitsPerSample) {
    case 8: return SampleFormat::Pcm8;
    case 16: return SampleFormat::Pcm16;
    case 24: return SampleFormat::Pcm24;
    default: break;
    }
    if (f.FormatTag == kTagIeeeFloat) return SampleFormat::Float32;
    if (f.FormatTag == kTagExtensible &&
        std::memcmp(format + kSubFormatOffset, kSubFormatIeeeFloat, 16) == 0)
        return SampleFormat::Float32;
    return SampleFormat::Pcm32;
}

uint32_t SampleBytesOf(SampleFormat format) {
    switch (format) {
    case SampleFormat::Pcm8: return 1;
    case SampleFormat::Pcm16: return 2;
    case SampleFormat::Pcm24: return 3;
    default: return 4;
    }
}

PassFormat ReadPassFormat(const uint8_t (&format)[kInputFormatSize]) {
    const WaveFields f = ReadWaveFields(format);
    PassFormat p{};
    p.Format = FormatOf(format);
    p.Channels = f.Channels;
    p.SampleBytes = SampleBytesOf(p.Format);
    p.FrameBytes = p.SampleBytes * f.Channels;
    p.Rate = f.SamplesPerSec;
    p.Silence = f.BitsPerSample == 8 ? 0x80 : 0x00;
    bool known = f.FormatTag == kTagPcm || (f.FormatTag == kTagIeeeFloat && f.BitsPerSample == 32);
    // An extensible block too short for its sub-format says nothing of it.
    if (f.FormatTag == kTagExtensible && f.CbSize >= kExtensionSize) {
        const uint8_t* sub = format + kSubFormatOffset;
        known = std::memcmp(sub, kSubFormatPcm, 16) == 0 ||
                (std::memcmp(sub, kSubFormatIeeeFloat, 16) == 0 && f.BitsPerSample == 32);
    }
    p.Audio = known && IsSampleWidth(f.BitsPerSample) && f.Channels != 0;
    return p;
}

bool IsSampleWidth(uint32_t bitsPerSample) {
    return bitsPerSample == 8 || bitsPerSample == 16 || bitsPerSample == 24 ||
           bitsPerSample == 32;
}

uint32_t FrameBytes(const WaveFields& fields) {
    return static_cast<uint32_t>(fields.BitsPerSample / 8) * fields.Channels;
}

}  // namespace telmarin
