// The headroom stages in the pass: the pre-amp before the equalizer, the
// automatic pre-amp of each design, and the limiter after the last stage,
// with the stages before it keeping the full range. Measured with sines
// through ProcessingPass; changes move over the pass's transition.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "processing/headroom.h"
#include "signal_check.h"
#include "support.h"
#include "tone_measure.h"

namespace telmarin {
namespace {

using namespace test;
using SF = SampleFormat;
using tone_measure::ThdDb;
using tone_measure::ToneAmplitude;

constexpr double kPi = 3.14159265358979323846;

double FullScale(SF fmt) {
    switch (fmt) {
    case SF::Pcm8: return 128.0;
    case SF::Pcm16: return 32768.0;
    case SF::Pcm24: return 8388608.0;
    case SF::Pcm32: return 2147483648.0;
    case SF::Float32: return 1.0;
    }
    return 1.0;
}

// Samples given as fractions of full scale, packed into fmt.
std::vector<uint8_t> PackLevels(SF fmt, const std::vector<double>& levels) {
    std::vector<uint8_t> out;
    const double fs = FullScale(fmt);
    for (double v : levels) {
        double x = fmt == SF::Float32 ? v : std::max(-fs, std::min(fs - 1, std::round(v * fs)));
        if (fmt == SF::Pcm8) x += 128;
        const std::vector<uint8_t> one = Pack(fmt, {x});
        out.insert(out.end(), one.begin(), one.end());
    }
    return out;
}

// One channel of a buffer as fractions of full scale.
std::vector<double> LevelsOf(SF fmt, const std::vector<uint8_t>& bytes, uint32_t channels, uint32_t channel) {
    const std::vector<double> all = Unpack(fmt, bytes);
    std::vector<double> one;
    for (size_t i = channel; i < all.size(); i += channels)
        one.push_back((fmt == SF::Pcm8 ? all[i] - 128.0 : all[i]) / FullScale(fmt));
    return one;
}

// Every channel the same sine.
std::vector<uint8_t> Tone(SF fmt, uint32_t channels, double rate, double frequency, double amplitude,
                          uint32_t frames) {
    std::vector<double> levels;
    for (uint32_t n = 0; n < frames; ++n)
        for (uint32_t c = 0; c < channels; ++c)
            levels.push_back(amplitude * std::sin(2 * kPi * frequency * n / rate));
    return PackLevels(fmt, levels);
}

std::vector<uint8_t> Noise(SF fmt, uint32_t channels, double amplitude, uint32_t frames, uint32_t seed) {
    Rng rng(seed);
    std::vector<double> levels;
    for (uint32_t i = 0; i < frames * channels; ++i)
        levels.push_back(amplitude * (int32_t(rng.Next()) / 2147483648.0));
    return PackLevels(fmt, levels);
}

using Settings = std::function<void(ProcessingState&)>;
const Settings kNothing = [](ProcessingState&) {};

void AllGains(ProcessingState& s, int32_t gain) {
    int32_t g[kEqBands];
    std::fill(g, g + kEqBands, gain);
    s.EqEnabled = true;
    RequestEqGains(s, g);
}
void Preset(ProcessingState& s, int index) {
    int32_t g[kEqBands];
    std::copy(EqPresetTable[index].Gains, EqPresetTable[index].Gains + kEqBands, g);
    s.EqEnabled = true;
    RequestEqGains(s, g);
}

// in through a fresh state of format f in buffers of bufferFrames; change
// runs before buffer changeBuffer.
std::vector<uint8_t> Stream(const Format& f, const Settings& before, const std::vector<uint8_t>& in,
                            uint32_t bufferFrames, const Settings& change = kNothing, uint32_t changeBuffer = 0) {
    ProcessingState state;
    SetFormat(state, f);
    EqDesign(state.Eq, f.rate, nullptr);  // as the filter does when it takes the format
    before(state);
    const uint32_t frameBytes = f.bits / 8u * f.channels;
    std::vector<uint8_t> out(in.size());
    const size_t step = size_t(bufferFrames) * frameBytes;
    for (size_t at = 0, b = 0; at < in.size(); at += step, ++b) {
        if (b == changeBuffer) change(state);
        const uint32_t len = uint32_t(std::min(step, in.size() - at));
        ProcessingPass(state, out.data() + at, in.data() + at, len);
    }
    return out;
}

// All ten gains at 200 with the automatic pre-amp: sines from 20 Hz to
// 20 kHz through the pass gain no more than 0.1 dB, and the one that gains
// most is near unity (the attenuation is the lift, not more).
TEST(HeadroomPass, AutoPreampKeepsEveryFrequencyAtOrBelowUnity) {
    struct Case {
        SF fmt;
        uint32_t rate;
    } const cases[] = {{SF::Pcm16, 44100}, {SF::Pcm16, 48000}, {SF::Float32, 44100}, {SF::Pcm24, 48000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(Name(c.fmt)) + " at " + std::to_string(c.rate));
        const Settings setup = [](ProcessingState& s) {
            AllGains(s, 200);
            s.Headroom.AutoPreamp = true;
        };
        ProcessingState designed;
        SetFormat(designed, FormatFor(c.fmt, 1, c.rate));
        EqDesign(designed.Eq, c.rate, nullptr);
        setup(designed);
        ASSERT_GT(EqPeakLiftDb(designed.Eq, c.rate), 40.0) << "what the equalizer alone would lift";

        const uint32_t frames = c.rate * 6 / 10;
        const size_t settled = c.rate * 45 / 100;
        std::vector<double> frequencies;
        for (int i = 0; i < 60; ++i) frequencies.push_back(20.0 * std::pow(1000.0, i / 59.0));
        for (int32_t centre : designed.Eq.CenterFreq) frequencies.push_back(centre / 100.0);
        for (double f = 1900; f <= 2300; f += 50) frequencies.push_back(f);  // around the largest lift
        double worst = -1e9, worstAt = 0;
        for (double f : frequencies) {
            const std::vector<uint8_t> in = Tone(c.fmt, 1, c.rate, f, 0.5, frames);
            const std::vector<uint8_t> out = Stream(FormatFor(c.fmt, 1, c.rate), setup, in, 1024);
            const double gain = 20 * std::log10(ToneAmplitude(LevelsOf(c.fmt, out, 1, 0), settled, c.rate, f) /
                                                ToneAmplitude(LevelsOf(c.fmt, in, 1, 0), settled, c.rate, f));
            if (gain > worst) {
                worst = gain;
                worstAt = f;
            }
        }
        EXPECT_LE(worst, 0.1) << "at " << worstAt << " Hz";
        EXPECT_GT(worst, -0.5) << "at " << worstAt << " Hz";
        RecordProperty(std::string("worst_gain_db_") + Name(c.fmt) + "_" + std::to_string(c.rate),
                       std::to_string(worst));
    }
}

// Boost 50 on a -12 dBFS 1 kHz sine: without the limiter the boost clips
// hard; with it no sample reaches the format's limit after the first 5 ms
// and the distortion stays below -40 dB.
TEST(HeadroomPass, LimiterTamesBoost50WithoutClipping) {
    const uint32_t rate = 48000;  // 48 samples a period: whole periods are exact
    const uint32_t frames = rate;
    const size_t after5ms = rate / 200, from = rate / 10, window = frames - rate / 10;
    for (SF fmt : {SF::Pcm8, SF::Pcm16, SF::Pcm24, SF::Pcm32, SF::Float32}) {
        SCOPED_TRACE(Name(fmt));
        const Format f = FormatFor(fmt, 2, rate);
        const std::vector<uint8_t> in = Tone(fmt, 2, rate, 1000, std::pow(10.0, -12.0 / 20), frames);
        const Settings boost = [](ProcessingState& s) { s.VolumeBoost = 50; };
        const Settings limited = [](ProcessingState& s) {
            s.VolumeBoost = 50;
            s.Headroom.Limiter = true;
        };
        const std::vector<double> clipped = LevelsOf(fmt, Stream(f, boost, in, 1000), 2, 0);
        const double clipThd = ThdDb(clipped, from, window, rate, 1000);
        EXPECT_GT(clipThd, -30.0) << "the hard clip";

        const std::vector<uint8_t> out = Stream(f, limited, in, 1000);
        // The saturation limits of the stages, as fractions of full scale.
        const double limit = fmt == SF::Pcm16 ? 32760 / 32768.0 : fmt == SF::Pcm8 ? 127 / 128.0 : fmt == SF::Float32 ? 1.0 : 1 - 1 / FullScale(fmt);
        for (uint32_t ch = 0; ch < 2; ++ch) {
            const std::vector<double> y = LevelsOf(fmt, out, 2, ch);
            int atLimit = 0;
            for (size_t n = after5ms; n < y.size(); ++n)
                if (std::fabs(y[n]) >= limit) ++atLimit;
            EXPECT_EQ(atLimit, 0) << "channel " << ch;
            const double thd = ThdDb(y, from, window, rate, 1000);
            // 8-bit steps alone measure about -40 dB at this level.
            EXPECT_LT(thd, fmt == SF::Pcm8 ? -38.0 : -40.0) << "channel " << ch;
            // Brought to the threshold, not far below it.
            EXPECT_NEAR(ToneAmplitude(y, from, rate, 1000), kLimiterThreshold, 0.01) << "channel " << ch;
            if (ch == 0) {
                RecordProperty(std::string("clip_thd_db_") + Name(fmt), std::to_string(clipThd));
                RecordProperty(std::string("limiter_thd_db_") + Name(fmt), std::to_string(thd));
            }
        }
    }
}

// Below its threshold the limiter changes no bit of what the stages before
// it make: every format, with routing, boost, equalizer and pre-amps, in
// buffers that end in a partial frame, and for more channels than the
// equalizer has state for.
TEST(HeadroomPass, LimiterBelowThresholdIsBitIdenticalToLimiterOff) {
    struct Case {
        const char* name;
        Settings setup;
        double amplitude;
    } const cases[] = {
        {"plain", kNothing, 0.9},
        {"boost 15 and mix", [](ProcessingState& s) { s.VolumeBoost = 15; s.ChannelMode = ChannelMix; }, 0.5},
        {"rock preset with boost 20",
         [](ProcessingState& s) {
             s.VolumeBoost = 20;
             Preset(s, 0);
         },
         0.2},
        {"pre-amp -3 dB and the automatic one on the techno preset",
         [](ProcessingState& s) {
             s.Headroom.PreampTenths = -30;
             s.Headroom.AutoPreamp = true;
             Preset(s, 4);
         },
         0.9},
        {"pre-amp +6 dB", [](ProcessingState& s) { s.Headroom.PreampTenths = 60; }, 0.4},
        {"every band cut", [](ProcessingState& s) { AllGains(s, 0); }, 0.9},
    };
    const uint32_t frames = 20000;
    for (SF fmt : {SF::Pcm8, SF::Pcm16, SF::Pcm24, SF::Pcm32, SF::Float32}) {
        for (uint32_t channels : {2u, 10u}) {
            const Format f = FormatFor(fmt, uint16_t(channels), 44100);
            const uint32_t frameBytes = BytesOf(fmt) * channels;
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(Name(fmt)) + ", " + std::to_string(channels) + " channels, " + c.name);
                std::vector<uint8_t> in = Noise(fmt, channels, c.amplitude, frames, 11);
                in.resize(in.size() - 1);  // a partial frame at the end
                const Settings limited = [&](ProcessingState& s) {
                    c.setup(s);
                    s.Headroom.Limiter = true;
                };
                // Buffers of 777 frames; the last ends inside a frame.
                const uint32_t odd = 777;
                ProcessingState off, on;
                for (ProcessingState* s : {&off, &on}) {
                    SetFormat(*s, f);
                    EqDesign(s->Eq, 44100, nullptr);
                }
                c.setup(off);
                limited(on);
                std::vector<uint8_t> a(in.size()), b(in.size());
                for (size_t at = 0; at < in.size(); at += odd * frameBytes) {
                    const uint32_t len = uint32_t(std::min<size_t>(odd * frameBytes, in.size() - at));
                    ProcessingPass(off, a.data() + at, in.data() + at, len);
                    ProcessingPass(on, b.data() + at, in.data() + at, len);
                }
                ASSERT_EQ(a, b);
                if (&c != &cases[0]) {
                    EXPECT_NE(a, in) << "the stages did something";
                }
            }
        }
    }
}

