#include "fixture.h"

#include "support/events.h"

#include <cstdio>
#include <cstring>

namespace fc {

IPin* Telmarin::In() const { return Trans->GetPin(0); }
IPin* Telmarin::Out() const { return Trans->GetPin(1); }

CSoundInputPin* Telmarin::InPin() const { return static_cast<CSoundInputPin*>(Trans->GetPin(0)); }

std::vector<BYTE> Telmarin::InputFormat() const {
    telmarin::SettingsAutoLock hold(Trans->State().Lock);
    const uint8_t* f = Trans->State().InputFormat;
    return std::vector<BYTE>(f, f + telmarin::kInputFormatSize);
}

Telmarin MakeTelmarin() {
    Telmarin t;
    HRESULT hr = S_OK;
    CUnknown* object = CSoundTrans::CreateInstance(nullptr, &hr);
    if (!object) return t;
    void* filter = nullptr;
    if (FAILED(object->NonDelegatingQueryInterface(IID_IBaseFilter, &filter))) return t;
    t.Filter = support::Adopt(static_cast<IBaseFilter*>(filter));
    t.Trans = static_cast<CSoundTrans*>(object);
    return t;
}

Chain::Chain(WaveType input, Down down, long sourceBuffer) {
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                &Graph)))
        return;
    if (FAILED(Graph->QueryInterface(IID_IMediaControl, &Control))) return;
    if (FAILED(Graph->QueryInterface(IID_IMediaEventEx, &Events))) return;
    // No clock: every renderer takes samples as fast as they come.
    ComPtr<IMediaFilter> graphFilter;
    if (FAILED(Graph->QueryInterface(IID_IMediaFilter, &graphFilter))) return;
    if (FAILED(graphFilter->SetSyncSource(nullptr))) return;

    T = MakeTelmarin();
    if (!T.Filter) return;
    Source = support::Adopt(TestSource::Create());
    Source->Out()->BufferSize = sourceBuffer;
    if (FAILED(Graph->AddFilter(Source.Get(), L"Source"))) return;
    if (FAILED(Graph->AddFilter(T.Filter.Get(), L"Telmarin"))) return;
    if (FAILED(Graph->ConnectDirect(Source->Out(), T.In(), input.Get()))) return;

    IPin* downIn = nullptr;
    switch (down) {
    case Down::None:
        ok_ = true;
        return;
    case Down::Dynamic:
    case Down::Static:
    case Down::AudioSink: {
        TestDownstream::Options options;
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
        ComPtr<IEnumPins> pins;
        if (FAILED(Renderer->EnumPins(&pins))) return;
        ComPtr<IPin> pin;
        if (pins->Next(1, &pin, nullptr) != S_OK) return;
        RendererIn = pin.Get();  // the renderer keeps its pin alive
        downIn = RendererIn;
        break;
    }
    }
    if (FAILED(Graph->ConnectDirect(T.Out(), downIn, nullptr))) return;
    if (Downstream) Downstream->Log().Clear();
    ok_ = true;
}

Chain::~Chain() {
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
        if (T.Filter) Graph->RemoveFilter(T.Filter.Get());
        if (Downstream) Graph->RemoveFilter(Downstream.Get());
        if (Renderer) Graph->RemoveFilter(Renderer.Get());
    }
    Events.Reset();
    Control.Reset();
    EXPECT_EQ(0u, Graph.Reset());
    T.Trans = nullptr;
    EXPECT_EQ(0u, T.Filter.Reset()) << "our filter";
    EXPECT_EQ(0u, Source.Reset()) << "source";
    EXPECT_EQ(0u, Downstream.Reset()) << "downstream";
    RendererIn = nullptr;
    EXPECT_EQ(0u, Renderer.Reset()) << "renderer";
}

std::vector<BYTE> Chain::Signal(WaveType&, long bytes, unsigned seed) const {
    std::vector<BYTE> data(bytes);
    uint32_t x = seed * 2654435761u + 12345u;
    for (BYTE& b : data) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<BYTE>(x >> 24);
    }
    return data;
}

StreamingThread::StreamingThread(std::function<void()> work) : work_(std::move(work)) {
    thread_ = CreateThread(nullptr, 0, Main, this, 0, nullptr);
}

StreamingThread::~StreamingThread() {
    if (thread_) Join();
}

DWORD WINAPI StreamingThread::Main(void* self) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    static_cast<StreamingThread*>(self)->work_();
    CoUninitialize();
    return 0;
}

bool StreamingThread::Finished() const { return !thread_ || WaitForSingleObject(thread_, 0) == WAIT_OBJECT_0; }

void StreamingThread::Join(DWORD timeoutMs) {
    if (!thread_) return;
    if (WaitForSingleObject(thread_, timeoutMs) != WAIT_OBJECT_0) {
        fprintf(stderr, "deadlock: a thread did not come back within %lu ms\n", timeoutMs);
        fflush(stderr);
        TerminateProcess(GetCurrentProcess(), 3);
    }
    CloseHandle(thread_);
    thread_ = nullptr;
}

void OnStreamingThread(std::function<void()> work, DWORD timeoutMs) {
    StreamingThread thread(std::move(work));
    thread.Join(timeoutMs);
}

bool WaitForEvent(IMediaEventEx* events, long code, DWORD timeoutMs, LONG_PTR* param1) {
    return support::PollEvents(events, timeoutMs, [&](long got, LONG_PTR p1) {
        if (got != code) return false;
        if (param1) *param1 = p1;
        return true;
    }) == S_OK;
}

}  // namespace fc
