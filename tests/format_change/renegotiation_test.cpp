// A format change in mid-stream with a transform downstream: the output
// connection is renegotiated before the next sample, the downstream
// allocator grows when the new buffers are larger, and failures drop exactly
// one sample.
#include "fixture.h"

using namespace fc;
using peers::Event;
using peers::ReceivedSample;

namespace {

// How the upstream filter moves to the new type after DynamicQueryAccept.
enum class Move { ReceiveConnection, TypeOnSample };

const char* Name(Move m) { return m == Move::ReceiveConnection ? "ReceiveConnection" : "type on the sample"; }
void PrintTo(Move m, std::ostream* os) { *os << Name(m); }

// What the upstream thread saw.
struct Upstream {
    HRESULT Dynamic = E_FAIL;
    HRESULT Resize = S_OK;
    HRESULT Reconnect = S_OK;
    std::vector<HRESULT> Before, After;
};

// Plays `before` samples of the chain's type, announces next, moves to it
// (with source buffers of newBuffer bytes when that is given) and plays
// `after` samples of it. Runs on a streaming thread of its own.
Upstream PlayWithChange(Chain& chain, WaveType next, Move move, int before, int after, long newBytes,
                        long newBuffer = 0) {
    Upstream up;
    OnStreamingThread([&] {
        WaveType old = Stereo16At44k();
        for (int i = 0; i < before; ++i) {
            std::vector<BYTE> data = chain.Signal(old, 7056, i + 1);
            up.Before.push_back(chain.Source->Deliver(data.data(), 7056));
        }
        up.Dynamic = chain.Source->AskDynamicQueryAccept(next.Get());
        if (newBuffer) up.Resize = chain.Source->Out()->ResizeBuffers(newBuffer);
        if (move == Move::ReceiveConnection) up.Reconnect = chain.Source->Reconnect(next.Get());
        for (int i = 0; i < after; ++i) {
            std::vector<BYTE> data = chain.Signal(next, newBytes, 100 + i);
            const AM_MEDIA_TYPE* attach = move == Move::TypeOnSample && i == 0 ? next.Get() : nullptr;
            up.After.push_back(chain.Source->Deliver(data.data(), newBytes, nullptr, nullptr, attach));
        }
    });
    return up;
}

std::vector<Ev> KindsFrom(const std::vector<Event>& events, size_t first) {
    std::vector<Ev> kinds;
    for (size_t i = first; i < events.size(); ++i) kinds.push_back(events[i].Kind);
    return kinds;
}

const char* Text(Ev e) {
    switch (e) {
    case Ev::DynamicQueryAccept: return "DynamicQueryAccept";
    case Ev::ReceiveConnection: return "ReceiveConnection";
    case Ev::BeginFlush: return "BeginFlush";
    case Ev::EndFlush: return "EndFlush";
    case Ev::EndOfStream: return "EndOfStream";
    case Ev::NewSegment: return "NewSegment";
    case Ev::Receive: return "Receive";
    case Ev::SetProperties: return "SetProperties";
    case Ev::Commit: return "Commit";
    case Ev::Decommit: return "Decommit";
    }
    return "?";
}

std::string Text(const std::vector<Ev>& kinds) {
    std::string s;
    for (Ev e : kinds) s += std::string(Text(e)) + " ";
    return s;
}

peers::WaveSummary Summary(WaveType t) { return t.Summary(); }

}  // namespace

class Renegotiation : public ::testing::TestWithParam<Move> {
protected:
    ComScope com_;
};