// After a loud passage the limiter lets go: once its release has run, a
// quiet signal comes out exactly as without the limiter.
TEST(HeadroomPass, LimiterLetsGoAfterALoudPassage) {
    const uint32_t rate = 44100;
    for (SF fmt : {SF::Pcm16, SF::Float32}) {
        SCOPED_TRACE(Name(fmt));
        const Format f = FormatFor(fmt, 2, rate);
        std::vector<uint8_t> in = Tone(fmt, 2, rate, 440, 0.99, rate / 2);
        const std::vector<uint8_t> quiet = Noise(fmt, 2, 0.3, 2 * rate, 5);
        in.insert(in.end(), quiet.begin(), quiet.end());
        const Settings boost = [](ProcessingState& s) { s.VolumeBoost = 20; };
        const Settings limited = [](ProcessingState& s) {
            s.VolumeBoost = 20;
            s.Headroom.Limiter = true;
        };
        const std::vector<uint8_t> a = Stream(f, boost, in, 1000), b = Stream(f, limited, in, 1000);
        const size_t loud = size_t(rate / 2) * 2 * BytesOf(fmt);
        EXPECT_NE(std::vector<uint8_t>(a.begin(), a.begin() + loud), std::vector<uint8_t>(b.begin(), b.begin() + loud));
        const size_t released = loud + size_t(rate) * 2 * BytesOf(fmt);  // a second on
        EXPECT_TRUE(std::equal(a.begin() + released, a.end(), b.begin() + released));
    }
}

