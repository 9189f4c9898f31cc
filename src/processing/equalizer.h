// The ten-band graphic equalizer (peaking sections in series, 31.25 Hz to
// 16 kHz one octave apart) and its twenty presets.
#pragma once

#include <cstdint>

namespace telmarin {

constexpr int kEqBands = 10;
constexpr int kEqChannels = 8;  // state exists for this many channels only

// Scratch of the equalizer kernels: the coefficients laid out per lane,
// made once per design and channel count instead of once per buffer. It
// holds no pointer, so a plainly copied Equalizer stays usable: the copy
// finds its array placed differently, or a different design than the one
// recorded here, and has it made again on first use.
struct EqLaneCache {
    static constexpr int kLaneSpace = kEqBands * kEqChannels + 8;
    static constexpr int kFields = 5;  // a1, a2, b0, b2, band factor
    double Lanes[kFields * kLaneSpace + 8];  // + room to align
    int32_t Offset;    // bytes into Lanes where the 64-byte aligned fields start
    int32_t Channels;  // lanes per band it was made for; 0 when never made
    int32_t Bands;
    float Feedback[kEqBands][2];
    float Input[kEqBands][2];
    float Factor[kEqChannels][kEqBands];
};

struct Equalizer {
    float BandHistory[kEqChannels][kEqBands][2];  // s1, s2 per channel and band
    float BandFactor[kEqChannels][kEqBands];      // linear band gain minus one
    float FeedbackCoeffs[kEqBands][2];            // a1, a2
    float InputCoeffs[kEqBands][2];               // b0, b2
    int32_t CenterFreq[kEqBands];                 // hundredths of a hertz
    int32_t BandGain[kEqBands];                   // 100 = flat, step 0.12 dB
    int32_t ActiveBands;                          // lowest bands in use
    EqLaneCache LaneCache;                        // the kernels' own, see above
};

void EqInit(Equalizer& eq);
// Clears the history, stores gains when given (else keeps BandGain), and
// recomputes factors, active bands and coefficients for sampleRate.
void EqDesign(Equalizer& eq, double sampleRate, const int32_t* gains);
// The same design with the history kept: new gains while audio flows, where
// clearing it would be heard as a click.
void EqRedesign(Equalizer& eq, double sampleRate, const int32_t* gains);
void EqGetGains(const Equalizer& eq, int32_t* gains);
// One sample of channel through the active bands (the reference form).
float EqFilterSample(Equalizer& eq, int channel, float x);
// ActiveBands limited to 0..kEqBands.
int EqActiveBands(const Equalizer& eq);
// Buffers in place; channels beyond kEqChannels are left untouched. Integer
// results saturate at the format's limits (16-bit: +-32760, 24-bit:
// +-8388607) and truncate toward zero.
void EqProcess16(Equalizer& eq, int channels, uint32_t frames, uint8_t* buffer);
void EqProcess24(Equalizer& eq, int channels, uint32_t frames, uint8_t* buffer);
void EqProcess32(Equalizer& eq, int channels, uint32_t frames, uint8_t* buffer);
// Float samples are filtered as floats and the results limited to [-1, +1].
void EqProcessFloat(Equalizer& eq, int channels, uint32_t frames, uint8_t* buffer);

// The kernels that can run EqProcess*, all with identical results. The
// best one the processor supports is used unless another is asked for.
enum class EqKernel { Reference, Sse2, Avx2 };
bool EqKernelAvailable(EqKernel kernel);
EqKernel EqBestKernel();
// For tests and benchmarks: false, and no change, when unavailable here.
bool EqUseKernel(EqKernel kernel);
EqKernel EqKernelInUse();
const char* EqKernelName(EqKernel kernel);

struct EqPreset {
    const char* Name;  // UTF-8
    int16_t Gains[kEqBands];
};
constexpr int kEqPresetCount = 20;
extern const EqPreset EqPresetTable[kEqPresetCount];

}  // namespace telmarin
