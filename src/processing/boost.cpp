// Stage 2: the volume boost, in tenths, with saturation at fixed limits per
// format. Works on whole samples of every channel.
#include "processing/processing.h"
#include "processing/samples.h"
#include "processing/stage_kernels.h"
#include "processing/stages.h"

namespace telmarin {

namespace {

using namespace samples;

template <class T>
T Clamp(T v, T lo, T hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// Tenths: (x * boost) / 10 in 64 bits, truncated toward zero, so multiples
// of 10 give exactly the whole-number products.
int64_t Scaled(int64_t x, int64_t boost) { return (x * boost) / 10; }

void Boost8(uint8_t* p, uint32_t count, int64_t boost) {
    for (uint32_t i = 0; i < count; ++i)
        p[i] = static_cast<uint8_t>(Clamp<int64_t>(128 + Scaled(p[i] - 128, boost), 0, 255));
}

void Boost16(uint8_t* p, uint32_t count, int64_t boost) {
    for (uint32_t i = 0; i < count; ++i, p += 2)
        Store16(p, static_cast<int32_t>(Clamp<int64_t>(Scaled(Load16(p), boost), -32760, 32760)));
}

void Boost24(uint8_t* p, uint32_t count, int64_t boost) {
    for (uint32_t i = 0; i < count; ++i, p += 3)
        Store24(p, static_cast<int32_t>(Clamp<int64_t>(Scaled(Load24(p), boost), -8388607, 8388607)));
}

void Boost32(uint8_t* p, uint32_t count, int64_t boost) {
    for (uint32_t i = 0; i < count; ++i, p += 4)
        Store32(p, static_cast<int32_t>(Clamp<int64_t>(Scaled(Load32(p), boost), INT32_MIN, INT32_MAX)));
}

// Floats are scaled in double, rounded to single and limited to full scale.
void BoostFloat(uint8_t* p, uint32_t count, int64_t boost) {
    const double f = static_cast<double>(boost) / 10.0;
    for (uint32_t i = 0; i < count; ++i, p += 4)
        StoreFloat(p, LimitUnit(static_cast<float>(static_cast<double>(LoadFloat(p)) * f)));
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
    switch (format) {
    case SampleFormat::Pcm8: Boost8(buffer, count, boost); break;
    case SampleFormat::Pcm16: Boost16(buffer, count, boost); break;
    case SampleFormat::Pcm24: Boost24(buffer, count, boost); break;
    case SampleFormat::Pcm32: Boost32(buffer, count, boost); break;
    case SampleFormat::Float32: BoostFloat(buffer, count, boost); break;
    }
}

void ApplyVolumeBoost(const ProcessingState& state, uint8_t* buffer, uint32_t length) {
    const WaveFields f = ReadWaveFields(state.InputFormat);
    if (!IsSampleWidth(f.BitsPerSample)) return;
    BoostBuffer(FormatOf(state.InputFormat), state.VolumeBoost, buffer, length);
}

}  // namespace telmarin
