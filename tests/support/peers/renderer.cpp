#include "support/peers/renderer.h"

#include <cwchar>

#include "support/peers/enumerator.h"
#include "support/peers/peer_info.h"

namespace peers {

RendererFilter::~RendererFilter() {
    if (m_clock) m_clock->Release();
}

STDMETHODIMP RendererFilter::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPersist) || IsEqualIID(riid, IID_IMediaFilter) ||
        IsEqualIID(riid, IID_IBaseFilter)) {
        *ppv = static_cast<IBaseFilter*>(this);
    } else if (IsEqualIID(riid, IID_IAMFilterMiscFlags)) {
        *ppv = static_cast<IAMFilterMiscFlags*>(this);
    } else if (IsEqualIID(riid, IID_IMediaSeeking)) {
        *ppv = static_cast<IMediaSeeking*>(this);
    } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) RendererFilter::AddRef() { return InterlockedIncrement(&m_ref); }

STDMETHODIMP_(ULONG) RendererFilter::Release() {
    const LONG left = InterlockedDecrement(&m_ref);
    if (!left) delete this;
    return left;
}

STDMETHODIMP RendererFilter::GetClassID(CLSID* clsid) {
    if (!clsid) return E_POINTER;
    *clsid = m_clsid;
    return S_OK;
}

STDMETHODIMP RendererFilter::Stop() {
    BeforeStop();
    std::lock_guard<std::mutex> hold(m_lock);
    m_state = State_Stopped;
    m_eosPending = false;
    return S_OK;
}

STDMETHODIMP RendererFilter::Pause() {
    std::lock_guard<std::mutex> hold(m_lock);
    OnPauseLocked(m_state);
    m_state = State_Paused;
    return S_OK;
}

STDMETHODIMP RendererFilter::Run(REFERENCE_TIME) {
    bool complete;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_state = State_Running;
        complete = m_eosPending;
        m_eosPending = false;
    }
    // The end came while paused: report it now.
    if (complete) NotifyComplete();
    return S_OK;
}

void RendererFilter::NotifyComplete() {
    IMediaEventSink* sink = nullptr;
    if (m_graph && SUCCEEDED(m_graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink)))) {
        sink->Notify(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
        sink->Release();
    }
}

STDMETHODIMP RendererFilter::GetState(DWORD, FILTER_STATE* state) {
    if (!state) return E_POINTER;
    std::lock_guard<std::mutex> hold(m_lock);
    *state = m_state;
    return S_OK;
}

STDMETHODIMP RendererFilter::SetSyncSource(IReferenceClock* clock) {
    if (clock) clock->AddRef();
    if (m_clock) m_clock->Release();
    m_clock = clock;
    return S_OK;
}

STDMETHODIMP RendererFilter::GetSyncSource(IReferenceClock** clock) {
    if (!clock) return E_POINTER;
    *clock = m_clock;
    if (m_clock) m_clock->AddRef();
    return S_OK;
}

STDMETHODIMP RendererFilter::EnumPins(IEnumPins** pins) {
    if (!pins) return E_POINTER;
    *pins = new support::ItemEnum<IEnumPins, IPin>(IID_IEnumPins, {InputPin()});
    return S_OK;
}

STDMETHODIMP RendererFilter::FindPin(LPCWSTR id, IPin** pin) {
    if (!id || !pin) return E_POINTER;
    *pin = nullptr;
    if (wcscmp(id, m_pinId) != 0) return VFW_E_NOT_FOUND;
    *pin = InputPin();
    (*pin)->AddRef();
    return S_OK;
}

STDMETHODIMP RendererFilter::QueryFilterInfo(FILTER_INFO* info) {
    return support::FillFilterInfo(info, m_name, m_graph);
}

STDMETHODIMP RendererFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    m_graph = graph;
    m_name = name ? name : L"";
    return S_OK;
}

STDMETHODIMP RendererFilter::QueryVendorInfo(LPWSTR*) { return E_NOTIMPL; }

}  // namespace peers
