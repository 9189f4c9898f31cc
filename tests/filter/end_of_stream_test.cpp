// The filter after an end of stream: no sample goes through until a flush
// or a stop, so a renderer that has reported the stream complete is never
// handed more audio. An end of stream taken for a reconnection is not one.
#include "harness.h"
#include "support/com.h"

#include <vector>

namespace {

using harness::Chain;
using peers::AudioType;

// Bytes climb by 5 from 1 and the cast keeps the low eight bits, so the pattern wraps: index 50
// gives 251, index 51 gives 256, stored as 0.
std::vector<BYTE> Ramp(size_t n) {
    std::vector<BYTE> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<BYTE>(i * 5 + 1);
    return bytes;
}

// Sends a 400-byte sample and gives its answer.
HRESULT SendRamp(Chain& c) {
    // 400 bytes are 100 whole frames of the 16-bit stereo type the callers connect with, at 4
    // bytes a frame.
    auto s = Chain::MakeSample(Ramp(400));
    HRESULT hr = c.Send(s);
    return hr;
}

// One way of making the filter accept samples again. The captureless lambdas convert to plain
// function pointers, and a fatal assertion inside one leaves only the lambda, so the checks after
// apply still run.
struct Restart {
    const char* what;
    void (*apply)(Chain&);
};

TEST(EndOfStreamRefusal, LaterSamplesAreRefusedUntilAFlushOrAStop) {
    const Restart restarts[] = {
        {"BeginFlush/EndFlush",
         [](Chain& c) {
             // Within the flush the answer is S_FALSE rather than the end-of-stream error, so the
             // flush is what decides here; samples are accepted only after EndFlush.
             ASSERT_EQ(S_OK, c.In()->BeginFlush());
             EXPECT_EQ(S_FALSE, SendRamp(c)) << "a flush drops samples";
             ASSERT_EQ(S_OK, c.In()->EndFlush());
         }},
        {"Stop/Pause",
         [](Chain& c) {
             // The stopped state also answers with its own error. Pause has to follow, because a
             // stopped filter takes no samples.
             ASSERT_EQ(S_OK, c.Filter->Stop());
             EXPECT_EQ(VFW_E_WRONG_STATE, SendRamp(c));
             ASSERT_EQ(S_OK, c.Filter->Pause());
         }},
    };
    for (const Restart& r : restarts) {
        SCOPED_TRACE(r.what);
        // Each row builds its own chain, so the sample and end-of-stream counts below start from
        // nothing.
        Chain c;
        AudioType t = peers::PcmType(2, 44100, 16);
        ASSERT_EQ(S_OK, c.Connect(t.get()));
        ASSERT_EQ(S_OK, c.Filter->Pause());
        ASSERT_EQ(S_OK, SendRamp(c));
        ASSERT_EQ(S_OK, c.In()->EndOfStream());
        EXPECT_EQ(1, c.sink->endOfStreams.load());

        EXPECT_EQ(VFW_E_SAMPLE_REJECTED_EOS, SendRamp(c));
        EXPECT_EQ(VFW_E_SAMPLE_REJECTED_EOS, SendRamp(c)) << "and every one after it";
        const auto first = Chain::MakeSample(Ramp(400)), second = Chain::MakeSample(Ramp(400));
        IMediaSample* batch[2] = {first.Get(), second.Get()};
        // Starting at -1 shows that the refused batch really wrote 0 as its processed count.
        LONG done = -1;
        EXPECT_EQ(VFW_E_SAMPLE_REJECTED_EOS, c.source->peerInput->ReceiveMultiple(batch, 2, &done));
        EXPECT_EQ(0, done);
        EXPECT_EQ(1, c.sink->SampleCount()) << "nothing after the end of stream went downstream";
        EXPECT_EQ(0, c.sinkAllocator->outstanding.load()) << "no output buffer was taken for it";

        r.apply(c);
        // The total of 2 is the sample sent before the end plus this one; the end-of-stream count
        // stays at 1 because restarting must not repeat it.
        EXPECT_EQ(S_OK, SendRamp(c)) << "a new stream starts";
        EXPECT_EQ(2, c.sink->SampleCount());
        EXPECT_EQ(1, c.sink->endOfStreams.load());
    }
}

// The refusal has to come before the attached type is looked at. Otherwise a rejected sample would
// still switch the input connection from stereo 44100 to mono 22050.
TEST(EndOfStreamRefusal, ASampleCarryingATypeAfterTheEndIsNotAdopted) {
    Chain c;
    AudioType stereo = peers::PcmType(2, 44100, 16);
    AudioType mono = peers::PcmType(1, 22050, 16);
    ASSERT_EQ(S_OK, c.Connect(stereo.get()));
    ASSERT_EQ(S_OK, c.Filter->Pause());
    ASSERT_EQ(S_OK, c.In()->EndOfStream());
    auto s = Chain::MakeSample(Ramp(400));
    s->SetMediaType(const_cast<AM_MEDIA_TYPE*>(mono.get()));
    EXPECT_EQ(VFW_E_SAMPLE_REJECTED_EOS, c.Send(s));
    AM_MEDIA_TYPE now = {};
    ASSERT_EQ(S_OK, c.In()->ConnectionMediaType(&now));
    // The format block must be large enough before it is read as a WAVEFORMATEX.
    ASSERT_GE(now.cbFormat, sizeof(WAVEFORMATEX));
    EXPECT_EQ(2, reinterpret_cast<const WAVEFORMATEX*>(now.pbFormat)->nChannels);
    EXPECT_EQ(44100u, reinterpret_cast<const WAVEFORMATEX*>(now.pbFormat)->nSamplesPerSec);
    // ConnectionMediaType hands out a copy whose format block belongs to the caller.
    peers::ClearType(now);
    EXPECT_EQ(0, c.sink->SampleCount());
}

// An end of stream asked for with IPinConnection::NotifyEndOfStream only
// drains the filter before a reconnection: the stream goes on after it.
TEST(EndOfStreamRefusal, TheEndOfStreamOfAReconnectionDoesNotEndTheStream) {
    Chain c;
    AudioType t = peers::PcmType(2, 44100, 16);
    ASSERT_EQ(S_OK, c.Connect(t.get()));
    ASSERT_EQ(S_OK, c.Filter->Pause());
    support::ComPtr<IPinConnection> connection;
    ASSERT_EQ(S_OK, c.In()->QueryInterface(IID_IPinConnection, &connection));
    HANDLE drained = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_EQ(S_OK, connection->NotifyEndOfStream(drained));
    // The notification must be registered before this call, which then signals the event instead
    // of passing the end downstream. The zero timeout below demands that the event is already set
    // on return.
    ASSERT_EQ(S_OK, c.In()->EndOfStream());
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(drained, 0));
    EXPECT_EQ(0, c.sink->endOfStreams.load()) << "swallowed, not passed on";
    // Accepted with no flush or stop in between, unlike after an ordinary end of stream.
    EXPECT_EQ(S_OK, SendRamp(c));
    EXPECT_EQ(1, c.sink->SampleCount());
    connection.Reset();
    CloseHandle(drained);
}

}  // namespace
