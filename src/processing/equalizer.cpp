// The ten-band equalizer: design, the one-sample reference recurrence and
// the buffer entries per sample format.
//
// Each band is the section b0 (1 + b2 z^-2) / (1 - a1 z^-1 - a2 z^-2), a
// band-pass around its centre, scaled by the band factor G and added to the
// band's own input; the bands run in series from the lowest. Arithmetic is
// in double, what is kept (states, the running sample) in single precision,
// and the order of operations is fixed so every build gives the same bits.
#include "processing/equalizer.h"

#include <cmath>
#include <cstring>

#include "processing/eq_kernels.h"
#include "processing/sample_traits.h"

namespace telmarin {

namespace {

const int32_t kCenterFreq[kEqBands] = {3125,   6250,   12500,  25000,  50000,
                                       100000, 200000, 400000, 800000, 1600000};

constexpr double kTwoPi = 6.283185307179586;
constexpr double kBandwidth = 1.2247449;
// pi/2 as a sum of two doubles, so arguments near it lose nothing.
constexpr double kHalfPiHi = 1.5707963267948966;
constexpr double kHalfPiLo = 6.123233995736766e-17;
constexpr double kQuarterPi = 0.7853981633974483;

// cos(w) for 0 <= w <= pi. Some C libraries reduce the argument with too
// short a pi and lose relative accuracy where cos(w) is near zero; sin of a
// small, exactly formed argument is accurate everywhere.
double AccurateCos(double w) {
    if (w <= kQuarterPi) return std::cos(w);
    return -std::sin((w - kHalfPiHi) - kHalfPiLo);  // the first difference is exact
}

// tan(x) for 0 <= x < pi/2, through the cotangent of the distance to pi/2
// where the tangent grows steep.
double AccurateTan(double x) {
    if (x <= kQuarterPi) return std::tan(x);
    return 1.0 / std::tan((kHalfPiHi - x) + kHalfPiLo);
}

// Gain setting g -> level in hundredths of a dB -> linear gain minus one,
// each step rounded to single precision. 64-bit product: any setting is
// accepted, and a 32-bit one would overflow for |g| above 894784.
float BandFactorOf(int32_t gain) {
    const float level = static_cast<float>(static_cast<double>(static_cast<int64_t>(gain) * 2400) / 200.0 - 1200.0);
    const float e = static_cast<float>(static_cast<double>(level) / 2000.0);
    const float linear = static_cast<float>(std::pow(10.0, static_cast<double>(e)));
    return static_cast<float>(static_cast<double>(linear) - 1.0);
}

// A band stays in use while its centre is no higher than rate / 2.3 and its
// tangent argument stays below pi/2 (past it the section would diverge).
bool BandFits(int band, double sampleRate) {
    const double centre = kCenterFreq[band] / 100.0;
    if (centre > sampleRate / 2.3) return false;
    const double w = (centre / sampleRate) * kTwoPi;
    return 0.5 * (w * kBandwidth) < kHalfPiHi;
}

}  // namespace

void EqInit(Equalizer& eq) {
    std::memset(&eq, 0, sizeof eq);
    for (int i = 0; i < kEqBands; ++i) {
        eq.CenterFreq[i] = kCenterFreq[i];
        eq.BandGain[i] = 100;
    }
}

void EqDesign(Equalizer& eq, double sampleRate, const int32_t* gains) {
    std::memset(eq.BandHistory, 0, sizeof eq.BandHistory);
    EqRedesign(eq, sampleRate, gains);
}

void EqRedesign(Equalizer& eq, double sampleRate, const int32_t* gains) {
    if (gains != nullptr) std::memcpy(eq.BandGain, gains, sizeof eq.BandGain);

    for (int i = 0; i < kEqBands; ++i) {
        const float factor = BandFactorOf(eq.BandGain[i]);
        for (int row = 0; row < kEqChannels; ++row) eq.BandFactor[row][i] = factor;
    }

    // NaN and non-positive rates leave no band.
    int active = sampleRate > 0.0 ? kEqBands : 0;
    while (active > 0 && !BandFits(active - 1, sampleRate)) --active;
    eq.ActiveBands = active;

    for (int i = 0; i < active; ++i) {
        const double w = (eq.CenterFreq[i] / 100.0 / sampleRate) * kTwoPi;
        const double t = AccurateTan(0.5 * (w * kBandwidth));
        const double c = (1.0 - t) / (1.0 + t);
        eq.FeedbackCoeffs[i][0] = static_cast<float>((1.0 + c) * AccurateCos(w));
        eq.FeedbackCoeffs[i][1] = static_cast<float>(-c);
        eq.InputCoeffs[i][0] = static_cast<float>(0.5 * (1.0 - c));
        eq.InputCoeffs[i][1] = -1.005f;
    }
}

void EqGetGains(const Equalizer& eq, int32_t* gains) {
    if (gains != nullptr) std::memcpy(gains, eq.BandGain, sizeof eq.BandGain);
}

float EqFilterSample(Equalizer& eq, int channel, float x) {
    if (channel < 0 || channel >= kEqChannels) return x;
    const int bands = EqActiveBands(eq);
    for (int i = 0; i < bands; ++i) {
        float* h = eq.BandHistory[channel][i];
        const double s1 = h[0];
        const double s2 = h[1];
        const double a1 = eq.FeedbackCoeffs[i][0];
        const double a2 = eq.FeedbackCoeffs[i][1];
        const double b0 = eq.InputCoeffs[i][0];
        const double b2 = eq.InputCoeffs[i][1];
        const double g = eq.BandFactor[channel][i];
        // The section's new state, then its band-pass output scaled and added.
        const float s = static_cast<float>((a1 * s1 + b0 * static_cast<double>(x)) + a2 * s2);
        x = static_cast<float>(static_cast<double>(x) + g * (static_cast<double>(s) + b2 * s2));
        h[1] = h[0];
        h[0] = s;
    }
    return x;
}

int EqActiveBands(const Equalizer& eq) {
    const int n = eq.ActiveBands;
    return n < 0 ? 0 : (n > kEqBands ? kEqBands : n);
}

void EqProcess16(Equalizer& eq, int channels, uint32_t frames, uint8_t* buffer) {
    EqRunKernel(eq, SampleFormat::Pcm16, channels, frames, buffer);
}
void EqProcess24(Equalizer& eq, int channels, uint32_t frames, uint8_t* buffer) {
    EqRunKernel(eq, SampleFormat::Pcm24, channels, frames, buffer);
}
void EqProcess32(Equalizer& eq, int channels, uint32_t frames, uint8_t* buffer) {
    EqRunKernel(eq, SampleFormat::Pcm32, channels, frames, buffer);
}
void EqProcessFloat(Equalizer& eq, int channels, uint32_t frames, uint8_t* buffer) {
    EqRunKernel(eq, SampleFormat::Float32, channels, frames, buffer);
}

}  // namespace telmarin
