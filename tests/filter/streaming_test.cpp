// The streaming path: what the filter delivers for each input sample (bytes,
// times with the delay, running times for samples without any, media
// times, media type, mute), and what it answers upstream.
#include "harness.h"

#include <mmreg.h>
#include <ks.h>
#include <ksmedia.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using harness::Chain;
using peers::AudioType;

// Reference times count units of 100 nanoseconds, ten million to the second.
const REFERENCE_TIME kSecond = 10000000;

// The bytes begin 3, 10, 17 and repeat only after 256, because 7 has no factor in common with 256.
// Bytes that were shifted, dropped or cleared therefore show up in a comparison.
std::vector<BYTE> Ramp(size_t n) {
    std::vector<BYTE> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<BYTE>(i * 7 + 3);
    return bytes;
}

// A running chain for 16-bit stereo at 44100 Hz.
class Streaming : public ::testing::Test {
protected:
    // The order matters: the pins are connected while the filter is stopped, and Pause then opens
    // the stream. Before it, Receive answers VFW_E_WRONG_STATE. A failed assertion here skips the
    // test's body.
    void SetUp() override {
        AudioType t = peers::PcmType(2, 44100, 16);
        ASSERT_EQ(S_OK, c.Connect(t.get()));
        ASSERT_EQ(S_OK, c.Filter->Pause());
    }
    // Sends bytes with the given times (none when start is null) and returns
    // what arrived downstream for it.
    peers::Received SendOne(const std::vector<BYTE>& bytes, const REFERENCE_TIME* start = nullptr,
                            const REFERENCE_TIME* stop = nullptr) {
        const int before = c.sink->SampleCount();
        auto s = Chain::MakeSample(bytes, start, stop);
        EXPECT_EQ(S_OK, c.Send(s));
        std::vector<peers::Received> got = c.sink->Samples();
        // Exactly one sample must arrive for one sent. The expectation does not stop the function,
        // so the next line still guards against taking the last element of an empty list.
        EXPECT_EQ(before + 1, static_cast<int>(got.size()));
        return got.empty() ? peers::Received() : got.back();
    }
    Chain c;
};

TEST_F(Streaming, SamplesWithoutTimesRunOnFromZeroWithTheirOwnDuration) {
    // 17640 bytes of 16-bit stereo are 4410 frames, 100 ms.
    peers::Received first = SendOne(Ramp(17640));
    // The input had no times, yet the output must have them: the filter makes them up from the
    // amount of data.
    EXPECT_EQ(S_OK, first.timeResult);
    EXPECT_EQ(0, first.start);
    EXPECT_EQ(1000000, first.stop);
    // 8820 bytes last 50 ms: each begins where the last one stopped.
    peers::Received second = SendOne(Ramp(8820));
    EXPECT_EQ(1000000, second.start);
    EXPECT_EQ(1500000, second.stop);
    // A partial frame counts for nothing, and is delivered all the same.
    peers::Received third = SendOne(Ramp(17641));
    EXPECT_EQ(1500000, third.start);
    EXPECT_EQ(2500000, third.stop);
    EXPECT_EQ(17641u, third.bytes.size());
    peers::Received fourth = SendOne(Ramp(4));
    EXPECT_EQ(2500000, fourth.start);
    // The quotient is 226.76 and the fraction is dropped, not rounded up to 227.
    EXPECT_EQ(2500000 + 226, fourth.stop);  // one frame: 10^7 / 44100
}

