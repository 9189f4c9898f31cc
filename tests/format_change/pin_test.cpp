// The input pin's own interface: identity, IPinConnection, the replacing
// ReceiveConnection, DynamicDisconnect and the end-of-stream notification.
#include <cstring>

#include "fixture.h"

#include <mmreg.h>

using namespace fc;

namespace {

// Put into out-pointers before a call that should fail: finding nullptr afterwards proves that the
// pin cleared them. It must never be dereferenced or released.
void* const kSentinel = reinterpret_cast<void*>(0xdeadbeef);

// The format block must hold at least n bytes; nothing here checks its length.
std::vector<BYTE> FirstBytes(WaveType& type, size_t n) {
    const AM_MEDIA_TYPE* mt = type.Get();
    return std::vector<BYTE>(mt->pbFormat, mt->pbFormat + n);
}

std::vector<BYTE> Head(const std::vector<BYTE>& bytes, size_t n) { return std::vector<BYTE>(bytes.begin(), bytes.begin() + n); }

// The result of QueryInterface is dropped, so a missing interface shows only as a null pointer,
// which callers must test. The returned reference counts on the filter and has to be gone before a
// final count is checked.
ComPtr<IPinConnection> PinConnectionOf(IPin* pin) {
    ComPtr<IPinConnection> connection;
    pin->QueryInterface(IID_IPinConnection, &connection);
    return connection;
}

WaveType VideoType() {
    WaveType t = WaveType::Pcm(2, 44100, 16);
    // Only the major type changes. The format block still describes acceptable 16-bit stereo PCM,
    // so a refusal can come from nothing but the major type.
    const_cast<AM_MEDIA_TYPE*>(t.Get())->majortype = MEDIATYPE_Video;
    return t;
}

// The float subtype on integer samples: a subtype that lies about its data.
WaveType FloatSubtypeOnIntegers() {
    // 32 bits is also the width of float samples, so the sample size does not give the mismatch
    // away; the pin has to compare the subtype with the format tag.
    WaveType t = WaveType::Pcm(2, 44100, 32);
    const_cast<AM_MEDIA_TYPE*>(t.Get())->subtype = MEDIASUBTYPE_IEEE_FLOAT;
    return t;
}

}  // namespace

class InputPin : public ::testing::Test {
protected:
    // As a fixture member it outlives the locals of a test body, so their interfaces are released
    // while COM is still up.
    ComScope com_;
};

TEST_F(InputPin, NamesIdentityAndPinConnection) {
    WhiteBox t;
    ASSERT_TRUE(t.Filter);
    IPin* in = t.In();
    ASSERT_NE(nullptr, in);

    PIN_INFO info{};
    ASSERT_EQ(S_OK, in->QueryPinInfo(&info));
    // QueryPinInfo returns pFilter with a reference added. Adopt takes that reference over, and
    // without its release the count at the end of the test could not reach 0.
    ComPtr<IBaseFilter> owner = support::Adopt(info.pFilter);
    EXPECT_STREQ(L"XForm In", info.achName);
    EXPECT_EQ(PINDIR_INPUT, info.dir);
    EXPECT_EQ(t.Filter.Get(), info.pFilter);
    owner.Reset();
    LPWSTR id = nullptr;
    ASSERT_EQ(S_OK, in->QueryId(&id));
    EXPECT_STREQ(L"In", id);
    CoTaskMemFree(id);
    EXPECT_TRUE(t.InPin()->CanReconnectWhenActive());

    // IPinConnection is part of the pin: it leads back to the same IPin, and
    // its references go to the filter.
    ComPtr<IPinConnection> connection = PinConnectionOf(in);
    ASSERT_TRUE(connection);
    ComPtr<IPin> back;
    ASSERT_EQ(S_OK, connection->QueryInterface(IID_IPin, &back));
    EXPECT_EQ(in, back.Get());
    back.Reset();
    // Both AddRef calls must move one shared counter: if the filter's returns 5, the pin
    // connection's returns 6. The two Release calls then restore the count.
    ULONG before = t.Filter->AddRef();
    EXPECT_EQ(before + 1, connection->AddRef());
    connection->Release();
    t.Filter->Release();
    EXPECT_EQ(S_OK, connection->IsEndPin());

    EXPECT_EQ(E_POINTER, in->QueryInterface(IID_IPinConnection, nullptr));
    void* unknown = kSentinel;
    EXPECT_EQ(E_NOINTERFACE, in->QueryInterface(IID_IBasicAudio, &unknown));
    EXPECT_EQ(nullptr, unknown);
    // The pin connection holds a reference on the filter, so it goes first; the filter's own Reset
    // then reports 0 only if no call above leaked one.
    connection.Reset();
    EXPECT_EQ(0u, t.Filter.Reset());
}

