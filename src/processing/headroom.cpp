// The headroom stages: pre-amp gain, the automatic pre-amp from the
// equalizer's designed response, and the peak limiter.
#include "processing/headroom.h"

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>

namespace telmarin {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kLowestFrequency = 20.0;
constexpr int kGridPoints = 2048;
// A peak within this fraction of the envelope keeps the hold going, so a
// steady tone whose sampled peaks differ slightly holds one gain.
constexpr float kHoldRefresh = 0.95f;

// |H(f)| of the active sections in series. Each section is
//   H_i(z) = 1 + G_i b0 (1 + b2 z^-2) / (1 - a1 z^-1 - a2 z^-2)
// with the coefficients exactly as the design stored them.
double ResponseMagnitude(const Equalizer& eq, double sampleRate, double frequency) {
    const double w = kTwoPi * frequency / sampleRate;
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> z2 = z1 * z1;
    std::complex<double> h = 1.0;
    const int bands = EqActiveBands(eq);
    for (int i = 0; i < bands; ++i) {
        const double a1 = eq.FeedbackCoeffs[i][0];
        const double a2 = eq.FeedbackCoeffs[i][1];
        const double b0 = eq.InputCoeffs[i][0];
        const double b2 = eq.InputCoeffs[i][1];
        const double g = eq.BandFactor[0][i];
        h *= 1.0 + g * b0 * (1.0 + b2 * z2) / (1.0 - a1 * z1 - a2 * z2);
    }
    return std::abs(h);
}

}  // namespace

bool IsPreampInRange(int32_t tenths) { return tenths >= kPreampMinTenths && tenths <= kPreampMaxTenths; }

double PreampFactor(int32_t tenths) {
    if (tenths == 0) return 1.0;
    return std::pow(10.0, static_cast<double>(tenths) / 200.0);
}

double EqResponseDb(const Equalizer& eq, double sampleRate, double frequency) {
    return 20.0 * std::log10(ResponseMagnitude(eq, sampleRate, frequency));
}

double EqPeakLiftDb(const Equalizer& eq, double sampleRate) {
    if (!(sampleRate > 2.0 * kLowestFrequency) || EqActiveBands(eq) == 0) return 0.0;
    const double top = sampleRate / 2.0;
    const double ratio = std::log(top / kLowestFrequency) / (kGridPoints - 1);
    auto at = [&](int i) { return kLowestFrequency * std::exp(ratio * i); };

    int best = 0;
    double bestMagnitude = 0.0;
    for (int i = 0; i < kGridPoints; ++i) {
        const double m = ResponseMagnitude(eq, sampleRate, at(i));
        if (m > bestMagnitude) {
            bestMagnitude = m;
            best = i;
        }
    }
    // Golden-section search between the neighbours of the best grid point.
    double lo = std::log(at(best > 0 ? best - 1 : 0));
    double hi = std::log(at(best < kGridPoints - 1 ? best + 1 : best));
    const double phi = 0.6180339887498949;
    for (int step = 0; step < 40 && hi - lo > 1e-12; ++step) {
        const double x1 = hi - phi * (hi - lo);
        const double x2 = lo + phi * (hi - lo);
        const double m1 = ResponseMagnitude(eq, sampleRate, std::exp(x1));
        const double m2 = ResponseMagnitude(eq, sampleRate, std::exp(x2));
        if (m1 > bestMagnitude) bestMagnitude = m1;
        if (m2 > bestMagnitude) bestMagnitude = m2;
        if (m1 < m2)
            lo = x1;
        else
            hi = x2;
    }
    const double lift = 20.0 * std::log10(bestMagnitude);
    return lift > 0.0 && std::isfinite(lift) ? lift : 0.0;
}

double AutoPreampFactor(const Equalizer& eq, double sampleRate) {
    const double lift = EqPeakLiftDb(eq, sampleRate);
    return lift > 0.0 ? std::pow(10.0, -lift / 20.0) : 1.0;
}

