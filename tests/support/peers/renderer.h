// The filter half of the renderer-like test sinks (RawSink, SinkFilter):
// one input pin of the derived class's, the state, the clock, graph
// membership, IAMFilterMiscFlags (a renderer, so the graph waits for its
// EC_COMPLETE) and IMediaSeeking passed upstream through the pin's peer.
// The end of a stream is reported as a renderer does: EC_COMPLETE only while
// running (Wine's graph drops one that comes before Run, and a short file
// can end by then), otherwise as soon as Run comes; Stop and a flush forget
// it.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <mutex>
#include <string>

#include "support/peers/upstream_seeking.h"

namespace peers {

class RendererFilter : public IBaseFilter, public IAMFilterMiscFlags, public support::UpstreamSeeking {
public:
    // IUnknown (the filter's; the pin's counts go here too)
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    // IPersist, IMediaFilter, IBaseFilter
    STDMETHODIMP GetClassID(CLSID* clsid) override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;
    STDMETHODIMP GetState(DWORD timeout, FILTER_STATE* state) override;
    STDMETHODIMP SetSyncSource(IReferenceClock* clock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock** clock) override;
    STDMETHODIMP EnumPins(IEnumPins** pins) override;
    STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR* info) override;
    // IAMFilterMiscFlags
    STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

    LONG RefCount() const { return m_ref; }

protected:
    // pinId: what FindPin answers to.
    RendererFilter(const CLSID& clsid, const wchar_t* pinId) : m_clsid(clsid), m_pinId(pinId) {}
    virtual ~RendererFilter();
    // The input pin, not referenced.
    virtual IPin* InputPin() = 0;
    // First in Stop, outside the lock.
    virtual void BeforeStop() {}
    // In Pause under the lock, with the state it leaves.
    virtual void OnPauseLocked(FILTER_STATE) {}

    // Under m_lock at an end of stream: true when it is to be reported now
    // (running), otherwise it waits for Run.
    bool EndReachedLocked() {
        const bool running = m_state == State_Running;
        m_eosPending = !running;
        return running;
    }
    void NotifyComplete();

    std::mutex m_lock;
    FILTER_STATE m_state = State_Stopped;
    bool m_eosPending = false;  // ended while not running

private:
    LONG m_ref = 1;
    const CLSID m_clsid;
    const wchar_t* const m_pinId;
    IFilterGraph* m_graph = nullptr;  // not referenced, as a graph's filters do
    IReferenceClock* m_clock = nullptr;
    std::wstring m_name;
};

}  // namespace peers
