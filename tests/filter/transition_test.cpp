// Settings changed through ISoundtrans while samples stream through the
// filter: the delivered audio moves over a short transition instead of a
// step, is exact outside it, and a new stream or a flush takes the settings
// at once.
#include "harness.h"

#include <functional>
#include <string>
#include <vector>

#include "../processing/signal_check.h"

namespace {

using harness::Chain;
using peers::AudioType;
using signal_check::Channel;
using signal_check::LargestStep;

constexpr double kRate = 44100;
constexpr uint32_t kFrames = 1000;  // per sample
constexpr int kSamples = 24;
constexpr int kChangeAt = 12;
// Sample 12 begins at frame 12 * 1000 = 12000, the first frame allowed to differ from a run
// without the change.
constexpr uint32_t kChangeFrame = kChangeAt * kFrames;
constexpr uint32_t kSettled = kChangeFrame + 441;  // 10 ms on

using Change = std::function<void(ISoundtrans*)>;

// Streams the two tones through a fresh filter, calling setup before the
// stream and change before sample kChangeAt; returns the delivered bytes.
std::vector<uint8_t> StreamThroughTheFilter(const Change& setup, const Change& change) {
    Chain c;
    // Must agree with TwoTones and the 4-byte steps below: 44100 Hz, two channels of 16 bits.
    AudioType t = peers::PcmType(2, 44100, 16);
    EXPECT_EQ(S_OK, c.Connect(t.get()));
    const auto st = c.Settings();
    setup(st.Get());
    EXPECT_EQ(S_OK, c.Filter->Pause());
    const std::vector<uint8_t> in = signal_check::TwoTones(kSamples * kFrames, kRate);
    for (int i = 0; i < kSamples; ++i) {
        // The change falls between two Send calls on the same thread, so it takes hold exactly on
        // a sample boundary and the comparison with the old run can be exact up to there.
        if (i == kChangeAt) change(st.Get());
        // A frame is 2 channels * 2 bytes = 4 bytes, so sample i covers bytes i * 4000 up to (i +
        // 1) * 4000.
        std::vector<BYTE> bytes(in.begin() + i * kFrames * 4, in.begin() + (i + 1) * kFrames * 4);
        auto s = Chain::MakeSample(bytes);
        EXPECT_EQ(S_OK, c.Send(s));
        // The upstream's buffer is only read.
        EXPECT_EQ(0, std::memcmp(s->data.data(), bytes.data(), bytes.size())) << "sample " << i;
    }
    std::vector<uint8_t> out;
    for (const peers::Received& r : c.sink->Samples()) out.insert(out.end(), r.bytes.begin(), r.bytes.end());
    return out;
}

const LONG kFlat[10] = {100, 100, 100, 100, 100, 100, 100, 100, 100, 100};
// Only the sixth gain differs from kFlat, which isolates the movement of a single band.
const LONG kBand[10] = {100, 100, 100, 100, 100, 150, 100, 100, 100, 100};
// Between this and kOpera nine gains move at once, by up to 36 (107 to 71, 100 to 64); the fourth
// stays at 79.
const LONG kRock[10] = {107, 93, 86, 79, 107, 107, 100, 100, 71, 71};
const LONG kOpera[10] = {100, 100, 100, 79, 71, 86, 64, 86, 100, 100};

struct Case {
    const char* name;
    // A null settled skips the exact comparison and the step bound, leaving the residual check to
    // judge the transition. An empty lambda is not null: it says the output must end up equal to
    // that of the default settings.
    Change setup, change, settled;  // settled: the new settings from the start
};

const Case kCases[] = {
    {"boost 10 to 20", [](ISoundtrans*) {}, [](ISoundtrans* s) { s->SetVolumeBoost(20); },
     [](ISoundtrans* s) { s->SetVolumeBoost(20); }},
    {"mute on", [](ISoundtrans*) {}, [](ISoundtrans* s) { s->SetMute(1); }, [](ISoundtrans* s) { s->SetMute(1); }},
    {"mute off", [](ISoundtrans* s) { s->SetMute(1); }, [](ISoundtrans* s) { s->SetMute(0); }, [](ISoundtrans*) {}},
    {"stereo to mix", [](ISoundtrans*) {}, [](ISoundtrans* s) { s->SetChannelMode(TELMARIN_CHANNEL_MIX); },
     [](ISoundtrans* s) { s->SetChannelMode(TELMARIN_CHANNEL_MIX); }},
    {"one band +6 dB",
     [](ISoundtrans* s) {
         s->EnableEqualizer(1);
         s->SetEqualizerGains(kFlat);
     },
     [](ISoundtrans* s) { s->SetEqualizerGains(kBand); }, nullptr},
    {"preset to preset",
     [](ISoundtrans* s) {
         s->EnableEqualizer(1);
         s->SetEqualizerGains(kRock);
     },
     [](ISoundtrans* s) { s->SetEqualizerGains(kOpera); }, nullptr},
    {"the same gains again",
     [](ISoundtrans* s) {
         // setup and settled are identical here, so setting the gains again must leave no trace
         // before frame 12000 or from frame 12441 on.
         s->EnableEqualizer(1);
         s->SetEqualizerGains(kBand);
     },
     [](ISoundtrans* s) { s->SetEqualizerGains(kBand); },
     [](ISoundtrans* s) {
         s->EnableEqualizer(1);
         s->SetEqualizerGains(kBand);
     }},
    {"equalizer off",
     [](ISoundtrans* s) {
         s->EnableEqualizer(1);
         s->SetEqualizerGains(kBand);
     },
     [](ISoundtrans* s) { s->EnableEqualizer(0); }, [](ISoundtrans*) {}},
};

// Compares frames from (inclusive) to to (exclusive). A buffer that is too short counts as
// different instead of being read past its end; from must not exceed to, as the subtraction is
// unsigned.
bool SameFrames(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint32_t from, uint32_t to) {
    if (a.size() < to * 4 || b.size() < to * 4) return false;
    return std::memcmp(a.data() + from * 4, b.data() + from * 4, (to - from) * 4) == 0;
}

// Each case compares the changed stream with one that keeps the old settings and, where settled is
// given, with one that has the new settings from its first frame.
TEST(TransitionsThroughTheFilter, EveryChangeMidStreamIsContinuous) {
    const Change nothing = [](ISoundtrans*) {};
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        const std::vector<uint8_t> out = StreamThroughTheFilter(k.setup, k.change);
        const std::vector<uint8_t> old = StreamThroughTheFilter(k.setup, nothing);
        // 24 * 1000 * 4 = 96000 bytes: nothing may be lost or held back, or the frame positions
        // used below would not line up.
        ASSERT_EQ(out.size(), size_t(kSamples) * kFrames * 4);
        EXPECT_TRUE(SameFrames(out, old, 0, kChangeFrame)) << "before the change";
        std::vector<uint8_t> now;
        if (k.settled) {
            now = StreamThroughTheFilter(k.settled, nothing);
            EXPECT_TRUE(SameFrames(out, now, kSettled, kSamples * kFrames)) << "after the transition";
        }
        for (int ch = 0; ch < 2; ++ch) {
            const std::vector<double> got = Channel(out, ch);
            double allowed = LargestStep(Channel(old, ch));
            // The louder reference sets the bound. With mute on, the settled run offers no steps
            // of its own, so the old run must supply them; with mute off it is the other way
            // round.
            if (!now.empty()) allowed = std::max(allowed, LargestStep(Channel(now, ch)));
            // A step from a change makes itself a sample-to-sample jump up to
            // the difference of the two outputs; the tones' own largest step
            // (plus rounding) bounds a transition.
            if (k.settled) EXPECT_LE(LargestStep(got, kChangeFrame - 1, kSettled + 1), allowed + 2) << "channel " << ch;
            // The 4 kHz high-pass residual: a step measures -50 to -20 dBFS.
            EXPECT_LT(signal_check::ResidualPeakDb(got, kRate), -70.0) << "channel " << ch;
        }
    }
}

