/*
 * Builds and drives a filter graph with COM calls that return the first failing HRESULT. Filters
 * are created and added first, then joined by Connect, which picks the free pins itself; after
 * that the graph is run and its event queue read until the stream ends or aborts. Connecting,
 * running, stopping, seeking and waiting each hold a watchdog scope on the one shared watchdog.
 * Filters and pins handed out carry a reference that the caller releases.
 */
#include "support/graph.h"

#include <gtest/gtest.h>

#include "support/events.h"

namespace support {

const CLSID kWaveParser = {0xd51bd5a1, 0x7548, 0x11cf, {0xa5, 0x20, 0x00, 0x80, 0xc7, 0x7e, 0xf5, 0x8a}};

IPin* PinOf(IBaseFilter* filter, PIN_DIRECTION wanted) {
    ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(&pins))) return nullptr;
    ComPtr<IPin> pin;
    // ReleaseAndGetAddressOf drops the pin of the previous round before the enumerator writes the
    // next one.
    while (pins->Next(1, pin.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
        PIN_DIRECTION dir;
        if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == wanted) return pin.Detach();
    }
    return nullptr;
}

HRESULT FreePin(IBaseFilter* filter, PIN_DIRECTION dir, IPin** pin) {
    *pin = nullptr;
    ComPtr<IEnumPins> pins;
    HRESULT hr = filter->EnumPins(&pins);
    if (FAILED(hr)) return hr;
    ComPtr<IPin> p;
    while (pins->Next(1, p.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
        PIN_DIRECTION d;
        ComPtr<IPin> peer;
        // Only the exact code VFW_E_NOT_CONNECTED counts as free; a pin whose ConnectedTo fails in
        // another way is passed over.
        const bool free = SUCCEEDED(p->QueryDirection(&d)) && d == dir && p->ConnectedTo(&peer) == VFW_E_NOT_CONNECTED;
        if (free) {
            *pin = p.Detach();
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

Graph::Graph() {
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     &m_graph));
}

// The body runs before the members are destroyed, so the graph is stopped while the watchdog still
// exists. m_graph is declared after m_watchdog and is therefore released first.
Graph::~Graph() {
    if (m_graph.Get()) Stop();
    m_watchdog.Describe(nullptr);
}

HRESULT Graph::Add(IBaseFilter* filter, const wchar_t* name) { return m_graph->AddFilter(filter, name); }

HRESULT Graph::AddNew(REFCLSID clsid, const wchar_t* name, IBaseFilter** filter) {
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(filter));
    // When adding fails, *filter still holds the new object, and the caller must release it.
    return FAILED(hr) ? hr : Add(*filter, name);
}

HRESULT Graph::AddFile(const std::wstring& path, IBaseFilter** source) {
    HRESULT hr = AddNew(CLSID_AsyncReader, L"File Source", source);
    if (FAILED(hr)) return hr;
    ComPtr<IFileSourceFilter> load;
    if (FAILED(hr = (*source)->QueryInterface(IID_IFileSourceFilter, &load))) return hr;
    return load->Load(path.c_str(), nullptr);
}

HRESULT Graph::AddWaveFile(const std::wstring& path, IBaseFilter** source, IBaseFilter** parser) {
    HRESULT hr = AddFile(path, source);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = AddNew(kWaveParser, L"WAVE Parser", parser))) return hr;
    return Connect(*source, *parser);
}

HRESULT Graph::Connect(IBaseFilter* from, IBaseFilter* to) {
    Watchdog::Scope guard(m_watchdog, "connecting", kCallLimitMs);
    ComPtr<IPin> out, in;
    HRESULT hr = FreePin(from, PINDIR_OUTPUT, &out);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = FreePin(to, PINDIR_INPUT, &in))) return hr;
    // ConnectDirect inserts no converters between the two pins, and the null type leaves the
    // choice of format to them.
    return m_graph->ConnectDirect(out.Get(), in.Get(), nullptr);
}

HRESULT Graph::NoClock() {
    ComPtr<IMediaFilter> mf;
    HRESULT hr = m_graph->QueryInterface(IID_IMediaFilter, &mf);
    return FAILED(hr) ? hr : mf->SetSyncSource(nullptr);
}

HRESULT Graph::Run() {
    Watchdog::Scope guard(m_watchdog, "Run", kCallLimitMs);
    ComPtr<IMediaControl> control;
    HRESULT hr = m_graph->QueryInterface(IID_IMediaControl, &control);
    return FAILED(hr) ? hr : control->Run();
}

HRESULT Graph::Stop() {
    Watchdog::Scope guard(m_watchdog, "Stop", kCallLimitMs);
    ComPtr<IMediaControl> control;
    HRESULT hr = m_graph->QueryInterface(IID_IMediaControl, &control);
    return FAILED(hr) ? hr : control->Stop();
}

HRESULT Graph::SeekToStart() {
    Watchdog::Scope guard(m_watchdog, "SetPositions", kCallLimitMs);
    ComPtr<IMediaSeeking> seeking;
    HRESULT hr = m_graph->QueryInterface(IID_IMediaSeeking, &seeking);
    if (FAILED(hr)) return hr;
    LONGLONG position = 0;
    // Only the current position moves; the stop position stays as it was.
    return seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}

HRESULT Graph::RunToEnd(DWORD timeoutMs) {
    HRESULT hr = Run();
    // Run may answer S_FALSE while filters are still changing state. That is a success code, so
    // the wait follows.
    return FAILED(hr) ? hr : WaitForEnd(timeoutMs);
}

HRESULT Graph::WaitForEnd(DWORD timeoutMs) {
    // The watchdog gets the longer limit so that an ordinary timeout is answered first: with
    // timeoutMs 5000 it allows 95000 ms.
    Watchdog::Scope guard(m_watchdog, "waiting for EC_COMPLETE", timeoutMs + kCallLimitMs);
    ComPtr<IMediaEvent> events;
    HRESULT hr = m_graph->QueryInterface(IID_IMediaEvent, &events);
    if (FAILED(hr)) return hr;
    HRESULT ended = S_OK;
    hr = PollEvents(events.Get(), timeoutMs, [&](long code, LONG_PTR p1) {
        if (code == EC_COMPLETE) return true;
        if (code != EC_ERRORABORT && code != EC_USERABORT) return false;
        // An abort must not end as success: a failing param1 such as 0x80004005 is passed on,
        // while a param1 of 0 becomes E_FAIL.
        ended = FAILED(p1) ? static_cast<HRESULT>(p1) : E_FAIL;
        return true;
    });
    if (hr == VFW_E_TIMEOUT) DumpStacks("no EC_COMPLETE in time");
    return FAILED(hr) ? hr : ended;
}

}  // namespace support
