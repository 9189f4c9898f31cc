// Audio stream selection: counts and enables the audio streams of every
// filter in our graph that offers IAMStreamSelect (normally the splitter).
// We reach those filters through the graph's filter list, not our pins.
//
// Stream numbers count from 1 among one filter's audio streams, in index
// order; other streams (video, subtitles) take no number. The numbering
// restarts at every filter.
//
// Locks: every call into another filter is made with no lock of ours held
// except the selection lock, which the streaming thread never takes: a
// splitter's Enable may wait for its stream to drain through our Receive.
#include <cstdint>

#include "baseclasses/mediatype.h"
#include "control/field_access.h"
#include "filter/soundtrans.h"

using Microsoft::WRL::ComPtr;
using telmarin_control::LoadField;
using telmarin_control::StoreField;

namespace {

using FilterRoutine = void (*)(IBaseFilter* filter, void* context1, void* context2);

// Calls routine for each filter of graph in the graph's order. Nothing
// happens without a graph or when it cannot list its filters.
void WalkGraphFilters(IFilterGraph* graph, FilterRoutine routine, void* context1, void* context2) {
    if (!graph) return;
    ComPtr<IEnumFilters> filters;
    if (FAILED(graph->EnumFilters(&filters)) || !filters) return;
    ComPtr<IBaseFilter> filter;
    while (filters->Next(1, &filter, nullptr) == S_OK) {
        if (filter) routine(filter.Get(), context1, context2);
    }
}

ComPtr<IAMStreamSelect> StreamSelectOf(IBaseFilter* filter) {
    ComPtr<IAMStreamSelect> select;
    if (FAILED(filter->QueryInterface(IID_IAMStreamSelect, &select))) select.Reset();
    return select;
}

// Whether stream index of select is an audio stream. A stream whose Info
// fails is not.
bool IsAudioStream(IAMStreamSelect* select, DWORD index) {
    AM_MEDIA_TYPE* type = nullptr;
    const HRESULT hr = select->Info(static_cast<LONG>(index), &type, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr);
    const bool audio = hr == S_OK && type && IsEqualGUID(type->majortype, MEDIATYPE_Audio);
    if (SUCCEEDED(hr) && type) DeleteMediaType(type);
    return audio;
}

// context1: LONG* that receives the filter's audio stream count. A filter
// without IAMStreamSelect leaves it alone, so the last answering filter in
// the graph's order decides.
void CountAudioStreams(IBaseFilter* filter, void* context1, void*) {
    ComPtr<IAMStreamSelect> select = StreamSelectOf(filter);
    if (!select) return;
    DWORD streams = 0;
    if (FAILED(select->Count(&streams))) streams = 0;
    LONG audio = 0;
    for (DWORD i = 0; i < streams; ++i) {
        if (IsAudioStream(select.Get(), i)) ++audio;
    }
    *static_cast<LONG*>(context1) = audio;
}

// context1: const LONG* holding the wanted stream number. Enables every
// audio stream of that number (the walk goes on after a match); what
// Enable answers is not looked at.
void EnableAudioStream(IBaseFilter* filter, void* context1, void*) {
    const LONG wanted = *static_cast<const LONG*>(context1);
    ComPtr<IAMStreamSelect> select = StreamSelectOf(filter);
    if (!select) return;
    DWORD streams = 0;
    if (SUCCEEDED(select->Count(&streams))) {
        LONG number = 0;
        for (DWORD j = 0; j < streams; ++j) {
            if (!IsAudioStream(select.Get(), j)) continue;
            if (++number == wanted) select->Enable(static_cast<LONG>(j), AMSTREAMSELECTENABLE_ENABLE);
        }
    }
}

}  // namespace

ComPtr<IFilterGraph> CSoundTrans::AddRefGraph() {
    CAutoLock lock(m_pLock);
    return ComPtr<IFilterGraph>(m_pGraph);
}

STDMETHODIMP CSoundTrans::SelectAudioStream(LONG number) {
    CAutoLock selection(&m_SelectionLock);
    LONG generation = 0;
    {
        telmarin::SettingsAutoLock lock(m_State.Lock);
        // Numbers 1..count; a refused number calls no filter.
        const LONG count = LoadField(m_AudioStreamCount);
        if (number < 1 || number > count || number == LoadField(m_CurrentAudioStream)) return S_FALSE;
        generation = m_StreamInfoGeneration;
    }

    WalkGraphFilters(AddRefGraph().Get(), EnableAudioStream, &number, nullptr);

    telmarin::SettingsAutoLock lock(m_State.Lock);
    if (m_StreamInfoGeneration == generation) StoreField(m_CurrentAudioStream, number);
    return S_OK;
}

STDMETHODIMP CSoundTrans::GetAudioStreamInfo(LONG* count, LONG* current) {
    if (!count || !current) return E_POINTER;
    // A count of 0 means "not counted yet": count again every time.
    if (LoadField(m_AudioStreamCount) == 0) {
        LONG generation = 0;
        {
            telmarin::SettingsAutoLock lock(m_State.Lock);
            generation = m_StreamInfoGeneration;
        }
        LONG found = 0;
        WalkGraphFilters(AddRefGraph().Get(), CountAudioStreams, &found, nullptr);

        telmarin::SettingsAutoLock lock(m_State.Lock);
        // A count made meanwhile by another caller stands.
        if (m_StreamInfoGeneration == generation && LoadField(m_AudioStreamCount) == 0)
            StoreField(m_AudioStreamCount, found);
    }
    *count = LoadField(m_AudioStreamCount);
    *current = LoadField(m_CurrentAudioStream);
    return S_OK;
}

STDMETHODIMP CSoundTrans::ResetAudioStreamInfo() {
    telmarin::SettingsAutoLock lock(m_State.Lock);
    ++m_StreamInfoGeneration;
    StoreField(m_AudioStreamCount, 0);
    StoreField(m_CurrentAudioStream, 0);
    return S_OK;
}
