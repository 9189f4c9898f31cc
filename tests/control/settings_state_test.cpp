// What the settings interface does to the filter's processing state, seen
// from inside: the equalizer's design and history, the sign of the channel
// mode, the settings lock, and the values the processing pass then uses.
#include <windows.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "filter/soundtrans.h"
#include "processing/equalizer.h"
#include "processing/processing.h"

namespace {

// Writes the rate in little-endian order to bytes 4 to 7 of InputFormat, where a WAVEFORMATEX has
// its sample rate: 44100 is 0xAC44 and becomes 44 AC 00 00. The other fields stay as they are.
void SetRate(telmarin::ProcessingState& state, uint32_t rate) {
    for (int i = 0; i < 4; ++i) state.InputFormat[4 + i] = static_cast<uint8_t>(rate >> (8 * i));
}

// Lays out the first 16 bytes of a PCM WAVEFORMATEX and zeroes the rest. Two channels at 44100 Hz
// with 16 bits give a block of 4 bytes and 176400 bytes per second.
void SetPcm(telmarin::ProcessingState& state, uint16_t channels, uint32_t rate, uint16_t bits) {
    memset(state.InputFormat, 0, sizeof(state.InputFormat));
    const uint16_t block = static_cast<uint16_t>(channels * bits / 8);
    const uint32_t bytes = rate * block;
    const uint16_t words[] = {1, channels};
    memcpy(state.InputFormat, words, sizeof(words));
    memcpy(state.InputFormat + 4, &rate, 4);
    memcpy(state.InputFormat + 8, &bytes, 4);
    memcpy(state.InputFormat + 12, &block, 2);
    memcpy(state.InputFormat + 14, &bits, 2);
}

// Marks the history with a known value so that a test can see whether a call cleared or changed
// it.
void FillHistory(telmarin::Equalizer& eq, float value) {
    for (auto& channel : eq.BandHistory)
        for (auto& band : channel)
            for (float& s : band) s = value;
}

// Compares byte for byte, padding included, so it only suits a copy made with memcpy, as in the
// callers below.
bool SameEqualizer(const telmarin::Equalizer& a, const telmarin::Equalizer& b) {
    return memcmp(&a, &b, sizeof(a)) == 0;
}

// The parts of a design that the pass uses: gains, active bands and their
// coefficients, and the history (a new design keeps it: clearing it would be
// heard). Bands above the active ones may keep coefficients of an earlier
// design.
::testing::AssertionResult SameDesign(const telmarin::Equalizer& expected, const telmarin::Equalizer& actual,
                                      float history) {
    if (expected.ActiveBands != actual.ActiveBands)
        return ::testing::AssertionFailure() << "active bands " << actual.ActiveBands;
    if (memcmp(expected.BandGain, actual.BandGain, sizeof(expected.BandGain)) != 0)
        return ::testing::AssertionFailure() << "gains differ";
    // With the band counts already equal, this range covers the active bands of both sides. There
    // is no tolerance: the setter's coefficients have to match those of a direct EqDesign call bit
    // for bit.
    for (int band = 0; band < expected.ActiveBands; ++band) {
        if (memcmp(expected.FeedbackCoeffs[band], actual.FeedbackCoeffs[band], sizeof(expected.FeedbackCoeffs[band])) ||
            memcmp(expected.InputCoeffs[band], actual.InputCoeffs[band], sizeof(expected.InputCoeffs[band])))
            return ::testing::AssertionFailure() << "coefficients of band " << band;
        for (int channel = 0; channel < telmarin::kEqChannels; ++channel)
            if (expected.BandFactor[channel][band] != actual.BandFactor[channel][band])
                return ::testing::AssertionFailure() << "factor of band " << band;
    }
    // Checked against the value that FillHistory wrote, since expected never held it, and for all
    // bands, including those above the active ones.
    for (const auto& channel : actual.BandHistory)
        for (const auto& band : channel)
            if (band[0] != history || band[1] != history) return ::testing::AssertionFailure() << "history changed";
    return ::testing::AssertionSuccess();
}

// Creates the filter from its class, without the DLL, so that the tests can set and inspect the
// processing state behind the interface.
class SettingsState : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        HRESULT hr = E_FAIL;
        m_object = CSoundTrans::CreateInstance(nullptr, &hr);
        ASSERT_NE(nullptr, m_object);
        // CreateInstance hands the object over with a count of zero, so the fixture takes the
        // first reference itself, and TearDown's release must bring the count back to 0.
        m_object->NonDelegatingAddRef();
        m_filter = static_cast<CSoundTrans*>(m_object);
        m_settings = m_filter;
    }
    void TearDown() override {
        if (m_object) {
            EXPECT_EQ(0u, m_object->NonDelegatingRelease());
        }
        CoUninitialize();
    }
    // Returns the live state, not a copy, and takes no lock; the tests read and write it while no
    // audio is streaming.
    telmarin::ProcessingState& State() { return m_filter->State(); }

    // Carries the fixture's only reference. m_filter and m_settings point to the same object
    // without being counted, so they end with it.
    CUnknown* m_object = nullptr;
    CSoundTrans* m_filter = nullptr;
    ISoundtrans* m_settings = nullptr;
};

