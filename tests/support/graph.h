// A filter graph of the platform's for tests that play real files: filters
// added by class, a file source loaded, pins connected directly, and a run
// waited for until its end. A call into the graph that hangs ends the
// process with every thread's stack (the graph's watchdog).
#pragma once

#include <windows.h>
#include <dshow.h>

#include <string>

#include "support/com.h"
#include "support/watchdog.h"

namespace support {

// Not declared by the headers. {D51BD5A1-7548-11CF-A520-0080C77EF58A}
extern const CLSID kWaveParser;

// The first pin of filter in direction wanted, AddRef'ed, or null.
IPin* PinOf(IBaseFilter* filter, PIN_DIRECTION wanted);

// The first pin of filter in direction dir that is not connected.
HRESULT FreePin(IBaseFilter* filter, PIN_DIRECTION dir, IPin** pin);

class Graph {
public:
    Graph();  // a failed creation is a test failure
    ~Graph();  // stops the graph
    Graph(const Graph&) = delete;
    Graph& operator=(const Graph&) = delete;

    IGraphBuilder* Get() const { return m_graph.Get(); }
    HRESULT Add(IBaseFilter* filter, const wchar_t* name);
    HRESULT AddNew(REFCLSID clsid, const wchar_t* name, IBaseFilter** filter);
    // A File Source (Async) that has loaded path.
    HRESULT AddFile(const std::wstring& path, IBaseFilter** source);
    // File Source (Async) with path loaded, connected to a WAVE Parser.
    HRESULT AddWaveFile(const std::wstring& path, IBaseFilter** source, IBaseFilter** parser);
    // Connects the first free output pin of from to the first free input of to.
    HRESULT Connect(IBaseFilter* from, IBaseFilter* to);
    // No reference clock: the renderers do not wait for presentation times.
    HRESULT NoClock();
    HRESULT Run();
    HRESULT Stop();
    HRESULT SeekToStart();
    // Runs until EC_COMPLETE (S_OK), an abort (its code) or the timeout.
    HRESULT RunToEnd(DWORD timeoutMs);
    // A timeout prints every thread's stack before it is answered.
    HRESULT WaitForEnd(DWORD timeoutMs);
    // Guards each call above; a test may add steps and what it knows.
    Watchdog& Watch() { return m_watchdog; }

    // What one graph call may take before it counts as hung.
    static constexpr DWORD kCallLimitMs = 90000;

private:
    Watchdog m_watchdog;
    ComPtr<IGraphBuilder> m_graph;
};

}  // namespace support