// Pre-amp gains as their tenths of a dB say, on every format, with and
// without the equalizer; a pre-amp of 0 and an automatic pre-amp with the
// equalizer off or flat leave the bytes as they are.
TEST(HeadroomPass, PreampIsItsGainAndNothingWhenZero) {
    const uint32_t rate = 48000;
    for (SF fmt : {SF::Pcm8, SF::Pcm16, SF::Pcm24, SF::Pcm32, SF::Float32}) {
        SCOPED_TRACE(Name(fmt));
        const Format f = FormatFor(fmt, 2, rate);
        const std::vector<uint8_t> in = Tone(fmt, 2, rate, 1000, 0.4, rate / 2);
        for (int32_t tenths : {-240, -60, -1, 60, 20}) {
            const std::vector<uint8_t> out =
                Stream(f, [&](ProcessingState& s) { s.Headroom.PreampTenths = tenths; }, in, 1000);
            const double gain = ToneAmplitude(LevelsOf(fmt, out, 2, 1), 0, rate, 1000) /
                                ToneAmplitude(LevelsOf(fmt, in, 2, 1), 0, rate, 1000);
            // 8-bit steps are coarse: -24 dB leaves a tone of about 3 steps.
            const double tolerance = fmt == SF::Pcm8 ? (tenths == -240 ? 0.8 : 0.25) : 0.01;
            EXPECT_NEAR(20 * std::log10(gain), tenths / 10.0, tolerance) << tenths;
        }
        const Settings untouched[] = {
            [](ProcessingState& s) { s.Headroom.PreampTenths = 0; },
            [](ProcessingState& s) { s.Headroom.AutoPreamp = true; },
            [](ProcessingState& s) {
                s.Headroom.AutoPreamp = true;
                AllGains(s, 200);
                s.EqEnabled = false;
            },
            [](ProcessingState& s) {
                s.Headroom.AutoPreamp = true;
                AllGains(s, 100);
            },
        };
        for (const Settings& s : untouched) EXPECT_EQ(Stream(f, s, in, 1000), in);
    }
}

