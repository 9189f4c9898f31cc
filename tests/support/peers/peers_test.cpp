// The test pins share one IPin base, yet the suites lean on the places
// where they answer differently (in the wrong state, when a batch of samples
// fails, whose count a reference goes to). These cases pin those answers
// pin by pin, so that a change to the shared base cannot quietly make them
// alike.
#include <windows.h>
#include <dshow.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/com.h"
#include "support/peers/dynamic.h"
#include "support/peers/pins.h"
#include "support/peers/raw.h"
#include "support/peers/splitter.h"

namespace {

using peers::RefCount;
using support::Adopt;
using support::ComPtr;

// Holds one of each test pin, all unconnected, so a case table can run the same calls over the
// whole set. The tables borrow raw pointers from these members and take no references of their
// own.
class PeerPins : public ::testing::Test {
protected:
    PeerPins()
        : source(Adopt(new peers::SourcePin())), recording(Adopt(new peers::RecordingPin())),
          raw(Adopt(new peers::RawSink())), sink(Adopt(new peers::SinkFilter())),
          testSource(Adopt(peers::TestSource::Create())), downstream(Adopt(peers::TestDownstream::Create({}))),
          push(Adopt(new peers::PushSource(*pcm.get(), std::vector<BYTE>(64), 16, 176400))),
          splitter({}, true) {}

