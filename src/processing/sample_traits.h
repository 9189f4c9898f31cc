// Each sample format described once: its width, zero level, limits, how a
// sample is loaded and stored as the common working value (integers centred
// on zero, 8-bit as x - 128; floats as floats), and the floored average of
// the downmix. Routing, boost, the equalizer's I/O, mute, the headroom path
// and the MP3 conversion all read these; adding a format means its traits,
// its case in WithTraits, the media-type check and its tests.
#pragma once

#include <cstdint>

#include "processing/bytes.h"

namespace telmarin {

// How the bytes of a buffer are read as samples.
enum class SampleFormat { Pcm8, Pcm16, Pcm24, Pcm32, Float32 };

// Limits a float result to full scale; NaN, which has no sign to saturate
// toward, becomes silence.
inline float LimitUnit(double v) {
    if (v < -1.0) return -1.0f;
    if (v > 1.0) return 1.0f;
    if (v != v) return 0.0f;
    return static_cast<float>(v);
}

template <SampleFormat F>
struct SampleTraits;

// The integer formats. Min/Max is the format's own range; Low/High the
// limits the stages saturate at (16-bit stops at +-32760, 24-bit is kept
// symmetric); FullScale what the limiter calls 1.0.
template <SampleFormat F, uint32_t Bytes, uint8_t Zero, int32_t Min, int32_t Max, int32_t Low, int32_t High,
          int32_t (*LoadFn)(const uint8_t*), void (*StoreFn)(uint8_t*, int32_t)>
struct IntegerTraits {
    using Value = int32_t;
    static constexpr SampleFormat kFormat = F;
    static constexpr bool kIsFloat = false;
    static constexpr uint32_t kBytes = Bytes;
    static constexpr uint32_t kBits = Bytes * 8;
    static constexpr uint8_t kZeroByte = Zero;  // every byte of a silent sample
    static constexpr int32_t kMin = Min, kMax = Max;
    static constexpr int32_t kLow = Low, kHigh = High;
    static constexpr double kFullScale = -static_cast<double>(Min);
    static int32_t Load(const uint8_t* p) { return LoadFn(p); }
    static void Store(uint8_t* p, int32_t v) { StoreFn(p, v); }
    // Both become floor((l + r) / 2), in 64 bits so nothing overflows.
    static void Average(uint8_t* l, uint8_t* r) {
        const int32_t v = static_cast<int32_t>((static_cast<int64_t>(Load(l)) + Load(r)) >> 1);
        Store(l, v);
        Store(r, v);
    }
};

// 8-bit samples are unsigned, silence at 128.
namespace sample_io {
constexpr int32_t kZero8 = 0x80;
inline int32_t Load8(const uint8_t* p) { return static_cast<int32_t>(p[0]) - kZero8; }
inline void Store8(uint8_t* p, int32_t v) { p[0] = static_cast<uint8_t>(v + kZero8); }
}  // namespace sample_io

template <>
struct SampleTraits<SampleFormat::Pcm8>
    : IntegerTraits<SampleFormat::Pcm8, 1, sample_io::kZero8, -sample_io::kZero8, sample_io::kZero8 - 1,
                    -sample_io::kZero8, sample_io::kZero8 - 1, sample_io::Load8, sample_io::Store8> {};
template <>
struct SampleTraits<SampleFormat::Pcm16>
    : IntegerTraits<SampleFormat::Pcm16, 2, 0, -32768, 32767, -32760, 32760, bytes::Load16, bytes::Store16> {};
template <>
struct SampleTraits<SampleFormat::Pcm24>
    : IntegerTraits<SampleFormat::Pcm24, 3, 0, -8388608, 8388607, -8388607, 8388607, bytes::Load24, bytes::Store24> {};
template <>
struct SampleTraits<SampleFormat::Pcm32>
    : IntegerTraits<SampleFormat::Pcm32, 4, 0, INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX, bytes::Load32,
                    bytes::Store32> {};

template <>
struct SampleTraits<SampleFormat::Float32> {
    using Value = float;
    static constexpr SampleFormat kFormat = SampleFormat::Float32;
    static constexpr bool kIsFloat = true;
    static constexpr uint32_t kBytes = 4;
    static constexpr uint32_t kBits = 32;
    static constexpr uint8_t kZeroByte = 0;
    static constexpr float kMin = -1.0f, kMax = 1.0f;
    static constexpr float kLow = -1.0f, kHigh = 1.0f;
    static constexpr double kFullScale = 1.0;
    static float Load(const uint8_t* p) { return bytes::LoadFloat(p); }
    static void Store(uint8_t* p, float v) { bytes::StoreFloat(p, v); }
    static void Average(uint8_t* l, uint8_t* r) {
        const double a = Load(l), b = Load(r);
        // Of two NaNs the left one's, whichever way round the sum is issued.
        const double sum = a != a ? a : a + b;
        const float v = static_cast<float>(sum * 0.5);
        Store(l, v);
        Store(r, v);
    }
};

// Calls fn with the traits of format (as a value of that type) and returns
// what it returns: the one switch over the formats.
template <class Fn>
auto WithTraits(SampleFormat format, Fn&& fn) -> decltype(fn(SampleTraits<SampleFormat::Pcm16>{})) {
    switch (format) {
    case SampleFormat::Pcm8: return fn(SampleTraits<SampleFormat::Pcm8>{});
    case SampleFormat::Pcm16: return fn(SampleTraits<SampleFormat::Pcm16>{});
    case SampleFormat::Pcm24: return fn(SampleTraits<SampleFormat::Pcm24>{});
    case SampleFormat::Pcm32: return fn(SampleTraits<SampleFormat::Pcm32>{});
    case SampleFormat::Float32: break;
    }
    return fn(SampleTraits<SampleFormat::Float32>{});
}

}  // namespace telmarin
