// The audio processing core: sample formats, the processing state, and the
// per-buffer pass (routing, boost, equalizer, capture tap). Knows nothing of
// COM or DirectShow; builds natively and for Windows.
#pragma once

#include <cstdint>
#include <mutex>

#include "processing/equalizer.h"
#include "processing/headroom.h"

namespace telmarin {

// How the bytes of a buffer are read as samples.
enum class SampleFormat { Pcm8, Pcm16, Pcm24, Pcm32, Float32 };

enum ChannelModeValue : int32_t {
    ChannelMix = 0,
    ChannelLeft = 1,
    ChannelRight = 2,
    ChannelStereo = 3,
    ChannelLeftToAll = 4,
    ChannelRightToAll = 5,
};

enum CaptureModeValue : int32_t { CaptureNone = 0, CaptureWav = 1, CaptureMp3 = 2 };

constexpr uint32_t kInputFormatSize = 40;

// Reads the WAVEFORMATEX fields out of InputFormat (little-endian bytes).
struct WaveFields {
    uint16_t FormatTag;
    uint16_t Channels;
    uint32_t SamplesPerSec;
    uint32_t AvgBytesPerSec;
    uint16_t BlockAlign;
    uint16_t BitsPerSample;
    uint16_t CbSize;
};
WaveFields ReadWaveFields(const uint8_t (&format)[kInputFormatSize]);
// The sample format of a buffer described by format (32-bit float by tag 3,
// or by tag 0xFFFE with the IEEE float sub-format).
SampleFormat FormatOf(const uint8_t (&format)[kInputFormatSize]);
// Only these widths reach the stages: 8, 16, 24 and 32 bits.
bool IsSampleWidth(uint32_t bitsPerSample);
// The frame size the stages use: (bits / 8) x channels, never nBlockAlign.
uint32_t FrameBytes(const WaveFields& fields);
// The two sub-formats of WAVE_FORMAT_EXTENSIBLE the system knows, as they
// lie in the format's bytes 24..39.
extern const uint8_t kSubFormatIeeeFloat[16];
extern const uint8_t kSubFormatPcm[16];

// The seam through which the pass hands each processed buffer to a running
// capture. Called with SettingsLock held; must not change the buffer.
class CaptureTapSink {
public:
    virtual void CaptureTap(const uint8_t* buffer, uint32_t length) = 0;

protected:
    ~CaptureTapSink() = default;
};

// Guards the whole processing state. The innermost lock of the filter: code
// holding it takes no other filter lock and never waits for the streaming
// thread. Recursive, like the critical section it stands for.
using SettingsLock = std::recursive_mutex;
using SettingsAutoLock = std::lock_guard<std::recursive_mutex>;

// The processing state the filter owns, with its defaults.
struct ProcessingState {
    int32_t ChannelMode = ChannelStereo;
    uint8_t InputFormat[kInputFormatSize] = {};
    int32_t VolumeBoost = 10;
    Equalizer Eq;          // EqInit'ed by the constructor
    bool EqEnabled = false;
    HeadroomSettings Headroom;  // pre-amp, auto pre-amp, limiter
    int32_t CaptureMode = CaptureNone;  // written by the capture control
    CaptureTapSink* Tap = nullptr;      // the capture control, once plugged in
    SettingsLock Lock;

    ProcessingState();
    ProcessingState(const ProcessingState&) = delete;
    ProcessingState& operator=(const ProcessingState&) = delete;
};

// Stage 1: routes the two front channels in place by state.ChannelMode.
void RouteChannels(const ProcessingState& state, uint8_t* buffer, uint32_t length);
// The multiplier the boost applies: VolumeBoost / 10, truncated.
int32_t BoostFactor(int32_t volumeBoost);
// Stage 2: multiplies every whole sample by VolumeBoost / 10 with saturation.
// Float samples are scaled as floats and limited to [-1, +1].
void ApplyVolumeBoost(const ProcessingState& state, uint8_t* buffer, uint32_t length);

// The per-buffer pass: takes state.Lock for the whole pass, processes input
// in place, hands it to the capture tap when a capture runs, and copies
// length bytes into output. Always returns 0 (S_OK).
int32_t ProcessingPass(ProcessingState& state, uint8_t* output, uint8_t* input, uint32_t length);

}  // namespace telmarin