TEST_F(Streaming, TimedSamplesCarryTheDelayAndSetWhereUntimedOnesGoOn) {
    const auto st = c.Settings();
    // Minus half a second. The start of 20000000 becomes 15000000 and the stop of 21000000 becomes
    // 16000000.
    ASSERT_EQ(S_OK, st->SetAudioDelay(-5000000));
    const REFERENCE_TIME start = 2 * kSecond, stop = 21000000;
    peers::Received timed = SendOne(Ramp(17640), &start, &stop);
    EXPECT_EQ(S_OK, timed.timeResult);
    EXPECT_EQ(15000000, timed.start);
    EXPECT_EQ(16000000, timed.stop);
    // Without times: where the last one ended, the delay not added again.
    peers::Received untimed = SendOne(Ramp(17640));
    EXPECT_EQ(16000000, untimed.start);
    EXPECT_EQ(17000000, untimed.stop);
    // A timed sample whose stop disagrees with its data: the next untimed
    // one begins where this one's output stopped.
    const REFERENCE_TIME longStart = 3 * kSecond, longStop = 4 * kSecond;
    // Goes out as 25000000 to 35000000, although its data lasts only 1000000. The stop time it was
    // given wins over the amount of data, so the next sample begins at 35000000.
    SendOne(Ramp(17640), &longStart, &longStop);
    peers::Received afterLong = SendOne(Ramp(17640));
    EXPECT_EQ(35000000, afterLong.start);
    EXPECT_EQ(36000000, afterLong.stop);

    // A start time alone: the stop is the start plus the data's duration.
    ASSERT_EQ(S_OK, st->SetAudioDelay(3 * kSecond));
    const REFERENCE_TIME only = 5 * kSecond;
    peers::Received startOnly = SendOne(Ramp(8820), &only);
    EXPECT_EQ(8 * kSecond, startOnly.start);
    EXPECT_EQ(8 * kSecond + 500000, startOnly.stop);
    peers::Received after = SendOne(Ramp(100));  // 25 frames
    EXPECT_EQ(8 * kSecond + 500000, after.start);
    // 25 frames last 5668.9 units, again with the fraction dropped.
    EXPECT_EQ(8 * kSecond + 500000 + 5668, after.stop);
}

TEST_F(Streaming, LargeDelayUsesAllSixtyFourBits) {
    const auto st = c.Settings();
    // Too large for 32 bits, at a little over two hours. If the upper half were lost anywhere,
    // start and stop would be far off.
    const LONGLONG delay = 0x123456789ALL;
    ASSERT_EQ(S_OK, st->SetAudioDelay(delay));
    const REFERENCE_TIME start = 1, stop = 2;
    peers::Received r = SendOne(Ramp(4), &start, &stop);
    EXPECT_EQ(delay + 1, r.start);
    EXPECT_EQ(delay + 2, r.stop);
}

TEST_F(Streaming, HugeTimesPlusADelayHoldAtTheSixtyFourBitLimits) {
    // The lowest value is written as a sum because its magnitude does not fit in a positive 64-bit
    // number.
    const REFERENCE_TIME kMax = 0x7FFFFFFFFFFFFFFFLL, kMin = -kMax - 1;
    // A plain addition would overflow and could turn a late time into a negative one. The result
    // must stop at the limit instead, start and stop each on its own: with a delay of 100, kMax -
    // 1000 becomes kMax - 900 while kMax - 50 ends at kMax.
    const struct {
        const char* name;
        LONGLONG delay;
        REFERENCE_TIME start, stop;
        bool hasStop;
        REFERENCE_TIME expectStart, expectStop;
    } cases[] = {
        {"both past the top", kSecond, kMax - 10, kMax - 5, true, kMax, kMax},
        {"stop past the top", 100, kMax - 1000, kMax - 50, true, kMax - 900, kMax},
        {"both past the bottom", -kSecond, kMin + 10, kMin + 20, true, kMin, kMin},
        {"start only near the top", 0, kMax - 100, 0, false, kMax - 100, kMax},
        {"extreme delay on zero times", kMax, 0, 10, true, kMax, kMax},
    };
    const auto st = c.Settings();
    for (const auto& k : cases) {
        ASSERT_EQ(S_OK, st->SetAudioDelay(k.delay)) << k.name;
        REFERENCE_TIME a = k.start, b = k.stop;
        // Without a stop time the filter adds the data's duration to the start, and that sum must
        // hold at the limit as well: kMax - 100 plus 1000000 gives kMax.
        peers::Received r = SendOne(Ramp(17640), &a, k.hasStop ? &b : nullptr);
        EXPECT_EQ(k.expectStart, r.start) << k.name;
        EXPECT_EQ(k.expectStop, r.stop) << k.name;
    }
    // An untimed sample after the top stays there.
    peers::Received untimed = SendOne(Ramp(17640));
    // Adding this sample's duration to a position already at the limit must not wrap round either.
    EXPECT_EQ(kMax, untimed.start);
    EXPECT_EQ(kMax, untimed.stop);
}

