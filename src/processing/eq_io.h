// Samples into and out of the staggered kernels two channels at a time with
// SSE2 (the baseline of both builds). The values and limits are those of
// the eqfmt formats (their traits), which handle a lone last channel.
#pragma once

#include <emmintrin.h>

#include <cstring>

#include "processing/eq_kernels.h"

namespace telmarin {
namespace eqio {

inline __m128i Load64(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void Store64(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
inline __m128i Load32(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}
// NaN lanes become 0, the rest are held within [lo, hi].
inline __m128d Limit(__m128d x, double lo, double hi) {
    x = _mm_and_pd(x, _mm_cmpord_pd(x, x));
    return _mm_max_pd(_mm_min_pd(x, _mm_set1_pd(hi)), _mm_set1_pd(lo));
}

template <class Fmt>
struct Pair;

template <>
struct Pair<eqfmt::Pcm16> {
    static __m128d Load(const uint8_t* p) {
        const __m128i w = Load32(p);
        return _mm_cvtepi32_pd(_mm_srai_epi32(_mm_unpacklo_epi16(w, w), 16));
    }
    static void Store(uint8_t* p, __m128d x) {
        const __m128i v = _mm_cvttpd_epi32(Limit(x, eqfmt::Pcm16::T::kLow, eqfmt::Pcm16::T::kHigh));
        const int32_t packed = _mm_cvtsi128_si32(_mm_packs_epi32(v, v));
        std::memcpy(p, &packed, 4);
    }
};

template <>
struct Pair<eqfmt::Pcm24> {
    static __m128d Load(const uint8_t* p) {
        return _mm_set_pd(eqfmt::Pcm24::T::Load(p + 3), eqfmt::Pcm24::T::Load(p));
    }
    static void Store(uint8_t* p, __m128d x) {
        const __m128i v = _mm_cvttpd_epi32(Limit(x, eqfmt::Pcm24::T::kLow, eqfmt::Pcm24::T::kHigh));
        eqfmt::Pcm24::T::Store(p, _mm_cvtsi128_si32(v));
        eqfmt::Pcm24::T::Store(p + 3, _mm_cvtsi128_si32(_mm_srli_si128(v, 4)));
    }
};

template <>
struct Pair<eqfmt::Pcm32> {
    // Rounded to single precision first, as the format says.
    static __m128d Load(const uint8_t* p) { return _mm_cvtps_pd(_mm_cvtepi32_ps(Load64(p))); }
    // Float values: 2^31 and above are limited to 2^31 - 1, below -2^31 to -2^31.
    static void Store(uint8_t* p, __m128d x) {
        Store64(p, _mm_cvttpd_epi32(Limit(x, eqfmt::Pcm32::T::kLow, eqfmt::Pcm32::T::kHigh)));
    }
};

template <>
struct Pair<eqfmt::Float32> {
    static __m128d Load(const uint8_t* p) {
        const __m128d x = _mm_cvtps_pd(_mm_castsi128_ps(Load64(p)));
        return Limit(x, -double(kEqFloatInputLimit), double(kEqFloatInputLimit));
    }
    static void Store(uint8_t* p, __m128d x) {
        Store64(p, _mm_castps_si128(_mm_cvtpd_ps(Limit(x, eqfmt::Float32::T::kLow, eqfmt::Float32::T::kHigh))));
    }
};

// One frame's first `channels` samples into row[0..channels) and back. The
// rows hold floats; every sample value is one, so nothing is rounded here.
inline __m128d LoadTwo(const float* p) {
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}
inline void StoreTwo(float* p, __m128d v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(_mm_cvtpd_ps(v)));
}
template <class Fmt>
inline void LoadFrame(const uint8_t* frame, int channels, float* row) {
    int c = 0;
    for (; c + 2 <= channels; c += 2) StoreTwo(row + c, Pair<Fmt>::Load(frame + c * Fmt::kBytes));
    if (c < channels) row[c] = static_cast<float>(Fmt::LoadD(frame + c * Fmt::kBytes));
}
template <class Fmt>
inline void StoreFrame(uint8_t* frame, int channels, const float* row) {
    int c = 0;
    for (; c + 2 <= channels; c += 2) Pair<Fmt>::Store(frame + c * Fmt::kBytes, LoadTwo(row + c));
    if (c < channels) Fmt::StoreD(frame + c * Fmt::kBytes, row[c]);
}

// Frames one after the other, frame n into rows[n * rowStride]: four at a
// time where the format has a fast form (16-bit stereo, the common case),
// one at a time otherwise.
template <class Fmt>
struct Frames {
    static void Load(const uint8_t* frame, size_t stride, int channels, int count, float* row, int rowStride) {
        for (int n = 0; n < count; ++n, frame += stride, row += rowStride) LoadFrame<Fmt>(frame, channels, row);
    }
    static void Store(uint8_t* frame, size_t stride, int channels, int count, const float* row, int rowStride) {
        for (int n = 0; n < count; ++n, frame += stride, row += rowStride) StoreFrame<Fmt>(frame, channels, row);
    }
};

template <>
struct Frames<eqfmt::Pcm16> {
    static void Load(const uint8_t* frame, size_t stride, int channels, int count, float* row, int rowStride) {
        int n = 0;
        if (channels == 2 && stride == 4) {
            for (; n + 4 <= count; n += 4, frame += 16, row += 4 * rowStride) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frame));
                const __m128 lo = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16));
                const __m128 hi = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16));
                _mm_storel_pi(reinterpret_cast<__m64*>(row), lo);
                _mm_storeh_pi(reinterpret_cast<__m64*>(row + rowStride), lo);
                _mm_storel_pi(reinterpret_cast<__m64*>(row + 2 * rowStride), hi);
                _mm_storeh_pi(reinterpret_cast<__m64*>(row + 3 * rowStride), hi);
            }
        }
        for (; n < count; ++n, frame += stride, row += rowStride) LoadFrame<eqfmt::Pcm16>(frame, channels, row);
    }
    // The limits in single precision: the row values are floats, and the
    // 16-bit limits are too, so this is the double form's result.
    static __m128i Limited(__m128 x) {
        x = _mm_and_ps(x, _mm_cmpord_ps(x, x));
        x = _mm_max_ps(_mm_min_ps(x, _mm_set1_ps(float(eqfmt::Pcm16::T::kHigh))), _mm_set1_ps(float(eqfmt::Pcm16::T::kLow)));
        return _mm_cvttps_epi32(x);
    }
    static void Store(uint8_t* frame, size_t stride, int channels, int count, const float* row, int rowStride) {
        int n = 0;
        if (channels == 2 && stride == 4) {
            for (; n + 4 <= count; n += 4, frame += 16, row += 4 * rowStride) {
                __m128 a = _mm_setzero_ps(), b = _mm_setzero_ps();
                a = _mm_loadh_pi(_mm_loadl_pi(a, reinterpret_cast<const __m64*>(row)),
                                 reinterpret_cast<const __m64*>(row + rowStride));
                b = _mm_loadh_pi(_mm_loadl_pi(b, reinterpret_cast<const __m64*>(row + 2 * rowStride)),
                                 reinterpret_cast<const __m64*>(row + 3 * rowStride));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(frame), _mm_packs_epi32(Limited(a), Limited(b)));
            }
        }
        for (; n < count; ++n, frame += stride, row += rowStride) StoreFrame<eqfmt::Pcm16>(frame, channels, row);
    }
};

}  // namespace eqio
}  // namespace telmarin