namespace {

void DesignKey(AutoPreampCache::Entry& e, const Equalizer& eq, double sampleRate) {
    std::memset(&e, 0, sizeof e);
    e.Used = true;
    e.Rate = sampleRate;
    e.Active = EqActiveBands(eq);
    // Only the active bands: coefficients past them are left from older designs.
    for (int i = 0; i < e.Active; ++i) {
        e.Factor[i] = eq.BandFactor[0][i];
        e.Feedback[i][0] = eq.FeedbackCoeffs[i][0];
        e.Feedback[i][1] = eq.FeedbackCoeffs[i][1];
        e.Input[i][0] = eq.InputCoeffs[i][0];
        e.Input[i][1] = eq.InputCoeffs[i][1];
    }
}

bool SameDesign(const AutoPreampCache::Entry& a, const AutoPreampCache::Entry& b) {
    return a.Used && b.Used && a.Rate == b.Rate && a.Active == b.Active &&
           std::memcmp(a.Factor, b.Factor, sizeof a.Factor) == 0 &&
           std::memcmp(a.Feedback, b.Feedback, sizeof a.Feedback) == 0 &&
           std::memcmp(a.Input, b.Input, sizeof a.Input) == 0;
}

}  // namespace

double CachedAutoPreampFactor(AutoPreampCache& cache, const Equalizer& eq, double sampleRate) {
    AutoPreampCache::Entry key;
    DesignKey(key, eq, sampleRate);
    for (const AutoPreampCache::Entry& e : cache.Entries)
        if (SameDesign(e, key)) return e.Value;
    key.Value = AutoPreampFactor(eq, sampleRate);
    ++cache.Computed;
    cache.Entries[cache.Next] = key;
    cache.Next = (cache.Next + 1) % AutoPreampCache::kEntries;
    return key.Value;
}

void ApplyGain(float* samples, uint32_t count, double factor) {
    if (factor == 1.0 || samples == nullptr) return;
    for (uint32_t i = 0; i < count; ++i) samples[i] = static_cast<float>(samples[i] * factor);
}

void LimiterInit(LimiterState& limiter, double sampleRate) {
    const double rate = sampleRate > 0.0 && std::isfinite(sampleRate) ? sampleRate : 44100.0;
    limiter.HoldSamples = static_cast<uint32_t>(kLimiterHoldSeconds * rate);
    limiter.ReleaseFactor = std::exp(-1.0 / (kLimiterReleaseSeconds * rate));
    LimiterReset(limiter);
}

void LimiterReset(LimiterState& limiter) {
    for (int c = 0; c < kLimiterChannels; ++c) {
        limiter.Envelope[c] = 0.0f;
        limiter.Hold[c] = 0;
    }
}

void LimiterProcess(LimiterState& limiter, int channels, uint32_t frames, float* samples) {
    if (samples == nullptr || channels <= 0) return;
    const float threshold = kLimiterThreshold;
    const size_t width = static_cast<size_t>(channels);
    const int tracked = channels < kLimiterChannels ? channels : kLimiterChannels;
    for (uint32_t n = 0; n < frames; ++n) {
        float* frame = samples + n * width;
        for (int c = 0; c < tracked; ++c) {
            const float x = frame[c];
            const float level = std::fabs(x);
            if (!(level <= std::numeric_limits<float>::max())) {
                // NaN becomes silence; an infinity the threshold of its sign.
                frame[c] = x != x ? 0.0f : std::copysign(threshold, x);
                continue;
            }
            float& envelope = limiter.Envelope[c];
            // Only peaks over the threshold hold the gain: quieter ones let
            // the envelope fall, so the limiter lets go of a quiet signal.
            if (level > threshold && level >= envelope * kHoldRefresh) {
                if (level > envelope) envelope = level;
                limiter.Hold[c] = limiter.HoldSamples;
            } else if (limiter.Hold[c] > 0) {
                --limiter.Hold[c];
            } else {
                // Released: the envelope falls towards the signal's level.
                const float fallen = static_cast<float>(envelope * limiter.ReleaseFactor);
                envelope = fallen > level ? fallen : level;
            }
            // Below the threshold the sample is not touched at all.
            if (envelope > threshold) {
                const float limited = static_cast<float>(static_cast<double>(x) * (threshold / static_cast<double>(envelope)));
                frame[c] = limited > threshold ? threshold : (limited < -threshold ? -threshold : limited);
            }
        }
        for (size_t c = static_cast<size_t>(tracked); c < width; ++c) {
            const float x = frame[c];
            frame[c] = x != x ? 0.0f : (x > threshold ? threshold : (x < -threshold ? -threshold : x));
        }
    }
}

}  // namespace telmarin