TEST_F(Streaming, NewSegmentGoesDownstreamAndLeavesTheRunningTimes) {
    SendOne(Ramp(17640));
    ASSERT_EQ(S_OK, c.In()->NewSegment(7 * kSecond, 9 * kSecond, 1.5));
    EXPECT_EQ(1, c.sink->newSegments.load());
    EXPECT_EQ(7 * kSecond, c.sink->segmentStart);
    EXPECT_EQ(9 * kSecond, c.sink->segmentStop);
    EXPECT_EQ(1.5, c.sink->segmentRate);
    peers::Received next = SendOne(Ramp(17640));
    // The segment's start of seven seconds is passed on but not used for the running times, which
    // carry on from the first sample's end.
    EXPECT_EQ(1000000, next.start);
    EXPECT_EQ(2000000, next.stop);
}

TEST_F(Streaming, UntimedSamplesBeginAtZeroAfterAStartOrAFlush) {
    SendOne(Ramp(17640));
    ASSERT_EQ(S_OK, c.Filter->Stop());
    ASSERT_EQ(S_OK, c.Filter->Pause());
    peers::Received afterStart = SendOne(Ramp(17640));
    EXPECT_EQ(0, afterStart.start);
    EXPECT_EQ(1000000, afterStart.stop);
    // Moves the running position on to 2000000, so a flush that failed to reset it would be
    // noticed.
    SendOne(Ramp(17640));
    ASSERT_EQ(S_OK, c.In()->BeginFlush());
    ASSERT_EQ(S_OK, c.In()->EndFlush());
    peers::Received afterFlush = SendOne(Ramp(8820));
    EXPECT_EQ(0, afterFlush.start);
    EXPECT_EQ(500000, afterFlush.stop);
}

TEST_F(Streaming, DefaultSettingsDeliverTheInputUnchanged) {
    const std::vector<BYTE> bytes = Ramp(4000);
    peers::Received r = SendOne(bytes);
    // Compared byte for byte: with default settings, processing must not alter even the lowest
    // bit.
    EXPECT_EQ(bytes, r.bytes);
}

TEST_F(Streaming, DeliversTheProcessedInput) {
    const auto st = c.Settings();
    ASSERT_EQ(S_OK, st->SetChannelMode(TELMARIN_CHANNEL_LEFT));
    // A boost of 20 doubles the samples here. 1000 becomes 2000, while 20000 would become 40000
    // and is held at 32760.
    ASSERT_EQ(S_OK, st->SetVolumeBoost(20));
    // Frames of (left, right): doubled with saturation (16-bit limits are
    // +-32760), right silenced.
    const int16_t in[] = {1000, 2000, -3000, 4000, 20000, -5, -20000, 7};
    const int16_t expected[] = {2000, 0, -6000, 0, 32760, 0, -32760, 0};
    std::vector<BYTE> bytes(sizeof in);
    std::memcpy(bytes.data(), in, sizeof in);
    auto s = Chain::MakeSample(bytes);
    ASSERT_EQ(S_OK, c.Send(s));
    std::vector<peers::Received> got = c.sink->Samples();
    ASSERT_EQ(1u, got.size());
    ASSERT_EQ(sizeof expected, got[0].bytes.size());
    EXPECT_EQ(0, std::memcmp(expected, got[0].bytes.data(), sizeof expected));
    // The upstream's buffer is only read.
    EXPECT_EQ(0, std::memcmp(in, s->data.data(), sizeof in));
}