// Types the filter refuses: nothing is adopted, marked or forwarded.
TEST_F(InputPin, DynamicQueryAcceptRefusals) {
    struct Case {
        const char* name;
        // When set, nullptr is passed and type merely fills its place.
        bool null;
        WaveType type;
        HRESULT expected;
    };
    std::vector<Case> cases = {
        {"null type", true, Stereo16At44k(), E_POINTER},
        {"six channels, plain form", false, WaveType::Pcm(6, 48000, 16), VFW_E_TYPE_NOT_ACCEPTED},
        {"20-bit samples", false, WaveType::Pcm(2, 48000, 20), VFW_E_TYPE_NOT_ACCEPTED},
        {"float subtype on integers", false, FloatSubtypeOnIntegers(), VFW_E_TYPE_NOT_ACCEPTED},
        {"video", false, VideoType(), VFW_E_TYPE_NOT_ACCEPTED},
    };
    // One running chain serves all the refusals, so a mark or a format change left behind by one
    // case would also show up in those after it.
    Chain chain(Stereo16At44k(), Down::Dynamic);
    ASSERT_TRUE(chain.Ok());
    ASSERT_TRUE(SUCCEEDED(chain.Run()));
    std::vector<BYTE> format = chain.InputFormat();
    ComPtr<IPinConnection> connection = PinConnectionOf(chain.In());
    ASSERT_TRUE(connection);
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, connection->DynamicQueryAccept(c.null ? nullptr : c.type.Get()));
        EXPECT_FALSE(chain.Pending());
        EXPECT_EQ(format, chain.InputFormat());
        EXPECT_EQ(0u, chain.Downstream->Log().Count(Ev::DynamicQueryAccept));
    }
}

