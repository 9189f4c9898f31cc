// A format change with Wine's real DirectSound Renderer downstream: no
// renegotiation, the mark stays set, the new type reaches the renderer on the
// matching output sample and playback goes on to EC_COMPLETE.
#include "fixture.h"

using namespace fc;

namespace {

DWORD RendererRate(Chain& chain) {
    AM_MEDIA_TYPE mt{};
    if (chain.RendererIn->ConnectionMediaType(&mt) != S_OK) return 0;
    DWORD rate = peers::Summarize(&mt).Rate;
    peers::ClearType(mt);
    return rate;
}

// 40 ms samples of 16-bit stereo with times from 0 on.
HRESULT PlaySamples(Chain& chain, int first, int count, const AM_MEDIA_TYPE* attachToFirst = nullptr) {
    std::vector<BYTE> silence(7056, 0);
    for (int i = first; i < first + count; ++i) {
        REFERENCE_TIME start = i * 400000LL, stop = start + 400000LL;
        HRESULT hr = chain.Source->Deliver(silence.data(), 7056, &start, &stop, i == first ? attachToFirst : nullptr);
        if (hr != S_OK) return hr;
    }
    return S_OK;
}

}  // namespace

class DSoundRenderer : public ::testing::Test {
protected:
    ComScope com_;
};

TEST_F(DSoundRenderer, NewTypeTravelsOnTheSamples) {
    Chain chain(Stereo16At44k(), Down::DSoundRender);
    ASSERT_TRUE(chain.Ok());
    ASSERT_TRUE(SUCCEEDED(chain.Run()));
    WaveType next = WaveType::Pcm(2, 48000, 16);
    HRESULT before = E_FAIL, dynamic = E_FAIL, changed = E_FAIL, after = E_FAIL, eos = E_FAIL;
    DWORD rateBefore = 0, rateAfter = 0;
    bool pendingAfterQuestion = false, pendingAfterChange = false;
    OnStreamingThread([&] {
        before = PlaySamples(chain, 0, 4);
        dynamic = chain.Source->AskDynamicQueryAccept(next.Get());
        pendingAfterQuestion = chain.Pending();
        rateBefore = RendererRate(chain);
        changed = PlaySamples(chain, 4, 1, next.Get());
        rateAfter = RendererRate(chain);
        after = PlaySamples(chain, 5, 4);
        pendingAfterChange = chain.Pending();
        eos = chain.Source->DeliverEndOfStream();
    }, 20000);
    EXPECT_EQ(S_OK, before);
    EXPECT_EQ(S_OK, dynamic);
    EXPECT_TRUE(pendingAfterQuestion);
    EXPECT_EQ(S_OK, changed);
    EXPECT_EQ(44100u, rateBefore);
    EXPECT_EQ(48000u, rateAfter);
    EXPECT_EQ(S_OK, after);
    // The renderer is never renegotiated, so the mark is never cleared.
    EXPECT_TRUE(pendingAfterChange);
    EXPECT_EQ(S_OK, eos);
    EXPECT_TRUE(WaitForEvent(chain.Events.Get(), EC_COMPLETE, 10000));
    EXPECT_TRUE(chain.Pending());
}

// The upstream filter moves by ReceiveConnection instead: nothing reaches
// the renderer's connection, which plays on to the end.
TEST_F(DSoundRenderer, ReceiveConnectionKeepsPlaying) {
    Chain chain(Stereo16At44k(), Down::DSoundRender);
    ASSERT_TRUE(chain.Ok());
    ASSERT_TRUE(SUCCEEDED(chain.Run()));
    WaveType next = WaveType::Pcm(2, 48000, 16);
    HRESULT before = E_FAIL, dynamic = E_FAIL, reconnect = E_FAIL, after = E_FAIL, eos = E_FAIL;
    OnStreamingThread([&] {
        before = PlaySamples(chain, 0, 3);
        dynamic = chain.Source->AskDynamicQueryAccept(next.Get());
        reconnect = chain.Source->Reconnect(next.Get());
        after = PlaySamples(chain, 3, 3);
        eos = chain.Source->DeliverEndOfStream();
    }, 20000);
    EXPECT_EQ(S_OK, before);
    EXPECT_EQ(S_OK, dynamic);
    EXPECT_EQ(S_OK, reconnect);
    EXPECT_EQ(S_OK, after);
    EXPECT_EQ(S_OK, eos);
    EXPECT_TRUE(chain.Pending());
    EXPECT_EQ(44100u, RendererRate(chain));
    EXPECT_TRUE(WaitForEvent(chain.Events.Get(), EC_COMPLETE, 10000));
}

// While the mark stays set every sample looks at the renderer; stopping the
// graph in the middle of that neither hangs the stop nor the stream.
TEST_F(DSoundRenderer, StopWhileMarked) {
    Chain chain(Stereo16At44k(), Down::DSoundRender);
    ASSERT_TRUE(chain.Ok());
    ASSERT_TRUE(SUCCEEDED(chain.Run()));
    WaveType next = WaveType::Pcm(2, 48000, 16);
    ASSERT_EQ(S_OK, chain.Source->AskDynamicQueryAccept(next.Get()));
    volatile LONG delivered = 0;
    HRESULT last = S_OK, stop = E_FAIL;
    StreamingThread streaming([&] {
        for (int i = 0; i < 200 && last == S_OK; ++i) {
            last = PlaySamples(chain, i, 1, i == 0 ? next.Get() : nullptr);
            if (last == S_OK) InterlockedIncrement(&delivered);
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return delivered >= 3; }));
    OnStreamingThread([&] { stop = chain.Stop(); });
    streaming.Join();
    EXPECT_TRUE(SUCCEEDED(stop)) << std::hex << stop;
    EXPECT_LT(delivered, 200);
    EXPECT_NE(S_OK, last);
    EXPECT_TRUE(chain.Pending());
}
