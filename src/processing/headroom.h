// The headroom stages: a pre-amp gain before the equalizer, the automatic
// pre-amp that cancels the equalizer's largest lift, and a peak limiter
// after the last stage. Plain functions over samples; no COM, no locks.
//
// Levels are in tenths of a decibel; samples handed to the limiter are
// floats at full scale 1.0 that may lie beyond it (the stages before it keep
// the full range; the limiter brings the result back).
#pragma once

#include <cstdint>

#include "processing/equalizer.h"

namespace telmarin {

constexpr int32_t kPreampMinTenths = -240;  // -24.0 dB
constexpr int32_t kPreampMaxTenths = 120;   // +12.0 dB

// The settings of the stages, as the filter stores them (defaults: no stage).
struct HeadroomSettings {
    int32_t PreampTenths = 0;  // kPreampMinTenths..kPreampMaxTenths
    bool AutoPreamp = false;
    bool Limiter = false;
};

bool IsPreampInRange(int32_t tenths);

// 10^(tenths / 200): -60 (-6.0 dB) gives 0.501, 0 gives exactly 1.
double PreampFactor(int32_t tenths);

// The largest lift of the designed equalizer, in dB (0 or more): the peak of
// the magnitude response of its active sections, evaluated from the stored
// coefficients and band factors of channel 0 over 20 Hz..sampleRate/2 on a
// log grid and refined around the largest point. Flat gains give 0; ten
// gains at 200 give about 49 dB.
double EqPeakLiftDb(const Equalizer& eq, double sampleRate);

// The magnitude response in dB of the designed equalizer at frequency.
double EqResponseDb(const Equalizer& eq, double sampleRate, double frequency);

// The factor the automatic pre-amp applies for this design: 10^(-lift/20),
// so that no frequency leaves the equalizer louder than it entered. Call
// after every EqDesign.
double AutoPreampFactor(const Equalizer& eq, double sampleRate);

// AutoPreampFactor per design, remembered: the pass asks for the factor of
// the design in use on every buffer, and a design is recognised by its rate
// and the coefficients and factors of its active bands. Filled where the
// gains are set, so the streaming thread mostly finds it there.
struct AutoPreampCache {
    struct Entry {
        bool Used;
        double Rate;
        int32_t Active;
        float Factor[kEqBands];
        float Feedback[kEqBands][2];
        float Input[kEqBands][2];
        double Value;
    };
    static constexpr int kEntries = 4;  // in use, leaving, waiting, one more
    Entry Entries[kEntries] = {};
    int Next = 0;
    uint32_t Computed = 0;  // how often a factor had to be worked out
};
double CachedAutoPreampFactor(AutoPreampCache& cache, const Equalizer& eq, double sampleRate);

// Scales count floats in place by factor (no limiting: the full range stays).
void ApplyGain(float* samples, uint32_t count, double factor);

// The peak limiter. No look-ahead, so no latency: a sample above the
// threshold lowers the gain at once (attack within the sample), the gain
// holds while the peaks last and then recovers with the release time. Below
// the threshold the gain is exactly 1 and samples pass bit for bit.
constexpr int kLimiterChannels = 32;  // channels beyond are clamped to the threshold
constexpr float kLimiterThreshold = 0.97723722f;  // -0.2 dBFS, below every format's limit
constexpr double kLimiterHoldSeconds = 0.025;  // longer than a period down to 40 Hz
constexpr double kLimiterReleaseSeconds = 0.100;  // time constant of the recovery

struct LimiterState {
    float Envelope[kLimiterChannels];   // the peak level the gain follows
    uint32_t Hold[kLimiterChannels];    // samples left before the envelope falls
    uint32_t HoldSamples;
    double ReleaseFactor;               // per-sample decay of the envelope
};

// Sets the time constants for sampleRate and clears the envelopes.
void LimiterInit(LimiterState& limiter, double sampleRate);
void LimiterReset(LimiterState& limiter);
// Limits frames of interleaved floats in place; every result lies within
// +-kLimiterThreshold. Allocates nothing.
void LimiterProcess(LimiterState& limiter, int channels, uint32_t frames, float* samples);

}  // namespace telmarin
