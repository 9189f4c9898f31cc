// After a mid-stream switch from 16-bit stereo 44100 Hz to 24-bit six
// channels at 48000 Hz, the delivered audio is the processing pass of the new
// format, with the equalizer designed for the new rate.
#include <cstring>

#include "fixture.h"
#include "telmarin/soundtrans.h"

using namespace fc;

namespace {

const LONG kGains[telmarin::kEqBands] = {160, 40, 200, 100, 0, 130, 180, 60, 110, 150};
constexpr LONG kBoost = 25;

// A processing state like the filter's after the change, built by hand.
void PrepareReference(telmarin::ProcessingState& ref, WaveType& format) {
    // This reads kInputFormatSize bytes from the type's format block, so that block must be at
    // least that long.
    std::memcpy(ref.InputFormat, format.Get()->pbFormat, telmarin::kInputFormatSize);
    ref.VolumeBoost = kBoost;
    ref.EqEnabled = true;
    // The gains are copied one by one because LONG and int32_t are distinct types on Windows,
    // though equal in size, and an array of one does not convert to a pointer to the other.
    int32_t gains[telmarin::kEqBands];
    for (int i = 0; i < telmarin::kEqBands; ++i) gains[i] = kGains[i];
    telmarin::EqDesign(ref.Eq, 48000.0, gains);
}

// The comparison is bit for bit, so a rounding difference in one coefficient already counts as
// another design. The reference must therefore use exactly the rate and gains the filter is
// expected to use.
bool SameDesign(const telmarin::Equalizer& a, const telmarin::Equalizer& b) {
    return a.ActiveBands == b.ActiveBands && std::memcmp(a.FeedbackCoeffs, b.FeedbackCoeffs, sizeof a.FeedbackCoeffs) == 0 &&
           std::memcmp(a.InputCoeffs, b.InputCoeffs, sizeof a.InputCoeffs) == 0 &&
           std::memcmp(a.BandFactor, b.BandFactor, sizeof a.BandFactor) == 0;
}

}  // namespace

class ProcessingAfterChange : public ::testing::TestWithParam<bool> {
protected:
    ComScope com_;
};

TEST_P(ProcessingAfterChange, DeliveredBytesAreTheNewFormatsPass) {
    const bool typeOnSample = GetParam();
    Chain chain(Stereo16At44k(), Down::Dynamic);
    ASSERT_TRUE(chain.Ok());
    ComPtr<ISoundtrans> settings;
    ASSERT_EQ(S_OK, chain.Filter->QueryInterface(IID_ISoundtrans, &settings));
    // These settings are made before the change, so the test also shows that they survive it.
    // PrepareReference uses the same values.
    ASSERT_EQ(S_OK, settings->SetVolumeBoost(kBoost));
    ASSERT_EQ(S_OK, settings->EnableEqualizer(1));
    ASSERT_EQ(S_OK, settings->SetEqualizerGains(kGains));
    ASSERT_TRUE(SUCCEEDED(chain.Run()));

    WaveType old = Stereo16At44k();
    WaveType next = Six24At48k();
    constexpr int kNew = 3;
    std::vector<std::vector<BYTE>> inputs;
    // 34560 bytes are 1920 frames of 6 x 3 bytes, or 40 ms at 48000 Hz; the old 7056 bytes are
    // 1764 frames of 4 bytes, also 40 ms.
    for (int i = 0; i < kNew; ++i) inputs.push_back(chain.Signal(next, 34560, 50 + i));
    std::vector<HRESULT> results;
    HRESULT dynamic = E_FAIL;
    OnStreamingThread([&] {
        for (int i = 0; i < 2; ++i) {
            std::vector<BYTE> data = chain.Signal(old, 7056, i + 1);
            results.push_back(chain.Source->Deliver(data.data(), 7056));
        }
        dynamic = chain.Source->AskDynamicQueryAccept(next.Get());
        // The source's buffers must grow before the first new delivery, which needs 34560 bytes
        // instead of 7056.
        results.push_back(chain.Source->Out()->ResizeBuffers(34560));
        if (!typeOnSample) results.push_back(chain.Source->Reconnect(next.Get()));
        for (int i = 0; i < kNew; ++i) {
            const AM_MEDIA_TYPE* attach = typeOnSample && i == 0 ? next.Get() : nullptr;
            results.push_back(chain.Source->Deliver(inputs[i].data(), 34560, nullptr, nullptr, attach));
        }
    });
    EXPECT_EQ(S_OK, dynamic);
    for (HRESULT hr : results) EXPECT_EQ(S_OK, hr);

    // This state skips the two old samples and then processes the new ones in order, so what one
    // pass leaves in it is there for the next. The first comparison fails if old audio still
    // affects the filter's output.
    telmarin::ProcessingState ref;
    PrepareReference(ref, next);
    {
        // Redesigned for 48000 Hz (a 44100 Hz design differs), gains kept.
        telmarin::ProcessingState at44;
        PrepareReference(at44, next);
        int32_t gains[telmarin::kEqBands];
        for (int i = 0; i < telmarin::kEqBands; ++i) gains[i] = kGains[i];
        telmarin::EqDesign(at44.Eq, 44100.0, gains);
        telmarin::SettingsAutoLock hold(chain.Trans->State().Lock);
        EXPECT_TRUE(SameDesign(ref.Eq, chain.Trans->State().Eq));
        EXPECT_FALSE(SameDesign(at44.Eq, chain.Trans->State().Eq));
        EXPECT_EQ(0, std::memcmp(next.Get()->pbFormat, chain.Trans->State().InputFormat, telmarin::kInputFormatSize));
    }

    std::vector<peers::ReceivedSample> samples = chain.Downstream->In()->Samples();
    // Two old samples and three new ones make five; stopping on a wrong count keeps samples[2 + i]
    // in range.
    ASSERT_EQ(2u + kNew, samples.size());
    for (int i = 0; i < kNew; ++i) {
        SCOPED_TRACE(i);
        // The pass works on a copy, so inputs[i] stays the original signal for the check below.
        std::vector<BYTE> in = inputs[i], expected(in.size());
        telmarin::ProcessingPass(ref, expected.data(), in.data(), static_cast<uint32_t>(in.size()));
        EXPECT_NE(inputs[i], expected);  // the pass does change this signal
        EXPECT_EQ(expected, samples[2 + i].Data);
    }
}

INSTANTIATE_TEST_SUITE_P(Moves, ProcessingAfterChange, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "TypeOnSample" : "ReceiveConnection";
                         });