// The automatic pre-amp is worked out where the gains are set (or the
// switch turned on), once per design: the pass finds it ready. A design
// the pass meets unannounced (a new format's) is worked out once.
TEST(HeadroomPass, AutoPreampIsWorkedOutOncePerDesignAwayFromThePass) {
    const uint32_t rate = 44100;
    ProcessingState state;
    SetFormat(state, Pcm(16, 2, rate));
    EqDesign(state.Eq, rate, nullptr);
    Preset(state, 4);
    const std::vector<uint8_t> in = signal_check::TwoTones(rate, rate);
    std::vector<uint8_t> out(in.size());
    const uint32_t buffer = 1000 * 4;
    size_t at = 0;
    auto pass = [&](int buffers) {
        for (int i = 0; i < buffers && at < in.size(); ++i, at += buffer)
            ProcessingPass(state, out.data() + at, in.data() + at, uint32_t(std::min<size_t>(buffer, in.size() - at)));
    };
    pass(3);
    uint32_t computed = state.Run.AutoPreamp.Computed;
    EXPECT_EQ(computed, 0u) << "not asked for while off";
    state.Headroom.AutoPreamp = true;
    PrepareAutoPreamp(state);
    EXPECT_EQ(state.Run.AutoPreamp.Computed, computed + 1);
    computed = state.Run.AutoPreamp.Computed;
    pass(3);
    EXPECT_EQ(state.Run.AutoPreamp.Computed, computed) << "the pass found it";

    Preset(state, 13);  // waits for the pass, worked out here
    EXPECT_EQ(state.Run.AutoPreamp.Computed, computed + 1);
    computed = state.Run.AutoPreamp.Computed;
    pass(5);
    EXPECT_EQ(state.Run.AutoPreamp.Computed, computed) << "the transition and after";
    EXPECT_LT(CachedAutoPreampFactor(state.Run.AutoPreamp, state.Eq, rate), 1.0);

    // The filter takes a new rate and designs for it.
    SetFormat(state, Pcm(16, 2, 48000));
    EqDesign(state.Eq, 48000, nullptr);
    pass(1);
    EXPECT_EQ(state.Run.AutoPreamp.Computed, computed + 1);
    pass(3);
    EXPECT_EQ(state.Run.AutoPreamp.Computed, computed + 1);
    EXPECT_EQ(CachedAutoPreampFactor(state.Run.AutoPreamp, state.Eq, 48000), AutoPreampFactor(state.Eq, 48000));
}

