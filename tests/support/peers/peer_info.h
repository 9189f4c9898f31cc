// What a raw-COM test peer answers to QueryFilterInfo and QueryPinInfo: its
// name, cut to fit the record, and a reference for the caller on the graph
// or the owning filter (when there is one).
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
