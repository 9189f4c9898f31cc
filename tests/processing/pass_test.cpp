// The per-buffer pass: the stage order, which stages run when, the capture
// tap, the lock, and what ends up in the input and output buffers.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "signal_check.h"
#include "support.h"

namespace telmarin {
namespace {

using namespace test;
using SF = SampleFormat;

// Copies the bytes of each tap call and records whether the state's lock could be taken at that
// moment. The state pointer must be set before the first pass with this tap plugged in, because
// CaptureTap dereferences it without a check.
struct RecordingTap : CaptureTapSink {
    ProcessingState* state = nullptr;
    std::vector<std::vector<uint8_t>> seen;
    // Starts as true, so a test that expects false passes once a tap call has run and found the
    // lock held, and not merely because no call came.
    bool lockFreeForOthers = true;
    void CaptureTap(const uint8_t* buffer, uint32_t length) override {
        // The bytes are copied, so a test can still compare them after the pass has returned and
        // its buffer has changed.
        seen.emplace_back(buffer, buffer + length);
        std::atomic<bool> got{false};
        // The probe runs on a second thread because the calling thread may itself hold the lock,
        // and a try_lock by the owner would say nothing about other threads. A successful probe
        // unlocks at once, or the pass would be left with a lock held by a finished thread.
        std::thread other([&] {
            if (state->Lock.try_lock()) {
                got = true;
                state->Lock.unlock();
            }
        });
        // Joining before the read makes the result final and keeps the captured locals alive for
        // as long as the thread uses them.
        other.join();
        lockFreeForOthers = got;
    }
};

// Runs one pass into a separate buffer of the same size. The output is filled with 0xCC
// beforehand, so bytes the pass fails to write show up as a mismatch instead of as plausible
// silence.
std::vector<uint8_t> RunPass(ProcessingState& state, std::vector<uint8_t>& input) {
    std::vector<uint8_t> output(input.size(), 0xCC);
    EXPECT_EQ(ProcessingPass(state, output.data(), input.data(), uint32_t(input.size())), 0);
    return output;
}

// Designs the equalizer straight into the state, so the gains are in place before the first pass.
// The list needs exactly kEqBands values: fewer would leave some of g uninitialised, more would
// write past its end. The rate is passed by hand and should match the format for the expected
// bands to be active.
void SetGains(ProcessingState& state, double rate, std::initializer_list<int32_t> gains) {
    int32_t g[kEqBands];
    std::copy(gains.begin(), gains.end(), g);
    EqDesign(state.Eq, rate, g);
}

// Random bytes also produce float patterns such as NaNs and values beyond full scale. The
// comparison is made on bytes, so a default pass may not even normalise or clamp a sample.
TEST(PassTest, DefaultsLeaveEveryFormatByteForByte) {
    for (SF fmt : {SF::Pcm8, SF::Pcm16, SF::Pcm24, SF::Pcm32, SF::Float32}) {
        ProcessingState state;
        SetFormat(state, FormatFor(fmt, 2));
        std::vector<uint8_t> in(BytesOf(fmt) * 2 * 64);
        Rng rng(1);
        for (auto& b : in) b = uint8_t(rng.Next());
        const auto original = in;
        EXPECT_EQ(RunPass(state, in), original) << Name(fmt);
        EXPECT_EQ(in, original) << Name(fmt);
    }
}

TEST(PassTest, StagesRunInOrderRoutingBoostEqualizer) {
    ProcessingState state;
    SetFormat(state, Pcm(16, 2, 8000));
    state.ChannelMode = ChannelMix;
    state.VolumeBoost = 30;
    state.EqEnabled = true;
    SetGains(state, 8000, {100, 100, 100, 100, 100, 100, 100, 100, 100, 90});  // factors all 0
    // Mix first: (20000 + -4000) / 2 = 8000, tripled to 24000; boosting
    // first would have saturated both before the mean.
    std::vector<uint8_t> in = Pack(SF::Pcm16, {20000, -4000, 30000, 32000});
    const auto original = in;
    const auto out = RunPass(state, in);
    // The second frame shows the limit: (30000 + 32000) / 2 = 31000, tripled to 93000, held at
    // 32760. With all factors 0 the equalizer adds nothing of its own to either frame.
    EXPECT_EQ(Unpack(SF::Pcm16, out), (std::vector<double>{24000, 24000, 32760, 32760}));
    EXPECT_EQ(in, original) << "the input is only read";
}

TEST(PassTest, EqualizerSeesTheBoostedAndClippedSamples) {
    ProcessingState state;
    SetFormat(state, Pcm(16, 1, 44100));
    state.VolumeBoost = 20;
    state.EqEnabled = true;
    SetGains(state, 44100, {200, 0, 150, 100, 50, 100, 180, 100, 20, 100});
    // The copy is taken after the design and before the pass, so the reference filter starts from
    // the same coefficients and the same history as the one in the state. EqFilterSample moves
    // that history on, so the reference has to be fed the same samples in the same order.
    Equalizer ref = state.Eq;
    std::vector<uint8_t> in = Pack(SF::Pcm16, {30000, -1000, 7, -30000, 100});
    const auto out = RunPass(state, in);
    // These are the doubled inputs after the 16-bit limit: 30000 becomes 60000 and is held at
    // 32760, while -1000 becomes -2000. Feeding the filter the unclipped 60000 would give other
    // results for this sample and for the ones after it.
    const double boosted[] = {32760, -2000, 14, -32760, 200};
    std::vector<double> expected;
    for (double v : boosted) {
        float y = EqFilterSample(ref, 0, float(v));
        // The filter result is limited first and then cut toward zero, not rounded, so 12.9 gives
        // 12 and -12.9 gives -12.
        expected.push_back(y < -32760.0f ? -32760 : y > 32760.0f ? 32760 : std::trunc(y));
    }
    EXPECT_EQ(Unpack(SF::Pcm16, out), expected);
}

// A full-scale sample works as the detector. 32767 and -32768 lie just outside the 16-bit limits
// of plus and minus 32760, so they come out untouched when both stages are skipped and pulled in
// when either one runs, even if its gain changes nothing else.
TEST(PassTest, WhenTheBoostAndEqualizerStagesRun) {
    struct Case {
        int32_t boost;
        bool eqEnabled;
        int32_t band9Gain;
        uint32_t rate;
        double in, out;
        const char* why;
    } cases[] = {
        {10, false, 100, 44100, 32767, 32767, "defaults"},
        {0, false, 100, 44100, 32767, 32767, "boost below 10 skips the stage"},
        {-50, false, 100, 44100, 32767, 32767, "negative boost skips the stage"},
        {11, false, 100, 44100, 32767, 32760, "11..19: factor 1 still saturates"},
        {19, false, 100, 44100, -32768, -32760, "11..19: factor 1 still saturates"},
        {10, true, 100, 44100, 32767, 32767, "all gains 100: no equalizer"},
        {10, false, 150, 8000, 32767, 32767, "equalizer switched off"},
        {10, true, 150, 8000, 32767, 32760, "an inactive band's gain still runs it"},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh state, so neither filter history nor the previous case's settings
        // can influence the result.
        ProcessingState state;
        SetFormat(state, Pcm(16, 2, c.rate));
        state.VolumeBoost = c.boost;
        state.EqEnabled = c.eqEnabled;
        SetGains(state, c.rate, {100, 100, 100, 100, 100, 100, 100, 100, 100, c.band9Gain});
        std::vector<uint8_t> in = Pack(SF::Pcm16, {c.in, c.in});
        const auto out = RunPass(state, in);
        EXPECT_EQ(Unpack(SF::Pcm16, out), (std::vector<double>{c.out, c.out})) << c.why;
    }
}

// One gain that differs from 100 is enough to send the samples through the equalizer's float
// arithmetic. Near 123456789 neighbouring floats are 8 apart, so it becomes 123456792. 2147483647
// rounds up to 2147483648 as a float and must be limited again on the way back to an integer.
TEST(PassTest, InactiveBandGainRounds32BitSamplesToSinglePrecision) {
    ProcessingState state;
    SetFormat(state, Pcm(32, 1, 8000));
    state.EqEnabled = true;
    SetGains(state, 8000, {100, 100, 100, 100, 100, 100, 100, 100, 100, 99});
    std::vector<uint8_t> in = Pack(SF::Pcm32, {2147483647, -2147483648.0, 123456789});
    EXPECT_EQ(Unpack(SF::Pcm32, RunPass(state, in)), (std::vector<double>{2147483647, -2147483648.0, 123456792}));
}

TEST(PassTest, EightBitAudioIsEqualizedThroughTheSixteenBitPath) {
    ProcessingState state;
    SetFormat(state, Pcm(8, 2, 44100));
    state.EqEnabled = true;
    SetGains(state, 44100, {200, 200, 200, 200, 200, 200, 200, 200, 200, 200});
    Equalizer ref = state.Eq;
    std::vector<uint8_t> in = {0, 255, 128, 1, 77, 200, 130, 126};
    const auto out = RunPass(state, in);
    // (x - 128) * 256 through the 16-bit limits and truncation, then
    // ((y + 128) >> 8) + 128 saturated to 0..255.
    for (size_t i = 0; i < in.size(); ++i) {
        // Samples are interleaved, so i % 2 picks the channel whose history is used. An input of 0
        // becomes -32768 and 255 becomes 32512.
        const float y = EqFilterSample(ref, int(i % 2), float((in[i] - 128) * 256));
        const int32_t y16 = y < -32760.0f ? -32760 : y > 32760.0f ? 32760 : int32_t(std::trunc(y));
        // The added 128 rounds to the nearest step before the shift. At the upper limit, (32760 +
        // 128) >> 8 is 128, which gives 256 and needs the clamp to 255. At the lower limit,
        // (-32760 + 128) >> 8 is -128, which gives exactly 0.
        const int32_t v = ((y16 + 128) >> 8) + 128;
        EXPECT_EQ(out[i], uint8_t(v < 0 ? 0 : v > 255 ? 255 : v)) << i;
    }
    // The reference is a separate copy, so a value here shows that the pass wrote its filter
    // history back into the state, where the next buffer will need it.
    EXPECT_NE(state.Eq.BandHistory[0][0][0], 0.0f) << "the history moved on";
}

TEST(PassTest, FloatBuffersAreScaledAndFilteredAsFloats) {
    ProcessingState state;
    SetFormat(state, Format{kTagExtensible, 2, 48000, 32, kSubFormatIeeeFloat});
    state.VolumeBoost = 20;
    state.EqEnabled = true;
    SetGains(state, 48000, {150, 100, 100, 100, 100, 100, 100, 100, 100, 100});
    Equalizer ref = state.Eq;
    std::vector<uint8_t> in = Pack(SF::Float32, {0.25, -0.1, 0.75, 0.0});
    const auto out = RunPass(state, in);
    // Expected values after boosting and before filtering: 0.25 doubles to 0.5, and 0.75 doubles
    // to 1.5 and is held at 1.0. Since -0.1 has no exact float form, it is doubled from its float
    // value, the one that was packed into the input.
    const double boosted[][2] = {{0.5, double(float(double(-0.1f) * 2))}, {1.0, 0.0}};
    std::vector<double> expected;
    for (const auto& frame : boosted)
        for (int c = 0; c < 2; ++c) {
            float y = EqFilterSample(ref, c, float(frame[c]));
            // Floats are limited to -1..1 and keep their fraction, unlike the integer formats,
            // which are truncated.
            expected.push_back(y < -1.0f ? -1.0 : y > 1.0f ? 1.0 : y);
        }
    EXPECT_EQ(Unpack(SF::Float32, out), expected);
}

TEST(PassTest, CaptureTapSeesTheProcessedBytesUnderTheLock) {
    ProcessingState state;
    RecordingTap tap;
    // The tap needs the state to probe the lock from inside its callback, so this is set before
    // the tap is plugged in further down.
    tap.state = &state;
    SetFormat(state, Pcm(16, 2));
    state.ChannelMode = ChannelLeftToAll;

    // No capture running: no sink plugged in.
    std::vector<uint8_t> in = Pack(SF::Pcm16, {5, 6, 7, 8});
    RunPass(state, in);
    EXPECT_TRUE(tap.seen.empty()) << "no capture running";

    state.Tap = &tap;
    in = Pack(SF::Pcm16, {5, 6, 7, 8});
    auto out = RunPass(state, in);
    ASSERT_EQ(tap.seen.size(), 1u);
    EXPECT_EQ(tap.seen[0], out);
    EXPECT_EQ(Unpack(SF::Pcm16, out), (std::vector<double>{5, 5, 7, 7}));
    // The probe inside the callback failed to get the lock, so the pass was still holding it while
    // it handed the bytes over.
    EXPECT_FALSE(tap.lockFreeForOthers);

    ProcessingPass(state, nullptr, nullptr, 0);
    ASSERT_EQ(tap.seen.size(), 1u) << "no buffer, nothing to hand over";
    in = Pack(SF::Pcm16, {1, 2});
    RunPass(state, in);
    EXPECT_EQ(tap.seen.size(), 2u);

    // The capture stopped: its sink is unplugged.
    state.Tap = nullptr;
    RunPass(state, in);
    EXPECT_EQ(tap.seen.size(), 2u);
}

// The attempt is made from another thread, since only that shows that the pass has released the
// lock and not that the same thread could enter it again.
TEST(PassTest, LockIsFreeAgainAfterThePass) {
    ProcessingState state;
    SetFormat(state, Pcm(16, 2));
    std::vector<uint8_t> in = Pack(SF::Pcm16, {1, 2});
    RunPass(state, in);
    bool got = false;
    std::thread other([&] {
        if (state.Lock.try_lock()) {
            got = true;
            state.Lock.unlock();
        }
    });
    other.join();
    EXPECT_TRUE(got);
}

TEST(PassTest, PartialFramesAndEmptyBuffers) {
    ProcessingState state;
    SetFormat(state, Pcm(24, 2, 44100));
    state.ChannelMode = ChannelRight;
    state.VolumeBoost = 20;
    state.EqEnabled = true;
    // The single gain of 99 makes the equalizer stage run.
    SetGains(state, 44100, {100, 100, 100, 100, 100, 100, 100, 100, 100, 99});
    Equalizer ref = state.Eq;
    // One frame, then one whole sample and one byte of a second frame.
    std::vector<uint8_t> in = {1, 0, 0, 2, 0, 0, 3, 0, 0, 9};
    const auto out = RunPass(state, in);
    // Routing and the equalizer see one frame; the boost every whole sample.
    const float left = EqFilterSample(ref, 0, 0.0f), right = EqFilterSample(ref, 1, 4.0f);
    // ChannelRight silences the left sample, so the filter gets 0 there, and the right sample 2
    // arrives doubled as 4.
    std::vector<uint8_t> frame = Pack(SF::Pcm24, {std::trunc(left), std::trunc(right)});
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 6), frame);
    // The loose sample 3 sits in a left position, yet it is doubled to 6 and not silenced, because
    // routing leaves the incomplete frame alone. The last byte is less than a sample and is copied
    // as it is.
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 6, out.end()), (std::vector<uint8_t>{6, 0, 0, 9}));

    std::vector<uint8_t> none;
    // data() of an empty vector may be null, so a zero length has to succeed without either
    // pointer being used.
    EXPECT_EQ(ProcessingPass(state, none.data(), none.data(), 0), 0);
}

