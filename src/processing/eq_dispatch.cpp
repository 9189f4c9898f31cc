// Which kernel runs the equalizer's buffers: the best this processor has,
// chosen once, unless a test or benchmark asks for a particular one.
#include <atomic>
#include <cstring>

#include "processing/eq_kernels.h"

namespace telmarin {

namespace {

using KernelFn = void (*)(Equalizer&, SampleFormat, int, uint32_t, uint8_t*);

bool CpuHasAvx2() {
#if TELMARIN_EQ_X86
    // Also checks that the system saves the wide registers.
    __builtin_cpu_init();
    // Must follow the init call above, which fills in the processor data that this test reads.
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

// Null means the kernel can't run here: it is left out of this build, or the processor lacks AVX2.
// SSE2 gets no run-time test because it is the baseline of the x86 builds.
KernelFn FunctionOf(EqKernel kernel) {
    switch (kernel) {
#if TELMARIN_EQ_X86
    case EqKernel::Sse2: return EqSse2Kernel;
    case EqKernel::Avx2: return CpuHasAvx2() ? EqAvx2Kernel : nullptr;
#endif
    case EqKernel::Reference: return EqReferenceKernel;
    default: return nullptr;
    }
}

struct Choice {
    std::atomic<KernelFn> fn;
    std::atomic<EqKernel> kind;
    // Both initializers go through FunctionOf and never through Current(), so building the static
    // does not re-enter its own initialization. The reference kernel is in every build, so fn
    // starts non-null.
    Choice() : fn(FunctionOf(EqBestKernel())), kind(EqBestKernel()) {}
};

Choice& Current() {
    static Choice choice;  // set once, on first use
    return choice;
}

}  // namespace

bool EqKernelAvailable(EqKernel kernel) { return FunctionOf(kernel) != nullptr; }

EqKernel EqBestKernel() {
    if (EqKernelAvailable(EqKernel::Avx2)) return EqKernel::Avx2;
    if (EqKernelAvailable(EqKernel::Sse2)) return EqKernel::Sse2;
    return EqKernel::Reference;
}

bool EqUseKernel(EqKernel kernel) {
    const KernelFn fn = FunctionOf(kernel);
    // A refused kernel leaves the current choice as it was. This also keeps null out of fn, which
    // EqRunKernel calls unchecked.
    if (fn == nullptr) return false;
    Current().fn.store(fn, std::memory_order_relaxed);
    Current().kind.store(kernel, std::memory_order_relaxed);
    return true;
}

EqKernel EqKernelInUse() { return Current().kind.load(std::memory_order_relaxed); }

const char* EqKernelName(EqKernel kernel) {
    switch (kernel) {
    case EqKernel::Reference: return "reference";
    case EqKernel::Sse2: return "sse2";
    case EqKernel::Avx2: return "avx2";
    }
    return "?";
}

namespace {

// Bit for bit equality of float arrays, inline and without an early exit
// so that it vectorises: it runs for every buffer.
template <class A>
bool SameBits(const A& a, const A& b) {
    // Counts the floats of the whole two-dimensional array, so one flat loop covers every row.
    constexpr size_t n = sizeof(A) / sizeof(float);
    const float* x0 = &a[0][0];
    const float* y0 = &b[0][0];
    uint32_t diff = 0;
    for (size_t i = 0; i < n; ++i) {
        uint32_t x, y;
        std::memcpy(&x, x0 + i, 4);
        std::memcpy(&y, y0 + i, 4);
        // Comparing bits makes a NaN equal to itself, where a float comparison would rebuild the
        // lanes on every buffer; +0 and -0 count as different.
        diff |= x ^ y;
    }
    return diff == 0;
}

}  // namespace

const double* EqLaneCoefficients(Equalizer& eq, int lanesPerBand) {
    EqLaneCache& cache = eq.LaneCache;
    constexpr int kSpace = EqLaneCache::kLaneSpace;
    const int bands = EqActiveBands(eq);
    // In bytes: whatever the equalizer's own alignment, 64 bytes of room hold it.
    unsigned char* raw = reinterpret_cast<unsigned char*>(cache.Lanes);
    // Steps to the next 64-byte boundary, 0 to 63 bytes on: an address 16 past one gives 48, an
    // aligned one gives 0.
    const int offset = int((64 - reinterpret_cast<uintptr_t>(raw) % 64) % 64);
    double* lanes = reinterpret_cast<double*>(raw + offset);
    // The offset is part of the key because an equalizer copied to another address may align
    // differently, and its copied lanes would then not start at the new place.
    if (cache.Channels == lanesPerBand && cache.Bands == bands && cache.Offset == offset &&
        SameBits(cache.Feedback, eq.FeedbackCoeffs) && SameBits(cache.Input, eq.InputCoeffs) &&
        SameBits(cache.Factor, eq.BandFactor))
        return lanes;

    // Clears lanes beyond the active bands, which could otherwise keep values from an earlier
    // layout.
    std::memset(lanes, 0, sizeof(double) * EqLaneCache::kFields * kSpace);
    for (int band = 0; band < bands; ++band)
        for (int c = 0; c < lanesPerBand; ++c) {
            // Fields lie kSpace doubles apart, with a band's channels side by side. With two lanes
            // per band, band 3 channel 1 is lane 7, and its factor is at 7 + 4 * kSpace.
            double* lane = lanes + band * lanesPerBand + c;
            lane[0 * kSpace] = eq.FeedbackCoeffs[band][0];
            lane[1 * kSpace] = eq.FeedbackCoeffs[band][1];
            lane[2 * kSpace] = eq.InputCoeffs[band][0];
            lane[3 * kSpace] = eq.InputCoeffs[band][1];
            lane[4 * kSpace] = eq.BandFactor[c][band];
        }
    std::memcpy(cache.Feedback, eq.FeedbackCoeffs, sizeof cache.Feedback);
    std::memcpy(cache.Input, eq.InputCoeffs, sizeof cache.Input);
    std::memcpy(cache.Factor, eq.BandFactor, sizeof cache.Factor);
    cache.Channels = lanesPerBand;
    cache.Bands = bands;
    cache.Offset = offset;
    return lanes;
}

void EqRunKernel(Equalizer& eq, SampleFormat type, int channels, uint32_t frames, uint8_t* buffer) {
    Current().fn.load(std::memory_order_relaxed)(eq, type, channels, frames, buffer);
}

}  // namespace telmarin