TEST(Mute, FillsWithTheZeroLevelOfEachWidthAndLeavesTheInputAlone) {
    struct Case {
        const char* name;
        AudioType type;
        // 8-bit samples are unsigned with their middle at 0x80, so zeros would be full deflection
        // there, not silence. The wider integers and floats are silent at zero.
        BYTE fill;
    } cases[] = {
        {"8-bit", peers::PcmType(2, 44100, 8), 0x80},
        {"16-bit", peers::PcmType(2, 44100, 16), 0x00},
        {"24-bit", peers::PcmType(2, 44100, 24), 0x00},
        {"32-bit", peers::PcmType(2, 44100, 32), 0x00},
        {"float", peers::FloatPcmType(2, 44100), 0x00},
        {"8-bit extensible", peers::ExtensibleType(6, 44100, 8, 0x3F, KSDATAFORMAT_SUBTYPE_PCM), 0x80},
    };
    for (const Case& k : cases) {
        Chain c;
        ASSERT_EQ(S_OK, c.Connect(k.type.get())) << k.name;
        const auto st = c.Settings();
        // Set before the first sample, so the output is silent from its first byte. Muting a
        // stream that is already running fades out first.
        ASSERT_EQ(S_OK, st->SetMute(1));
        ASSERT_EQ(S_OK, st->SetVolumeBoost(30));  // would change the input if it ran
        ASSERT_EQ(S_OK, c.Filter->Pause());
        // 999 is not a whole number of frames in any of these formats. The incomplete frame at the
        // end must be filled with silence too.
        const std::vector<BYTE> bytes = Ramp(999);
        auto s = Chain::MakeSample(bytes);
        ASSERT_EQ(S_OK, c.Send(s)) << k.name;
        std::vector<peers::Received> got = c.sink->Samples();
        ASSERT_EQ(1u, got.size()) << k.name;
        EXPECT_EQ(std::vector<BYTE>(999, k.fill), got[0].bytes) << k.name;
        EXPECT_EQ(bytes, std::vector<BYTE>(s->data.begin(), s->data.end())) << k.name;
    }
}

TEST_F(Streaming, MediaTimesAreCopiedOnlyWhenSet) {
    auto s = Chain::MakeSample(Ramp(400));
    LONGLONG a = 100, b = 200;
    s->SetMediaTime(&a, &b);
    ASSERT_EQ(S_OK, c.Send(s));
    // Sent after a sample that had media times, so values left over from that one would be
    // noticed. Unlike the stream times, missing media times are not made up.
    peers::Received none = SendOne(Ramp(400));
    std::vector<peers::Received> got = c.sink->Samples();
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(S_OK, got[0].mediaTimeResult);
    EXPECT_EQ(100, got[0].mediaStart);
    EXPECT_EQ(200, got[0].mediaStop);
    EXPECT_EQ(VFW_E_MEDIA_TIME_NOT_SET, none.mediaTimeResult);
}

TEST_F(Streaming, SampleFlagsAreCarriedEachOnAndOff) {
    // Every combination of the three, then none again.
    for (DWORD set = 0; set <= 8; ++set) {
        // Counting to 8 and masking with 7 runs through the eight combinations and then returns
        // from all three set to none. A reused output sample keeps its old flags unless each one
        // is also switched off.
        const DWORD flags = set & 7;
        auto s = Chain::MakeSample(Ramp(400));
        s->SetSyncPoint((flags & 1) != 0);
        s->SetPreroll((flags & 2) != 0);
        s->SetDiscontinuity((flags & 4) != 0);
        ASSERT_EQ(S_OK, c.Send(s));
        std::vector<peers::Received> got = c.sink->Samples();
        ASSERT_EQ(set + 1, got.size());
        const peers::Received& r = got.back();
        EXPECT_EQ((flags & 1) != 0, r.syncPoint) << "flags " << flags;
        EXPECT_EQ((flags & 2) != 0, r.preroll) << "flags " << flags;
        EXPECT_EQ((flags & 4) != 0, r.discontinuity) << "flags " << flags;
    }
}

