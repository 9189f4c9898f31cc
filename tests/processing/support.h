// Small fixtures for the processing tests: formats written into a state's
// InputFormat, and sample lists packed into byte buffers and back.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "processing/processing.h"
#include "support/bytes.h"

namespace telmarin {
namespace test {

// Builds input for the processing tests and decodes what comes out. A Format is written field by
// field into a state's InputFormat, while sample values are packed into little-endian bytes for a
// pass and unpacked again for comparison. One SampleFormat value can drive a whole test, since it
// selects the header, the sample width and the printed name. The generator supplies repeatable
// data for longer buffers.
constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagFloat = 3;
constexpr uint16_t kTagSpdif = 0x0092;
constexpr uint16_t kTagExtensible = 0xFFFE;

struct Format {
    uint16_t tag;
    uint16_t channels;
    uint32_t rate;
    uint16_t bits;
    // Borrowed, not owned: it must point to 16 bytes that outlive the SetFormat call. Null selects
    // kSubFormatPcm.
    const uint8_t* subFormat = nullptr;  // only for the extensible tag
};

using support::Put16;
using support::Put32;

inline void SetFormat(ProcessingState& state, const Format& f) {
    uint8_t* b = state.InputFormat;
    std::memset(b, 0, kInputFormatSize);
    // Bytes per frame: 16-bit stereo gives 2 * 2 = 4, so 44100 Hz yields 176400 bytes per second.
    const uint32_t block = (f.bits / 8u) * f.channels;
    Put16(b + 0, f.tag);
    Put16(b + 2, f.channels);
    Put32(b + 4, f.rate);
    Put32(b + 8, f.rate * block);
    Put16(b + 12, block);
    Put16(b + 14, f.bits);
    if (f.tag == kTagExtensible) {
        // Bytes 20 to 23 keep the zeros from the memset, and the sub-format fills bytes 24 to 39.
        Put16(b + 16, 22);
        Put16(b + 18, f.bits);
        std::memcpy(b + 24, f.subFormat ? f.subFormat : kSubFormatPcm, 16);
    }
}

inline Format Pcm(uint16_t bits, uint16_t channels, uint32_t rate = 44100) {
    return Format{kTagPcm, channels, rate, bits};
}
inline Format Float(uint16_t channels, uint32_t rate = 44100) {
    return Format{kTagFloat, channels, rate, 32};
}

// Samples of one width as little-endian bytes; for Float32 the values are
// given as doubles and stored as floats.
inline std::vector<uint8_t> Pack(SampleFormat fmt, std::initializer_list<double> values) {
    std::vector<uint8_t> out;
    for (double v : values) {
        uint8_t b[4];
        switch (fmt) {
        case SampleFormat::Pcm8: out.push_back(uint8_t(int32_t(v))); break;
        // The signed cast comes first because converting a negative double straight to an unsigned
        // type is undefined; -1 becomes FF FF.
        case SampleFormat::Pcm16: Put16(b, uint32_t(int32_t(v))); out.insert(out.end(), b, b + 2); break;
        case SampleFormat::Pcm24: Put32(b, uint32_t(int32_t(v))); out.insert(out.end(), b, b + 3); break;
        // Going through int64_t keeps values above the int32_t range defined too.
        case SampleFormat::Pcm32: Put32(b, uint32_t(int64_t(v))); out.insert(out.end(), b, b + 4); break;
        case SampleFormat::Float32: {
            float f = float(v);
            uint32_t u;
            std::memcpy(&u, &f, 4);
            Put32(b, u);
            out.insert(out.end(), b, b + 4);
            break;
        }
        }
    }
    return out;
}

inline uint32_t BytesOf(SampleFormat fmt) {
    switch (fmt) {
    case SampleFormat::Pcm8: return 1;
    case SampleFormat::Pcm16: return 2;
    case SampleFormat::Pcm24: return 3;
    default: return 4;
    }
}

// The samples of a buffer back as doubles (floats widened exactly).
inline std::vector<double> Unpack(SampleFormat fmt, const std::vector<uint8_t>& bytes) {
    std::vector<double> out;
    const uint32_t w = BytesOf(fmt);
    // An incomplete sample at the end is dropped: five bytes of Pcm16 give two values.
    for (size_t i = 0; i + w <= bytes.size(); i += w) {
        const uint8_t* p = &bytes[i];
        // The width checks keep reads inside the sample, so the last one never runs past the
        // buffer.
        uint32_t u = p[0] | (w > 1 ? p[1] << 8 : 0) | (w > 2 ? p[2] << 16 : 0) |
                     (w > 3 ? uint32_t(p[3]) << 24 : 0);
        switch (fmt) {
        case SampleFormat::Pcm8: out.push_back(p[0]); break;
        case SampleFormat::Pcm16: out.push_back(int16_t(u)); break;
        // Shifting up and back extends the sign: FE FF FF reads as 0x00FFFFFE, becomes 0xFFFFFE00,
        // and ends as -2.
        case SampleFormat::Pcm24: out.push_back(int32_t(u << 8) >> 8); break;
        case SampleFormat::Pcm32: out.push_back(int32_t(u)); break;
        case SampleFormat::Float32: {
            float f;
            std::memcpy(&f, &u, 4);
            out.push_back(f);
            break;
        }
        }
    }
    return out;
}

inline const char* Name(SampleFormat fmt) {
    switch (fmt) {
    case SampleFormat::Pcm8: return "Pcm8";
    case SampleFormat::Pcm16: return "Pcm16";
    case SampleFormat::Pcm24: return "Pcm24";
    case SampleFormat::Pcm32: return "Pcm32";
    case SampleFormat::Float32: return "Float32";
    }
    return "?";
}

inline Format FormatFor(SampleFormat fmt, uint16_t channels, uint32_t rate = 44100) {
    switch (fmt) {
    case SampleFormat::Pcm8: return Pcm(8, channels, rate);
    case SampleFormat::Pcm16: return Pcm(16, channels, rate);
    case SampleFormat::Pcm24: return Pcm(24, channels, rate);
    case SampleFormat::Pcm32: return Pcm(32, channels, rate);
    case SampleFormat::Float32: return Float(channels, rate);
    }
    return Pcm(16, channels, rate);
}

// A deterministic pseudo-random sequence (xorshift) for long inputs.
struct Rng {
    uint32_t s;
    // Zero would stay zero through every shift and xor, so it is replaced by 1.
    explicit Rng(uint32_t seed) : s(seed ? seed : 1) {}
    uint32_t Next() {
        // The state is also the result: seed 1 becomes 8193, is unchanged by the right shift, and
        // returns 270369.
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
};

}  // namespace test
}  // namespace telmarin
