// The output pin's seeking pass-through: IMediaSeeking and IMediaPosition
// answered by the filter upstream of the input pin.
#include <cstring>

#include "com_test.h"
#include "passthrough.h"
#include "support/com.h"
#include "support/peers/raw.h"

namespace {

// Places a scripted source upstream of the filter and talks to the output pin's seeking
// interfaces. SetUp leaves the input unconnected, so a test can look at the answers without a peer
// and then call Connect.
class SeekingTest : public ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        filter = PassThrough::Create();
        ASSERT_NE(filter, nullptr);
        source = new peers::RawSource();
        IPin* out = filter->GetPin(1);
        ASSERT_EQ(out->QueryInterface(IID_IMediaSeeking, &seeking), S_OK);
        ASSERT_EQ(out->QueryInterface(IID_IMediaPosition, &position), S_OK);
    }
    void TearDown() override {
        // Both interfaces count on the filter, so they must go before the filter's final Release
        // can return 0.
        seeking.Reset();
        position.Reset();
        // Each end is disconnected on its own, since one pin's Disconnect does not release what
        // the other holds.
        filter->GetPin(0)->Disconnect();
        source->Disconnect();
        EXPECT_EQ(source->Release(), 0u);
        EXPECT_EQ(static_cast<IBaseFilter*>(filter)->Release(), 0u);
        ComTest::TearDown();
    }
    void Connect() {
        peers::Type t = peers::Type::Audio(2, 44100, 16);
        ASSERT_EQ(source->Connect(filter->GetPin(0), t.Get()), S_OK);
    }
    PassThrough* filter = nullptr;
    peers::RawSource* source = nullptr;
    support::ComPtr<IMediaSeeking> seeking;
    support::ComPtr<IMediaPosition> position;
};

TEST_F(SeekingTest, WithoutAnUpstreamPeer) {
    // An arbitrary mark: a failed call must leave the caller's variable as it was.
    LONGLONG duration = 0x1234;
    EXPECT_EQ(seeking->GetDuration(&duration), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(duration, 0x1234);
    REFTIME seconds = 0;
    EXPECT_EQ(position->get_Duration(&seconds), VFW_E_NOT_CONNECTED);
    // The pointer is checked before the connection, so null gives E_POINTER even with no peer.
    EXPECT_EQ(seeking->GetDuration(nullptr), E_POINTER);
    EXPECT_EQ(position->get_Duration(nullptr), E_POINTER);

    // A peer that is connected but has no seeking to offer gives E_NOTIMPL, which callers can tell
    // from VFW_E_NOT_CONNECTED.
    source->offerSeeking = false;
    Connect();
    EXPECT_EQ(seeking->GetDuration(&duration), E_NOTIMPL) << "the peer cannot seek";
    EXPECT_EQ(position->get_Duration(&seconds), E_NOTIMPL);
}

TEST_F(SeekingTest, SeekingCallsReachThePeer) {
    Connect();
    LONGLONG value = 0;
    ASSERT_EQ(seeking->GetDuration(&value), S_OK);
    // The source's length in 100 ns units, 10 seconds; the tests through IMediaPosition see it as
    // 10.0.
    EXPECT_EQ(value, 100000000);
    DWORD caps = 0;
    ASSERT_EQ(seeking->GetCapabilities(&caps), S_OK);
    EXPECT_EQ(caps, static_cast<DWORD>(AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                                       AM_SEEKING_CanGetDuration));
    // CheckCapabilities narrows the mask to what is there. Of the two bits asked for only the
    // forward one remains, and S_FALSE says that the match is partial.
    DWORD asked = AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanSeekForwards;
    EXPECT_EQ(seeking->CheckCapabilities(&asked), S_FALSE);
    EXPECT_EQ(asked, static_cast<DWORD>(AM_SEEKING_CanSeekForwards));
    GUID format = GUID_NULL;
    ASSERT_EQ(seeking->GetTimeFormat(&format), S_OK);
    EXPECT_TRUE(IsEqualGUID(format, TIME_FORMAT_MEDIA_TIME));
    EXPECT_EQ(seeking->IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
    EXPECT_EQ(seeking->IsFormatSupported(&TIME_FORMAT_FRAME), S_FALSE);
    EXPECT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_FRAME), E_INVALIDARG);

    // Both values lie inside the source's 10 seconds and differ from each other, so a mix-up of
    // current and stop would show.
    LONGLONG current = 30000000, stop = 70000000;
    ASSERT_EQ(seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning),
              S_OK);
    EXPECT_EQ(source->current, 30000000);
    EXPECT_EQ(source->stop, 70000000);
    LONGLONG c = 0, s = 0;
    ASSERT_EQ(seeking->GetPositions(&c, &s), S_OK);
    EXPECT_EQ(c, 30000000);
    EXPECT_EQ(s, 70000000);
    ASSERT_EQ(seeking->GetCurrentPosition(&c), S_OK);
    EXPECT_EQ(c, 30000000);
    ASSERT_EQ(seeking->GetStopPosition(&s), S_OK);
    EXPECT_EQ(s, 70000000);

    EXPECT_EQ(seeking->SetRate(-1.0), E_INVALIDARG) << "the peer's refusal comes back";
    ASSERT_EQ(seeking->SetRate(2.0), S_OK);
    double rate = 0;
    ASSERT_EQ(seeking->GetRate(&rate), S_OK);
    EXPECT_EQ(rate, 2.0);
    LONGLONG earliest = -1, latest = -1;
    ASSERT_EQ(seeking->GetAvailable(&earliest, &latest), S_OK);
    EXPECT_EQ(latest, 100000000);
    LONGLONG converted = 0;
    ASSERT_EQ(seeking->ConvertTimeFormat(&converted, &TIME_FORMAT_MEDIA_TIME, 42, &TIME_FORMAT_MEDIA_TIME), S_OK);
    EXPECT_EQ(converted, 42);
}

