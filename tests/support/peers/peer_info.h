// What a raw-COM test peer answers to QueryId, QueryFilterInfo and
// QueryPinInfo: its name (cut to fit the record, or a copy on the task
// allocator), and a reference for the caller on the graph or the owning
// filter (when there is one).
#pragma once

#include <windows.h>
#include <strmif.h>

#include <cstring>
#include <string>

namespace support {

template <size_t N>
void CopyName(WCHAR (&dst)[N], const std::wstring& name) {
    const size_t n = name.size() < N - 1 ? name.size() : N - 1;
    std::memcpy(dst, name.c_str(), n * sizeof(WCHAR));
    dst[n] = 0;
}

// A copy of text on the task allocator, as a pin hands out its id; null
// when out of memory.
inline LPWSTR CoString(const std::wstring& text) {
    const size_t bytes = (text.size() + 1) * sizeof(WCHAR);
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (out) std::memcpy(out, text.c_str(), bytes);
    return out;
}

// What a test pin named name answers to QueryId.
inline HRESULT AnswerId(LPWSTR* id, const std::wstring& name) {
    if (!id) return E_POINTER;
    *id = CoString(name);
    return *id ? S_OK : E_OUTOFMEMORY;
}

inline HRESULT FillFilterInfo(FILTER_INFO* info, const std::wstring& name, IFilterGraph* graph) {
    if (!info) return E_POINTER;
    CopyName(info->achName, name);
    info->pGraph = graph;
    if (graph) graph->AddRef();
    return S_OK;
}

inline HRESULT FillPinInfo(PIN_INFO* info, IBaseFilter* filter, PIN_DIRECTION dir, const std::wstring& name) {
    if (!info) return E_POINTER;
    info->pFilter = filter;
    if (filter) filter->AddRef();
    info->dir = dir;
    CopyName(info->achName, name);
    return S_OK;
}

}  // namespace support
