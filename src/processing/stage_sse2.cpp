// The routing and boost bodies on SSE2: four 32-bit lanes, two doubles.
#include "processing/stage_kernels.h"

#if TELMARIN_STAGE_X86
#include <emmintrin.h>

#include <cstring>

#include "processing/sample_traits.h"

namespace telmarin {
namespace stagesse2 {

// Wraps the SSE2 intrinsics in one type of static functions: loads that widen samples to 32-bit
// lanes, conversions to double or float, lane arithmetic, and stores that narrow again.
// stage_simd.inc is included after it in the same namespace, and the table at the end publishes
// the resulting Boost and RouteStereo. The functions keep no state, so what matters is the bytes
// each load touches and the limiting needed before each narrowing.
struct V {
    using Limits16 = SampleTraits<SampleFormat::Pcm16>;
    using I = __m128i;
    using D = __m128d;
    using F = __m128;
    static constexpr int kInts = 4;

    static I LoadI(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void StoreI(uint8_t* p, I v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    // Takes 8 bytes, four samples. Doubling each word puts a copy in the upper half of its lane,
    // so the arithmetic shift extends the sign: FFFE becomes FFFEFFFE, then -2.
    static I Load16(const uint8_t* p) {
        const I x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        return _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
    }
    // Saturated to 16 bits by the pack, then to the boost's limits.
    static void StoreLimited16(uint8_t* p, I v) {
        // The pack has to saturate before the clamp: keeping only the low words would turn 70000
        // into 4464, which no later limit could recognise as too large.
        const I w = _mm_packs_epi32(v, v);
        const I y = _mm_min_epi16(_mm_max_epi16(w, _mm_set1_epi16(Limits16::kLow)), _mm_set1_epi16(Limits16::kHigh));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), y);
    }
    // Samples of three bytes read as words, the next sample's byte shifted out.
    static int32_t W(const uint8_t* p) {
        uint32_t u;
        std::memcpy(&u, p, 4);
        // The left shift drops the foreign byte and moves bit 23 into the sign position; the shift
        // back extends it, so bytes FF FF FF give -1.
        return static_cast<int32_t>(u << 8) >> 8;
    }
    // The last W reads bytes 9 to 12, so 13 bytes must be readable although the four samples take
    // 12.
    static I Load24(const uint8_t* p) { return _mm_setr_epi32(W(p), W(p + 3), W(p + 6), W(p + 9)); }
    // The address must be a multiple of 16, or the store faults; the buffer stores above accept
    // any address.
    static void StoreAligned(int32_t* p, I v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
    // Zero-extends four unsigned bytes without centring them, so silence is not 0 here, while
    // StoreCentred8 expects values centred on zero.
    static I Load8(const uint8_t* p) {
        int32_t w;
        std::memcpy(&w, p, 4);
        const I zero = _mm_setzero_si128();
        return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(w), zero), zero);
    }
    // Values centred on zero: the two saturating packs limit them to
    // -128..127, the flipped top bit moves them back around the zero byte.
    static void StoreCentred8(uint8_t* p, I v) {
        // For example 200 is limited to 127 and stored as FF, and -300 is limited to -128 and
        // stored as 00.
        I w = _mm_packs_epi32(v, v);
        w = _mm_xor_si128(_mm_packs_epi16(w, w), _mm_set1_epi8(static_cast<char>(SampleTraits<SampleFormat::Pcm8>::kZeroByte)));
        const int32_t b = _mm_cvtsi128_si32(w);
        std::memcpy(p, &b, 4);
    }
    static D CvtLo(I x) { return _mm_cvtepi32_pd(x); }
    // The conversion reads only the two low lanes, so 0xEE first copies lanes 2 and 3 down.
    static D CvtHi(I x) { return _mm_cvtepi32_pd(_mm_shuffle_epi32(x, 0xEE)); }
    // Rounds toward zero, -2.9 to -2. A value outside the int32 range becomes INT_MIN whatever its
    // sign, so limits must be applied before this.
    static I TruncPack(D lo, D hi) { return _mm_unpacklo_epi64(_mm_cvttpd_epi32(lo), _mm_cvttpd_epi32(hi)); }
    static D SetD(double v) { return _mm_set1_pd(v); }
    static D MulD(D a, D b) { return _mm_mul_pd(a, b); }
    // When either operand is NaN the result is b, so the order of the arguments matters here and
    // in the other minimum and maximum functions.
    static D MinD(D a, D b) { return _mm_min_pd(a, b); }
    static D MaxD(D a, D b) { return _mm_max_pd(a, b); }

