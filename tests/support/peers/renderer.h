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
#include <vector>

#include "support/peers/filter_base.h"
#include "support/peers/upstream_seeking.h"

namespace peers {

// IUnknown is the filter's; the pin's counts go there too.
class RendererFilter : public FilterWith<IAMFilterMiscFlags, support::UpstreamSeeking> {
public:
    // IMediaFilter
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;
    STDMETHODIMP GetState(DWORD timeout, FILTER_STATE* state) override;
    // IAMFilterMiscFlags
    STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

protected:
    explicit RendererFilter(const CLSID& clsid) : FilterWith(MakeOptions(clsid)) {}
    // The input pin, not referenced.
    virtual IPin* InputPin() = 0;
    std::vector<IPin*> Pins() override { return {InputPin()}; }
    HRESULT QueryExtra(REFIID riid, void** ppv) override;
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
    static Options MakeOptions(const CLSID& clsid) {
        Options o;
        o.clsid = clsid;
        return o;
    }
};

}  // namespace peers
