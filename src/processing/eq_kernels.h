// Inside the equalizer: how each sample format enters and leaves the band
// recurrence, and the kernels that run a whole buffer.
#pragma once

#include <cstdint>

#include "processing/equalizer.h"
#include "processing/sample_traits.h"

namespace telmarin {

// Float input is bounded before it enters the recurrence: NaN becomes
// silence and magnitudes are held at 2^16 (far beyond full scale), so one
// bad sample can never leave a band's state infinite or NaN for good.
constexpr float kEqFloatInputLimit = 65536.0f;

// How each format enters and leaves the band recurrence, on its traits:
// integers enter as floats and leave truncated toward zero, saturated at
// the format's Low/High (NaN as 0); floats enter bounded (above) and leave
// limited to full scale. Each format also has LoadD/StoreD for the
// staggered kernels, which hold samples as doubles: the same values (every
// sample is a float value), with fewer conversions.
namespace eqfmt {

template <SampleFormat F>
struct Integer {
    using T = SampleTraits<F>;
    static constexpr uint32_t kBytes = T::kBytes;
    static float Load(const uint8_t* p) { return static_cast<float>(T::Load(p)); }
    static double LoadD(const uint8_t* p) { return Load(p); }
    // In double: each limit is exact there, and 2^31 (a float above
    // 32-bit's High) compares above it.
    static void StoreD(uint8_t* p, double x) {
        int32_t v;
        if (x < T::kLow) v = T::kLow;
        else if (x > T::kHigh) v = T::kHigh;
        else if (x != x) v = 0;
        else v = static_cast<int32_t>(x);
        T::Store(p, v);
    }
    static void Store(uint8_t* p, float x) { StoreD(p, x); }
};

using Pcm16 = Integer<SampleFormat::Pcm16>;
using Pcm24 = Integer<SampleFormat::Pcm24>;

// 32-bit samples are rounded to the nearest single-precision value (24
// significant bits) both ways.
struct Pcm32 : Integer<SampleFormat::Pcm32> {
    static void StoreD(uint8_t* p, double x) { Integer::StoreD(p, static_cast<float>(x)); }
};

struct Float32 {
    using T = SampleTraits<SampleFormat::Float32>;
    static constexpr uint32_t kBytes = T::kBytes;
    static float Load(const uint8_t* p) {
        const float x = T::Load(p);
        if (x < -kEqFloatInputLimit) return -kEqFloatInputLimit;
        if (x > kEqFloatInputLimit) return kEqFloatInputLimit;
        if (x != x) return 0.0f;
        return x;
    }
    static double LoadD(const uint8_t* p) { return Load(p); }
    static void Store(uint8_t* p, float x) { T::Store(p, LimitUnit(x)); }
    static void StoreD(uint8_t* p, double x) { T::Store(p, LimitUnit(x)); }
};

}  // namespace eqfmt

// The staggered kernels' per-lane coefficients for lanesPerBand channels:
// fields a1, a2, b0, b2 and band factor, EqLaneCache::kLaneSpace doubles
// each, lane band * lanesPerBand + c, zero past the active bands, 64-byte
// aligned. Made again only when the design, the channel count or the
// place of the equalizer changed since the last call.
const double* EqLaneCoefficients(Equalizer& eq, int lanesPerBand);

// Runs channels 0..min(channels, 8) - 1 of a buffer of frames through the
// active bands with the kernel in use; further channels stay untouched.
void EqRunKernel(Equalizer& eq, SampleFormat type, int channels, uint32_t frames, uint8_t* buffer);

// The straightforward kernel: every sample through EqFilterSample.
void EqReferenceKernel(Equalizer& eq, SampleFormat type, int channels, uint32_t frames,
                       uint8_t* buffer);

#if defined(__x86_64__) || defined(__i386__)
#define TELMARIN_EQ_X86 1
// The staggered kernels: the same results, (band, channel) lanes side by side.
void EqSse2Kernel(Equalizer& eq, SampleFormat type, int channels, uint32_t frames, uint8_t* buffer);
void EqAvx2Kernel(Equalizer& eq, SampleFormat type, int channels, uint32_t frames, uint8_t* buffer);
#else
#define TELMARIN_EQ_X86 0
#endif

}  // namespace telmarin