// A frame wider than the headroom path holds passes without its stages, as
// it would with them off.
TEST(HeadroomPass, AFrameTooWideForTheHeadroomPathPassesWithoutIt) {
    const uint16_t channels = uint16_t(kHeadroomSamples + 1);
    const Format f{kTagExtensible, channels, 44100, 16};
    const std::vector<uint8_t> in = Noise(SF::Pcm16, channels, 0.9, 3, 3);
    const Settings boost = [](ProcessingState& s) { s.VolumeBoost = 20; };
    const Settings all = [](ProcessingState& s) {
        s.VolumeBoost = 20;
        s.Headroom.PreampTenths = -60;
        s.Headroom.Limiter = true;
    };
    EXPECT_EQ(Stream(f, all, in, 3), Stream(f, boost, in, 3));
}

// --- Changes while audio flows ---

constexpr uint32_t kRate = 44100;
constexpr uint32_t kBuffer = 1000;
constexpr uint32_t kChangeBuffer = 20;
constexpr uint32_t kBuffers = 40;
constexpr uint32_t kChangeFrame = kChangeBuffer * kBuffer;
constexpr uint32_t kSettled = kChangeFrame + kRate / 100;  // the transition is 5..10 ms

enum class After {
    Steady,     // the new settings' output from the start
    Unchanged,  // nothing audible changed: the stream as if nothing happened
    Moves       // the equalizer's history went on from the change: continuity only
};

struct ChangeCase {
    const char* name;
    Settings before, change, after;
    After settles;
};

void Gains(ProcessingState& s, std::initializer_list<int32_t> gains) {
    int32_t g[kEqBands];
    std::copy(gains.begin(), gains.end(), g);
    RequestEqGains(s, g);
}