// The new format needs larger buffers than the downstream allocator has:
// the downstream pin is asked, reconnected, flushed and its allocator grown,
// all before the first sample of the new format arrives in a large buffer.
TEST_P(Renegotiation, OutputRenegotiatedBeforeTheNextSample) {
    Chain chain(Stereo16At44k(), Down::Dynamic);
    ASSERT_TRUE(chain.Ok());
    ASSERT_TRUE(SUCCEEDED(chain.Run()));
    WaveType next = Six24At48k();
    Upstream up = PlayWithChange(chain, next, GetParam(), 2, 2, 34560, 34560);

    EXPECT_EQ((std::vector<HRESULT>{S_OK, S_OK}), up.Before);
    EXPECT_EQ(S_OK, up.Dynamic);
    EXPECT_EQ(S_OK, up.Resize);
    EXPECT_EQ(S_OK, up.Reconnect);
    EXPECT_EQ((std::vector<HRESULT>{S_OK, S_OK}), up.After);
    EXPECT_FALSE(chain.Pending());

    std::vector<Event> events = chain.Downstream->Log().Snapshot();
    const std::vector<Ev> expected = {
        Ev::Receive, Ev::Receive,
        Ev::DynamicQueryAccept,  // passed on by our DynamicQueryAccept
        Ev::DynamicQueryAccept, Ev::ReceiveConnection, Ev::BeginFlush, Ev::EndFlush,
        Ev::Decommit, Ev::SetProperties, Ev::Commit,
        Ev::Receive, Ev::Receive,
    };
    ASSERT_EQ(expected, KindsFrom(events, 0)) << Text(KindsFrom(events, 0));
    for (size_t i : {2u, 3u, 4u}) EXPECT_TRUE(Summary(next) == events[i].Type) << i;
    EXPECT_EQ(34560, events[8].Value);

    std::vector<ReceivedSample> samples = chain.Downstream->In()->Samples();
    ASSERT_EQ(4u, samples.size());
    EXPECT_EQ(7056u, samples[1].Data.size());
    const ReceivedSample& first = samples[2];
    EXPECT_EQ(34560u, first.Data.size());
    EXPECT_GE(first.BufferSize, 34560);
    EXPECT_TRUE(Summary(next) == first.Connection);
    // Only a type that came on the input sample goes on with the output one.
    if (GetParam() == Move::TypeOnSample)
        EXPECT_TRUE(Summary(next) == first.Attached);
    else
        EXPECT_TRUE(peers::WaveSummary{} == first.Attached);
    EXPECT_TRUE(peers::WaveSummary{} == samples[3].Attached);
    EXPECT_EQ(34560u, samples[3].Data.size());

    // Our output pin keeps its own record of the connection type.
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(S_OK, chain.Out()->ConnectionMediaType(&mt));
    EXPECT_TRUE(Summary(Stereo16At44k()) == peers::Summarize(&mt));
    peers::ClearType(mt);
}

// Downstream buffers already large enough: no flush and no re-sizing.
TEST_P(Renegotiation, LargeEnoughDownstreamBuffersAreKept) {
    Chain chain(Stereo16At44k(), Down::Dynamic);
    ASSERT_TRUE(chain.Ok());
    ASSERT_TRUE(SUCCEEDED(chain.Run()));
    WaveType next = WaveType::Pcm(2, 48000, 16);
    Upstream up = PlayWithChange(chain, next, GetParam(), 1, 2, 7056);

    EXPECT_EQ(S_OK, up.Dynamic);
    EXPECT_EQ((std::vector<HRESULT>{S_OK, S_OK}), up.After);
    EXPECT_FALSE(chain.Pending());
    std::vector<Ev> kinds = chain.Downstream->Log().Kinds();
    const std::vector<Ev> expected = {
        Ev::Receive, Ev::DynamicQueryAccept, Ev::DynamicQueryAccept, Ev::ReceiveConnection, Ev::Receive, Ev::Receive,
    };
    EXPECT_EQ(expected, kinds) << Text(kinds);
    EXPECT_TRUE(Summary(next) == chain.Downstream->In()->ConnectionSummary());
}

// A downstream allocator that grants smaller buffers than asked: the graph
// hears EC_ERRORABORT, the sample is dropped and the change is not retried.
TEST_P(Renegotiation, AllocatorGrantingLessAborts) {
    Chain chain(Stereo16At44k(), Down::Dynamic);
    ASSERT_TRUE(chain.Ok());
    ASSERT_TRUE(SUCCEEDED(chain.Run()));
    chain.Downstream->In()->OwnAllocator()->GrantCap = 10000;
    Upstream up = PlayWithChange(chain, Six24At48k(), GetParam(), 1, 1, 34560, 34560);

    EXPECT_EQ(S_OK, up.Dynamic);
    EXPECT_EQ((std::vector<HRESULT>{E_FAIL}), up.After);
    EXPECT_FALSE(chain.Pending());
    LONG_PTR param = -1;
    ASSERT_TRUE(WaitForEvent(chain.Events.Get(), EC_ERRORABORT, 2000, &param));
    EXPECT_EQ(S_OK, static_cast<HRESULT>(param));  // the Commit's result
    EXPECT_EQ(1u, chain.Downstream->In()->Samples().size());
    EXPECT_EQ(1u, chain.Downstream->Log().Count(Ev::SetProperties));
}

