// The routines that look at the downstream filter: GetPinFilter, CountPins,
// IsAudioRenderer and ShouldRenegotiate.
#include "fixture.h"

using namespace fc;

namespace {

// {5B0C4C1E-2B7A-4C55-9E0D-6A2F4E51B7C3}: a class of no known filter.
const GUID kSomeClass = {0x5b0c4c1e, 0x2b7a, 0x4c55, {0x9e, 0x0d, 0x6a, 0x2f, 0x4e, 0x51, 0xb7, 0xc3}};

// Connects a test source straight to a downstream test filter with type.
bool ConnectDirectly(TestSource* source, TestDownstream* down, const AM_MEDIA_TYPE* type) {
    source->Out()->UsePeerAllocator = true;  // the test input pin takes only its own
    return SUCCEEDED(source->Out()->Connect(down->In(), type));
}

// Each pin keeps its own side of a connection, so both ends are disconnected. The results are
// ignored because the unconnected case comes through here too.
void Disconnect(TestSource* source, TestDownstream* down) {
    source->Out()->Disconnect();
    down->In()->Disconnect();
}

}  // namespace

class Routines : public ::testing::Test {
protected:
    // As a fixture member this outlives the locals of the test body, so their COM pointers are
    // released first.
    ComScope com_;
};

// The returned pointer carries no reference: the count is the same before and after the call. A
// caller must not release it and may use it only while something else keeps the filter alive. A
// null pin gives null.
TEST_F(Routines, GetPinFilterBorrowsTheOwner) {
    EXPECT_EQ(nullptr, GetPinFilter(nullptr));
    ComPtr<TestSource> source = support::Adopt(TestSource::Create());
    LONG refs = source->RefCount();
    EXPECT_EQ(static_cast<IBaseFilter*>(source.Get()), GetPinFilter(source->Out()));
    EXPECT_EQ(refs, source->RefCount());

    WhiteBox t;
    ASSERT_TRUE(t.Filter);
    EXPECT_EQ(t.Filter.Get(), GetPinFilter(t.In()));
    EXPECT_EQ(t.Filter.Get(), GetPinFilter(t.Out()));
    EXPECT_EQ(0u, t.Filter.Reset());
    EXPECT_EQ(0u, source.Reset());
}

