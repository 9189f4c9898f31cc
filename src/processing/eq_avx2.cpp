// The staggered equalizer kernel on AVX2: four lanes per vector. Only this
// region is compiled for AVX2 (the build as a whole stays at SSE2); the
// dispatcher calls it only where the processor and the system support it.
#include "processing/eq_kernels.h"

#if TELMARIN_EQ_X86
#include "processing/eq_io.h"
#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx2")

namespace telmarin {
namespace eqavx2 {

struct Vec {
    static constexpr int kWidth = 4;
    // Only s1 of each vector lives in a register, so five chains run side
    // by side in either build, every chain of a row issued before the tails.
    static constexpr int kGroup = 5;
#if defined(__x86_64__)
    static constexpr int kRegisters = 16;
#else
    static constexpr int kRegisters = 8;
#endif
    static __m256d Load(const double* p) { return _mm256_load_pd(p); }
    static void Store(double* p, __m256d v) { _mm256_store_pd(p, v); }
    static __m256d LoadFloats(const float* p) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }
    static void StoreFloats(float* p, __m256d v) { _mm_storeu_ps(p, _mm256_cvtpd_ps(v)); }
    static __m256d Add(__m256d a, __m256d b) { return _mm256_add_pd(a, b); }
    static __m256d Mul(__m256d a, __m256d b) { return _mm256_mul_pd(a, b); }
    static __m256d RoundToFloat(__m256d v) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(v)); }
};

#include "processing/eq_staggered.inc"

}  // namespace eqavx2

void EqAvx2Kernel(Equalizer& eq, SampleFormat type, int channels, uint32_t frames, uint8_t* buffer) {
    eqavx2::Kernel(eq, type, channels, frames, buffer);
    _mm256_zeroupper();
}

}  // namespace telmarin

#pragma GCC pop_options
#endif