TEST_F(Streaming, AQuestionAboutAnotherTypeLeavesTheStreamAlone) {
    const auto st = c.Settings();
    // Makes the format in use visible in the bytes: every second 16-bit sample is silenced only
    // while the stream is processed as 16-bit stereo.
    ASSERT_EQ(S_OK, st->SetChannelMode(TELMARIN_CHANNEL_LEFT));
    std::vector<uint8_t> before(c.Trans->State().InputFormat,
                                c.Trans->State().InputFormat + telmarin::kInputFormatSize);
    // Anyone may ask, the input pin's peer or the graph; neither question
    // nor answer changes the format the stream is processed in.
    AudioType mono8 = peers::PcmType(1, 22050, 8);
    EXPECT_EQ(S_OK, c.In()->QueryAccept(mono8.get()));
    support::ComPtr<IPinConnection> dynamic;
    // A second way to ask about a type, meant for pins that are already streaming. It has to be as
    // harmless as QueryAccept.
    ASSERT_EQ(S_OK, c.In()->QueryInterface(IID_IPinConnection, &dynamic));
    EXPECT_EQ(S_OK, dynamic->DynamicQueryAccept(mono8.get()));
    dynamic.Reset();
    EXPECT_EQ(before, std::vector<uint8_t>(c.Trans->State().InputFormat,
                                           c.Trans->State().InputFormat + telmarin::kInputFormatSize));
    // Still 16-bit stereo: every right sample silenced, every left one kept.
    std::vector<BYTE> bytes(4096);
    // Gives every 16-bit sample the same nonzero value, so a zero in the output can come only from
    // the channel mode. 4096 bytes are 1024 frames of one left and one right sample.
    for (size_t i = 0; i < bytes.size(); i += 2) bytes[i] = 0x11, bytes[i + 1] = 0x22;
    peers::Received r = SendOne(bytes);
    ASSERT_EQ(bytes.size(), r.bytes.size());
    int silenced = 0, kept = 0;
    for (size_t i = 0; i < r.bytes.size(); i += 4) {
        kept += r.bytes[i] == 0x11 && r.bytes[i + 1] == 0x22;
        silenced += r.bytes[i + 2] == 0 && r.bytes[i + 3] == 0;
    }
    EXPECT_EQ(1024, silenced);
    EXPECT_EQ(1024, kept);
}

TEST_F(Streaming, ANewMediaTypeOnASampleTravelsOnAndIsAdopted) {
    AudioType next = peers::PcmType(2, 48000, 16);
    // 4800 frames. At the old rate of 44100 they would last 1088435 units, so the second sample's
    // start shows that the new rate already applied to the sample that brought it.
    auto s = Chain::MakeSample(Ramp(19200));  // 100 ms at 48 kHz
    s->SetMediaType(const_cast<AM_MEDIA_TYPE*>(next.get()));
    ASSERT_EQ(S_OK, c.Send(s));
    peers::Received plain = SendOne(Ramp(19200));
    std::vector<peers::Received> got = c.sink->Samples();
    ASSERT_EQ(2u, got.size());
    EXPECT_TRUE(got[0].hasType);
    EXPECT_EQ(next.block, got[0].typeFormat);
    // The type is attached only to the sample where it changes; the next output sample must not
    // repeat it.
    EXPECT_FALSE(plain.hasType);
    EXPECT_EQ(48000u, telmarin::ReadWaveFields(c.Trans->State().InputFormat).SamplesPerSec);
    // The running times follow the new rate.
    EXPECT_EQ(1000000, plain.start);
}