// An accepted type is marked, not adopted (that waits for the type to take
// effect); the downstream pin is asked only when the output would be
// renegotiated, and its answer comes back.
TEST_F(InputPin, DynamicQueryAcceptMarksAndForwardsWithoutAdopting) {
    struct Case {
        const char* name;
        Down down;
        HRESULT downstreamAnswer;
        HRESULT expected;
        // Expected length of the whole downstream log, not just of its queries: any other call
        // reaching the downstream pin fails the case too.
        size_t forwarded;
    };
    const Case cases[] = {
        {"output unconnected", Down::None, S_OK, S_OK, 0},
        {"transform with IPinConnection", Down::Dynamic, S_OK, S_OK, 1},
        {"transform answering S_FALSE", Down::Dynamic, S_FALSE, S_OK, 1},
        {"transform refusing", Down::Dynamic, VFW_E_TYPE_NOT_ACCEPTED, VFW_E_TYPE_NOT_ACCEPTED, 1},
        {"transform without IPinConnection", Down::Static, S_OK, E_NOINTERFACE, 0},
        {"audio sink", Down::AudioSink, S_OK, S_OK, 0},
        {"DirectSound Renderer", Down::DSoundRender, S_OK, S_OK, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a chain of its own, because the mark set by one would still be there for
        // the next.
        Chain chain(Stereo16At44k(), c.down);
        ASSERT_TRUE(chain.Ok());
        if (chain.Downstream) chain.Downstream->In()->DynamicAnswer = c.downstreamAnswer;
        ComPtr<IPinConnection> connection = PinConnectionOf(chain.In());
        ASSERT_TRUE(connection);
        WaveType next = Six24At48k();
        if (c.down == Down::DSoundRender) next = WaveType::Pcm(2, 48000, 16);
        EXPECT_FALSE(chain.Pending());
        const std::vector<BYTE> before = chain.InputFormat();

        EXPECT_EQ(c.expected, connection->DynamicQueryAccept(next.Get()));
        // The mark is expected in every case, including those that return a failure. The type
        // passed the pin's own test, and a refusal or a missing interface downstream does not take
        // the mark back.
        EXPECT_TRUE(chain.Pending());
        EXPECT_EQ(before, chain.InputFormat());
        if (chain.Downstream) {
            std::vector<peers::Event> events = chain.Downstream->Log().Snapshot();
            ASSERT_EQ(c.forwarded, events.size());
            if (c.forwarded) {
                EXPECT_EQ(Ev::DynamicQueryAccept, events[0].Kind);
                EXPECT_TRUE(next.Summary() == events[0].Type);
            }
        }
        connection.Reset();
    }
}

TEST_F(InputPin, ReceiveConnectionNullArguments) {
    Chain chain(Stereo16At44k(), Down::Dynamic);
    ASSERT_TRUE(chain.Ok());
    WaveType type = Stereo16At44k();
    EXPECT_EQ(E_POINTER, chain.In()->ReceiveConnection(nullptr, type.Get()));
    EXPECT_EQ(E_POINTER, chain.In()->ReceiveConnection(chain.Source->Out(), nullptr));
    ComPtr<IPin> peer;
    // Null arguments are turned away before the old connection is dropped, so the peer survives,
    // unlike with the refusals in ReceiveConnectionRefusedLeavesNoPeer.
    EXPECT_EQ(S_OK, chain.In()->ConnectedTo(&peer));
    EXPECT_EQ(static_cast<IPin*>(chain.Source->Out()), peer.Get());
}

// While connected and running, the upstream pin moves to a new type; the
// samples keep flowing on the new connection.
TEST_F(InputPin, ReceiveConnectionWhileRunningTakesTheNewType) {
    Chain chain(Stereo16At44k(), Down::Dynamic);
    ASSERT_TRUE(chain.Ok());
    ASSERT_TRUE(SUCCEEDED(chain.Run()));
    WaveType next = WaveType::Pcm(2, 48000, 16);
    HRESULT reconnect = E_FAIL, deliver = E_FAIL;
    std::vector<BYTE> data(7056, 0x11);
    // Reconnect and delivery share one thread and run in this order, so the sample is the first on
    // the new connection. The results are checked after the join, and their E_FAIL start values
    // show whether the work ran at all.
    OnStreamingThread([&] {
        reconnect = chain.Source->Reconnect(next.Get());
        deliver = chain.Source->Deliver(data.data(), 7056);
    });
    EXPECT_EQ(S_OK, reconnect);
    EXPECT_EQ(S_OK, deliver);

    ComPtr<IPin> peer;
    ASSERT_EQ(S_OK, chain.In()->ConnectedTo(&peer));
    EXPECT_EQ(static_cast<IPin*>(chain.Source->Out()), peer.Get());
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(S_OK, chain.In()->ConnectionMediaType(&mt));
    EXPECT_TRUE(next.Summary() == peers::Summarize(&mt));
    // ConnectionMediaType fills mt with a format block of its own, which the caller has to free.
    peers::ClearType(mt);
    // 18 bytes is the size of a WAVEFORMATEX; anything the stored format holds after that is left
    // out of the comparison.
    EXPECT_EQ(FirstBytes(next, 18), Head(chain.InputFormat(), 18));
    EXPECT_EQ(1u, chain.Downstream->In()->Samples().size());
    // Without a DynamicQueryAccept nothing marks a format change.
    EXPECT_FALSE(chain.Pending());
}

TEST_F(InputPin, ReceiveConnectionFromAnotherPinReplacesThePeer) {
    Chain chain(Stereo16At44k(), Down::Dynamic);
    ASSERT_TRUE(chain.Ok());
    ASSERT_TRUE(SUCCEEDED(chain.Run()));
    // This source is created outside the chain, so the test owns it and can check its last
    // reference at the end.
    ComPtr<TestSource> other = support::Adopt(TestSource::Create());
    WaveType next = Six24At48k();
    EXPECT_EQ(S_OK, chain.In()->ReceiveConnection(other->Out(), next.Get()));

    ComPtr<IPin> peer;
    ASSERT_EQ(S_OK, chain.In()->ConnectedTo(&peer));
    EXPECT_EQ(static_cast<IPin*>(other->Out()), peer.Get());
    // A reference kept here would spoil the final count of the other source.
    peer.Reset();
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(S_OK, chain.In()->ConnectionMediaType(&mt));
    EXPECT_TRUE(next.Summary() == peers::Summarize(&mt));
    peers::ClearType(mt);

    // The other pin holds no connection of its own: take ours back from it.
    ASSERT_EQ(S_OK, chain.Stop());
    EXPECT_EQ(S_OK, chain.In()->Disconnect());
    chain.TearDown();
    EXPECT_EQ(0u, other.Reset());
}

// A refused new connection leaves the pin without a peer: the old one was
// dropped before the new type was tested.
TEST_F(InputPin, ReceiveConnectionRefusedLeavesNoPeer) {
    struct Case {
        const char* name;
        WaveType type;
        bool wrongDirection;
        bool activeForbidden;  // reconnection while active switched off
        // The code depends on the way in: six channels in plain form give VFW_E_INVALIDMEDIATYPE
        // here, but VFW_E_TYPE_NOT_ACCEPTED from DynamicQueryAccept.
        HRESULT expected;
    };
    std::vector<Case> cases = {
        {"20-bit samples", WaveType::Pcm(2, 48000, 20), false, false, VFW_E_TYPE_NOT_ACCEPTED},
        {"six channels, plain form", WaveType::Pcm(6, 48000, 16), false, false, VFW_E_INVALIDMEDIATYPE},
        {"video", VideoType(), false, false, VFW_E_TYPE_NOT_ACCEPTED},
        {"connector is an input pin", Stereo16At44k(), true, false, VFW_E_INVALID_DIRECTION},
        {"running, reconnection not allowed", Stereo16At44k(), false, true, VFW_E_NOT_STOPPED},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Chain chain(Stereo16At44k(), Down::Dynamic);
        ASSERT_TRUE(chain.Ok());
        ASSERT_TRUE(SUCCEEDED(chain.Run()));
        std::vector<BYTE> format = chain.InputFormat();
        if (c.activeForbidden) chain.InPin()->SetReconnectWhenActive(false);
        IPin* connector = c.wrongDirection ? static_cast<IPin*>(chain.Downstream->In())
                                           : static_cast<IPin*>(chain.Source->Out());
        EXPECT_EQ(c.expected, chain.In()->ReceiveConnection(connector, c.type.Get()));

        // A raw pointer, because a ComPtr would try to release the sentinel.
        IPin* peer = static_cast<IPin*>(kSentinel);
        EXPECT_EQ(VFW_E_NOT_CONNECTED, chain.In()->ConnectedTo(&peer));
        EXPECT_EQ(nullptr, peer);
        // Only the peer is lost: the pin still holds the format of the old connection and no
        // change is marked.
        EXPECT_EQ(format, chain.InputFormat());
        EXPECT_FALSE(chain.Pending());
        // Samples from the forgotten upstream connection are refused.
        std::vector<BYTE> data(7056, 0);
        // Starts as success, the opposite of what is expected, so work that never ran could not
        // pass for a refusal.
        HRESULT deliver = S_OK;
        OnStreamingThread([&] { deliver = chain.Source->Deliver(data.data(), 7056); });
        EXPECT_TRUE(FAILED(deliver)) << std::hex << deliver;
        EXPECT_TRUE(chain.Downstream->In()->Samples().empty());
    }
}

TEST_F(InputPin, DynamicDisconnectOnlyWhenStopped) {
    for (bool running : {true, false}) {
        SCOPED_TRACE(running ? "running" : "stopped");
        Chain chain(Stereo16At44k(), Down::Dynamic);
        ASSERT_TRUE(chain.Ok());
        if (running) {
            ASSERT_TRUE(SUCCEEDED(chain.Run()));
        }
        ComPtr<IPinConnection> connection = PinConnectionOf(chain.In());
        ASSERT_TRUE(connection);
        // The call reports S_OK even while running, when it leaves the connection alone; only
        // ConnectedTo tells the two outcomes apart.
        EXPECT_EQ(S_OK, connection->DynamicDisconnect());
        ComPtr<IPin> peer;
        HRESULT connected = chain.In()->ConnectedTo(&peer);
        if (running) {
            EXPECT_EQ(S_OK, connected);
            EXPECT_EQ(static_cast<IPin*>(chain.Source->Out()), peer.Get());
        } else {
            EXPECT_EQ(VFW_E_NOT_CONNECTED, connected);
        }
    }
}

// The requested end of stream signals the event and stops at the pin; the
// one after it goes downstream again. A null event cancels the request.
TEST_F(InputPin, NotifyEndOfStream) {
    for (bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "requested");
        Chain chain(Stereo16At44k(), Down::Dynamic);
        ASSERT_TRUE(chain.Ok());
        ASSERT_TRUE(SUCCEEDED(chain.Run()));
        ComPtr<IPinConnection> connection = PinConnectionOf(chain.In());
        ASSERT_TRUE(connection);
        // A manual-reset event: the wait below does not consume the signal, so it has to be reset
        // by hand before the second end of stream.
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(nullptr, event);
        EXPECT_EQ(S_OK, connection->NotifyEndOfStream(event));
        if (cancel) {
            EXPECT_EQ(S_OK, connection->NotifyEndOfStream(nullptr));
        }

        HRESULT first = E_FAIL, second = E_FAIL;
        OnStreamingThread([&] { first = chain.Source->DeliverEndOfStream(); });
        EXPECT_EQ(S_OK, first);
        // No waiting time is needed, as the end of stream has already been delivered and its
        // thread joined.
        EXPECT_EQ(cancel ? WAIT_TIMEOUT : WAIT_OBJECT_0, WaitForSingleObject(event, 0));
        EXPECT_EQ(cancel ? 1u : 0u, chain.Downstream->Log().Count(Ev::EndOfStream));

        ResetEvent(event);
        OnStreamingThread([&] { second = chain.Source->DeliverEndOfStream(); });
        EXPECT_EQ(S_OK, second);
        EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 0));
        // The request serves once. Requested, the downstream count goes 0 then 1, the first end of
        // stream being held back; cancelled, it goes 1 then 2.
        EXPECT_EQ(cancel ? 2u : 1u, chain.Downstream->Log().Count(Ev::EndOfStream));
        CloseHandle(event);
    }
}