TEST_F(SeekingTest, PositionInSecondsThroughThePeersSeeking) {
    Connect();
    REFTIME seconds = 0;
    ASSERT_EQ(position->get_Duration(&seconds), S_OK);
    EXPECT_DOUBLE_EQ(seconds, 10.0);
    // Seconds are multiplied by 10,000,000 on the way to the peer: 2.5 becomes 25,000,000, and the
    // stop of 7.25 becomes 72,500,000. Both have exact doubles, so no rounding comes into it.
    ASSERT_EQ(position->put_CurrentPosition(2.5), S_OK);
    EXPECT_EQ(source->current, 25000000);
    ASSERT_EQ(position->get_CurrentPosition(&seconds), S_OK);
    EXPECT_DOUBLE_EQ(seconds, 2.5);
    ASSERT_EQ(position->put_StopTime(7.25), S_OK);
    EXPECT_EQ(source->stop, 72500000);
    EXPECT_EQ(source->current, 25000000) << "setting the stop leaves the position";
    ASSERT_EQ(position->get_StopTime(&seconds), S_OK);
    EXPECT_DOUBLE_EQ(seconds, 7.25);
    ASSERT_EQ(position->put_Rate(1.5), S_OK);
    EXPECT_EQ(source->rate, 1.5);
    double rate = 0;
    ASSERT_EQ(position->get_Rate(&rate), S_OK);
    EXPECT_EQ(rate, 1.5);
    // OATRUE is -1 and OAFALSE is 0, so -5 shows whether the call wrote anything. The answers
    // follow the peer's capabilities, which include seeking forwards but not backwards.
    LONG can = -5;
    ASSERT_EQ(position->CanSeekForward(&can), S_OK);
    EXPECT_EQ(can, OATRUE);
    ASSERT_EQ(position->CanSeekBackward(&can), S_OK);
    EXPECT_EQ(can, OAFALSE);
    ASSERT_EQ(position->get_PrerollTime(&seconds), S_OK);
    EXPECT_DOUBLE_EQ(seconds, 0.0);
    EXPECT_EQ(position->put_PrerollTime(1.0), E_NOTIMPL) << "IMediaSeeking cannot set a preroll";
}

TEST_F(SeekingTest, PositionIsADispatchInterface) {
    Connect();
    UINT count = 0;
    ASSERT_EQ(position->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ITypeInfo* info = nullptr;
    // The count is 1, so index 0 is the only valid one.
    EXPECT_EQ(position->GetTypeInfo(1, 0, &info), DISP_E_BADINDEX);
    OLECHAR name[] = L"Duration";
    LPOLESTR names[] = {name};
    DISPID id = 0;
    // Takes the way of a script client: the name is turned into an id, and Invoke reads the
    // property with it. The result is a double in a VARIANT and must equal what get_Duration
    // returns.
    ASSERT_EQ(position->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(position->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(result.vt, VT_R8);
    EXPECT_DOUBLE_EQ(result.dblVal, 10.0);
    VariantClear(&result);
}

TEST_F(SeekingTest, TheSeekingPartCountsOnTheFilter) {
    // The seeking part has no lifetime of its own: one AddRef on it must show up as one more on
    // the filter, so the filter cannot vanish while a client holds only this interface.
    ULONG before = RefCount(static_cast<IBaseFilter*>(filter));
    seeking->AddRef();
    EXPECT_EQ(RefCount(static_cast<IBaseFilter*>(filter)), before + 1);
    seeking->Release();
    support::ComPtr<IMediaSeeking> again;
    ASSERT_EQ(position->QueryInterface(IID_IMediaSeeking, &again), S_OK);
    EXPECT_EQ(again.Get(), seeking.Get()) << "one pass-through object per pin";
    again.Reset();
}

}  // namespace