TEST_F(Streaming, SamplesOfOtherStreamsGoOnAsTheSameObject) {
    const auto st = c.Settings();
    ASSERT_EQ(S_OK, st->SetMute(1));
    // Mute and delay would each leave a mark on an ordinary sample, on its bytes and on its start
    // time. Neither may show on this one.
    ASSERT_EQ(S_OK, st->SetAudioDelay(kSecond));
    const std::vector<BYTE> bytes = Ramp(64);
    const REFERENCE_TIME start = 5, stop = 6;
    auto s = Chain::MakeSample(bytes, &start, &stop);
    s->streamId = AM_STREAM_CONTROL;
    ASSERT_EQ(S_OK, c.Send(s));
    std::vector<peers::Received> got = c.sink->Samples();
    ASSERT_EQ(1u, got.size());
    // The very object that was sent must arrive, not a copy in an output buffer, so the filter may
    // not write to it either.
    EXPECT_EQ(static_cast<IMediaSample*>(s.Get()), got[0].object);
    EXPECT_EQ(bytes, got[0].bytes);
    EXPECT_EQ(5, got[0].start);
    EXPECT_EQ(AM_STREAM_CONTROL, got[0].streamId);
    EXPECT_EQ(0, s->setTimeCalls);
    // The running times did not move.
    peers::Received next = SendOne(Ramp(64));
    // The delay of one second is not added here, since it applies to samples that come with a
    // time.
    EXPECT_EQ(0, next.start);
}

TEST(StreamingLimits, InputLongerThanTheOutputBufferIsCutToFit) {
    Chain c;
    AudioType t = peers::PcmType(2, 44100, 16);
    ASSERT_EQ(S_OK, c.Connect(t.get(), 4000));  // output buffers of 4000 bytes
    ASSERT_EQ(S_OK, c.Filter->Pause());
    const std::vector<BYTE> bytes = Ramp(10000);
    auto s = Chain::MakeSample(bytes);
    ASSERT_EQ(S_OK, c.Send(s));
    auto untimed = Chain::MakeSample(Ramp(100));
    ASSERT_EQ(S_OK, c.Send(untimed));
    std::vector<peers::Received> got = c.sink->Samples();
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(4000, got[0].size);
    EXPECT_EQ(std::vector<BYTE>(bytes.begin(), bytes.begin() + 4000), got[0].bytes);
    // The running times count what was delivered: 1000 frames.
    EXPECT_EQ(1000 * kSecond / 44100, got[1].start);
}

TEST(StreamingAnswers, ReceiveFollowsTheStreamingState) {
    Chain c;
    AudioType t = peers::PcmType(2, 44100, 16);
    ASSERT_EQ(S_OK, c.Connect(t.get()));
    auto s = Chain::MakeSample(Ramp(400));
    // The pins are connected but the filter is stopped, which is an error for the sender. During
    // the flush below the answer is S_FALSE: not a failure, only a sign to stop sending.
    EXPECT_EQ(VFW_E_WRONG_STATE, c.Send(s));
    ASSERT_EQ(S_OK, c.Filter->Pause());
    ASSERT_EQ(S_OK, c.In()->BeginFlush());
    EXPECT_EQ(S_FALSE, c.Send(s));
    ASSERT_EQ(S_OK, c.In()->EndFlush());
    EXPECT_EQ(1, c.sink->beginFlushes.load());
    EXPECT_EQ(1, c.sink->endFlushes.load());
    EXPECT_EQ(S_OK, c.Send(s));
    EXPECT_EQ(1, c.sink->SampleCount());
    ASSERT_EQ(S_OK, c.Filter->Stop());
    EXPECT_EQ(VFW_E_WRONG_STATE, c.Send(s));
    // Of the four sends only the one after the flush arrived; the refused ones did not reach the
    // sink.
    EXPECT_EQ(1, c.sink->SampleCount());
}