const ChangeCase kHeadroomChanges[] = {
    {"pre-amp 0 to -6 dB", kNothing, [](ProcessingState& s) { s.Headroom.PreampTenths = -60; },
     [](ProcessingState& s) { s.Headroom.PreampTenths = -60; }, After::Steady},
    {"pre-amp -6 dB to 0", [](ProcessingState& s) { s.Headroom.PreampTenths = -60; },
     [](ProcessingState& s) { s.Headroom.PreampTenths = 0; }, kNothing, After::Steady},
    {"pre-amp -6 to +3 dB", [](ProcessingState& s) { s.Headroom.PreampTenths = -60; },
     [](ProcessingState& s) { s.Headroom.PreampTenths = 30; },
     [](ProcessingState& s) { s.Headroom.PreampTenths = 30; }, After::Steady},
    {"pre-amp with the equalizer on", [](ProcessingState& s) { Preset(s, 0); },
     [](ProcessingState& s) { s.Headroom.PreampTenths = -90; }, nullptr, After::Moves},
    {"auto pre-amp on", [](ProcessingState& s) { Preset(s, 4); },
     [](ProcessingState& s) { s.Headroom.AutoPreamp = true; }, nullptr, After::Moves},
    {"auto pre-amp off",
     [](ProcessingState& s) {
         Preset(s, 4);
         s.Headroom.AutoPreamp = true;
     },
     [](ProcessingState& s) { s.Headroom.AutoPreamp = false; }, nullptr, After::Moves},
    {"auto pre-amp, preset to preset",
     [](ProcessingState& s) {
         Preset(s, 4);
         s.Headroom.AutoPreamp = true;
     },
     [](ProcessingState& s) { Preset(s, 12); }, nullptr, After::Moves},
    {"auto pre-amp, one band to +12 dB",
     [](ProcessingState& s) {
         s.EqEnabled = true;
         Gains(s, {100, 100, 100, 100, 100, 110, 100, 100, 100, 100});
         s.Headroom.AutoPreamp = true;
     },
     [](ProcessingState& s) { Gains(s, {100, 100, 100, 100, 100, 200, 100, 100, 100, 100}); }, nullptr, After::Moves},
    {"auto pre-amp, equalizer on",
     [](ProcessingState& s) {
         Preset(s, 4);
         s.EqEnabled = false;
         s.Headroom.AutoPreamp = true;
     },
     [](ProcessingState& s) { s.EqEnabled = true; }, nullptr, After::Moves},
    {"auto pre-amp, equalizer off",
     [](ProcessingState& s) {
         Preset(s, 4);
         s.Headroom.AutoPreamp = true;
     },
     [](ProcessingState& s) { s.EqEnabled = false; },
     [](ProcessingState& s) { s.Headroom.AutoPreamp = true; }, After::Steady},
    {"auto pre-amp while the equalizer is off",
     [](ProcessingState& s) {
         Preset(s, 4);
         s.EqEnabled = false;
     },
     [](ProcessingState& s) { s.Headroom.AutoPreamp = true; }, nullptr, After::Unchanged},
    {"limiter on below its threshold", kNothing, [](ProcessingState& s) { s.Headroom.Limiter = true; }, nullptr,
     After::Unchanged},
    {"limiter off below its threshold", [](ProcessingState& s) { s.Headroom.Limiter = true; },
     [](ProcessingState& s) { s.Headroom.Limiter = false; }, nullptr, After::Unchanged},
    {"limiter on with the equalizer, below its threshold", [](ProcessingState& s) { Preset(s, 0); },
     [](ProcessingState& s) { s.Headroom.Limiter = true; }, nullptr, After::Unchanged},
    {"boost 10 to 30 with the limiter on", [](ProcessingState& s) { s.Headroom.Limiter = true; },
     [](ProcessingState& s) { s.VolumeBoost = 30; },
     [](ProcessingState& s) {
         s.Headroom.Limiter = true;
         s.VolumeBoost = 30;
     },
     After::Steady},
    {"mute on with the limiter on", [](ProcessingState& s) { s.Headroom.Limiter = true; },
     [](ProcessingState& s) { s.Mute = 1; },
     [](ProcessingState& s) {
         s.Headroom.Limiter = true;
         s.Mute = 1;
     },
     After::Steady},
    {"stereo to mix with the pre-amp", [](ProcessingState& s) { s.Headroom.PreampTenths = -20; },
     [](ProcessingState& s) { s.ChannelMode = ChannelMix; },
     [](ProcessingState& s) {
         s.Headroom.PreampTenths = -20;
         s.ChannelMode = ChannelMix;
     },
     After::Steady},
    {"pre-amp and limiter at once", kNothing,
     [](ProcessingState& s) {
         s.Headroom.PreampTenths = -40;
         s.Headroom.Limiter = true;
     },
     [](ProcessingState& s) {
         s.Headroom.PreampTenths = -40;
         s.Headroom.Limiter = true;
     },
     After::Steady},
};