INSTANTIATE_TEST_SUITE_P(Moves, Renegotiation, ::testing::Values(Move::ReceiveConnection, Move::TypeOnSample),
                         [](const ::testing::TestParamInfo<Move>& info) {
                             return info.param == Move::ReceiveConnection ? "ReceiveConnection" : "TypeOnSample";
                         });

class FailedRenegotiation : public ::testing::Test {
protected:
    ComScope com_;
};

// The downstream pin has no IPinConnection, or refuses the type: the
// question returns its failure, the next sample is dropped with the same
// failure, and the following samples flow on the old output connection.
TEST_F(FailedRenegotiation, DropsOneSampleThenFlows) {
    struct Case {
        const char* name;
        Down down;
        HRESULT answer;
        HRESULT expected;
    };
    const Case cases[] = {
        {"without IPinConnection", Down::Static, S_OK, E_NOINTERFACE},
        {"refusing the type", Down::Dynamic, VFW_E_TYPE_NOT_ACCEPTED, VFW_E_TYPE_NOT_ACCEPTED},
    };
    for (Move move : {Move::ReceiveConnection, Move::TypeOnSample}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + Name(move));
            Chain chain(Stereo16At44k(), c.down);
            ASSERT_TRUE(chain.Ok());
            chain.Downstream->In()->DynamicAnswer = c.answer;
            ASSERT_TRUE(SUCCEEDED(chain.Run()));
            WaveType next = WaveType::Pcm(2, 48000, 16);
            bool pendingAfterQuestion = false;
            Upstream up;
            OnStreamingThread([&] {
                std::vector<BYTE> data = chain.Signal(next, 7056);
                up.Before.push_back(chain.Source->Deliver(data.data(), 7056));
                up.Dynamic = chain.Source->AskDynamicQueryAccept(next.Get());
                pendingAfterQuestion = chain.Pending();
                if (move == Move::ReceiveConnection) up.Reconnect = chain.Source->Reconnect(next.Get());
                for (int i = 0; i < 3; ++i) {
                    const AM_MEDIA_TYPE* attach = move == Move::TypeOnSample && i == 0 ? next.Get() : nullptr;
                    up.After.push_back(chain.Source->Deliver(data.data(), 7056, nullptr, nullptr, attach));
                }
            });
            EXPECT_EQ(c.expected, up.Dynamic);
            EXPECT_TRUE(pendingAfterQuestion);
            EXPECT_EQ(S_OK, up.Reconnect);
            EXPECT_EQ((std::vector<HRESULT>{c.expected, S_OK, S_OK}), up.After);
            EXPECT_FALSE(chain.Pending());
            std::vector<ReceivedSample> samples = chain.Downstream->In()->Samples();
            ASSERT_EQ(3u, samples.size());
            // No reconnection happened: the old connection type stays.
            EXPECT_TRUE(Summary(Stereo16At44k()) == samples[2].Connection);
            EXPECT_EQ(0u, chain.Downstream->Log().Count(Ev::ReceiveConnection));
        }
    }
}

class RenegotiationThreads : public ::testing::Test {
protected:
    ComScope com_;
};

// The renegotiation waits for a free output buffer while the downstream
// filter still holds its only one; it goes on once the buffer comes back,
// and only then re-sizes the allocator.
TEST_F(RenegotiationThreads, WaitsForTheDownstreamBuffer) {
    Chain chain(Stereo16At44k(), Down::Dynamic);
    ASSERT_TRUE(chain.Ok());
    ASSERT_TRUE(SUCCEEDED(chain.Run()));
    chain.Downstream->In()->HoldSamples = true;
    WaveType next = Six24At48k();
    std::vector<BYTE> old(7056, 1), data(34560, 2);
    HRESULT first = E_FAIL, dynamic = E_FAIL, reconnect = E_FAIL, changed = E_FAIL;
    OnStreamingThread([&] {
        first = chain.Source->Deliver(old.data(), 7056);
        dynamic = chain.Source->AskDynamicQueryAccept(next.Get());
        chain.Source->Out()->ResizeBuffers(34560);
        reconnect = chain.Source->Reconnect(next.Get());
    });
    ASSERT_EQ(S_OK, first);
    ASSERT_EQ(S_OK, dynamic);
    ASSERT_EQ(S_OK, reconnect);

    StreamingThread streaming([&] { changed = chain.Source->Deliver(data.data(), 34560); });
    ASSERT_TRUE(WaitUntil([&] { return chain.Downstream->Log().Count(Ev::ReceiveConnection) == 1; }));
    Sleep(100);
    EXPECT_FALSE(streaming.Finished());
    EXPECT_EQ(0u, chain.Downstream->Log().Count(Ev::BeginFlush));

    chain.Downstream->In()->ReleaseHeld();
    streaming.Join();
    EXPECT_EQ(S_OK, changed);
    EXPECT_EQ(1u, chain.Downstream->Log().Count(Ev::SetProperties));
    std::vector<ReceivedSample> samples = chain.Downstream->In()->Samples();
    ASSERT_EQ(2u, samples.size());
    EXPECT_EQ(data, samples[1].Data);
    chain.Downstream->In()->ReleaseHeld();
}

