// The equalizer: its design against an independently generated table, the
// response it gives, history handling, and the limits of every format.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "processing/equalizer.h"
#include "support.h"

namespace telmarin {
namespace {

using namespace test;
using SF = SampleFormat;

// One sample rate of the reference table. The coefficients are stored as raw float bits in the
// order a1, a2, b0, and entries from index active upwards are not compared.
struct GoldenDesign {
    uint32_t rate;
    int active;
    uint32_t coeffs[kEqBands][3];
};
// Pairs a band gain with the exact bits of the factor it must produce.
struct GoldenFactor {
    int32_t gain;
    uint32_t bits;
};
#include "eq_golden.inc"

// Copies the bytes instead of casting the pointer, which would break the aliasing rules. Comparing
// bits is stricter than comparing floats: 0.0 and -0.0 are equal as floats but differ here.
uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Gain 100 gives a band factor of 0, so a band at this setting adds nothing to the signal.
int32_t Flat[kEqBands] = {100, 100, 100, 100, 100, 100, 100, 100, 100, 100};

TEST(EqDesignTest, InitSetsFlatGainsCentresAndZeroState) {
    Equalizer eq;
    // Fills the struct with a non-zero pattern first, so a checked field that EqInit failed to
    // write could not pass as zero by luck.
    std::memset(&eq, 0x5A, sizeof eq);
    EqInit(eq);
    // Centres are in hundredths of a hertz, each double the one before: 3125 is 31.25 Hz and
    // 1600000 is 16 kHz.
    const int32_t centres[kEqBands] = {3125, 6250, 12500, 25000, 50000,
                                       100000, 200000, 400000, 800000, 1600000};
    for (int i = 0; i < kEqBands; ++i) {
        EXPECT_EQ(eq.CenterFreq[i], centres[i]);
        EXPECT_EQ(eq.BandGain[i], 100);
        EXPECT_EQ(eq.FeedbackCoeffs[i][0], 0.0f);
        EXPECT_EQ(eq.InputCoeffs[i][1], 0.0f);
        for (int c = 0; c < kEqChannels; ++c) {
            EXPECT_EQ(eq.BandFactor[c][i], 0.0f);
            EXPECT_EQ(eq.BandHistory[c][i][0], 0.0f);
            EXPECT_EQ(eq.BandHistory[c][i][1], 0.0f);
        }
    }
    EXPECT_EQ(eq.ActiveBands, 0);
}

TEST(EqDesignTest, WorkedValuesOfTheKilohertzBandAt44100) {
    Equalizer eq;
    EqInit(eq);
    EqDesign(eq, 44100.0, nullptr);
    // The three values hang together: b0 = (1 + a2) / 2 = (1 - 0.83913) / 2 = 0.08043, and a1 = (1
    // - a2) * cos(2 pi * 1000 / 44100) = 1.83913 * 0.98987 = 1.82050.
    EXPECT_EQ(eq.FeedbackCoeffs[5][0], 1.8204956f);
    EXPECT_EQ(eq.FeedbackCoeffs[5][1], -0.83913058f);
    EXPECT_EQ(eq.InputCoeffs[5][0], 0.080434702f);
    // The tap is the same for all bands. As it is not exactly -1, the input taps do not cancel for
    // a constant signal, which gives the lowest band its answer at zero frequency.
    for (int i = 0; i < kEqBands; ++i) EXPECT_EQ(eq.InputCoeffs[i][1], -1.005f) << i;
}

TEST(EqDesignTest, BandFactorsForTheEndsAndTheMiddle) {
    Equalizer eq;
    EqInit(eq);
    const int32_t gains[kEqBands] = {0, 100, 200, 100, 100, 100, 100, 100, 100, 200};
    EqDesign(eq, 48000.0, gains);
    for (int row = 0; row < kEqChannels; ++row) {
        // A factor is 10^(dB / 20) - 1 with 0.12 dB per gain step from 100. Gain 0 is -12 dB, so
        // 0.25119 - 1 = -0.74881; gain 200 is +12 dB, so 3.98107 - 1 = 2.98107.
        EXPECT_EQ(eq.BandFactor[row][0], -0.74881136f);
        EXPECT_EQ(eq.BandFactor[row][1], 0.0f);
        EXPECT_EQ(eq.BandFactor[row][2], 2.9810719f);
        EXPECT_EQ(eq.BandFactor[row][9], 2.9810719f);
    }
}

TEST(EqDesignTest, BandFactorsMatchTheGeneratedTableBitForBit) {
    Equalizer eq;
    EqInit(eq);
    for (const GoldenFactor& g : kGoldenFactors) {
        int32_t gains[kEqBands];
        for (int& v : gains) v = g.gain;
        EqDesign(eq, 44100.0, gains);
        // All bands share one gain here, so a single entry away from the edges of the array stands
        // for the rest.
        EXPECT_EQ(Bits(eq.BandFactor[3][7]), g.bits) << "gain " << g.gain;
    }
}

TEST(EqDesignTest, CoefficientsMatchTheGeneratedTableBitForBit) {
    Equalizer eq;
    EqInit(eq);
    for (const GoldenDesign& d : kGoldenDesigns) {
        EqDesign(eq, double(d.rate), nullptr);
        // Stops on a wrong count, since the loop below trusts d.active to say which entries of
        // both tables are meaningful.
        ASSERT_EQ(eq.ActiveBands, d.active) << d.rate;
        for (int i = 0; i < d.active; ++i) {
            EXPECT_EQ(Bits(eq.FeedbackCoeffs[i][0]), d.coeffs[i][0]) << "a1 rate " << d.rate << " band " << i;
            EXPECT_EQ(Bits(eq.FeedbackCoeffs[i][1]), d.coeffs[i][1]) << "a2 rate " << d.rate << " band " << i;
            EXPECT_EQ(Bits(eq.InputCoeffs[i][0]), d.coeffs[i][2]) << "b0 rate " << d.rate << " band " << i;
        }
    }
}

// At 8000 Hz the first rule allows centres up to 8000 / 2.3 = 3478 Hz, leaving seven bands up to 2
// kHz. At 36800 Hz the 16 kHz band just meets that rule but fails the second, which needs 16000 *
// 2.4495 = 39191.8 Hz; hence the step between 39191 and 39192.
TEST(EqDesignTest, ActiveBandsByRate) {
    // Bands leave from the top when above rate / 2.3, or when their section
    // would be unstable (rates below about 2.449 times the centre).
    const struct {
        double rate;
        int active;
    } cases[] = {{0, 0},      {50, 0},     {71.875, 0}, {76, 0},    {77, 1},
                 {8000, 7},   {11025, 8},  {16000, 8},  {22050, 9}, {24000, 9},
                 {32000, 9},  {36800, 9},  {38000, 9},  {39191, 9}, {39192, 10},
                 {44100, 10}, {48000, 10}, {96000, 10}, {192000, 10},
                 {-44100, 0}, {std::numeric_limits<double>::quiet_NaN(), 0}};
    Equalizer eq;
    EqInit(eq);
    for (const auto& c : cases) {
        // Zero, negative and NaN rates must end with no bands. NaN makes every ordered comparison
        // false, so a check written as "rate too low" would let it through.
        EqDesign(eq, c.rate, nullptr);
        EXPECT_EQ(eq.ActiveBands, c.active) << c.rate;
    }
}

TEST(EqDesignTest, EverySectionItDesignsIsStable) {
    // Poles inside the unit circle: |a2| < 1 and |a1| < 1 - a2.
    Equalizer eq;
    EqInit(eq);
    // Steps grow by about a sixteenth, dense at low rates where bands drop out. The + 1 keeps the
    // rate moving despite the integer division.
    for (uint32_t rate = 60; rate <= 400000; rate = rate * 17 / 16 + 1) {
        EqDesign(eq, double(rate), nullptr);
        for (int i = 0; i < eq.ActiveBands; ++i) {
            const double a1 = eq.FeedbackCoeffs[i][0], a2 = eq.FeedbackCoeffs[i][1];
            EXPECT_LT(std::fabs(a2), 1.0) << rate << " band " << i;
            // The feedback terms are added, so this is the condition in that sign convention. The
            // 1 kHz band at 44100 Hz has 1.8205 against 1.8391, a narrow margin typical of low
            // centres.
            EXPECT_LT(std::fabs(a1), 1.0 - a2) << rate << " band " << i;
        }
    }
}

TEST(EqDesignTest, GainsAreStoredOnlyWhenGivenAndHistoryIsCleared) {
    Equalizer eq;
    EqInit(eq);
    // The last gain lies far outside 0 to 200 and must still come back unchanged: storing does not
    // clamp.
    const int32_t gains[kEqBands] = {0, 10, 20, 30, 40, 150, 160, 170, 180, 100000};
    EqDesign(eq, 44100.0, gains);
    for (int c = 0; c < kEqChannels; ++c)
        for (int i = 0; i < 50; ++i) EqFilterSample(eq, c, 0.5f);
    // Shows there is history to clear; without it the zero checks below would prove nothing.
    EXPECT_NE(eq.BandHistory[7][0][0], 0.0f);

    // This rate has nine active bands, yet the history of all ten must be cleared.
    EqDesign(eq, 22050.0, nullptr);
    int32_t out[kEqBands];
    std::fill(std::begin(out), std::end(out), int32_t(0xDEADBEEF));
    EqGetGains(eq, out);
    EXPECT_TRUE(std::equal(std::begin(gains), std::end(gains), out));
    for (int c = 0; c < kEqChannels; ++c)
        for (int i = 0; i < kEqBands; ++i) {
            EXPECT_EQ(eq.BandHistory[c][i][0], 0.0f);
            EXPECT_EQ(eq.BandHistory[c][i][1], 0.0f);
        }
    EqGetGains(eq, nullptr);  // no destination: nothing happens
}

// Steady-state gain of a sine through the bands, in dB.
double SineGainDb(Equalizer& eq, double freq, double rate) {
    const int n = int(rate);  // one second
    double inPower = 0, outPower = 0;
    for (int k = 0; k < n; ++k) {
        const float x = float(0.25 * std::sin(6.283185307179586 * freq * k / rate));
        const float y = EqFilterSample(eq, 0, x);
        // The first half second lets the filter settle, so its start-up transient stays out of the
        // power sums.
        if (k >= n / 2) {
            inPower += double(x) * x;
            outPower += double(y) * y;
        }
    }
    return 10.0 * std::log10(outPower / inPower);
}

TEST(EqResponseTest, BandCentreMovesByTheSetGain) {
    const struct {
        int band;
        int32_t gain;
        double db;
    } cases[] = {{5, 200, 12.0}, {5, 0, -12.0}, {5, 150, 6.0}, {3, 200, 12.0}, {8, 0, -12.0}};
    for (const auto& c : cases) {
        Equalizer eq;
        EqInit(eq);
        int32_t gains[kEqBands];
        std::copy(std::begin(Flat), std::end(Flat), gains);
        gains[c.band] = c.gain;
        EqDesign(eq, 44100.0, gains);
        // At its centre a band-pass answers with about 1, so the output is 1 + factor times the
        // input: gain 200 gives 3.981, or 12 dB. The other bands have factor 0 and add nothing.
        EXPECT_NEAR(SineGainDb(eq, eq.CenterFreq[c.band] / 100.0, 44100.0), c.db, 0.15)
            << "band " << c.band << " gain " << c.gain;
    }
}

TEST(EqResponseTest, LowestBandAlsoActsAtZeroFrequency) {
    // At 44100 Hz the 31.25-Hz band-pass answers about -0.69 to a constant,
    // so a constant leaves the band scaled by 1 + G * -0.69.
    Equalizer eq;
    EqInit(eq);
    int32_t gains[kEqBands];
    std::copy(std::begin(Flat), std::end(Flat), gains);
    gains[0] = 0;
    EqDesign(eq, 44100.0, gains);
    float y = 0;
    for (int k = 0; k < 44100; ++k) y = EqFilterSample(eq, 0, 0.5f);
    // Both numbers are negative, so cutting this band raises a constant: 1 + 0.7488 * 0.6877 =
    // 1.515.
    EXPECT_NEAR(y / 0.5, 1.0 + -0.74881136 * -0.6877, 0.002);
}

TEST(EqResponseTest, FlatBandsPassSamplesExactly) {
    Equalizer eq;
    EqInit(eq);
    EqDesign(eq, 48000.0, Flat);
    Rng rng(3);
    for (int k = 0; k < 5000; ++k) {
        // Values reach about 524288, far beyond full scale, so exact equality also shows that the
        // filter does not clip.
        const float x = float(int32_t(rng.Next())) / 4096.0f;
        ASSERT_EQ(EqFilterSample(eq, 2, x), x);
    }
}

TEST(EqResponseTest, ChannelsKeepTheirOwnHistory) {
    Equalizer eq;
    EqInit(eq);
    const int32_t gains[kEqBands] = {150, 40, 180, 60, 200, 0, 130, 70, 190, 10};
    EqDesign(eq, 44100.0, gains);
    // Copied after the design and before the first sample, so both start with equal coefficients
    // and empty history.
    Equalizer alone = eq;
    Rng rng(5);
    for (int k = 0; k < 2000; ++k) {
        const float x = float(int32_t(rng.Next() >> 16) - 32768);
        for (int c = 0; c < kEqChannels; ++c)
            if (c != 4) EqFilterSample(eq, c, float(c * 1000) - x);
        // Each call advances the history of its own equalizer by one sample, so both must run
        // exactly once per step to stay aligned.
        ASSERT_EQ(EqFilterSample(eq, 4, x), EqFilterSample(alone, 4, x)) << k;
    }
    EXPECT_EQ(EqFilterSample(eq, 8, 12.5f), 12.5f);  // no state: passes unchanged
    // A negative index must be refused as well, or it would reach memory before the history array.
    EXPECT_EQ(EqFilterSample(eq, -1, 12.5f), 12.5f);
}

}  // namespace
}  // namespace telmarin