// Zero channels would give a frame size of zero, and the sample widths listed here have no
// matching sample format. Every stage is switched on, so unchanged bytes mean that none of them
// touched the data.
TEST(PassTest, FormatsTheStagesCannotReadPassUnchanged) {
    for (Format f : {Pcm(16, 0), Pcm(12, 2), Pcm(0, 2), Pcm(64, 2)}) {
        ProcessingState state;
        SetFormat(state, f);
        state.ChannelMode = ChannelMix;
        state.VolumeBoost = 50;
        state.EqEnabled = true;
        SetGains(state, 44100, {200, 200, 200, 200, 200, 200, 200, 200, 200, 200});
        std::vector<uint8_t> in = {10, 20, 30, 40, 50, 60, 70, 80};
        const auto original = in;
        EXPECT_EQ(RunPass(state, in), original) << f.bits << " bits " << f.channels << " channels";
    }
}

// Input and output share one buffer, so each sample has to be read before its place is
// overwritten, and it may be boosted just once: 100 becomes 200, not 400.
TEST(PassTest, OutputMayBeTheInputBuffer) {
    ProcessingState state;
    SetFormat(state, Pcm(16, 2));
    state.VolumeBoost = 20;
    std::vector<uint8_t> buf = Pack(SF::Pcm16, {100, -100});
    EXPECT_EQ(ProcessingPass(state, buf.data(), buf.data(), uint32_t(buf.size())), 0);
    EXPECT_EQ(Unpack(SF::Pcm16, buf), (std::vector<double>{200, -200}));
}

