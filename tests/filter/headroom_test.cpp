// The headroom settings of ITelmarinAdvanced on a filter between our own
// source and sink pins: the limiter tames a boost without clipping, the
// automatic pre-amp keeps a fully lifted equalizer at unity, below its
// threshold the limiter changes nothing, and changes mid-stream move over
// the filter's transition.
#include "harness.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "../processing/signal_check.h"
#include "../processing/tone_measure.h"

namespace {

using harness::Chain;
using peers::AudioType;
using tone_measure::ThdDb;
using tone_measure::ToneAmplitude;

constexpr double kPi = 3.14159265358979323846;
// Changes can only fall between samples, so this is also the grid for them: a change before sample
// 12 takes effect from frame 12000.
constexpr uint32_t kFrames = 1000;  // per sample

// Both interfaces are asked of the same filter, so a test can mix settings from the two in one
// setup or change.
struct Interfaces {
    support::ComPtr<ISoundtrans> settings;
    support::ComPtr<ITelmarinAdvanced> advanced;
    explicit Interfaces(Chain& c) {
        EXPECT_EQ(S_OK, c.Filter->QueryInterface(IID_ISoundtrans, &settings));
        EXPECT_EQ(S_OK, c.Filter->QueryInterface(IID_ITelmarinAdvanced, &advanced));
    }
};

using Change = std::function<void(ISoundtrans*, ITelmarinAdvanced*)>;
// A callable that does nothing, because calling an empty std::function throws. It also stands for
// default settings, which is not the same as the nullptr a Case may hold in settled.
const Change kNothing = [](ISoundtrans*, ITelmarinAdvanced*) {};

// 16-bit stereo bytes through a fresh filter at rate; setup before the
// stream, change before sample changeAt (none when negative).
std::vector<uint8_t> Stream(const std::vector<uint8_t>& in, DWORD rate, const Change& setup,
                            const Change& change = kNothing, int changeAt = -1) {
    // A fresh chain for each call, so no filter state or earlier setting leaks from one run into
    // another and the outputs can be compared byte for byte.
    Chain c;
    AudioType t = peers::PcmType(2, rate, 16);
    EXPECT_EQ(S_OK, c.Connect(t.get()));
    Interfaces i(c);
    // Applied before Pause, so that the first sample is already processed with these settings.
    setup(i.settings.Get(), i.advanced.Get());
    EXPECT_EQ(S_OK, c.Filter->Pause());
    const size_t step = kFrames * 4;
    // Steps of 1000 frames, 4000 bytes; the last sample is shorter if the input doesn't divide
    // evenly. n counts samples, and the default changeAt of -1 never equals it.
    for (size_t at = 0, n = 0; at < in.size(); at += step, ++n) {
        if (int(n) == changeAt) change(i.settings.Get(), i.advanced.Get());
        auto s = Chain::MakeSample(std::vector<BYTE>(in.begin() + at, in.begin() + std::min(in.size(), at + step)));
        EXPECT_EQ(S_OK, c.Send(s));
    }
    std::vector<uint8_t> out;
    for (const peers::Received& r : c.sink->Samples()) out.insert(out.end(), r.bytes.begin(), r.bytes.end());
    // The filter must neither hold back nor add bytes, as the tests compare input and output at
    // the same offsets. It is an EXPECT because a function that returns a value can't use ASSERT.
    EXPECT_EQ(out.size(), in.size());
    return out;
}

std::vector<uint8_t> Sine(DWORD rate, double frequency, double amplitude, uint32_t frames) {
    std::vector<uint8_t> out(size_t(frames) * 4);
    for (uint32_t n = 0; n < frames; ++n) {
        // Full scale is 32768, so the amplitude must stay below 1: 0.99 peaks at 32440, while 1.0
        // would reach 32768 and wrap to -32768 when cut to 16 bits.
        const int32_t v = int32_t(std::lround(amplitude * 32768.0 * std::sin(2 * kPi * frequency * n / rate)));
        for (int c = 0; c < 2; ++c) {
            // Low byte first, and the same value in both channels, so either channel can be
            // measured.
            out[n * 4 + c * 2] = uint8_t(v);
            out[n * 4 + c * 2 + 1] = uint8_t(v >> 8);
        }
    }
    return out;
}

std::vector<double> Levels(const std::vector<uint8_t>& bytes, int channel) {
    std::vector<double> x = signal_check::Channel(bytes, channel);
    // Undoes the scale of Sine, so an amplitude of 0.5 reads as 0.5 again.
    for (double& v : x) v /= 32768.0;
    return x;
}

void AllGains(ISoundtrans* s, LONG gain) {
    LONG g[10];
    for (LONG& v : g) v = gain;
    ASSERT_EQ(S_OK, s->EnableEqualizer(1));
    ASSERT_EQ(S_OK, s->SetEqualizerGains(g));
}

// Boost 50 on a -12 dBFS 1 kHz sine: hard clipped without the limiter; with
// it no sample at the limit after the first 5 ms and THD below -40 dB.
TEST(HeadroomThroughTheFilter, LimiterTamesBoost50WithoutClipping) {
    const DWORD rate = 48000;
    // -12 dBFS is an amplitude of 0.251, a peak of about 8231, and the tone lasts one second.
    const std::vector<uint8_t> in = Sine(rate, 1000, std::pow(10.0, -12.0 / 20), rate);
    const Change boost = [](ISoundtrans* s, ITelmarinAdvanced*) { ASSERT_EQ(S_OK, s->SetVolumeBoost(50)); };
    const Change limited = [](ISoundtrans* s, ITelmarinAdvanced* a) {
        ASSERT_EQ(S_OK, s->SetVolumeBoost(50));
        ASSERT_EQ(S_OK, a->SetLimiter(1));
    };
    // The first 4800 frames are skipped to let the limiter settle. The 43200 left hold 900 whole
    // periods of 48 frames, so no broken period is counted as distortion.
    const size_t from = rate / 10, window = rate - rate / 10;
    const double clipThd = ThdDb(Levels(Stream(in, rate, boost), 0), from, window, rate, 1000);
    // Proves that this boost does clip on its own; otherwise the limiter would have had nothing to
    // do and its checks below would say nothing.
    EXPECT_GT(clipThd, -30.0) << "the hard clip";
    const std::vector<uint8_t> out = Stream(in, rate, limited);
    for (int ch = 0; ch < 2; ++ch) {
        const std::vector<double> y = signal_check::Channel(out, ch);
        int atLimit = 0;
        // Starts at frame 240. 32760 is the value at which the filter cuts 16-bit samples, so
        // reaching it counts as clipped.
        for (size_t n = rate / 200; n < y.size(); ++n)
            if (std::fabs(y[n]) >= 32760) ++atLimit;
        EXPECT_EQ(atLimit, 0) << "channel " << ch;
        const double thd = ThdDb(Levels(out, ch), from, window, rate, 1000);
        EXPECT_LT(thd, -40.0) << "channel " << ch;
        // Recorded for one channel, since a second call with the same key would replace the value.
        if (ch == 0) {
            RecordProperty("clip_thd_db", std::to_string(clipThd));
            RecordProperty("limiter_thd_db", std::to_string(thd));
        }
    }
}

// All ten gains at 200 and the automatic pre-amp: no frequency from 20 Hz
// to 20 kHz comes out more than 0.1 dB louder than it went in.
TEST(HeadroomThroughTheFilter, AutoPreampKeepsAFullyLiftedEqualizerAtUnity) {
    const DWORD rate = 44100;
    const Change setup = [](ISoundtrans* s, ITelmarinAdvanced* a) {
        AllGains(s, 200);
        ASSERT_EQ(S_OK, a->SetAutoPreamp(1));
    };
    std::vector<double> frequencies;
    // Sixteen frequencies evenly spaced on a logarithmic scale: i = 0 gives 20 Hz, i = 1 about
    // 31.7 Hz and i = 15 gives 20 kHz.
    for (int i = 0; i < 16; ++i) frequencies.push_back(20.0 * std::pow(1000.0, i / 15.0));
    for (double f = 1800; f <= 2400; f += 100) frequencies.push_back(f);  // around the largest lift
    double worst = -1e9, worstAt = 0;
    const uint32_t frames = rate * 6 / 10;
    // Of the 26460 frames the first 19845 are left for the filters to settle. The last 6615 are
    // 0.15 s, which still holds three periods of the lowest tone.
    const size_t settled = rate * 45 / 100;
    for (double f : frequencies) {
        const std::vector<uint8_t> in = Sine(rate, f, 0.5, frames);
        const std::vector<uint8_t> out = Stream(in, rate, setup);
        // Input and output are measured the same way over the same frames, so an error of the
        // measurement largely cancels out of the ratio.
        const double gain = 20 * std::log10(ToneAmplitude(Levels(out, 1), settled, rate, f) /
                                            ToneAmplitude(Levels(in, 1), settled, rate, f));
        if (gain > worst) {
            worst = gain;
            worstAt = f;
        }
    }
    EXPECT_LE(worst, 0.1) << "at " << worstAt << " Hz";
    // The lower bound keeps the pre-amp from passing by simply turning everything down: the
    // loudest frequency has to stay within 1 dB of unity.
    EXPECT_GT(worst, -1.0) << "at " << worstAt << " Hz";
    RecordProperty("worst_gain_db", std::to_string(worst));
}

TEST(HeadroomThroughTheFilter, LimiterBelowItsThresholdChangesNothing) {
    const DWORD rate = 44100;
    const std::vector<uint8_t> in = signal_check::TwoTones(20 * kFrames, rate);
    const LONG rock[10] = {107, 93, 86, 79, 107, 107, 100, 100, 71, 71};
    const Change setup = [&](ISoundtrans* s, ITelmarinAdvanced*) {
        s->SetVolumeBoost(25);
        s->EnableEqualizer(1);
        s->SetEqualizerGains(rock);
    };
    // Calls setup first, so the two runs differ in the limiter and nothing else.
    const Change limited = [&](ISoundtrans* s, ITelmarinAdvanced* a) {
        setup(s, a);
        a->SetLimiter(1);
    };
    const std::vector<uint8_t> off = Stream(in, rate, setup);
    // Shows that boost and equalizer really changed the stream, so the equality below isn't that
    // of two untouched copies. That one is exact: an idle limiter may not even round differently.
    EXPECT_NE(off, in);
    EXPECT_EQ(Stream(in, rate, limited), off);
}

// Changes through ITelmarinAdvanced mid-stream: exact before, exact after
// where the new settings' stream is known, and never a step or a burst.
TEST(HeadroomThroughTheFilter, HeadroomChangesMidStreamAreContinuous) {
    const LONG techno[10] = {142, 93, 71, 107, 114, 114, 100, 100, 136, 136};
    // setup holds from the start, change comes in mid-stream, and settled describes a fresh filter
    // that should produce the same bytes once the transition is over. A null settled skips that
    // exact comparison. SetPreamp counts tenths of a decibel, so -60 is -6 dB.
    struct Case {
        const char* name;
        DWORD rate;
        double loud;  // 0: the two tones; else a 1 kHz sine of this level
        Change setup, change, settled;
    } const cases[] = {
        {"pre-amp 0 to -6 dB", 44100, 0, kNothing, [](ISoundtrans*, ITelmarinAdvanced* a) { a->SetPreamp(-60); },
         [](ISoundtrans*, ITelmarinAdvanced* a) { a->SetPreamp(-60); }},
        {"auto pre-amp on over a preset", 44100, 0,
         [&](ISoundtrans* s, ITelmarinAdvanced*) {
             s->EnableEqualizer(1);
             s->SetEqualizerGains(techno);
         },
         [](ISoundtrans*, ITelmarinAdvanced* a) { a->SetAutoPreamp(1); }, nullptr},
        {"limiter on over a loud tone", 48000, 0.99, kNothing,
         [](ISoundtrans*, ITelmarinAdvanced* a) { a->SetLimiter(1); },
         [](ISoundtrans*, ITelmarinAdvanced* a) { a->SetLimiter(1); }},
        {"limiter off over a loud tone", 48000, 0.99, [](ISoundtrans*, ITelmarinAdvanced* a) { a->SetLimiter(1); },
         [](ISoundtrans*, ITelmarinAdvanced* a) { a->SetLimiter(0); }, kNothing},
    };
    const int samples = 24, changeAt = 12;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The change falls at frame 12000, and the transition is given 10 ms: 441 frames at 44100
        // Hz, 480 at 48000. Offsets into the byte vectors are these frames times 4.
        const uint32_t total = samples * kFrames, change = changeAt * kFrames, settled = change + k.rate / 100;
        const std::vector<uint8_t> in = k.loud ? Sine(k.rate, 1000, k.loud, total) : signal_check::TwoTones(total, k.rate);
        const std::vector<uint8_t> out = Stream(in, k.rate, k.setup, k.change, changeAt);
        const std::vector<uint8_t> old = Stream(in, k.rate, k.setup);
        ASSERT_EQ(out.size(), in.size());
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + change * 4, old.begin())) << "before the change";
        // Without this a change that was ignored would pass the continuity checks below.
        EXPECT_FALSE(std::equal(out.begin() + settled * 4, out.end(), old.begin() + settled * 4)) << "it changed";
        std::vector<uint8_t> now;
        if (k.settled) {
            now = Stream(in, k.rate, k.settled);
            EXPECT_TRUE(std::equal(out.begin() + settled * 4, out.end(), now.begin() + settled * 4)) << "after";
        }
        for (int ch = 0; ch < 2; ++ch) {
            const std::vector<double> got = signal_check::Channel(out, ch);
            // The signal's own steepest step sets the limit, taken from the old and the new
            // stream. Where no new stream is known, the settled part of the output stands in for
            // it.
            double allowed = signal_check::LargestStep(signal_check::Channel(old, ch));
            allowed = std::max(allowed, now.empty() ? signal_check::LargestStep(got, settled)
                                                    : signal_check::LargestStep(signal_check::Channel(now, ch)));
            // The range reaches one frame past each end of the transition, so that the joins with
            // the old and the new stream are checked as well. The 2 allows for rounding.
            EXPECT_LE(signal_check::LargestStep(got, change - 1, settled + 1), allowed + 2) << "channel " << ch;
            EXPECT_LT(signal_check::ResidualPeakDb(got, k.rate), -70.0) << "channel " << ch;
        }
    }
}

}  // namespace