TEST(StreamingAnswers, FailuresComeBackUpstreamAndTheOutputSampleIsReleased) {
    Chain c;
    AudioType t = peers::PcmType(2, 44100, 16);
    ASSERT_EQ(S_OK, c.Connect(t.get()));
    ASSERT_EQ(S_OK, c.Filter->Pause());

    auto s = Chain::MakeSample(Ramp(400));
    c.sink->receiveResult = E_ABORT;  // downstream refuses
    EXPECT_EQ(E_ABORT, c.Send(s));
    // The output side works with a single buffer. One left unreleased after a refusal would leave
    // none for the next Send.
    EXPECT_EQ(0, c.sinkAllocator->outstanding.load());
    c.sink->receiveResult = S_FALSE;  // downstream wants no more
    // S_FALSE must come back unchanged. If it were turned into S_OK, upstream would go on sending
    // to a sink that has had enough.
    EXPECT_EQ(S_FALSE, c.Send(s));
    c.sink->receiveResult = S_OK;

    c.sinkAllocator->failBuffer = VFW_E_TIMEOUT;  // no output buffer
    EXPECT_EQ(VFW_E_TIMEOUT, c.Send(s));
    c.sinkAllocator->failBuffer = S_OK;

    s->failPointer = true;  // no input buffer
    EXPECT_EQ(E_UNEXPECTED, c.Send(s));
    EXPECT_EQ(2, c.sink->SampleCount());  // only the two that Deliver saw
    // The failure with the input's pointer must not cost an output buffer either.
    EXPECT_EQ(0, c.sinkAllocator->outstanding.load());
}

TEST(StreamingAnswers, EndOfStreamGoesDownstream) {
    Chain c;
    AudioType t = peers::PcmType(2, 44100, 16);
    ASSERT_EQ(S_OK, c.Connect(t.get()));
    ASSERT_EQ(S_OK, c.Filter->Pause());
    EXPECT_EQ(S_OK, c.In()->EndOfStream());
    EXPECT_EQ(1, c.sink->endOfStreams.load());
}

TEST(StreamingAnswers, StopWhileSamplesFlowDoesNotDeadlock) {
    Chain c;
    AudioType t = peers::PcmType(2, 44100, 16);
    ASSERT_EQ(S_OK, c.Connect(t.get()));
    ASSERT_EQ(S_OK, c.Filter->Pause());
    // Read by one thread and written by another, hence atomic. It ends the loop even if Send were
    // to go on answering S_OK.
    std::atomic<bool> done{false};
    std::thread streaming([&] {
        const std::vector<BYTE> bytes = Ramp(4410);
        while (!done.load()) {
            auto s = Chain::MakeSample(bytes);
            HRESULT hr = c.Send(s);
            // The usual way out: once Stop has taken effect, Send answers with something other
            // than S_OK.
            if (hr != S_OK) break;
        }
    });
    // Gives the streaming thread time to get going, so that Stop meets samples in flight.
    Sleep(20);
    // A std::thread cannot be joined with a time limit. The event can be waited for with one, so a
    // Stop that hangs is reported.
    HANDLE stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread control([&] {
        c.Filter->Stop();
        SetEvent(stopped);
    });
    // This expectation lets the test go on after a failure. Returning early would destroy threads
    // that are still joinable, which ends the whole process.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(stopped, 5000)) << "Stop did not return";
    done = true;
    control.join();
    streaming.join();
    CloseHandle(stopped);
}

