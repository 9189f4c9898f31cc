// The headroom stages on buffers: pre-amp factors, the automatic pre-amp
// measured with sines through the real equalizer, and the peak limiter's
// level, distortion, timing and bit-exactness below its threshold.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "processing/headroom.h"
#include "processing/processing.h"
#include "support.h"

namespace telmarin {
namespace {

constexpr double kPi = 3.141592653589793;

std::vector<float> Sine(double rate, double frequency, double amplitude, uint32_t frames, int channels = 1) {
    std::vector<float> out(static_cast<size_t>(frames) * channels);
    for (uint32_t n = 0; n < frames; ++n)
        for (int c = 0; c < channels; ++c)
            out[n * channels + c] = static_cast<float>(amplitude * std::sin(2.0 * kPi * frequency * n / rate));
    return out;
}

// The amplitude of the tone at frequency in x[from..], by a least-squares fit
// of a cos + b sin (exact for a steady sine, whatever the window).
double ToneAmplitude(const std::vector<float>& x, size_t from, double rate, double frequency) {
    double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
    for (size_t n = from; n < x.size(); ++n) {
        const double c = std::cos(2.0 * kPi * frequency * n / rate);
        const double s = std::sin(2.0 * kPi * frequency * n / rate);
        cc += c * c;
        ss += s * s;
        cs += c * s;
        xc += x[n] * c;
        xs += x[n] * s;
    }
    const double det = cc * ss - cs * cs;
    const double a = (xc * ss - xs * cs) / det;
    const double b = (xs * cc - xc * cs) / det;
    return std::hypot(a, b);
}

// Total harmonic distortion in dB (harmonics 2..10 against the fundamental)
// of x[from..from+length), a whole number of periods.
double ThdDb(const std::vector<float>& x, size_t from, size_t length, double rate, double frequency) {
    auto power = [&](double f) {
        double re = 0, im = 0;
        for (size_t n = 0; n < length; ++n) {
            re += x[from + n] * std::cos(2.0 * kPi * f * n / rate);
            im += x[from + n] * std::sin(2.0 * kPi * f * n / rate);
        }
        return re * re + im * im;
    };
    double harmonics = 0;
    for (int k = 2; k <= 10; ++k)
        if (k * frequency < rate / 2) harmonics += power(k * frequency);
    return 10.0 * std::log10(harmonics / power(frequency));
}

Equalizer Designed(double rate, int32_t gain) {
    Equalizer eq;
    EqInit(eq);
    int32_t gains[kEqBands];
    for (int32_t& g : gains) g = gain;
    EqDesign(eq, rate, gains);
    return eq;
}

TEST(HeadroomTest, PreampFactorIsTenthsOfADecibel) {
    struct Case {
        int32_t tenths;
        double factor;
    } const cases[] = {{0, 1.0}, {-60, 0.501187}, {60, 1.995262}, {-240, 0.063096}, {120, 3.981072}, {-1, 0.988553}};
    for (const Case& c : cases) EXPECT_NEAR(PreampFactor(c.tenths), c.factor, 1e-6) << c.tenths;
    EXPECT_EQ(PreampFactor(0), 1.0);  // exactly: no stage

    const int32_t inside[] = {-240, -1, 0, 1, 120};
    const int32_t outside[] = {-241, 121, INT32_MIN, INT32_MAX, 1000};
    for (int32_t t : inside) EXPECT_TRUE(IsPreampInRange(t)) << t;
    for (int32_t t : outside) EXPECT_FALSE(IsPreampInRange(t)) << t;
}

TEST(HeadroomTest, ApplyGainScalesWithoutLimiting) {
    std::vector<float> x = {0.5f, -0.75f, 1.0f, 0.0f};
    ApplyGain(x.data(), static_cast<uint32_t>(x.size()), 2.0);
    EXPECT_EQ(x, (std::vector<float>{1.0f, -1.5f, 2.0f, 0.0f}));
    std::vector<float> same = x;
    ApplyGain(x.data(), static_cast<uint32_t>(x.size()), 1.0);
    EXPECT_EQ(0, std::memcmp(x.data(), same.data(), x.size() * sizeof(float)));
}

TEST(HeadroomTest, PeakLiftOfFlatAndFullDesigns) {
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        EXPECT_EQ(EqPeakLiftDb(Designed(rate, 100), rate), 0.0) << rate;
        EXPECT_EQ(AutoPreampFactor(Designed(rate, 100), rate), 1.0) << rate;
        // Every band cut still lifts the lowest frequencies a little (the
        // sections' zeros sit just off the unit circle); that is taken back too.
        const Equalizer cut = Designed(rate, 0);
        EXPECT_GT(EqPeakLiftDb(cut, rate), 0.0) << rate;
        EXPECT_NEAR(EqPeakLiftDb(cut, rate), EqResponseDb(cut, rate, 20.0), 0.5) << rate;
        EXPECT_LT(EqResponseDb(cut, rate, 1000.0), -12.0) << rate;
        // The bands overlap: ten times +12 dB adds up to far more.
        const double full = EqPeakLiftDb(Designed(rate, 200), rate);
        EXPECT_GT(full, 40.0) << rate;
        EXPECT_LT(full, 60.0) << rate;
    }
    // No design (no rate yet): no lift.
    EXPECT_EQ(EqPeakLiftDb(Designed(0.0, 200), 0.0), 0.0);
}

// The grid search against a brute-force scan ten times finer, for every
// preset and a few hand-made designs.
TEST(HeadroomTest, PeakLiftMatchesAFineScanForEveryPreset) {
    const double rate = 44100.0;
    std::vector<std::vector<int32_t>> designs;
    for (const EqPreset& p : EqPresetTable) designs.emplace_back(p.Gains, p.Gains + kEqBands);
    designs.push_back({200, 100, 100, 100, 100, 100, 100, 100, 100, 100});
    designs.push_back({100, 100, 100, 100, 100, 100, 100, 100, 100, 200});
    designs.push_back({0, 200, 0, 200, 0, 200, 0, 200, 0, 200});
    for (const auto& gains : designs) {
        Equalizer eq;
        EqInit(eq);
        EqDesign(eq, rate, gains.data());
        double scan = -1e9;
        const int points = 40000;
        for (int i = 0; i < points; ++i) {
            const double f = 20.0 * std::pow(rate / 2 / 20.0, static_cast<double>(i) / (points - 1));
            scan = std::max(scan, EqResponseDb(eq, rate, f));
        }
        const double lift = EqPeakLiftDb(eq, rate);
        EXPECT_NEAR(lift, std::max(0.0, scan), 0.002) << gains[0] << "," << gains[9];
        EXPECT_GE(lift + 1e-9, std::max(0.0, scan));
    }
}

// All ten gains at 200 with the automatic pre-amp: sines from 20 Hz to
// 20 kHz through the pre-amp and the real equalizer gain no more than
// 0.1 dB. Without it the same design lifts by over 40 dB.
TEST(HeadroomTest, AutoPreampKeepsEveryFrequencyAtOrBelowUnity) {
    for (double rate : {44100.0, 48000.0}) {
        Equalizer eq = Designed(rate, 200);
        const double factor = AutoPreampFactor(eq, rate);
        ASSERT_LT(factor, 0.01) << rate;
        double worst = -1e9, worstFrequency = 0;
        const uint32_t frames = static_cast<uint32_t>(rate * 0.6);
        const size_t settled = static_cast<size_t>(rate * 0.45);
        const double amplitude = 0.25;
        std::vector<double> frequencies;
        for (int i = 0; i < 90; ++i) frequencies.push_back(20.0 * std::pow(1000.0, i / 89.0));
        for (int32_t centre : eq.CenterFreq) frequencies.push_back(centre / 100.0);
        for (double f : frequencies) {
            std::vector<float> x = Sine(rate, f, amplitude, frames);
            ApplyGain(x.data(), frames, factor);
            Equalizer run = eq;
            EqProcessFloat(run, 1, frames, reinterpret_cast<uint8_t*>(x.data()));
            const double gainDb = 20.0 * std::log10(ToneAmplitude(x, settled, rate, f) / amplitude);
            if (gainDb > worst) {
                worst = gainDb;
                worstFrequency = f;
            }
        }
        EXPECT_LE(worst, 0.1) << rate << " Hz rate, at " << worstFrequency << " Hz";
        RecordProperty("worst_gain_db_at_" + std::to_string(static_cast<int>(rate)), std::to_string(worst));
        EXPECT_GT(worst, -1.0) << "the attenuation is no larger than the lift";
        EXPECT_GT(EqResponseDb(eq, rate, worstFrequency), 40.0) << "without the pre-amp";
    }
}

TEST(HeadroomTest, AutoPreampFollowsEachDesign) {
    Equalizer eq = Designed(44100.0, 200);
    const double full = AutoPreampFactor(eq, 44100.0);
    int32_t one[kEqBands] = {100, 100, 100, 100, 200, 100, 100, 100, 100, 100};
    EqDesign(eq, 44100.0, one);
    const double single = AutoPreampFactor(eq, 44100.0);
    EXPECT_GT(single, full);
    EXPECT_NEAR(-20.0 * std::log10(single), EqPeakLiftDb(eq, 44100.0), 1e-9);
    EXPECT_GE(EqPeakLiftDb(eq, 44100.0), 12.0 - 0.05);  // at least the band's own +12 dB
    // The same gains at another rate: recomputed from that design.
    EqDesign(eq, 8000.0, nullptr);
    EXPECT_NE(AutoPreampFactor(eq, 8000.0), single);
}

LimiterState NewLimiter(double rate) {
    LimiterState limiter;
    LimiterInit(limiter, rate);
    return limiter;
}

std::vector<int16_t> To16(const std::vector<float>& x) {
    std::vector<int16_t> out(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        const double v = x[i] * 32768.0;
        out[i] = static_cast<int16_t>(v >= 32767 ? 32767 : (v <= -32768 ? -32768 : v));
    }
    return out;
}

// Boost 50 (x5) on a -12 dBFS 1 kHz sine: the hard clip of the boost stage
// distorts; the limiter keeps every sample off full scale with low THD.
TEST(HeadroomTest, LimiterTamesABoostedSineWithoutClipping) {
    const double rate = 48000.0;  // 48 samples a period: whole periods are exact
    const double amplitude = std::pow(10.0, -12.0 / 20.0);
    const uint32_t frames = 48000;
    const size_t after5ms = 240, window = 48000 - 4800;

    // Today's boost on 16-bit samples: saturation at the format's limit.
    ProcessingState state;
    test::SetFormat(state, test::Pcm(16, 1, 48000));
    state.VolumeBoost = 50;
    std::vector<float> input = Sine(rate, 1000.0, amplitude, frames);
    std::vector<int16_t> pcm = To16(input);
    ApplyVolumeBoost(state, reinterpret_cast<uint8_t*>(pcm.data()), frames * 2);
    std::vector<float> clipped(frames);
    for (uint32_t i = 0; i < frames; ++i) clipped[i] = pcm[i] / 32768.0f;
    const double clipThd = ThdDb(clipped, 4800, window, rate, 1000.0);
    EXPECT_GT(clipThd, -30.0) << "hard clip";

    // The same boost kept in full range, then the limiter.
    std::vector<float> boosted = input;
    ApplyGain(boosted.data(), frames, 5.0);
    LimiterState limiter = NewLimiter(rate);
    LimiterProcess(limiter, 1, frames, boosted.data());
    std::vector<int16_t> limited = To16(boosted);
    int atLimit = 0;
    for (size_t i = after5ms; i < frames; ++i)
        if (limited[i] >= 32767 || limited[i] <= -32767) ++atLimit;
    EXPECT_EQ(atLimit, 0);
    for (float v : boosted) ASSERT_LE(std::fabs(v), kLimiterThreshold);
    std::vector<float> back(frames);
    for (uint32_t i = 0; i < frames; ++i) back[i] = limited[i] / 32768.0f;
    const double thd = ThdDb(back, 4800, window, rate, 1000.0);
    EXPECT_LT(thd, -40.0);
    // The level is brought to the threshold, not far below it.
    EXPECT_NEAR(ToneAmplitude(boosted, 4800, rate, 1000.0), kLimiterThreshold, 0.01);
    RecordProperty("hard_clip_thd_db", std::to_string(clipThd));
    RecordProperty("limiter_thd_db", std::to_string(thd));
}

// Below the threshold the limiter changes no bit, also after a loud passage
// once the release has run.
TEST(HeadroomTest, LimiterBelowThresholdIsBitIdentical) {
    const double rate = 44100.0;
    test::Rng rng(7);
    const uint32_t frames = 44100;
    std::vector<float> quiet(frames * 2);
    for (float& v : quiet) v = static_cast<float>((static_cast<int32_t>(rng.Next()) / 2147483648.0) * 0.97);
    std::vector<float> x = quiet;
    LimiterState limiter = NewLimiter(rate);
    LimiterProcess(limiter, 2, frames, x.data());
    EXPECT_EQ(0, std::memcmp(x.data(), quiet.data(), quiet.size() * sizeof(float)));

    std::vector<float> loud = Sine(rate, 440.0, 1.8, 4410, 2);
    LimiterProcess(limiter, 2, 4410, loud.data());
    std::vector<float> settle = quiet;
    LimiterProcess(limiter, 2, frames, settle.data());  // a second of release
    std::vector<float> again = quiet;
    LimiterProcess(limiter, 2, frames, again.data());
    EXPECT_EQ(0, std::memcmp(again.data(), quiet.data(), quiet.size() * sizeof(float)));
}

// Attack within the first loud sample, hold, then a release of about 100 ms:
// still reduced 40 ms after the loud part, recovered half a second later.
TEST(HeadroomTest, LimiterAttackAndReleaseTimes) {
    const double rate = 48000.0;
    const uint32_t period = 48;  // 1 kHz
    const uint32_t loudFrames = 4800, quietFrames = 48000;
    std::vector<float> x = Sine(rate, 1000.0, 2.0, loudFrames);
    std::vector<float> tail = Sine(rate, 1000.0, 0.9, quietFrames);
    x.insert(x.end(), tail.begin(), tail.end());
    std::vector<float> in = x;
    LimiterState limiter = NewLimiter(rate);
    LimiterProcess(limiter, 1, static_cast<uint32_t>(x.size()), x.data());

    // The first sample over the threshold is already limited.
    for (size_t i = 0; i < period; ++i) EXPECT_LE(std::fabs(x[i]), kLimiterThreshold) << i;
    auto gainAt = [&](size_t from) {
        return ToneAmplitude(std::vector<float>(x.begin() + from, x.begin() + from + 4 * period), 0, rate, 1000.0) /
               ToneAmplitude(std::vector<float>(in.begin() + from, in.begin() + from + 4 * period), 0, rate, 1000.0);
    };
    EXPECT_NEAR(gainAt(2400), kLimiterThreshold / 2.0, 0.01);
    const size_t end = loudFrames;
    EXPECT_LT(gainAt(end + static_cast<size_t>(rate * 0.040)), 0.8) << "released too fast";
    EXPECT_GT(gainAt(end + static_cast<size_t>(rate * 0.5)), 0.999) << "released too slowly";
}

// Each channel has its own envelope; channels past the tracked ones are
// clamped; NaN and infinities do not escape.
TEST(HeadroomTest, LimiterChannelsAndOddValues) {
    const double rate = 44100.0;
    const uint32_t frames = 2000;
    std::vector<float> x(frames * 2);
    for (uint32_t n = 0; n < frames; ++n) {
        x[2 * n] = static_cast<float>(3.0 * std::sin(n * 0.1));
        x[2 * n + 1] = static_cast<float>(0.5 * std::sin(n * 0.07));
    }
    std::vector<float> in = x;
    LimiterState limiter = NewLimiter(rate);
    LimiterProcess(limiter, 2, frames, x.data());
    for (uint32_t n = 0; n < frames; ++n) {
        EXPECT_LE(std::fabs(x[2 * n]), kLimiterThreshold);
        ASSERT_EQ(x[2 * n + 1], in[2 * n + 1]) << n;
    }

    const int wide = kLimiterChannels + 2;
    std::vector<float> many(wide * 4, 1.5f);
    LimiterState other = NewLimiter(rate);
    LimiterProcess(other, wide, 4, many.data());
    for (float v : many) EXPECT_LE(std::fabs(v), kLimiterThreshold);

    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> odd = {std::nanf(""), inf, -inf, 0.5f};
    LimiterState third = NewLimiter(rate);
    LimiterProcess(third, 1, 4, odd.data());
    EXPECT_EQ(odd[0], 0.0f);
    EXPECT_FLOAT_EQ(odd[1], static_cast<float>(kLimiterThreshold));
    EXPECT_FLOAT_EQ(odd[2], -static_cast<float>(kLimiterThreshold));
    EXPECT_EQ(odd[3], 0.5f);  // the infinities did not poison the envelope
}

}  // namespace
}  // namespace telmarin