TEST(TransitionsThroughTheFilter, ANewStreamAndAFlushTakeTheSettingsAtOnce) {
    const std::vector<uint8_t> in = signal_check::TwoTones(3 * kFrames, kRate);
    auto sample = [&](int i) {
        return Chain::MakeSample(std::vector<BYTE>(in.begin() + i * kFrames * 4, in.begin() + (i + 1) * kFrames * 4));
    };
    // Two ways to break the stream: through the filter's state, and through a flush on the input
    // pin while the filter stays paused.
    const std::function<void(Chain&, ISoundtrans*)> restarts[] = {
        [](Chain& c, ISoundtrans*) {
            ASSERT_EQ(S_OK, c.Filter->Stop());
            ASSERT_EQ(S_OK, c.Filter->Pause());
        },
        [](Chain& c, ISoundtrans*) {
            ASSERT_EQ(S_OK, c.In()->BeginFlush());
            ASSERT_EQ(S_OK, c.In()->EndFlush());
        },
    };
    for (const auto& restart : restarts) {
        Chain c;
        AudioType t = peers::PcmType(2, 44100, 16);
        ASSERT_EQ(S_OK, c.Connect(t.get()));
        const auto st = c.Settings();
        ASSERT_EQ(S_OK, c.Filter->Pause());
        // This sample goes out with the default settings, giving the filter an earlier output that
        // a transition could start from.
        auto s = sample(0);
        ASSERT_EQ(S_OK, c.Send(s));
        // The restart comes before the new settings, so they are set on a stream that has not
        // delivered anything yet.
        restart(c, st.Get());
        ASSERT_EQ(S_OK, st->SetVolumeBoost(30));
        ASSERT_EQ(S_OK, st->SetChannelMode(TELMARIN_CHANNEL_RIGHT_TO_ALL));
        s = sample(1);
        ASSERT_EQ(S_OK, c.Send(s));
        std::vector<peers::Received> got = c.sink->Samples();
        ASSERT_FALSE(got.empty());
        // The last buffer received belongs to sample 1. Its left channel is compared with the
        // right channel of the input, which RIGHT_TO_ALL copies to both sides.
        const std::vector<double> y = Channel(got.back().bytes, 0);
        const std::vector<double> r = Channel(std::vector<uint8_t>(in.begin() + kFrames * 4, in.begin() + 2 * kFrames * 4), 1);
        ASSERT_EQ(y.size(), r.size());
        // Boost 30 means a factor of 3, limited to 32760 either way: an input of 5000 gives 15000,
        // and 12000 would give 36000 and is held at 32760. The check starts at frame 0, so even a
        // short ramp fails.
        for (size_t i = 0; i < y.size(); ++i)
            ASSERT_EQ(y[i], std::max(-32760.0, std::min(32760.0, r[i] * 3))) << "frame " << i;
    }
}

}  // namespace