// Bytes on read-only pages that end where the data ends, with a no-access
// page after them: a write, or a read past the end, faults at once.
class ReadOnlyBytes {
public:
    explicit ReadOnlyBytes(const std::vector<uint8_t>& bytes) {
#ifdef _WIN32
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        page_ = info.dwPageSize;
#else
        page_ = size_t(sysconf(_SC_PAGESIZE));
#endif
        // Rounds the size up to whole pages. With 4096-byte pages, 5000 bytes take 8192, and the
        // data then begins at offset 3192 so that its last byte touches the guard page. The start
        // can therefore have any alignment.
        data_ = (bytes.size() + page_ - 1) / page_ * page_;
#ifdef _WIN32
        base_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, data_ + page_, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
#else
        void* p = mmap(nullptr, data_ + page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
#endif
        // A failed allocation leaves both pointers null. Callers check Ok() before they use
        // Data().
        if (!base_) return;
        begin_ = base_ + data_ - bytes.size();
        // The copy must come before the protection calls below, which take write access away from
        // these pages.
        std::memcpy(begin_, bytes.data(), bytes.size());
#ifdef _WIN32
        // VirtualProtect fails without a place to store the old protection, even though the value
        // is not used here.
        DWORD old;
        VirtualProtect(base_, data_, PAGE_READONLY, &old);
        VirtualProtect(base_ + data_, page_, PAGE_NOACCESS, &old);
#else
        mprotect(base_, data_, PROT_READ);
        mprotect(base_ + data_, page_, PROT_NONE);
#endif
    }
    ~ReadOnlyBytes() {
#ifdef _WIN32
        // MEM_RELEASE requires a size of 0 and frees the whole reservation, guard page included.
        // munmap needs the full length instead.
        if (base_) VirtualFree(base_, 0, MEM_RELEASE);
#else
        if (base_) munmap(base_, data_ + page_);
#endif
    }
    const uint8_t* Data() const { return begin_; }
    bool Ok() const { return base_ != nullptr; }

private:
    size_t page_ = 0, data_ = 0;
    uint8_t* base_ = nullptr;
    uint8_t* begin_ = nullptr;
};

TEST(PassTest, TheInputIsOnlyReadEvenWhileSettingsMove) {
    for (SF fmt : {SF::Pcm8, SF::Pcm16, SF::Pcm24, SF::Pcm32, SF::Float32}) {
        SCOPED_TRACE(Name(fmt));
        const uint32_t frames = 3001;  // crosses transitions and the scratch size
        std::vector<uint8_t> bytes(BytesOf(fmt) * 3 * frames + 1);  // and a partial frame
        Rng rng(11);
        for (auto& b : bytes) b = uint8_t(rng.Next());
        // Clearing bit 6 of each float's top byte clears the highest exponent bit. The exponent
        // can then not be all ones, which rules out infinities and NaNs and keeps magnitudes below
        // 2.
        if (fmt == SF::Float32)
            for (size_t i = 3; i < bytes.size(); i += 4) bytes[i] &= 0xBF;  // finite values
        ReadOnlyBytes input(bytes);
        ASSERT_TRUE(input.Ok());

        // Every stage, then changes of each setting while the audio flows;
        // the same through a writable copy must give the same output.
        auto run = [&](const uint8_t* in, std::vector<uint8_t>& out) {
            // Each run builds its own state and applies the same changes in the same order, so the
            // two outputs can differ only through the buffer the input was read from.
            ProcessingState state;
            SetFormat(state, Format{kTagExtensible, 3, 44100, uint16_t(BytesOf(fmt) * 8),
                                    fmt == SF::Float32 ? kSubFormatIeeeFloat : kSubFormatPcm});
            state.ChannelMode = ChannelMix;
            state.VolumeBoost = 25;
            state.EqEnabled = true;
            SetGains(state, 44100, {150, 100, 60, 100, 200, 100, 100, 0, 100, 130});
            const uint32_t len = uint32_t(bytes.size());
            const std::function<void()> changes[] = {
                [&] { state.VolumeBoost = 40; }, [&] { state.ChannelMode = ChannelRightToAll; },
                [&] { state.EqEnabled = false; }, [&] { state.EqEnabled = true; },
                [&] {
                    const int32_t g[kEqBands] = {100, 120, 100, 80, 100, 100, 170, 100, 100, 100};
                    // This change arrives between passes, so it goes through the request call
                    // instead of redesigning state.Eq in place as SetGains does.
                    RequestEqGains(state, g);
                },
                [&] { state.Mute = 1; }, [&] { state.Mute = 0; }};
            // Room for the first pass plus one pass per change, eight buffers in all. It is sized
            // once, because the passes below write at fixed offsets into it.
            out.assign(len * (1 + std::size(changes)), 0);
            ProcessingPass(state, out.data(), in, len);
            for (size_t i = 0; i < std::size(changes); ++i) {
                changes[i]();
                ProcessingPass(state, out.data() + len * (i + 1), in, len);
            }
        };
        std::vector<uint8_t> fromReadOnly, fromCopy, copy = bytes;
        run(input.Data(), fromReadOnly);
        run(copy.data(), fromCopy);
        EXPECT_EQ(fromReadOnly, fromCopy);
        EXPECT_EQ(copy, bytes);
        EXPECT_EQ(0, std::memcmp(input.Data(), bytes.data(), bytes.size()));
    }
}

TEST(PassTest, DataThatIsNotPcmOrFloatPassesUntouched) {
    const uint8_t otherSub[16] = {0x92, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                  0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    struct Case {
        const char* name;
        Format format;
        uint16_t cbSize;  // 0: as SetFormat writes it
    } cases[] = {
        {"AC-3 over S/PDIF", Format{kTagSpdif, 2, 48000, 16}, 0},
        {"extensible, another sub-format", Format{kTagExtensible, 2, 48000, 16, otherSub}, 0},
        {"extensible too short for its sub-format", Format{kTagExtensible, 2, 48000, 16, kSubFormatPcm}, 10},
        {"float tag at 16 bits", Format{kTagFloat, 2, 48000, 16}, 0},
        {"an unknown tag", Format{0x0055, 2, 48000, 16}, 0},
    };
    struct Tap : CaptureTapSink {
        std::vector<std::vector<uint8_t>> seen;
        void CaptureTap(const uint8_t* b, uint32_t n) override { seen.emplace_back(b, b + n); }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessingState state;
        Tap tap;
        SetFormat(state, c.format);
        // This has to follow SetFormat, which writes the field itself. An extensible header needs
        // 22 extra bytes to hold its sub-format, so a size of 10 means the sub-format may not be
        // relied on, even though it says PCM.
        if (c.cbSize) Put16(state.InputFormat + 16, c.cbSize);
        state.Tap = &tap;
        state.ChannelMode = ChannelMix;
        state.VolumeBoost = 30;
        state.EqEnabled = true;
        SetGains(state, 48000, {200, 200, 200, 200, 200, 200, 200, 200, 200, 200});
        std::vector<uint8_t> in(4 * 500);
        Rng rng(3);
        for (auto& b : in) b = uint8_t(rng.Next());
        const auto original = in;
        EXPECT_EQ(RunPass(state, in), original);
        state.ChannelMode = ChannelLeft;  // mid-stream changes do not touch it either
        EXPECT_EQ(RunPass(state, in), original);
        ASSERT_EQ(tap.seen.size(), 2u);
        // The tap still receives data that no stage can process, as the original bytes.
        EXPECT_EQ(tap.seen[1], original);
        // Muted: silence at once, and nothing captured.
        state.Mute = 1;
        EXPECT_EQ(RunPass(state, in), std::vector<uint8_t>(in.size(), 0));
        EXPECT_EQ(tap.seen.size(), 2u);
    }
}

// Amplitude of a tone of the given frequency in one channel, by projection.
double ToneAmplitude(const std::vector<double>& x, size_t from, double frequency, double rate) {
    double s = 0, c = 0;
    const size_t n = x.size() - from;
    for (size_t i = from; i < x.size(); ++i) {
        const double w = 2 * signal_check::kPi * frequency * double(i) / rate;
        s += x[i] * std::sin(w);
        c += x[i] * std::cos(w);
    }
    return 2 * std::sqrt(s * s + c * c) / double(n);
}

// Rounding to whole numbers suits the integer formats. Float callers turn it off, or a tone below
// 1 would collapse to 0 and plus or minus 1.
std::vector<double> Sine(size_t n, double amplitude, double frequency, double rate, bool integers = true) {
    std::vector<double> x(n);
    for (size_t i = 0; i < n; ++i) {
        x[i] = amplitude * std::sin(2 * signal_check::kPi * frequency * double(i) / rate);
        if (integers) x[i] = std::round(x[i]);
    }
    return x;
}

TEST(PassTest, BoostFifteenIsOneAndAHalfTimes) {
    const double rate = 44100;
    for (SF fmt : {SF::Pcm16, SF::Pcm24, SF::Pcm32, SF::Float32}) {
        SCOPED_TRACE(Name(fmt));
        const double full = fmt == SF::Pcm16 ? 32768 : fmt == SF::Pcm24 ? 8388608 : fmt == SF::Pcm32 ? 2147483648.0 : 1;
        // A quarter of full scale leaves headroom: one and a half times that peaks at three
        // eighths, so no limit bends the measured gain. One second at 997 Hz holds 997 whole
        // cycles.
        const std::vector<double> x = Sine(44100, full / 4, 997, rate, fmt != SF::Float32);
        ProcessingState state;
        SetFormat(state, FormatFor(fmt, 1, uint32_t(rate)));
        state.VolumeBoost = 15;
        std::vector<uint8_t> in;
        for (double v : x) {
            std::vector<uint8_t> one = Pack(fmt, {v});
            in.insert(in.end(), one.begin(), one.end());
        }
        const std::vector<double> y = Unpack(fmt, RunPass(state, in));
        // The output is measured against the packed input, not against x, so rounding done while
        // packing does not count as gain. 20 * log10(1.5) is 3.5218 dB.
        const double gain = 20 * std::log10(ToneAmplitude(y, 0, 997, rate) / ToneAmplitude(Unpack(fmt, in), 0, 997, rate));
        EXPECT_NEAR(gain, 3.5218, 0.01);
    }
}

TEST(PassTest, WholeBoostsGiveTheWholeNumberProducts) {
    // Boost 20 and 30 are the plain products with today's limits.
    for (SF fmt : {SF::Pcm8, SF::Pcm16, SF::Pcm24, SF::Pcm32, SF::Float32}) {
        for (int32_t boost : {20, 30}) {
            SCOPED_TRACE(std::string(Name(fmt)) + " boost " + std::to_string(boost));
            ProcessingState state;
            SetFormat(state, FormatFor(fmt, 2));
            state.VolumeBoost = boost;
            std::vector<uint8_t> in(BytesOf(fmt) * 2 * 2000);
            Rng rng{uint32_t(boost)};
            for (auto& b : in) b = uint8_t(rng.Next());
            // The same exponent mask as above. It matters here because a NaN does not compare
            // equal to itself and would fail the check below.
            if (fmt == SF::Float32)
                for (size_t i = 3; i < in.size(); i += 4) in[i] &= 0xBF;
            const std::vector<double> x = Unpack(fmt, in), y = Unpack(fmt, RunPass(state, in));
            const int64_t k = boost / 10;
            for (size_t i = 0; i < x.size(); ++i) {
                double want;
                switch (fmt) {
                // Unsigned 8-bit silence is 128, so the distance from it is scaled: 200 at boost
                // 20 gives 128 + 72 * 2 = 272, held at 255.
                case SF::Pcm8: want = std::max<int64_t>(0, std::min<int64_t>(255, 128 + (int64_t(x[i]) - 128) * k)); break;
                case SF::Pcm16: want = std::max<int64_t>(-32760, std::min<int64_t>(32760, int64_t(x[i]) * k)); break;
                // The 24-bit limits are symmetric, so -8388608 comes out as -8388607, while the
                // 32-bit case below uses the full integer range. The products are formed in 64
                // bits because three times a 32-bit sample would overflow.
                case SF::Pcm24: want = std::max<int64_t>(-8388607, std::min<int64_t>(8388607, int64_t(x[i]) * k)); break;
                case SF::Pcm32: want = double(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, int64_t(x[i]) * k))); break;
                default: {
                    // The product is formed in double and rounded once to float before it is
                    // limited.
                    const float f = float(x[i] * double(k));
                    want = f < -1.0f ? -1.0 : f > 1.0f ? 1.0 : f;
                }
                }
                ASSERT_EQ(y[i], want) << i;
            }
        }
    }
}

