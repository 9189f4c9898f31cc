/*
 * Builds the filter object under test and feeds it either by hand through test pins or through a
 * filter graph. Both Chain constructors start from the WhiteBox base, which makes the filter and
 * borrows its two pins. The hand-driven form needs Connect before samples are sent, while the
 * graph form connects everything itself and records success in ok_. On the way out ~Chain undoes
 * whichever form was built, then ~WhiteBox checks the filter's last reference if it is still held.
 * Order matters throughout, since the checks on reference counts only hold once every other holder
 * has let go.
 */
#include "support/peers/white_box.h"

#include <cstring>

namespace peers {

WhiteBox::WhiteBox() {
    HRESULT hr = S_OK;
    CUnknown* object = CSoundTrans::CreateInstance(nullptr, &hr);
    EXPECT_HRESULT_SUCCEEDED(hr);
    if (!object) return;
    void* filter = nullptr;
    // A new base-class object starts with a count of zero, so this query takes the first
    // reference, which Adopt then owns without adding another. If the query fails, no reference
    // exists to release and the object is deleted directly.
    EXPECT_EQ(S_OK, object->NonDelegatingQueryInterface(IID_IBaseFilter, &filter));
    if (!filter) {
        delete object;
        return;
    }
    Filter = support::Adopt(static_cast<IBaseFilter*>(filter));
    Trans = static_cast<CSoundTrans*>(object);
    in_ = Trans->GetPin(0);
    out_ = Trans->GetPin(1);
}

WhiteBox::~WhiteBox() {
    if (Filter) {
        EXPECT_EQ(0u, Reset()) << "a reference to our filter was not given back";
    }
}

ULONG WhiteBox::Reset() {
    // Trans is only borrowed from Filter, so it is cleared before the release that may destroy the
    // object.
    Trans = nullptr;
    return Filter.Reset();
}

std::vector<BYTE> WhiteBox::InputFormat() const {
    // The bytes are copied while the lock is held, so the caller gets one consistent format even
    // if the filter changes it afterwards.
    telmarin::SettingsAutoLock hold(Trans->State().Lock);
    const uint8_t* f = Trans->State().InputFormat;
    return std::vector<BYTE>(f, f + telmarin::kInputFormatSize);
}

support::ComPtr<ISoundtrans> WhiteBox::Settings() const {
    support::ComPtr<ISoundtrans> st;
    EXPECT_EQ(S_OK, Filter->QueryInterface(IID_ISoundtrans, &st));
    return st;
}

Chain::Chain() {
    source = support::Adopt(new SourcePin());
    sink = support::Adopt(new RecordingPin());
    sinkAllocator = support::Adopt(new Allocator());
    sink->allocator = sinkAllocator.Get();
    sinkAllocator->AddRef();  // the recording pin's own reference
    // Makes ~Chain skip TearDown; Unplug does the work for this form.
    tornDown_ = true;  // nothing in a graph
}

HRESULT Chain::Connect(const AM_MEDIA_TYPE* type, LONG upstreamBuffer) {
    support::ComPtr<Allocator> upstream = support::Adopt(new Allocator());
    ALLOCATOR_PROPERTIES request = {4, upstreamBuffer, 1, 0}, actual;
    upstream->SetProperties(&request, &actual);
    // The local pointer's reference ends with this method, so upstreamAllocator stays valid only
    // as long as the source pin holds the allocator.
    upstreamAllocator = upstream.Get();
    HRESULT hr = source->ConnectTo(In(), type, upstreamAllocator);
    if (FAILED(hr)) return hr;
    return Out()->Connect(sink.Get(), nullptr);
}

support::ComPtr<Sample> Chain::MakeSample(const std::vector<BYTE>& bytes, const REFERENCE_TIME* start,
                                          const REFERENCE_TIME* stop) {
    auto s = support::Adopt(new Sample(static_cast<LONG>(bytes.size())));
    if (!bytes.empty()) std::memcpy(s->data.data(), bytes.data(), bytes.size());
    s->actual = static_cast<LONG>(bytes.size());
    if (start) {
        // A stop time counts only together with a start; a start alone gives a sample with no stop
        // time.
        REFERENCE_TIME a = *start, b = stop ? *stop : 0;
        s->SetTime(&a, stop ? &b : nullptr);
    }
    // Forgets the SetTime call made just above, so the counter shows only calls made after the
    // sample is handed out.
    s->setTimeCalls = 0;
    return s;
}

// Stops the filter and takes the hand-driven pins off it; every output
// sample must be back by then.
void Chain::Unplug() {
    // Base-class pins refuse to disconnect while their filter is running, so Stop comes first. The
    // outstanding count is read before the allocator is released.
    Filter->Stop();
    Out()->Disconnect();
    sink->Disconnect();
    In()->Disconnect();
    source->Disconnect();
    EXPECT_EQ(0, sinkAllocator->outstanding.load()) << "an output sample was not released";
    sinkAllocator.Reset();
    sink.Reset();
    source.Reset();
}

// Each failed step returns early with ok_ still false. tornDown_ is false too, so the destructor
// still takes apart whatever was built.
Chain::Chain(WaveType input, Down down, long sourceBuffer) {
    if (!Filter) return;
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                &Graph)))
        return;
    if (FAILED(Graph->QueryInterface(IID_IMediaControl, &Control))) return;
    if (FAILED(Graph->QueryInterface(IID_IMediaEventEx, &Events))) return;
    // No clock: every renderer takes samples as fast as they come.
    support::ComPtr<IMediaFilter> graphFilter;
    if (FAILED(Graph->QueryInterface(IID_IMediaFilter, &graphFilter))) return;
    if (FAILED(graphFilter->SetSyncSource(nullptr))) return;

    Source = support::Adopt(TestSource::Create());
    // Set before the pins connect, because buffer sizes are agreed during connection.
    Source->Out()->BufferSize = sourceBuffer;
    if (FAILED(Graph->AddFilter(Source.Get(), L"Source"))) return;
    if (FAILED(Graph->AddFilter(Filter.Get(), L"Telmarin"))) return;
    if (FAILED(Graph->ConnectDirect(Source->Out(), In(), input.Get()))) return;

    IPin* downIn = nullptr;
    switch (down) {
    case Down::None:
        ok_ = true;
        return;
    case Down::Dynamic:
    case Down::Static:
    case Down::AudioSink: {
        TestDownstream::Options options;
        // Static, for example, gives Dynamic false, OutputPin true and BasicAudio false; AudioSink
        // gives no output pin but BasicAudio.
        options.Dynamic = down == Down::Dynamic;
        options.OutputPin = down != Down::AudioSink;
        options.BasicAudio = down == Down::AudioSink;
        Downstream = support::Adopt(TestDownstream::Create(options));
        if (FAILED(Graph->AddFilter(Downstream.Get(), L"Downstream"))) return;
        downIn = Downstream->In();
        break;
    }
    case Down::DSoundRender: {
        if (FAILED(CoCreateInstance(CLSID_DSoundRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                    &Renderer)))
            return;
        if (FAILED(Graph->AddFilter(Renderer.Get(), L"Renderer"))) return;
        support::ComPtr<IEnumPins> pins;
        if (FAILED(Renderer->EnumPins(&pins))) return;
        support::ComPtr<IPin> pin;
        if (pins->Next(1, &pin, nullptr) != S_OK) return;
        RendererIn = pin.Get();  // the renderer keeps its pin alive
        downIn = RendererIn;
        break;
    }
    }
    if (FAILED(Graph->ConnectDirect(Out(), downIn, nullptr))) return;
    // Drops what the connection itself logged, so a test sees only later calls.
    if (Downstream) Downstream->Log().Clear();
    ok_ = true;
}