// A file path in a folder of the test's own, as the ANSI string captures take.
class CaptureFile {
public:
    CaptureFile() {
        char dir[MAX_PATH];
        GetTempPathA(MAX_PATH, dir);
        // The temp path already ends in a backslash. The process id keeps test runs at the same
        // time apart, and the deletion that follows removes what an earlier run may have left.
        path = std::string(dir) + "telmarin-stop-" + std::to_string(GetCurrentProcessId()) + ".wav";
        DeleteFileA(path.c_str());
    }
    ~CaptureFile() { DeleteFileA(path.c_str()); }
    // Gives -1 for a missing file, which no expected size equals. The low 32 bits are enough for
    // files of a few thousand bytes.
    long Size() const {
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return -1;
        return static_cast<long>(data.nFileSizeLow);
    }
    std::string path;
};

TEST_F(Streaming, StoppingTheStreamEndsACaptureForGood) {
    CaptureFile file;
    const auto st = c.Settings();
    ASSERT_EQ(S_OK, st->SetCapture(TELMARIN_CAPTURE_WAV, file.path.c_str()));
    SendOne(Ramp(4000));
    SendOne(Ramp(4000));
    ASSERT_EQ(S_OK, c.Filter->Stop());
    // Starts with a value that is no expected answer, so a call that succeeds without writing the
    // kind is noticed.
    LONG kind = -1;
    ASSERT_EQ(S_OK, st->GetCapture(&kind, nullptr));
    EXPECT_EQ(TELMARIN_CAPTURE_NONE, kind);
    EXPECT_EQ(telmarin::CaptureNone, c.Trans->State().CaptureMode);
    EXPECT_EQ(56 + 8000, file.Size());  // header completed, both buffers in

    // Streaming again does not resume it.
    ASSERT_EQ(S_OK, c.Filter->Pause());
    // The filter takes samples again, but the file must keep its size; continuing needs a new
    // SetCapture.
    SendOne(Ramp(4000));
    EXPECT_EQ(56 + 8000, file.Size());
    ASSERT_EQ(S_OK, st->GetCapture(&kind, nullptr));
    EXPECT_EQ(TELMARIN_CAPTURE_NONE, kind);
}

TEST_F(Streaming, MutedSamplesAreNotCaptured) {
    CaptureFile file;
    const auto st = c.Settings();
    ASSERT_EQ(S_OK, st->SetCapture(TELMARIN_CAPTURE_WAV, file.path.c_str()));
    SendOne(Ramp(400));
    ASSERT_EQ(S_OK, st->SetMute(1));
    // The fade to silence (shorter than these 1000 frames) is captured as
    // delivered; the silence after it is not.
    peers::Received fade = SendOne(Ramp(4000));
    // The last 100 frames are already silent and the first 100 are not, so the fade begins and
    // ends within this one sample.
    EXPECT_EQ(std::vector<BYTE>(400, 0), std::vector<BYTE>(fade.bytes.end() - 400, fade.bytes.end()));
    EXPECT_NE(std::vector<BYTE>(400, 0), std::vector<BYTE>(fade.bytes.begin(), fade.bytes.begin() + 400));
    SendOne(Ramp(4000));
    ASSERT_EQ(S_OK, c.Filter->Stop());
    // 56 bytes of header, 400 from before the mute and the 4000 with the fade. The last sample,
    // silent throughout, adds nothing.
    EXPECT_EQ(56 + 400 + 4000, file.Size());
}

TEST(Destruction, EndsARunningCapture) {
    CaptureFile file;
    {
        // The inner block destroys the chain before the size is read, while the file object
        // outlives it and can still clean up.
        Chain c;
        AudioType t = peers::PcmType(2, 44100, 16);
        ASSERT_EQ(S_OK, c.Connect(t.get()));
        const auto st = c.Settings();
        ASSERT_EQ(S_OK, st->SetCapture(TELMARIN_CAPTURE_WAV, file.path.c_str()));
    }
    // The filter was neither paused nor sent a sample, so the file holds just its header.
    EXPECT_EQ(56, file.Size());
    // Closed: the file can be removed at once.
    EXPECT_TRUE(DeleteFileA(file.path.c_str()));
}

}  // namespace