TEST_F(Routines, CountPins) {
    Chain chain(Stereo16At44k(), Down::Dynamic);
    ASSERT_TRUE(chain.Ok());
    ComPtr<TestSource> lone = support::Adopt(TestSource::Create());
    ComPtr<TestDownstream> blind = support::Adopt(TestDownstream::Create({}));
    // With this set, the output pin cannot tell its direction. The last case below expects a total
    // of 1 with one input, so such a pin is left out of the total as well as the direction counts.
    blind->Out()->DirectionFails = true;

    struct Case {
        const char* name;
        IBaseFilter* filter;
        int total;
        PinCounts counts;
    };
    // The four numbers are inputs, outputs, connected inputs and connected outputs. The filter
    // pointers are borrowed from the chain and the two ComPtrs above, which outlive the table.
    const Case cases[] = {
        {"null filter", nullptr, 0, {0, 0, 0, 0}},
        {"unconnected source", lone.Get(), 1, {0, 1, 0, 0}},
        {"connected source", chain.Source.Get(), 1, {0, 1, 0, 1}},
        {"transform, input connected, output not", chain.Downstream.Get(), 2, {1, 1, 1, 0}},
        {"our filter, both connected", chain.Filter.Get(), 2, {1, 1, 1, 1}},
        {"a pin without a direction", blind.Get(), 1, {1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // IBaseFilter has no call that reads the reference count, so an AddRef and Release pair is
        // used: Release returns the count that remains.
        ULONG refs = 0;
        if (c.filter) {
            c.filter->AddRef();
            refs = c.filter->Release();
        }
        // The counts start at 77 so that a field CountPins fails to write shows up; for a null
        // filter too, all four must become 0.
        PinCounts counts{77, 77, 77, 77};
        EXPECT_EQ(c.total, CountPins(c.filter, &counts));
        EXPECT_EQ(c.counts.Inputs, counts.Inputs);
        EXPECT_EQ(c.counts.Outputs, counts.Outputs);
        EXPECT_EQ(c.counts.ConnectedInputs, counts.ConnectedInputs);
        EXPECT_EQ(c.counts.ConnectedOutputs, counts.ConnectedOutputs);
        if (c.filter) {
            // Pins, peers and the enumerator were all released.
            c.filter->AddRef();
            EXPECT_EQ(refs, c.filter->Release());
        }
    }
    // The counts are optional: with a null pointer the total is still returned.
    EXPECT_EQ(1, CountPins(lone.Get(), nullptr));
    EXPECT_EQ(0u, lone.Reset());
    EXPECT_EQ(0u, blind.Reset());
}

TEST_F(Routines, IsAudioRenderer) {
    struct Case {
        const char* name;
        TestDownstream::Options options;
        enum { Unconnected, Audio, Video } connection;
        GUID clsid;
        bool classFails;
        bool expected;
    };
    // The third option stands for IBasicAudio; the first two, set together, turn the sink into a
    // transform.
    const TestDownstream::Options sink{false, false, true};
    const TestDownstream::Options silentSink{false, false, false};
    const TestDownstream::Options transform{true, true, false};
    const TestDownstream::Options audioTransform{true, true, true};
    // A sink with IBasicAudio and an audio connection counts as a renderer even when its class
    // cannot be read. A transform counts only by its class, and then also while unconnected, as
    // the CLSID_AudioRender row shows. A video connection rules out even a renderer class.
    const Case cases[] = {
        {"audio sink", sink, Case::Audio, kSomeClass, false, true},
        {"audio sink without a class", sink, Case::Audio, kSomeClass, true, true},
        {"unconnected sink", sink, Case::Unconnected, kSomeClass, false, false},
        {"sink connected to video", sink, Case::Video, kSomeClass, false, false},
        {"sink without IBasicAudio", silentSink, Case::Audio, kSomeClass, false, false},
        {"transform", transform, Case::Audio, kSomeClass, false, false},
        {"transform with IBasicAudio", audioTransform, Case::Audio, kSomeClass, false, false},
        {"transform of the DirectSound Renderer class", transform, Case::Audio, CLSID_DSoundRender, false, true},
        {"transform of the audio renderer class", transform, Case::Unconnected, CLSID_AudioRender, false, true},
        // The connection type decides before the class is looked at.
        {"video sink of the DirectSound Renderer class", sink, Case::Video, CLSID_DSoundRender, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<TestSource> source = support::Adopt(TestSource::Create());
        ComPtr<TestDownstream> down = support::Adopt(TestDownstream::Create(c.options));
        down->ClassId = c.clsid;
        down->ClassIdFails = c.classFails;
        // Without this the input pin could refuse the video type, and that case would fail at the
        // connection instead of testing the answer.
        down->In()->AcceptAnyType = true;
        WaveType type = Stereo16At44k();
        // Only the major type changes, and it must change before the connection is made; the
        // format block stays that of the audio type.
        if (c.connection == Case::Video) const_cast<AM_MEDIA_TYPE*>(type.Get())->majortype = MEDIATYPE_Video;
        if (c.connection != Case::Unconnected) {
            ASSERT_TRUE(ConnectDirectly(source.Get(), down.Get(), type.Get()));
        }
        // The count is taken after connecting, so references held by the connection are not
        // mistaken for a leak in IsAudioRenderer.
        LONG refs = down->RefCount();

        EXPECT_EQ(c.expected, IsAudioRenderer(down.Get()));
        EXPECT_EQ(refs, down->RefCount());
        Disconnect(source.Get(), down.Get());
        EXPECT_EQ(0u, down.Reset());
        EXPECT_EQ(0u, source.Reset());
    }
    EXPECT_FALSE(IsAudioRenderer(nullptr));

    // The system's own renderer is tested unconnected, so there is no connection type to help and
    // the class has to be enough.
    ComPtr<IBaseFilter> renderer;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_DSoundRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     &renderer));
    EXPECT_TRUE(IsAudioRenderer(renderer.Get()));
    EXPECT_EQ(0u, renderer.Reset());
}

TEST_F(Routines, ShouldRenegotiate) {
    struct Case {
        const char* name;
        Down down;
        bool expected;
    };
    // A missing IPinConnection does not change the answer: a transform still gives true, and the
    // attempt itself then fails later with E_NOINTERFACE. Only an unconnected output or a renderer
    // downstream gives false.
    const Case cases[] = {
        {"output unconnected", Down::None, false},
        {"transform with IPinConnection", Down::Dynamic, true},
        {"transform without IPinConnection", Down::Static, true},
        {"audio sink", Down::AudioSink, false},
        {"DirectSound Renderer", Down::DSoundRender, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Chain chain(Stereo16At44k(), c.down);
        // A chain that cannot be built ends the whole test here, so the cases after it are not
        // run.
        ASSERT_TRUE(chain.Ok());
        EXPECT_EQ(c.expected, chain.Trans->ShouldRenegotiate());
    }
}