    // Members are built in this order and destroyed in reverse, so COM is entered before the first
    // pin exists and left after the last is gone. pcm must also stay ahead of push, whose
    // constructor reads it.
    support::ComScope com;
    peers::AudioType pcm = peers::PcmType(2, 44100, 16);
    ComPtr<peers::SourcePin> source;
    ComPtr<peers::RecordingPin> recording;
    ComPtr<peers::RawSink> raw;
    ComPtr<peers::SinkFilter> sink;
    ComPtr<peers::TestSource> testSource;
    ComPtr<peers::TestDownstream> downstream;
    ComPtr<peers::PushSource> push;
    peers::StreamSelectFilter splitter;
};

// An unconnected record a pin either zeroes or leaves as it was.
AM_MEDIA_TYPE Marked() {
    // The pointers inside are filled with the pattern too, so this record is only for comparing
    // and must never be freed as a media type.
    AM_MEDIA_TYPE mt;
    std::memset(&mt, 0x5a, sizeof mt);
    return mt;
}

bool IsZero(const AM_MEDIA_TYPE& mt) {
    const AM_MEDIA_TYPE zero = {};
    return std::memcmp(&mt, &zero, sizeof mt) == 0;
}

// Runs the wrong-direction, unconnected and null-argument calls against each pin. The order
// matters: the refused connection attempt comes first, so the later answers also show that it left
// nothing behind.
TEST_F(PeerPins, UnconnectedPinsAnswerAsEachOneDid) {
    struct Case {
        const char* name;
        IPin* pin;
        PIN_DIRECTION dir;
        const wchar_t* id;
        bool zeroesType;   // ConnectionMediaType clears the caller's record
        HRESULT enumTypes; // EnumMediaTypes
    };
    const Case cases[] = {
        {"source pin", source.Get(), PINDIR_OUTPUT, L"Source", false, S_OK},
        {"recording pin", recording.Get(), PINDIR_INPUT, L"In", false, S_OK},
        {"raw sink", raw->Pin(), PINDIR_INPUT, L"Sink", false, S_OK},
        {"sink filter", sink->pin, PINDIR_INPUT, L"In", false, S_OK},
        {"format-change output", testSource->Out(), PINDIR_OUTPUT, L"Out", true, S_OK},
        {"format-change input", downstream->In(), PINDIR_INPUT, L"In", true, S_OK},
        {"push source", push->OutputPin(), PINDIR_OUTPUT, L"Out", false, S_OK},
        {"splitter output", splitter.Pin(), PINDIR_OUTPUT, L"Audio", false, E_NOTIMPL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IPin* pin = c.pin;
        IPin* other = recording.Get();
        // An input pin is asked to start a connection and an output pin to receive one, which is
        // the direction each must refuse.
        if (c.dir == PINDIR_INPUT) {
            EXPECT_EQ(E_UNEXPECTED, pin->Connect(source.Get(), pcm.get()));
        } else {
            EXPECT_EQ(E_UNEXPECTED, pin->ReceiveConnection(other, pcm.get()));
            // An output pin refuses the stream calls and takes a segment.
            EXPECT_EQ(E_UNEXPECTED, pin->EndOfStream());
            EXPECT_EQ(E_UNEXPECTED, pin->BeginFlush());
            EXPECT_EQ(E_UNEXPECTED, pin->EndFlush());
            EXPECT_EQ(S_OK, pin->NewSegment(0, 10, 1.0));
        }
        // Starts non-null so that the check below proves ConnectedTo wrote null. The pointer is
        // borrowed and needs no release.
        IPin* connected = other;
        EXPECT_EQ(VFW_E_NOT_CONNECTED, pin->ConnectedTo(&connected));
        EXPECT_EQ(nullptr, connected);
        AM_MEDIA_TYPE mt = Marked();
        EXPECT_EQ(VFW_E_NOT_CONNECTED, pin->ConnectionMediaType(&mt));
        const AM_MEDIA_TYPE marked = Marked();
        if (c.zeroesType) {
            EXPECT_TRUE(IsZero(mt));
        } else {
            EXPECT_EQ(0, std::memcmp(&mt, &marked, sizeof mt));
        }
        // S_FALSE means there was nothing to disconnect, so the refused attempt above did not
        // attach a peer.
        EXPECT_EQ(S_FALSE, pin->Disconnect());

        PIN_DIRECTION dir;
        ASSERT_EQ(S_OK, pin->QueryDirection(&dir));
        EXPECT_EQ(c.dir, dir);
        LPWSTR id = nullptr;
        // An assertion rather than an expectation, because a null id must not reach the string
        // comparison below.
        ASSERT_EQ(S_OK, pin->QueryId(&id));
        EXPECT_EQ(std::wstring(c.id), id);
        CoTaskMemFree(id);
        IEnumMediaTypes* types = nullptr;
        EXPECT_EQ(c.enumTypes, pin->EnumMediaTypes(&types));
        // The splitter output answers E_NOTIMPL and leaves this null, so the release depends on
        // the pointer.
        if (types) types->Release();
        EXPECT_EQ(E_NOTIMPL, pin->QueryInternalConnections(nullptr, nullptr));
        EXPECT_EQ(E_POINTER, pin->QueryInterface(IID_IPin, nullptr));
        EXPECT_EQ(E_POINTER, pin->ConnectedTo(nullptr));
        EXPECT_EQ(E_POINTER, pin->ConnectionMediaType(nullptr));
        EXPECT_EQ(E_POINTER, pin->QueryPinInfo(nullptr));
        EXPECT_EQ(E_POINTER, pin->QueryDirection(nullptr));
        EXPECT_EQ(E_POINTER, pin->QueryId(nullptr));
    }
}

// Sends a batch of two through each input pin and checks both the result and the count of samples
// done. The recording pin takes the good sample, fails on the null one and reports 2; the
// format-change input does the same and reports 1; the flushing raw sink refuses the first and
// reports 0.
TEST_F(PeerPins, ABatchStopsAtTheFirstRefusedSampleAndCountsItOnlyAtTheRecordingPin) {
    IMediaSample* good = peers::Sample::Plain(std::vector<BYTE>(8, 1));
    // The raw sink refuses samples while flushing; the other two refuse a
    // null sample.
    ASSERT_EQ(S_OK, raw->Pin()->BeginFlush());
    struct Case {
        const char* name;
        IMemInputPin* input;
        IMediaSample* second;  // after one good sample
        HRESULT result;
        LONG done;
        HRESULT canBlock;
    };
    const Case cases[] = {
        {"recording pin", recording.Get(), nullptr, E_POINTER, 2, S_FALSE},
        {"format-change input", downstream->In(), nullptr, E_POINTER, 1, S_FALSE},
        {"raw sink, flushing", raw->MemInput(), good, S_FALSE, 0, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IMediaSample* batch[] = {good, c.second};
        // The impossible count shows that the pin wrote done itself. The empty batch below then
        // has to bring it back to 0.
        LONG done = -1;
        EXPECT_EQ(c.result, c.input->ReceiveMultiple(batch, 2, &done));
        EXPECT_EQ(c.done, done);
        // With a count of 0 no sample is looked at, so even the flushing sink answers S_OK.
        EXPECT_EQ(S_OK, c.input->ReceiveMultiple(batch, 0, &done));
        EXPECT_EQ(0, done);
        EXPECT_EQ(E_POINTER, c.input->ReceiveMultiple(nullptr, 1, &done));
        EXPECT_EQ(E_POINTER, c.input->ReceiveMultiple(batch, 1, nullptr));
        EXPECT_EQ(c.canBlock, c.input->ReceiveCanBlock());
    }
    ASSERT_EQ(S_OK, raw->Pin()->EndFlush());
    // The test holds the one reference from Plain, so a result of 0 shows that each pin gave back
    // what it took.
    EXPECT_EQ(0u, good->Release()) << "no pin kept the sample";
}

// Compares counts before and after QueryPinInfo and QueryInterface. For a pin with an owner both
// RefCount calls read the filter's count, so one new reference shows up on the pin and on the
// filter alike.
TEST_F(PeerPins, AFiltersPinCountsOnItsFilterAndALonePinOnItself) {
    struct Case {
        const char* name;
        IPin* pin;
        IBaseFilter* owner;  // null: the pin counts its own references
    };
    const Case cases[] = {
        {"source pin", source.Get(), nullptr},
        {"recording pin", recording.Get(), nullptr},
        {"raw sink", raw->Pin(), raw.Get()},
        {"sink filter", sink->pin, sink.Get()},
        {"format-change output", testSource->Out(), testSource.Get()},
        {"format-change input", downstream->In(), downstream.Get()},
        {"push source", push->OutputPin(), push.Get()},
        {"splitter output", splitter.Pin(), &splitter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ULONG pinRefs = RefCount(c.pin);
        const ULONG ownerRefs = c.owner ? RefCount(c.owner) : 0;
        PIN_INFO info = {};
        ASSERT_EQ(S_OK, c.pin->QueryPinInfo(&info));
        EXPECT_EQ(c.owner, info.pFilter);
        if (c.owner) {
            EXPECT_EQ(ownerRefs + 1, RefCount(c.owner)) << "the caller's reference is on the filter";
            EXPECT_EQ(pinRefs + 1, RefCount(c.pin));
            // Gives back the reference from QueryPinInfo, so the counts are at their starting
            // values again for the QueryInterface check.
            info.pFilter->Release();
        } else {
            // A lone pin reports a null filter, so no reference was handed out and its own count
            // stays put.
            EXPECT_EQ(pinRefs, RefCount(c.pin));
        }
        IPin* again = nullptr;
        ASSERT_EQ(S_OK, c.pin->QueryInterface(IID_IPin, reinterpret_cast<void**>(&again)));
        EXPECT_EQ(pinRefs + 1, RefCount(c.pin));
        if (c.owner) {
            EXPECT_EQ(ownerRefs + 1, RefCount(c.owner));
        }
        again->Release();
        EXPECT_EQ(pinRefs, RefCount(c.pin));
    }
}

}  // namespace
