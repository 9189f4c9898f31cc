// The staggered equalizer kernel on SSE2: two lanes per vector. SSE2 is the
// baseline of both builds (x86-64, and i686 built with -msse2).
#include "processing/eq_kernels.h"

#if TELMARIN_EQ_X86
#include "processing/eq_io.h"
#include <emmintrin.h>

namespace telmarin {
namespace eqsse2 {

struct Vec {
    static constexpr int kWidth = 2;
    // Only s1 of each vector lives in a register, so five chains run side
    // by side in either build, every chain of a row issued before the tails.
    static constexpr int kGroup = 5;
#if defined(__x86_64__)
    static constexpr int kRegisters = 16;
#else
    static constexpr int kRegisters = 8;
#endif
    static __m128d Load(const double* p) { return _mm_load_pd(p); }
    static void Store(double* p, __m128d v) { _mm_store_pd(p, v); }
    static __m128d LoadFloats(const float* p) {
        return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
    }
    static void StoreFloats(float* p, __m128d v) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(_mm_cvtpd_ps(v)));
    }
    static __m128d Add(__m128d a, __m128d b) { return _mm_add_pd(a, b); }
    static __m128d Mul(__m128d a, __m128d b) { return _mm_mul_pd(a, b); }
    static __m128d RoundToFloat(__m128d v) { return _mm_cvtps_pd(_mm_cvtpd_ps(v)); }
};

#include "processing/eq_staggered.inc"

}  // namespace eqsse2

void EqSse2Kernel(Equalizer& eq, SampleFormat type, int channels, uint32_t frames, uint8_t* buffer) {
    eqsse2::Kernel(eq, type, channels, frames, buffer);
}

}  // namespace telmarin
#endif
