// Stage 2: the volume boost, a whole-number factor with saturation at fixed
// limits per format. Works on whole samples of every channel.
#include "processing/processing.h"
#include "processing/samples.h"

namespace telmarin {

namespace {

using namespace samples;

template <class T>
T Clamp(T v, T lo, T hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

void Boost8(uint8_t* p, uint32_t count, int64_t factor) {
    for (uint32_t i = 0; i < count; ++i)
        p[i] = static_cast<uint8_t>(Clamp<int64_t>(128 + (p[i] - 128) * factor, 0, 255));
}

void Boost16(uint8_t* p, uint32_t count, int64_t factor) {
    for (uint32_t i = 0; i < count; ++i, p += 2)
        Store16(p, static_cast<int32_t>(Clamp<int64_t>(Load16(p) * factor, -32760, 32760)));
}

void Boost24(uint8_t* p, uint32_t count, int64_t factor) {
    for (uint32_t i = 0; i < count; ++i, p += 3)
        Store24(p, static_cast<int32_t>(Clamp<int64_t>(Load24(p) * factor, -8388607, 8388607)));
}

void Boost32(uint8_t* p, uint32_t count, int64_t factor) {
    for (uint32_t i = 0; i < count; ++i, p += 4)
        Store32(p, static_cast<int32_t>(
                       Clamp<int64_t>(Load32(p) * factor, INT32_MIN, INT32_MAX)));
}

// Floats are scaled as floats and limited to full scale.
void BoostFloat(uint8_t* p, uint32_t count, int64_t factor) {
    const double f = static_cast<double>(factor);
    for (uint32_t i = 0; i < count; ++i, p += 4)
        StoreFloat(p, LimitUnit(static_cast<float>(static_cast<double>(LoadFloat(p)) * f)));
}

}  // namespace

int32_t BoostFactor(int32_t volumeBoost) { return volumeBoost / 10; }

void ApplyVolumeBoost(const ProcessingState& state, uint8_t* buffer, uint32_t length) {
    const WaveFields f = ReadWaveFields(state.InputFormat);
    if (!IsSampleWidth(f.BitsPerSample) || buffer == nullptr) return;
    const uint32_t count = length / (f.BitsPerSample / 8);
    if (count == 0) return;
    const int64_t factor = BoostFactor(state.VolumeBoost);
    switch (FormatOf(state.InputFormat)) {
    case SampleFormat::Pcm8: Boost8(buffer, count, factor); break;
    case SampleFormat::Pcm16: Boost16(buffer, count, factor); break;
    case SampleFormat::Pcm24: Boost24(buffer, count, factor); break;
    case SampleFormat::Pcm32: Boost32(buffer, count, factor); break;
    case SampleFormat::Float32: BoostFloat(buffer, count, factor); break;
    }
}

}  // namespace telmarin