TEST_F(SettingsState, GainsAreDesignedForTheAcceptedSampleRate) {
    const LONG gains[10] = {150, 50, 100, 200, 0, 120, 80, 100, 110, 90};
    // The same gains again because EqDesign takes int32_t, which is a different type from LONG
    // even though both have 32 bits.
    const int32_t gains32[10] = {150, 50, 100, 200, 0, 120, 80, 100, 110, 90};
    // Rate from InputFormat; 0 (nothing accepted yet) leaves no band.
    const struct {
        uint32_t rate;
        int32_t bands;
    } cases[] = {{44100, 10}, {8000, 7}, {22050, 9}, {16000, 8}, {0, 0}};
    ASSERT_EQ(S_OK, m_settings->EnableEqualizer(1));
    for (const auto& c : cases) {
        SetRate(State(), c.rate);
        FillHistory(State().Eq, 0.25f);
        ASSERT_EQ(S_OK, m_settings->SetEqualizerGains(gains));

        // The reference design is made directly from the rate, then compared with what the setter
        // derived from the bytes in InputFormat.
        telmarin::Equalizer expected;
        telmarin::EqInit(expected);
        telmarin::EqDesign(expected, static_cast<double>(c.rate), gains32);
        EXPECT_EQ(c.bands, State().Eq.ActiveBands) << c.rate;
        EXPECT_TRUE(SameDesign(expected, State().Eq, 0.25f)) << c.rate;
    }
}

TEST_F(SettingsState, SwitchingTheEqualizerTouchesNeitherDesignNorHistory) {
    const LONG gains[10] = {130, 70, 100, 100, 160, 40, 100, 100, 100, 180};
    SetRate(State(), 48000);
    ASSERT_EQ(S_OK, m_settings->EnableEqualizer(1));
    ASSERT_EQ(S_OK, m_settings->SetEqualizerGains(gains));
    FillHistory(State().Eq, -0.5f);  // as if audio had passed
    telmarin::Equalizer before;
    // memcpy rather than assignment, because SameEqualizer also compares padding bytes, which an
    // assignment need not copy.
    memcpy(&before, &State().Eq, sizeof(before));

    for (BYTE on : {BYTE(0), BYTE(1), BYTE(7), BYTE(0)}) {
        ASSERT_EQ(S_OK, m_settings->EnableEqualizer(on));
        EXPECT_EQ(on != 0, State().EqEnabled);
        EXPECT_TRUE(SameEqualizer(before, State().Eq)) << int(on);
    }
}

