// The routing and boost bodies on AVX2: eight 32-bit lanes, four doubles.
// Only this file is compiled for AVX2; the dispatcher calls it only where
// the processor and the system support it.
#include "processing/stage_kernels.h"

#if TELMARIN_STAGE_X86
#include <immintrin.h>

#include <cstring>

#include "processing/sample_traits.h"

#pragma GCC push_options
#pragma GCC target("avx2")

namespace telmarin {
namespace stageavx2 {

struct V {
    using Limits16 = SampleTraits<SampleFormat::Pcm16>;
    using I = __m256i;
    using D = __m256d;
    using F = __m256;
    static constexpr int kInts = 8;

    static I LoadI(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void StoreI(uint8_t* p, I v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static I Load16(const uint8_t* p) {
        return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    // Saturated to 16 bits by the pack, then to the boost's limits.
    static void StoreLimited16(uint8_t* p, I v) {
        const __m128i w = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        const __m128i y = _mm_min_epi16(_mm_max_epi16(w, _mm_set1_epi16(Limits16::kLow)), _mm_set1_epi16(Limits16::kHigh));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), y);
    }
    // Samples of three bytes read as words, the next sample's byte shifted out.
    static int32_t W(const uint8_t* p) {
        uint32_t u;
        std::memcpy(&u, p, 4);
        return static_cast<int32_t>(u << 8) >> 8;
    }
    static I Load24(const uint8_t* p) { return _mm256_setr_epi32(W(p), W(p + 3), W(p + 6), W(p + 9), W(p + 12), W(p + 15), W(p + 18), W(p + 21)); }
    static void StoreAligned(int32_t* p, I v) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }
    static I Load8(const uint8_t* p) {
        return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }
    // Values centred on zero: the two saturating packs limit them to
    // -128..127, the flipped top bit moves them back around the zero byte.
    static void StoreCentred8(uint8_t* p, I v) {
        __m128i w = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        w = _mm_xor_si128(_mm_packs_epi16(w, w), _mm_set1_epi8(static_cast<char>(SampleTraits<SampleFormat::Pcm8>::kZeroByte)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), w);
    }
    static D CvtLo(I x) { return _mm256_cvtepi32_pd(_mm256_castsi256_si128(x)); }
    static D CvtHi(I x) { return _mm256_cvtepi32_pd(_mm256_extracti128_si256(x, 1)); }
    static I TruncPack(D lo, D hi) { return _mm256_set_m128i(_mm256_cvttpd_epi32(hi), _mm256_cvttpd_epi32(lo)); }
    static D SetD(double v) { return _mm256_set1_pd(v); }
    static D MulD(D a, D b) { return _mm256_mul_pd(a, b); }
    static D MinD(D a, D b) { return _mm256_min_pd(a, b); }
    static D MaxD(D a, D b) { return _mm256_max_pd(a, b); }

    static F LoadF(const uint8_t* p) { return _mm256_loadu_ps(reinterpret_cast<const float*>(p)); }
    static void StoreF(uint8_t* p, F v) { _mm256_storeu_ps(reinterpret_cast<float*>(p), v); }
    static D CvtLoF(F x) { return _mm256_cvtps_pd(_mm256_castps256_ps128(x)); }
    static D CvtHiF(F x) { return _mm256_cvtps_pd(_mm256_extractf128_ps(x, 1)); }
    static F PackF(D lo, D hi) { return _mm256_set_m128(_mm256_cvtpd_ps(hi), _mm256_cvtpd_ps(lo)); }
    static F SetF(float v) { return _mm256_set1_ps(v); }
    static F MulF(F a, F b) { return _mm256_mul_ps(a, b); }
    static F CvtIF(I x) { return _mm256_cvtepi32_ps(x); }
    static I TruncF(F x) { return _mm256_cvttps_epi32(x); }
    static F MinF(F a, F b) { return _mm256_min_ps(a, b); }
    static F MaxF(F a, F b) { return _mm256_max_ps(a, b); }
    static F ZeroNaN(F x) { return _mm256_and_ps(x, _mm256_cmp_ps(x, x, _CMP_ORD_Q)); }
    // Four frames: both samples of each become float((L + R) * 0.5) in double.
    static F MixFloat(F x) {
        const D a = CvtLoF(x), b = CvtHiF(x);  // L0 R0 L1 R1 | L2 R2 L3 R3
        const D left = _mm256_unpacklo_pd(a, b);  // frames 0 2 1 3
        // Of two NaNs the left one's, as in the scalar loop.
        const D sum = _mm256_blendv_pd(_mm256_add_pd(left, _mm256_unpackhi_pd(a, b)), left,
                                       _mm256_cmp_pd(left, left, _CMP_UNORD_Q));
        __m128 v = _mm256_cvtpd_ps(_mm256_mul_pd(sum, _mm256_set1_pd(0.5)));
        v = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 1, 2, 0));
        return _mm256_set_m128(_mm_unpackhi_ps(v, v), _mm_unpacklo_ps(v, v));
    }

    static I Set32(int32_t v) { return _mm256_set1_epi32(v); }
    static I Set64(long long v) { return _mm256_set1_epi64x(v); }
    static I And(I a, I b) { return _mm256_and_si256(a, b); }
    static I AndNot(I a, I b) { return _mm256_andnot_si256(a, b); }
    static I Or(I a, I b) { return _mm256_or_si256(a, b); }
    static I Add32(I a, I b) { return _mm256_add_epi32(a, b); }
    static I Sub32(I a, I b) { return _mm256_sub_epi32(a, b); }
    static I Add16(I a, I b) { return _mm256_add_epi16(a, b); }
    static I Madd16(I a, I b) { return _mm256_madd_epi16(a, b); }
    template <int n> static I Srai32(I a) { return _mm256_srai_epi32(a, n); }
    template <int n> static I Slli32(I a) { return _mm256_slli_epi32(a, n); }
    template <int n> static I Srli32(I a) { return _mm256_srli_epi32(a, n); }
    template <int n> static I Slli16(I a) { return _mm256_slli_epi16(a, n); }
    template <int n> static I Srli16(I a) { return _mm256_srli_epi16(a, n); }
    template <int imm> static I Shuffle32(I a) { return _mm256_shuffle_epi32(a, imm); }
};

#include "processing/stage_simd.inc"

}  // namespace stageavx2

const StageVectorOps kStageAvx2Ops = {stageavx2::Boost, stageavx2::RouteStereo};

}  // namespace telmarin

#pragma GCC pop_options
#endif
