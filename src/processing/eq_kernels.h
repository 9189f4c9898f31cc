// Inside the equalizer: how each sample format enters and leaves the band
// recurrence, and the kernels that run a whole buffer.
#pragma once

#include <cstdint>

#include "processing/equalizer.h"
#include "processing/samples.h"

namespace telmarin {

enum class EqSampleType { Pcm16, Pcm24, Pcm32, Float32 };

// Float input is bounded before it enters the recurrence: NaN becomes
// silence and magnitudes are held at 2^16 (far beyond full scale), so one
// bad sample can never leave a band's state infinite or NaN for good.
constexpr float kEqFloatInputLimit = 65536.0f;

namespace eqfmt {

using namespace samples;

// Each format also has LoadD/StoreD for the staggered kernels, which hold
// samples as doubles: the same values (every sample is a float value), with
// fewer conversions.
struct Pcm16 {
    static constexpr uint32_t kBytes = 2;
    static float Load(const uint8_t* p) { return static_cast<float>(Load16(p)); }
    static double LoadD(const uint8_t* p) { return Load16(p); }  // exact either way
    static void StoreD(uint8_t* p, double x) {
        int32_t v;
        if (x < -32760.0) v = -32760;
        else if (x > 32760.0) v = 32760;
        else if (x != x) v = 0;
        else v = static_cast<int32_t>(x);
        Store16(p, v);
    }
    static void Store(uint8_t* p, float x) {
        int32_t v;
        if (x < -32760.0f) v = -32760;
        else if (x > 32760.0f) v = 32760;
        else if (x != x) v = 0;
        else v = static_cast<int32_t>(x);  // truncates toward zero
        Store16(p, v);
    }
};

struct Pcm24 {
    static constexpr uint32_t kBytes = 3;
    static float Load(const uint8_t* p) { return static_cast<float>(Load24(p)); }
    static double LoadD(const uint8_t* p) { return Load24(p); }  // exact either way
    static void StoreD(uint8_t* p, double x) {
        int32_t v;
        if (x < -8388607.0) v = -8388607;
        else if (x > 8388607.0) v = 8388607;
        else if (x != x) v = 0;
        else v = static_cast<int32_t>(x);
        Store24(p, v);
    }
    static void Store(uint8_t* p, float x) {
        int32_t v;
        if (x < -8388607.0f) v = -8388607;
        else if (x > 8388607.0f) v = 8388607;
        else if (x != x) v = 0;
        else v = static_cast<int32_t>(x);
        Store24(p, v);
    }
};

struct Pcm32 {
    static constexpr uint32_t kBytes = 4;
    // Rounded to the nearest single-precision value: 24 significant bits.
    static float Load(const uint8_t* p) { return static_cast<float>(Load32(p)); }
    static double LoadD(const uint8_t* p) { return Load(p); }
    static void StoreD(uint8_t* p, double x) { Store(p, static_cast<float>(x)); }
    static void Store(uint8_t* p, float x) {
        int32_t v;
        if (x < -2147483648.0f) v = INT32_MIN;
        else if (x >= 2147483648.0f) v = INT32_MAX;
        else if (x != x) v = 0;
        else v = static_cast<int32_t>(x);
        Store32(p, v);
    }
};

struct Float32 {
    static constexpr uint32_t kBytes = 4;
    static float Load(const uint8_t* p) {
        const float x = LoadFloat(p);
        if (x < -kEqFloatInputLimit) return -kEqFloatInputLimit;
        if (x > kEqFloatInputLimit) return kEqFloatInputLimit;
        if (x != x) return 0.0f;
        return x;
    }
    static double LoadD(const uint8_t* p) { return Load(p); }
    static void Store(uint8_t* p, float x) { StoreFloat(p, LimitUnit(x)); }
    static void StoreD(uint8_t* p, double x) { StoreFloat(p, LimitUnit(x)); }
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
void EqRunKernel(Equalizer& eq, EqSampleType type, int channels, uint32_t frames, uint8_t* buffer);

// The straightforward kernel: every sample through EqFilterSample.
void EqReferenceKernel(Equalizer& eq, EqSampleType type, int channels, uint32_t frames,
                       uint8_t* buffer);

#if defined(__x86_64__) || defined(__i386__)
#define TELMARIN_EQ_X86 1
// The staggered kernels: the same results, (band, channel) lanes side by side.
void EqSse2Kernel(Equalizer& eq, EqSampleType type, int channels, uint32_t frames, uint8_t* buffer);
void EqAvx2Kernel(Equalizer& eq, EqSampleType type, int channels, uint32_t frames, uint8_t* buffer);
#else
#define TELMARIN_EQ_X86 0
#endif

}  // namespace telmarin
