/*
 * Tracks the filter state and decides when an end of stream is announced to the graph. m_lock
 * guards both the state and m_eosPending. An end noted while the filter is not running stays
 * pending until Run takes it, and Stop discards it.
 */
#include "support/peers/renderer.h"

namespace peers {

HRESULT RendererFilter::QueryExtra(REFIID riid, void** ppv) {
    if (IsEqualIID(riid, IID_IAMFilterMiscFlags)) {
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
    // Copied and cleared in one locked step, so a second Run does not report the same end again.
    // The notification goes out after the mutex is released, because it is not recursive and a
    // handler calling GetState on this thread would block.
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

}  // namespace peers
