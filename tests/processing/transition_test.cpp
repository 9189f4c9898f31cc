// Settings changed while audio flows: every change moves over a short
// transition (no step the signal could not make, no burst of high
// frequencies), the output is exact before audio flows and once the
// transition is over, and waiting changes keep only the newest.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>

#include "signal_check.h"
#include "support.h"

namespace telmarin {
namespace {

using namespace test;
using SF = SampleFormat;

constexpr uint32_t kRate = 44100;
constexpr uint32_t kBuffer = 1000;       // frames per buffer, not a multiple of the transition
constexpr uint32_t kChangeBuffer = 20;   // the change arrives before this buffer
constexpr uint32_t kBuffers = 40;
constexpr uint32_t kChangeFrame = kChangeBuffer * kBuffer;
// The transition is between 5 and 10 ms; past 10 ms everything is settled.
constexpr uint32_t kSettled = kChangeFrame + kRate / 100;

std::vector<uint8_t> TwoTones(uint32_t frames) { return signal_check::TwoTones(frames, kRate); }
using signal_check::Channel;
using signal_check::LargestStep;
double ResidualPeakDb(const std::vector<double>& x) { return signal_check::ResidualPeakDb(x, kRate); }

using Settings = std::function<void(ProcessingState&)>;

void Gains(ProcessingState& state, std::initializer_list<int32_t> gains) {
    int32_t g[kEqBands];
    std::copy(gains.begin(), gains.end(), g);
    RequestEqGains(state, g);
}
void Preset(ProcessingState& state, int index) {
    int32_t g[kEqBands];
    std::copy(EqPresetTable[index].Gains, EqPresetTable[index].Gains + kEqBands, g);
    RequestEqGains(state, g);
}

// Streams the input through one state, calling change before buffer
// kChangeBuffer; buffers of kBuffer frames.
std::vector<uint8_t> Stream(const Settings& before, const Settings& change, const std::vector<uint8_t>& in,
                            uint32_t changeBuffer = kChangeBuffer) {
    ProcessingState state;
    SetFormat(state, Pcm(16, 2, kRate));
    before(state);
    std::vector<uint8_t> out(in.size());
    for (uint32_t b = 0; b * kBuffer * 4 < in.size(); ++b) {
        if (b == changeBuffer) change(state);
        const size_t at = size_t(b) * kBuffer * 4;
        const uint32_t len = uint32_t(std::min<size_t>(kBuffer * 4, in.size() - at));
        ProcessingPass(state, out.data() + at, in.data() + at, len);
    }
    return out;
}

// What the output settles to once the transition is over.
enum class Settles {
    Steady,          // the new settings' output from the start (stateless stages)
    EqCarried,       // the equalizer's recurrence, new gains at the change, state carried
    EqFromTheChange  // the equalizer from the change on, from its untouched (zero) history
};

struct ChangeCase {
    const char* name;
    Settings before, change, after;  // after: the new settings from the start
    Settles settles;
};

const ChangeCase kChanges[] = {
    {"boost 10 to 20", [](ProcessingState&) {}, [](ProcessingState& s) { s.VolumeBoost = 20; },
     [](ProcessingState& s) { s.VolumeBoost = 20; }, Settles::Steady},
    {"boost 20 to 10", [](ProcessingState& s) { s.VolumeBoost = 20; }, [](ProcessingState& s) { s.VolumeBoost = 10; },
     [](ProcessingState&) {}, Settles::Steady},
    {"mute on", [](ProcessingState&) {}, [](ProcessingState& s) { s.Mute = 1; }, [](ProcessingState& s) { s.Mute = 1; },
     Settles::Steady},
    {"mute off", [](ProcessingState& s) { s.Mute = 1; }, [](ProcessingState& s) { s.Mute = 0; },
     [](ProcessingState&) {}, Settles::Steady},
    {"stereo to mix", [](ProcessingState&) {}, [](ProcessingState& s) { s.ChannelMode = ChannelMix; },
     [](ProcessingState& s) { s.ChannelMode = ChannelMix; }, Settles::Steady},
    {"left to right to all", [](ProcessingState& s) { s.ChannelMode = ChannelLeft; },
     [](ProcessingState& s) { s.ChannelMode = ChannelRightToAll; },
     [](ProcessingState& s) { s.ChannelMode = ChannelRightToAll; }, Settles::Steady},
    {"equalizer on",
     [](ProcessingState& s) {
         s.EqEnabled = true;
         Gains(s, {100, 100, 100, 100, 100, 150, 100, 100, 100, 100});
         s.EqEnabled = false;
     },
     [](ProcessingState& s) { s.EqEnabled = true; },
     [](ProcessingState& s) {
         s.EqEnabled = true;
         Gains(s, {100, 100, 100, 100, 100, 150, 100, 100, 100, 100});
     },
     Settles::EqFromTheChange},
    {"equalizer off",
     [](ProcessingState& s) {
         s.EqEnabled = true;
         Gains(s, {100, 100, 100, 100, 100, 150, 100, 100, 100, 100});
     },
     [](ProcessingState& s) { s.EqEnabled = false; }, [](ProcessingState&) {}, Settles::Steady},
    {"one band +6 dB",
     [](ProcessingState& s) {
         s.EqEnabled = true;
         Gains(s, {100, 100, 100, 100, 110, 100, 100, 100, 100, 100});
     },
     [](ProcessingState& s) { Gains(s, {100, 100, 100, 100, 110, 150, 100, 100, 100, 100}); },
     [](ProcessingState& s) {
         s.EqEnabled = true;
         Gains(s, {100, 100, 100, 100, 110, 150, 100, 100, 100, 100});
     },
     Settles::EqCarried},
    {"preset to preset",
     [](ProcessingState& s) {
         s.EqEnabled = true;
         Preset(s, 0);
     },
     [](ProcessingState& s) { Preset(s, 14); },
     [](ProcessingState& s) {
         s.EqEnabled = true;
         Preset(s, 14);
     },
     Settles::EqCarried},
};

// Frames of the streamed output that must equal a reference exactly.
void ExpectSameFrames(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, uint32_t from, uint32_t to,
                      const std::string& what) {
    ASSERT_EQ(got.size(), want.size());
    for (uint32_t n = from; n < to; ++n)
        if (std::memcmp(&got[n * 4], &want[n * 4], 4) != 0) {
            ADD_FAILURE() << what << ": frame " << n << " differs";
            return;
        }
}

std::vector<uint8_t> Settled(const ChangeCase& c, const std::vector<uint8_t>& in) {
    if (c.settles == Settles::Steady) return Stream(c.after, [](ProcessingState&) {}, in);
    // The equalizer's own recurrence over the whole stream.
    ProcessingState s;
    SetFormat(s, Pcm(16, 2, kRate));
    c.before(s);
    Equalizer eq = s.Eq;
    std::vector<uint8_t> out = in;
    if (c.settles == Settles::EqCarried) EqProcess16(eq, 2, kChangeFrame, out.data());
    c.change(s);
    int32_t gains[kEqBands];
    RequestedEqGains(s, gains);
    EqRedesign(eq, kRate, gains);  // the state goes on
    EqProcess16(eq, 2, uint32_t(in.size() / 4) - kChangeFrame, out.data() + kChangeFrame * 4);
    return out;
}

TEST(Transitions, EveryChangeIsContinuousAndExactOutsideItsTransition) {
    const std::vector<uint8_t> in = TwoTones(kBuffers * kBuffer);
    const Settings nothing = [](ProcessingState&) {};
    const std::vector<double> steady = Channel(Stream(nothing, nothing, in), 0);
    const double steadyFloor = ResidualPeakDb(steady);
    EXPECT_LT(steadyFloor, -85.0) << "the measurement itself";

    for (const ChangeCase& c : kChanges) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> out = Stream(c.before, c.change, in);
        const std::vector<uint8_t> old = Stream(c.before, nothing, in);
        const std::vector<uint8_t> now = Settled(c, in);

        ExpectSameFrames(out, old, 0, kChangeFrame, "before the change");
        ExpectSameFrames(out, now, kSettled, kBuffers * kBuffer, "after the transition");

        for (int ch = 0; ch < 2; ++ch) {
            const std::vector<double> got = Channel(out, ch);
            // No step larger than either steady output makes (plus rounding).
            const double allowed = std::max(LargestStep(Channel(old, ch)), LargestStep(Channel(now, ch))) + 2;
            EXPECT_LE(LargestStep(got, kChangeFrame - 1, kSettled + 1), allowed) << "channel " << ch;
            // High frequencies: a 4 kHz high-pass of the output stays below
            // -70 dBFS where a step measures -50 to -25 dBFS.
            EXPECT_LT(ResidualPeakDb(got), -70.0) << "channel " << ch;
        }
    }
}

TEST(Transitions, ResendingTheSameGainsChangesNothing) {
    const std::vector<uint8_t> in = TwoTones(kBuffers * kBuffer);
    const Settings before = [](ProcessingState& s) {
        s.EqEnabled = true;
        Gains(s, {130, 100, 80, 100, 100, 150, 100, 100, 60, 100});
    };
    const Settings again = [](ProcessingState& s) { Gains(s, {130, 100, 80, 100, 100, 150, 100, 100, 60, 100}); };
    EXPECT_EQ(Stream(before, again, in), Stream(before, [](ProcessingState&) {}, in));
}

TEST(Transitions, SettingsBeforeAudioFlowsApplyAtOnce) {
    const std::vector<uint8_t> in = TwoTones(4 * kBuffer);
    for (const ChangeCase& c : kChanges) {
        SCOPED_TRACE(c.name);
        // Changed before the very first buffer: the first frame is steady.
        ExpectSameFrames(Stream(c.before, c.change, in, 0), Stream(c.after, [](ProcessingState&) {}, in), 0,
                         4 * kBuffer, "from the start");
    }
}

TEST(Transitions, AStreamStartOrFlushTakesTheSettingsAtOnce) {
    const std::vector<uint8_t> in = TwoTones(2 * kBuffer);
    ProcessingState state;
    SetFormat(state, Pcm(16, 2, kRate));
    std::vector<uint8_t> out(kBuffer * 4);
    ProcessingPass(state, out.data(), in.data(), kBuffer * 4);
    state.VolumeBoost = 30;
    state.ChannelMode = ChannelLeftToAll;
    ResetTransitions(state);
    ProcessingPass(state, out.data(), in.data() + kBuffer * 4, kBuffer * 4);

    ProcessingState steady;
    SetFormat(steady, Pcm(16, 2, kRate));
    steady.VolumeBoost = 30;
    steady.ChannelMode = ChannelLeftToAll;
    std::vector<uint8_t> want(kBuffer * 4);
    ProcessingPass(steady, want.data(), in.data() + kBuffer * 4, kBuffer * 4);
    EXPECT_EQ(out, want);
}

TEST(Transitions, AFormatChangeDesignsAfreshWithoutATransition) {
    ProcessingState state;
    SetFormat(state, Pcm(16, 2, kRate));
    state.EqEnabled = true;
    Gains(state, {200, 100, 100, 100, 100, 150, 100, 100, 100, 100});
    const std::vector<uint8_t> in = TwoTones(2 * kBuffer);
    std::vector<uint8_t> out(kBuffer * 4);
    ProcessingPass(state, out.data(), in.data(), kBuffer * 4);
    Gains(state, {100, 100, 100, 100, 100, 50, 100, 100, 100, 100});  // waits for the pass
    // The filter adopts a new rate: the design for it clears the history.
    SetFormat(state, Pcm(16, 2, 48000));
    EqDesign(state.Eq, 48000, nullptr);
    ProcessingPass(state, out.data(), in.data() + kBuffer * 4, kBuffer * 4);

    ProcessingState fresh;
    SetFormat(fresh, Pcm(16, 2, 48000));
    fresh.EqEnabled = true;
    Gains(fresh, {100, 100, 100, 100, 100, 50, 100, 100, 100, 100});
    std::vector<uint8_t> want(kBuffer * 4);
    ProcessingPass(fresh, want.data(), in.data() + kBuffer * 4, kBuffer * 4);
    EXPECT_EQ(out, want);
}

TEST(Transitions, AChangeDuringATransitionWaitsAndOnlyTheNewestIsKept) {
    const std::vector<uint8_t> in = TwoTones(kBuffers * kBuffer);
    ProcessingState state;
    SetFormat(state, Pcm(16, 2, kRate));
    std::vector<uint8_t> out(in.size());
    const uint32_t small = 64;  // buffers far shorter than a transition
    uint32_t frame = 0;
    uint32_t firstEnd = 0;
    const auto run = [&](uint32_t frames) {
        ProcessingPass(state, out.data() + frame * 4, in.data() + frame * 4, frames * 4);
        frame += frames;
    };
    run(kChangeFrame);
    state.VolumeBoost = 20;
    run(small);
    state.VolumeBoost = 30;  // waits, then is replaced
    run(small);
    state.VolumeBoost = 40;
    // The first transition runs to its end undisturbed: its length is the
    // frames until the output is exactly twice the input.
    const std::vector<double> x = Unpack(SF::Pcm16, in);
    while (frame < kBuffers * kBuffer) run(std::min(small, kBuffers * kBuffer - frame));
    const std::vector<double> y = Unpack(SF::Pcm16, out);
    const auto boosted = [&](uint32_t n, int tenths) {
        for (int c = 0; c < 2; ++c) {
            const double v = std::trunc(x[n * 2 + c] * tenths / 10);
            if (y[n * 2 + c] != std::max(-32760.0, std::min(32760.0, v))) return false;
        }
        return true;
    };
    for (uint32_t n = kChangeFrame + 1; n < kBuffers * kBuffer && !firstEnd; ++n)
        if (boosted(n, 20) && boosted(n - 1, 20) == false && std::fabs(x[n * 2]) > 100) firstEnd = n;
    ASSERT_NE(firstEnd, 0u) << "boost 20 was reached";
    const uint32_t length = firstEnd + 1 - kChangeFrame;
    EXPECT_GE(length, kRate * 5 / 1000);
    EXPECT_LE(length, kRate * 10 / 1000);
    // Then straight on to 40, over one more transition: 30 never came.
    for (uint32_t n = firstEnd + length; n < kBuffers * kBuffer; ++n) ASSERT_TRUE(boosted(n, 40)) << n;
    for (uint32_t n = firstEnd + 1; n < firstEnd + length / 2; ++n) {
        ASSERT_FALSE(boosted(n, 40) && std::fabs(x[n * 2]) > 1000) << "40 too early at " << n;
        ASSERT_FALSE(boosted(n, 30) && boosted(n + 1, 30) && std::fabs(x[n * 2]) > 1000) << "30 held at " << n;
    }
}

TEST(Transitions, ADraggedSliderCrossesOnlyToTheNewestGains) {
    // Gains sent every 64 frames, far faster than transitions end: each
    // transition goes to the newest gains when it starts, and the equalizer
    // that stays is the recurrence switched at those two moments.
    const std::vector<uint8_t> in = TwoTones(kBuffers * kBuffer);
    ProcessingState state;
    SetFormat(state, Pcm(16, 2, kRate));
    state.EqEnabled = true;
    Gains(state, {100, 100, 100, 100, 100, 110, 100, 100, 100, 100});
    const Equalizer designed = state.Eq;
    std::vector<uint8_t> out(in.size());
    uint32_t frame = 0;
    const auto run = [&](uint32_t frames) {
        ProcessingPass(state, out.data() + frame * 4, in.data() + frame * 4, frames * 4);
        frame += frames;
    };
    run(kChangeFrame);
    const uint32_t length = kRate * 8 / 1000;  // the pass's transition
    std::vector<std::array<int32_t, kEqBands>> sent;
    for (int32_t g = 112; frame < kChangeFrame + length + 3 * 64; g += 2) {
        std::array<int32_t, kEqBands> gains = {100, 100, 100, 100, 100, g, 100, 100, 100, 100};
        RequestEqGains(state, gains.data());
        sent.push_back(gains);
        run(64);
    }
    while (frame < kBuffers * kBuffer) run(std::min(kBuffer, kBuffers * kBuffer - frame));

    // Each transition starts where the last ended, with the gains sent last
    // before it (sent[i] came at kChangeFrame + 64 i); the ones between are
    // never used.
    Equalizer eq = designed;
    std::vector<uint8_t> want = in;
    EqProcess16(eq, 2, kChangeFrame, want.data());
    uint32_t start = kChangeFrame;
    size_t used = 0;
    int transitions = 0;
    for (;;) {
        EqRedesign(eq, kRate, sent[used].data());
        ++transitions;
        const uint32_t end = start + length;
        const size_t newest = std::min(sent.size() - 1, size_t((end - kChangeFrame) / 64));
        if (newest == used) {
            EqProcess16(eq, 2, kBuffers * kBuffer - start, want.data() + start * 4);
            start = end;
            break;
        }
        EqProcess16(eq, 2, length, want.data() + start * 4);
        start = end;
        used = newest;
    }
    EXPECT_GE(transitions, 3);
    EXPECT_LT(size_t(transitions), sent.size() / 2);
    ExpectSameFrames(out, want, 0, kChangeFrame, "before");
    ExpectSameFrames(out, want, start, kBuffers * kBuffer, "after the last transition");
    int32_t last[kEqBands];
    RequestedEqGains(state, last);
    EXPECT_EQ(last[5], sent.back()[5]);
}

TEST(Transitions, MuteFadesThenIsSilentAndUncaptured) {
    struct Tap : CaptureTapSink {
        std::vector<std::vector<uint8_t>> seen;
        void CaptureTap(const uint8_t* b, uint32_t n) override { seen.emplace_back(b, b + n); }
    } tap;
    for (SF fmt : {SF::Pcm8, SF::Pcm16, SF::Pcm24, SF::Pcm32, SF::Float32}) {
        SCOPED_TRACE(Name(fmt));
        ProcessingState state;
        SetFormat(state, FormatFor(fmt, 2, kRate));
        state.Tap = &tap;
        tap.seen.clear();
        std::vector<uint8_t> in(BytesOf(fmt) * 2 * 300);
        Rng rng(7);
        for (auto& b : in) b = uint8_t(rng.Next() | 0x10);
        if (fmt == SF::Float32)
            for (size_t i = 0; i < in.size(); i += 4) in[i + 3] = 0x3E;  // finite, about 0.2
        std::vector<uint8_t> out(in.size());
        ProcessingPass(state, out.data(), in.data(), uint32_t(in.size()));
        state.Mute = 1;
        std::vector<uint8_t> silence(in.size(), fmt == SF::Pcm8 ? 0x80 : 0x00);
        int buffers = 0;
        do {
            ProcessingPass(state, out.data(), in.data(), uint32_t(in.size()));
            ASSERT_LT(++buffers, 10);
        } while (out != silence);
        // The fade went out as delivered; the silence after it does not.
        const size_t captured = tap.seen.size();
        EXPECT_EQ(captured, size_t(buffers));
        ProcessingPass(state, out.data(), in.data(), uint32_t(in.size()));
        EXPECT_EQ(out, silence);
        EXPECT_EQ(tap.seen.size(), captured);
        // Unmuting fades in and is captured again.
        state.Mute = 0;
        ProcessingPass(state, out.data(), in.data(), uint32_t(in.size()));
        EXPECT_EQ(tap.seen.size(), captured + 1);
        const std::vector<double> first = Unpack(fmt, std::vector<uint8_t>(out.begin(), out.begin() + BytesOf(fmt) * 2));
        // The first frame of the fade is the input times about 1e-7.
        const double scale = fmt == SF::Pcm8 ? 128 : fmt == SF::Pcm16 ? 32768 : fmt == SF::Pcm24 ? 8388608 : fmt == SF::Pcm32 ? 2147483648.0 : 1;
        for (double v : first) EXPECT_NEAR(v, fmt == SF::Pcm8 ? 128.0 : 0.0, 0.5 + scale * 1e-6) << "starts from silence";
    }
}

}  // namespace
}  // namespace telmarin
