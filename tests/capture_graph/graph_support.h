// Graph plumbing for the capture graph tests: a COM pointer, a graph with
// the file source, WAVE Parser and the registered filter, and file reads.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <cstdint>
#include <string>
#include <vector>

#include "telmarin/soundtrans.h"

namespace capture_graph {

// {D51BD5A1-7548-11CF-A520-0080C77EF58A}
extern const CLSID kWaveParser;

template <class T>
class Ptr {
public:
    Ptr() = default;
    ~Ptr() { Reset(); }
    Ptr(const Ptr&) = delete;
    Ptr& operator=(const Ptr&) = delete;
    void Reset() {
        if (m_p) m_p->Release();
        m_p = nullptr;
    }
    T** Out() {
        Reset();
        return &m_p;
    }
    void** OutVoid() { return reinterpret_cast<void**>(Out()); }
    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }

private:
    T* m_p = nullptr;
};

struct ComScope {
    ComScope();
    ~ComScope();
};

class Graph {
public:
    Graph();
    ~Graph();
    IGraphBuilder* Get() const { return m_graph.Get(); }
    HRESULT Add(IBaseFilter* filter, const wchar_t* name);
    HRESULT AddNew(REFCLSID clsid, const wchar_t* name, IBaseFilter** filter);
    HRESULT AddFile(const std::wstring& path, IBaseFilter** source);
    // Connects the first free output pin of from to the first free input of to.
    HRESULT Connect(IBaseFilter* from, IBaseFilter* to);
    HRESULT NoClock();
    HRESULT Run();
    HRESULT Stop();
    HRESULT SeekToStart();
    // Runs until EC_COMPLETE (S_OK), an abort (its code) or the timeout.
    HRESULT RunToEnd(DWORD timeoutMs = 60000);
    HRESULT WaitForEnd(DWORD timeoutMs);

private:
    Ptr<IGraphBuilder> m_graph;
};

HRESULT CreateTelmarin(IBaseFilter** filter);

// A narrow path in the ANSI code page, as SetCapture takes it.
std::string Narrow(const std::wstring& path);
std::vector<uint8_t> ReadFile(const std::string& path);
uint32_t U32At(const std::vector<uint8_t>& bytes, size_t offset);
uint16_t U16At(const std::vector<uint8_t>& bytes, size_t offset);

}  // namespace capture_graph