    static F LoadF(const uint8_t* p) { return _mm_loadu_ps(reinterpret_cast<const float*>(p)); }
    static void StoreF(uint8_t* p, F v) { _mm_storeu_ps(reinterpret_cast<float*>(p), v); }
    static D CvtLoF(F x) { return _mm_cvtps_pd(x); }
    static D CvtHiF(F x) { return _mm_cvtps_pd(_mm_movehl_ps(x, x)); }
    static F PackF(D lo, D hi) { return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)); }
    static F SetF(float v) { return _mm_set1_ps(v); }
    static F MulF(F a, F b) { return _mm_mul_ps(a, b); }
    static F CvtIF(I x) { return _mm_cvtepi32_ps(x); }
    static I TruncF(F x) { return _mm_cvttps_epi32(x); }
    static F MinF(F a, F b) { return _mm_min_ps(a, b); }
    static F MaxF(F a, F b) { return _mm_max_ps(a, b); }
    // Only a NaN compares unordered with itself; its mask is zero and it becomes 0.0, while
    // infinities pass unchanged.
    static F ZeroNaN(F x) { return _mm_and_ps(x, _mm_cmpord_ps(x, x)); }
    // Two frames: both samples of each become float((L + R) * 0.5) in double.
    static F MixFloat(F x) {
        // From L0 R0 L1 R1 this makes the pairs L0 L1 and R0 R1. In double, the sum of two floats
        // near the float maximum does not overflow before it is halved.
        const D a = _mm_cvtps_pd(x), b = _mm_cvtps_pd(_mm_movehl_ps(x, x));
        const D left = _mm_unpacklo_pd(a, b), nan = _mm_cmpunord_pd(left, left);
        // Of two NaNs the left one's, as in the scalar loop.
        D sum = _mm_add_pd(left, _mm_unpackhi_pd(a, b));
        sum = _mm_or_pd(_mm_and_pd(nan, left), _mm_andnot_pd(nan, sum));
        const F v = _mm_cvtpd_ps(_mm_mul_pd(sum, _mm_set1_pd(0.5)));
        return _mm_unpacklo_ps(v, v);
    }

    static I Set32(int32_t v) { return _mm_set1_epi32(v); }
    static I Set64(long long v) { return _mm_set1_epi64x(v); }
    static I And(I a, I b) { return _mm_and_si128(a, b); }
    // The first operand is the one inverted: ~a & b.
    static I AndNot(I a, I b) { return _mm_andnot_si128(a, b); }
    static I Or(I a, I b) { return _mm_or_si128(a, b); }
    static I Add32(I a, I b) { return _mm_add_epi32(a, b); }
    static I Sub32(I a, I b) { return _mm_sub_epi32(a, b); }
    static I Add16(I a, I b) { return _mm_add_epi16(a, b); }
    // Multiplies signed words and adds each neighbouring pair into one 32-bit lane: words 3, 4
    // times 1, 1 give 7.
    static I Madd16(I a, I b) { return _mm_madd_epi16(a, b); }
    template <int n> static I Srai32(I a) { return _mm_srai_epi32(a, n); }
    template <int n> static I Slli32(I a) { return _mm_slli_epi32(a, n); }
    template <int n> static I Srli32(I a) { return _mm_srli_epi32(a, n); }
    template <int n> static I Slli16(I a) { return _mm_slli_epi16(a, n); }
    template <int n> static I Srli16(I a) { return _mm_srli_epi16(a, n); }
    template <int imm> static I Shuffle32(I a) { return _mm_shuffle_epi32(a, imm); }
};

#include "processing/stage_simd.inc"

}  // namespace stagesse2

// The initialisers follow the member order of StageVectorOps. The extern declaration in the header
// gives this const object external linkage.
const StageVectorOps kStageSse2Ops = {stagesse2::Boost, stagesse2::RouteStereo};

}  // namespace telmarin
#endif
