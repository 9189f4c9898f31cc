// Stage 2: the volume boost, in tenths, with saturation at the limits each
// format's traits give. Works on whole samples of every channel.
#include "processing/processing.h"
#include "processing/stage_kernels.h"
#include "processing/stages.h"

namespace telmarin {

namespace {

// Tenths: (x * boost) / 10 in 64 bits, truncated toward zero, so multiples
// of 10 give exactly the whole-number products.
int64_t Scaled(int64_t x, int64_t boost) { return (x * boost) / 10; }

template <class T>
void BoostSamples(uint8_t* p, uint32_t count, int64_t boost) {
    for (uint32_t i = 0; i < count; ++i, p += T::kBytes) {
        const int64_t v = Scaled(T::Load(p), boost);
        T::Store(p, static_cast<int32_t>(v < T::kLow ? T::kLow : (v > T::kHigh ? T::kHigh : v)));
    }
}

// Floats are scaled in double, rounded to single and limited to full scale.
template <>
void BoostSamples<SampleTraits<SampleFormat::Float32>>(uint8_t* p, uint32_t count, int64_t boost) {
    using T = SampleTraits<SampleFormat::Float32>;
    const double f = static_cast<double>(boost) / 10.0;
    for (uint32_t i = 0; i < count; ++i, p += T::kBytes)
        T::Store(p, LimitUnit(static_cast<float>(static_cast<double>(T::Load(p)) * f)));
}

}  // namespace

void BoostBuffer(SampleFormat format, int32_t boost, uint8_t* buffer, uint32_t length) {
    if (boost <= 10 || buffer == nullptr) return;
    uint32_t count = length / SampleBytesOf(format);
    if (count == 0) return;
    // The vector kernel's share first, the scalar loop for the rest.
    if (const StageVectorOps* ops = StageOpsInUse()) {
        const uint32_t done = ops->Boost(format, buffer, count, boost);
        buffer += static_cast<size_t>(done) * SampleBytesOf(format);
        count -= done;
        if (count == 0) return;
    }
    WithTraits(format, [&](auto t) { BoostSamples<decltype(t)>(buffer, count, boost); });
}

void ApplyVolumeBoost(const ProcessingState& state, uint8_t* buffer, uint32_t length) {
    const StreamFormat f = CurrentFormat(state);
    if (!IsSampleWidth(f.Bits)) return;
    BoostBuffer(f.Format, state.VolumeBoost, buffer, length);
}

}  // namespace telmarin