Chain::~Chain() {
    // source is set only by the hand-driven constructor, so this picks the matching way down.
    if (source) Unplug();
    if (!tornDown_) TearDown();
}

HRESULT Chain::Run() {
    HRESULT hr = Control->Run();
    if (Downstream) Downstream->Log().Clear();
    return hr;
}

HRESULT Chain::Stop() { return Control->Stop(); }

void Chain::TearDown() {
    tornDown_ = true;
    if (Control) Control->Stop();
    if (Graph) {
        if (Source) Graph->RemoveFilter(Source.Get());
        if (Filter) Graph->RemoveFilter(Filter.Get());
        if (Downstream) Graph->RemoveFilter(Downstream.Get());
        if (Renderer) Graph->RemoveFilter(Renderer.Get());
    }
    // These interfaces belong to the graph object and hold references to it, so they go before its
    // count is expected to be zero.
    Events.Reset();
    Control.Reset();
    EXPECT_EQ(0u, Graph.Reset());
    if (Filter) {
        EXPECT_EQ(0u, Reset()) << "our filter";
    }
    EXPECT_EQ(0u, Source.Reset()) << "source";
    EXPECT_EQ(0u, Downstream.Reset()) << "downstream";
    RendererIn = nullptr;
    EXPECT_EQ(0u, Renderer.Reset()) << "renderer";
}

std::vector<BYTE> Chain::Signal(WaveType&, long bytes, unsigned seed) const {
    std::vector<BYTE> data(bytes);
    uint32_t x = seed * 2654435761u + 12345u;
    for (BYTE& b : data) {
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods. Seed 1 gives 10 as its first byte.
        x = x * 1664525u + 1013904223u;
        b = static_cast<BYTE>(x >> 24);
    }
    return data;
}

}  // namespace peers
