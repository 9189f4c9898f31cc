// The per-buffer pass: routing, boost, equalizer and capture tap in that
// order, in place on the input, then one copy into the output.
#include <cstring>

#include "processing/processing.h"

namespace telmarin {

ProcessingState::ProcessingState() { EqInit(Eq); }

namespace {

bool AnyGainChanged(const Equalizer& eq) {
    for (int i = 0; i < kEqBands; ++i)
        if (eq.BandGain[i] != 100) return true;
    return false;
}

void RunEqualizer(ProcessingState& state, const WaveFields& f, uint8_t* buffer, uint32_t length) {
    const uint32_t frames = length / FrameBytes(f);
    switch (FormatOf(state.InputFormat)) {
    case SampleFormat::Pcm8: break;  // 8-bit audio is never equalized
    case SampleFormat::Pcm16: EqProcess16(state.Eq, f.Channels, frames, buffer); break;
    case SampleFormat::Pcm24: EqProcess24(state.Eq, f.Channels, frames, buffer); break;
    case SampleFormat::Pcm32: EqProcess32(state.Eq, f.Channels, frames, buffer); break;
    case SampleFormat::Float32: EqProcessFloat(state.Eq, f.Channels, frames, buffer); break;
    }
}

}  // namespace

int32_t ProcessingPass(ProcessingState& state, uint8_t* output, uint8_t* input, uint32_t length) {
    SettingsAutoLock lock(state.Lock);
    const WaveFields f = ReadWaveFields(state.InputFormat);
    // Negotiation admits only these widths and at least one channel; should
    // anything else get here, the audio passes unchanged rather than being
    // cut into frames of no size.
    if (input != nullptr && IsSampleWidth(f.BitsPerSample) && f.Channels != 0) {
        RouteChannels(state, input, length);
        if (state.VolumeBoost > 10) ApplyVolumeBoost(state, input, length);
        if (state.EqEnabled && AnyGainChanged(state.Eq)) RunEqualizer(state, f, input, length);
    }
    if (state.CaptureMode > 0 && state.Tap != nullptr && input != nullptr)
        state.Tap->CaptureTap(input, length);
    if (length != 0 && output != nullptr && input != nullptr && output != input)
        std::memmove(output, input, length);
    return 0;
}

}  // namespace telmarin