TEST_F(SettingsState, RefusedGainsLeaveTheEqualizerUntouched) {
    // The equalizer of a new filter is off, so the call is refused. Zeros differ from the default
    // gains of 100, so storing them in spite of the refusal would show.
    const LONG gains[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    SetRate(State(), 44100);
    FillHistory(State().Eq, 1.0f);
    telmarin::Equalizer before;
    memcpy(&before, &State().Eq, sizeof(before));
    EXPECT_EQ(E_FAIL, m_settings->SetEqualizerGains(gains));
    EXPECT_TRUE(SameEqualizer(before, State().Eq));
}

// The state keeps the mode as int32_t, and 0x80 has to arrive there as -128; a detour through an
// unsigned byte would make it 128.
TEST_F(SettingsState, ChannelModeIsWidenedWithItsSign) {
    const struct {
        signed char set;
        int32_t stored;
    } cases[] = {{static_cast<signed char>(0xff), -1}, {0x7f, 127}, {static_cast<signed char>(0x80), -128}, {4, 4}};
    for (const auto& c : cases) {
        ASSERT_EQ(S_OK, m_settings->SetChannelMode(c.set));
        EXPECT_EQ(c.stored, State().ChannelMode);
    }
}

TEST_F(SettingsState, TheProcessingPassUsesWhatTheSettersStored) {
    SetPcm(State(), 2, 44100, 16);
    ASSERT_EQ(S_OK, m_settings->SetChannelMode(TELMARIN_CHANNEL_LEFT));
    ASSERT_EQ(S_OK, m_settings->SetVolumeBoost(30));
    // Samples alternate left and right. A boost of 30 is a factor of three: 100 becomes 300 and
    // -300 becomes -900, while 20000 would become 60000 and is held at 32760. The right samples,
    // at odd indexes, become 0.
    int16_t input[8] = {100, 200, -300, 400, 20000, 5, -1, 7};
    int16_t output[8] = {};
    telmarin::ProcessingPass(State(), reinterpret_cast<uint8_t*>(output), reinterpret_cast<uint8_t*>(input),
                             sizeof(input));
    // Right silenced, left times three, saturated at the 16-bit limit.
    const int16_t expected[8] = {300, 0, -900, 0, 32760, 0, -3, 0};
    EXPECT_EQ(0, memcmp(expected, output, sizeof(output)));

    // A boost of 5 (below 10) is no boost. A new stream, so the settings
    // apply from its first frame rather than over a transition.
    telmarin::ResetTransitions(State());
    ASSERT_EQ(S_OK, m_settings->SetChannelMode(TELMARIN_CHANNEL_STEREO));
    ASSERT_EQ(S_OK, m_settings->SetVolumeBoost(5));
    // Both channels carry a signal, so this also shows that the right one is no longer silenced.
    int16_t again[4] = {100, -200, 300, -400};
    int16_t out[4] = {};
    telmarin::ProcessingPass(State(), reinterpret_cast<uint8_t*>(out), reinterpret_cast<uint8_t*>(again),
                             sizeof(again));
    const int16_t same[4] = {100, -200, 300, -400};
    EXPECT_EQ(0, memcmp(same, out, sizeof(out)));
}

// Holds the settings lock on a thread of its own, as the streaming thread
// does for one buffer.
class LockHolder {
public:
    // Returns only once the thread owns the lock, because m_held is set after guard has locked. A
    // call made afterwards is therefore certain to meet a held lock.
    explicit LockHolder(telmarin::SettingsLock& lock) {
        m_thread = std::thread([&lock, this] {
            std::lock_guard<telmarin::SettingsLock> guard(lock);
            std::unique_lock<std::mutex> wait(m_mutex);
            m_held = true;
            m_cv.notify_all();
            // Waiting gives up m_mutex but not guard, so the settings lock stays held. The
            // predicate handles spurious wake-ups and a release requested before the wait began.
            m_cv.wait(wait, [this] { return m_release; });
        });
        std::unique_lock<std::mutex> wait(m_mutex);
        m_cv.wait(wait, [this] { return m_held; });
    }
    ~LockHolder() { Release(); }
    // The lock is free on return, since join waits until guard is gone. A second call, such as the
    // destructor's after an explicit Release, finds nothing to join.
    void Release() {
        {
            // Changing the flag under m_mutex keeps the thread from missing the notification
            // between testing the flag and going to sleep.
            std::lock_guard<std::mutex> guard(m_mutex);
            m_release = true;
        }
        m_cv.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }

private:
    // Guards the two flags only; it is separate from the settings lock that the thread holds.
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_held = false;
    bool m_release = false;
    std::thread m_thread;
};

TEST_F(SettingsState, SettersWaitForTheBufferInProgressAndByteGettersDoNot) {
    LONG gains[10] = {100, 100, 100, 100, 100, 100, 100, 100, 100, 100};
    // Without this, SetEqualizerGains would answer E_FAIL and the success check at the end of the
    // loop would fail.
    ASSERT_EQ(S_OK, m_settings->EnableEqualizer(1));
    signed char mode;
    BYTE byte;
    LONG value;
    const struct {
        const char* name;
        bool waits;
        std::function<HRESULT(ISoundtrans*)> call;
    } cases[] = {
        {"SetChannelMode", true, [](ISoundtrans* s) { return s->SetChannelMode(1); }},
        {"SetMute", true, [](ISoundtrans* s) { return s->SetMute(1); }},
        {"SetAudioDelay", true, [](ISoundtrans* s) { return s->SetAudioDelay(-5); }},
        {"GetAudioDelay", true, [](ISoundtrans* s) { LONGLONG d; return s->GetAudioDelay(&d); }},
        {"SetVolumeBoost", true, [](ISoundtrans* s) { return s->SetVolumeBoost(20); }},
        {"SetEqualizerGains", true, [&](ISoundtrans* s) { return s->SetEqualizerGains(gains); }},
        {"GetEqualizerGains", true, [&](ISoundtrans* s) { return s->GetEqualizerGains(gains); }},
        {"EnableEqualizer", true, [](ISoundtrans* s) { return s->EnableEqualizer(1); }},
        {"SetBalance", true, [](ISoundtrans* s) { return s->SetBalance(3); }},
        {"GetChannelMode", false, [&](ISoundtrans* s) { return s->GetChannelMode(&mode); }},
        {"GetMute", false, [&](ISoundtrans* s) { return s->GetMute(&byte); }},
        {"GetVolumeBoost", false, [&](ISoundtrans* s) { return s->GetVolumeBoost(&value); }},
        {"IsEqualizerEnabled", false, [&](ISoundtrans* s) { return s->IsEqualizerEnabled(&byte); }},
        {"GetBalance", false, [&](ISoundtrans* s) { return s->GetBalance(&value); }},
    };
    for (const auto& c : cases) {
        LockHolder holder(State().Lock);
        // std::launch::async forces a thread of its own; a deferred call would not start until
        // get(), and wait_for would report neither timeout nor ready.
        auto done = std::async(std::launch::async, [&] { return c.call(m_settings); });
        if (c.waits) {
            // A wait bounded to a moment: the call must still be waiting.
            EXPECT_EQ(std::future_status::timeout, done.wait_for(std::chrono::milliseconds(100))) << c.name;
            holder.Release();
        }
        // For a call that waits, the lock has just been released and the call must now finish. For
        // the others the holder still has the lock, so finishing proves that they do not take it.
        ASSERT_EQ(std::future_status::ready, done.wait_for(std::chrono::seconds(10))) << c.name;
        EXPECT_HRESULT_SUCCEEDED(done.get()) << c.name;
    }
}

}  // namespace