// The renegotiation never waits for the filter lock: a state change holds
// that lock while it waits for the streaming thread to leave Receive.
TEST_F(RenegotiationThreads, DoesNotWaitForTheFilterLock) {
    Chain chain(Stereo16At44k(), Down::Dynamic);
    ASSERT_TRUE(chain.Ok());
    ASSERT_TRUE(SUCCEEDED(chain.Run()));
    chain.Downstream->In()->HoldSamples = true;
    WaveType next = Six24At48k();
    std::vector<BYTE> old(7056, 1), data(34560, 2);
    HRESULT first = E_FAIL, dynamic = E_FAIL, resize = E_FAIL, changed = E_FAIL;
    OnStreamingThread([&] {
        first = chain.Source->Deliver(old.data(), 7056);
        dynamic = chain.Source->AskDynamicQueryAccept(next.Get());
        resize = chain.Source->Out()->ResizeBuffers(34560);
    });
    ASSERT_EQ(S_OK, first);
    ASSERT_EQ(S_OK, dynamic);
    ASSERT_EQ(S_OK, resize);

    // The renegotiation waits for the held buffer; once it is back, the rest
    // must not need the filter lock that this thread now holds.
    StreamingThread streaming([&] {
        changed = chain.Source->Deliver(data.data(), 34560, nullptr, nullptr, next.Get());
    });
    ASSERT_TRUE(WaitUntil([&] { return chain.Downstream->Log().Count(Ev::ReceiveConnection) == 1; }));
    chain.Trans->m_csFilter.Lock();
    chain.Downstream->In()->ReleaseHeld();
    bool finished = WaitUntil([&] { return streaming.Finished(); }, 3000);
    chain.Trans->m_csFilter.Unlock();
    streaming.Join();
    EXPECT_TRUE(finished) << "the streaming thread waited for the filter lock";
    EXPECT_EQ(S_OK, changed);
    chain.Downstream->In()->ReleaseHeld();
}

// Stopping the graph while the renegotiation waits for that buffer wakes it:
// neither the stop nor the streaming thread hangs.
TEST_F(RenegotiationThreads, StopWakesTheWaitingRenegotiation) {
    Chain chain(Stereo16At44k(), Down::Dynamic);
    ASSERT_TRUE(chain.Ok());
    ASSERT_TRUE(SUCCEEDED(chain.Run()));
    chain.Downstream->In()->HoldSamples = true;
    WaveType next = WaveType::Pcm(2, 48000, 16);
    std::vector<BYTE> data(7056, 3);
    HRESULT first = E_FAIL, dynamic = E_FAIL, changed = S_OK, stop = E_FAIL;
    OnStreamingThread([&] {
        first = chain.Source->Deliver(data.data(), 7056);
        dynamic = chain.Source->AskDynamicQueryAccept(next.Get());
    });
    ASSERT_EQ(S_OK, first);
    ASSERT_EQ(S_OK, dynamic);

    StreamingThread streaming([&] {
        changed = chain.Source->Deliver(data.data(), 7056, nullptr, nullptr, next.Get());
    });
    ASSERT_TRUE(WaitUntil([&] { return chain.Downstream->Log().Count(Ev::ReceiveConnection) == 1; }));
    Sleep(50);
    EXPECT_FALSE(streaming.Finished());
    OnStreamingThread([&] { stop = chain.Stop(); });
    streaming.Join();
    EXPECT_TRUE(SUCCEEDED(stop)) << std::hex << stop;
    EXPECT_TRUE(FAILED(changed)) << std::hex << changed;
    EXPECT_EQ(1u, chain.Downstream->In()->Samples().size());
    chain.Downstream->In()->ReleaseHeld();
}