std::vector<uint8_t> StreamTones(const Settings& before, const Settings& change, const std::vector<uint8_t>& in,
                                 uint32_t changeBuffer = kChangeBuffer) {
    return Stream(Pcm(16, 2, kRate), before, in, kBuffer, change, changeBuffer);
}

bool SameFrames(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint32_t from, uint32_t to) {
    return a.size() == b.size() && std::equal(a.begin() + from * 4, a.begin() + to * 4, b.begin() + from * 4);
}

TEST(HeadroomPass, EveryHeadroomChangeIsContinuousAndExactOutsideItsTransition) {
    using signal_check::Channel;
    using signal_check::LargestStep;
    const std::vector<uint8_t> in = signal_check::TwoTones(kBuffers * kBuffer, kRate);
    for (const ChangeCase& c : kHeadroomChanges) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> out = StreamTones(c.before, c.change, in);
        const std::vector<uint8_t> old = StreamTones(c.before, kNothing, in);
        EXPECT_TRUE(SameFrames(out, old, 0, kChangeFrame)) << "before the change";
        std::vector<uint8_t> now;
        switch (c.settles) {
        case After::Steady:
            now = StreamTones(c.after, kNothing, in);
            EXPECT_TRUE(SameFrames(out, now, kSettled, kBuffers * kBuffer)) << "after the transition";
            break;
        case After::Unchanged: EXPECT_EQ(out, old); break;
        case After::Moves: EXPECT_FALSE(SameFrames(out, old, kSettled, kBuffers * kBuffer)) << "it changed"; break;
        }
        for (int ch = 0; ch < 2; ++ch) {
            const std::vector<double> got = Channel(out, ch);
            double allowed = LargestStep(Channel(old, ch));
            if (!now.empty())
                allowed = std::max(allowed, LargestStep(Channel(now, ch)));
            else
                allowed = std::max(allowed, LargestStep(got, kSettled, kBuffers * kBuffer));
            EXPECT_LE(LargestStep(got, kChangeFrame - 1, kSettled + 1), allowed + 2) << "channel " << ch;
            // A step measures -50 to -25 dBFS here.
            EXPECT_LT(signal_check::ResidualPeakDb(got, kRate), -70.0) << "channel " << ch;
        }
    }
}

TEST(HeadroomPass, HeadroomSettingsBeforeAudioFlowsApplyAtOnce) {
    const std::vector<uint8_t> in = signal_check::TwoTones(4 * kBuffer, kRate);
    for (const ChangeCase& c : kHeadroomChanges) {
        if (!c.after) continue;
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StreamTones(c.before, c.change, in, 0), StreamTones(c.after, kNothing, in));
    }
    // And after a new start of the stream.
    ProcessingState state;
    SetFormat(state, Pcm(16, 2, kRate));
    std::vector<uint8_t> out(in.size());
    ProcessingPass(state, out.data(), in.data(), kBuffer * 4);
    state.Headroom.PreampTenths = -60;
    state.Headroom.Limiter = true;
    ResetTransitions(state);
    ProcessingPass(state, out.data() + kBuffer * 4, in.data() + kBuffer * 4, kBuffer * 4);
    const std::vector<uint8_t> want = StreamTones(
        [](ProcessingState& s) {
            s.Headroom.PreampTenths = -60;
            s.Headroom.Limiter = true;
        },
        kNothing, in);
    EXPECT_TRUE(SameFrames(out, want, kBuffer, 2 * kBuffer));
}