TEST(PassTest, EightBitBandGainIsTheBandsOwn) {
    // +12 dB at 1 kHz on an 8-bit tone of amplitude 20 (80 after it).
    const double rate = 44100;
    ProcessingState state;
    SetFormat(state, Pcm(8, 1, uint32_t(rate)));
    state.EqEnabled = true;
    SetGains(state, rate, {100, 100, 100, 100, 100, 200, 100, 100, 100, 100});
    const std::vector<double> x = Sine(44100, 20, 1000, rate);
    std::vector<uint8_t> in;
    for (double v : x) in.push_back(uint8_t(128 + v));
    const std::vector<double> y = Unpack(SF::Pcm8, RunPass(state, in));
    std::vector<double> centred;
    for (double v : y) centred.push_back(v - 128);
    // Past the band's settling; the first second's tail is steady.
    const double gain = 20 * std::log10(ToneAmplitude(centred, 4410, 1000, rate) / ToneAmplitude(x, 4410, 1000, rate));
    EXPECT_NEAR(gain, 12.0, 0.5);
}

TEST(PresetTest, NamesAndRowsAreThePagesOwn) {
    const char* names[kEqPresetCount] = {
        "摇滚", "打击乐", "垃圾乐", "金属乐", "Techno 电子乐", "乡村音乐", "爵士乐",
        "非电声音乐", "民乐", "新纪元音乐", "古典乐", "布鲁斯", "怀旧音乐", "瑞格乐",
        "歌剧", "摇摆乐", "语音", "音乐56K", "音乐28K", "默认值"};
    for (int i = 0; i < kEqPresetCount; ++i) EXPECT_STREQ(EqPresetTable[i].Name, names[i]) << i;
    // The UTF-8 bytes themselves, in case the compiler's source charset is off.
    EXPECT_STREQ(EqPresetTable[0].Name, "\xE6\x91\x87\xE6\xBB\x9A");
    const int16_t rock[kEqBands] = {107, 93, 86, 79, 107, 107, 100, 100, 71, 71};
    const int16_t techno[kEqBands] = {142, 93, 71, 107, 114, 114, 100, 100, 136, 136};
    const int16_t opera[kEqBands] = {100, 100, 100, 79, 71, 86, 64, 86, 100, 100};
    EXPECT_TRUE(std::equal(rock, rock + kEqBands, EqPresetTable[0].Gains));
    EXPECT_TRUE(std::equal(techno, techno + kEqBands, EqPresetTable[4].Gains));
    EXPECT_TRUE(std::equal(opera, opera + kEqBands, EqPresetTable[14].Gains));
    // Presets 12 and 16 share the same gains under different names.
    EXPECT_TRUE(std::equal(EqPresetTable[12].Gains, EqPresetTable[12].Gains + kEqBands,
                           EqPresetTable[16].Gains));
    int sum = 0;
    for (const EqPreset& p : EqPresetTable)
        for (int16_t g : p.Gains) sum += g;
    // The total covers the rows that are not spelled out above: one altered gain changes it,
    // although two changes that cancel out would not.
    EXPECT_EQ(sum, 19484);
}

TEST(PresetTest, DefaultPresetMakesThePassSkipTheEqualizer) {
    ProcessingState state;
    SetFormat(state, Pcm(16, 2, 44100));
    state.EqEnabled = true;
    // Starts from gains that would run the stage, so the test also shows that loading the default
    // row afterwards turns it off again.
    SetGains(state, 44100, {150, 100, 100, 100, 100, 100, 100, 100, 100, 100});
    int32_t gains[kEqBands];
    // The table stores 16-bit gains and EqDesign is given 32-bit ones, so they are widened through
    // a local array.
    std::copy(EqPresetTable[19].Gains, EqPresetTable[19].Gains + kEqBands, gains);
    EqDesign(state.Eq, 44100.0, gains);
    std::vector<uint8_t> in = Pack(SF::Pcm16, {32767, -32768});
    // The full-scale samples would come back as 32760 and -32760 if the equalizer had run.
    EXPECT_EQ(Unpack(SF::Pcm16, RunPass(state, in)), (std::vector<double>{32767, -32768}));
}

}  // namespace
}  // namespace telmarin