// The limiter switched over a tone between its threshold and full scale:
// one side is limited, the other not clipped, and the crossing is smooth;
// exact before and, once the limiter has seen a period, after.
TEST(HeadroomPass, LimiterSwitchedOverALoudToneMovesSmoothly) {
    using signal_check::LargestStep;
    const uint32_t rate = 48000;  // a whole number of samples a period
    const Format f = Pcm(16, 2, rate);
    const std::vector<uint8_t> in = Tone(SF::Pcm16, 2, rate, 1000, 0.99, 40 * kBuffer);
    const Settings on = [](ProcessingState& s) { s.Headroom.Limiter = true; };
    const Settings off = [](ProcessingState& s) { s.Headroom.Limiter = false; };
    struct Case {
        const char* name;
        Settings before, change;
    } const cases[] = {{"on", kNothing, on}, {"off", on, off}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> out = Stream(f, c.before, in, kBuffer, c.change, kChangeBuffer);
        const std::vector<uint8_t> old = Stream(f, c.before, in, kBuffer);
        const std::vector<uint8_t> now = Stream(f, c.change, in, kBuffer);
        ASSERT_NE(old, now) << "the limiter acts on this tone";
        EXPECT_TRUE(SameFrames(out, old, 0, kChangeFrame));
        EXPECT_TRUE(SameFrames(out, now, kChangeFrame + rate / 100, 40 * kBuffer));
        const std::vector<double> got = signal_check::Channel(out, 0);
        const double allowed = std::max(LargestStep(signal_check::Channel(old, 0)), LargestStep(signal_check::Channel(now, 0)));
        EXPECT_LE(LargestStep(got, kChangeFrame - 1, kChangeFrame + rate / 100), allowed + 2);
        EXPECT_LT(signal_check::ResidualPeakDb(got, rate), -70.0);
    }
}

// Pre-amp changes sent faster than transitions end: the one waiting is
// replaced by the newest, and the pass ends at the newest.
TEST(HeadroomPass, APreampChangeDuringATransitionWaitsAndOnlyTheNewestIsKept) {
    const uint32_t rate = 48000;
    const Format f = Pcm(16, 1, rate);
    const std::vector<uint8_t> in = Tone(SF::Pcm16, 1, rate, 1000, 0.5, rate / 2);
    const uint32_t small = 64;
    ProcessingState state;
    SetFormat(state, f);
    std::vector<uint8_t> out(in.size());
    uint32_t frame = 0;
    auto run = [&](uint32_t frames) {
        frames = std::min<uint32_t>(frames, uint32_t(in.size() / 2) - frame);
        ProcessingPass(state, out.data() + frame * 2, in.data() + frame * 2, frames * 2);
        frame += frames;
    };
    run(kChangeFrame / 4);
    state.Headroom.PreampTenths = -60;
    run(small);
    state.Headroom.PreampTenths = -120;  // waits, then is replaced
    run(small);
    state.Headroom.PreampTenths = -30;
    while (frame < in.size() / 2) run(small);

    const std::vector<double> x = Unpack(SF::Pcm16, in), y = Unpack(SF::Pcm16, out);
    double lowest = 1e9;
    for (size_t n = 0; n < x.size(); ++n)
        if (std::fabs(x[n]) > 4000) lowest = std::min(lowest, y[n] / x[n]);
    EXPECT_NEAR(lowest, PreampFactor(-60), 0.002) << "down to -6 dB and never to -12 dB";
    const std::vector<uint8_t> want = Stream(f, [](ProcessingState& s) { s.Headroom.PreampTenths = -30; }, in, small);
    const size_t settled = (kChangeFrame / 4 + rate * 3 / 100) * 2;
    EXPECT_TRUE(std::equal(out.begin() + settled, out.end(), want.begin() + settled)) << "ends at -3 dB";
}

}  // namespace
}  // namespace telmarin
