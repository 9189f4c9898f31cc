/*
 * Answers the IBaseFilter calls from a small set of options and stored state: the clock, the graph
 * pointer and the name. Derived filters supply their pins through Pins and further interfaces
 * through QueryExtra, and both enumeration and lookup by id ask Pins afresh on each call.
 */
#include "support/peers/filter_base.h"

#include <cwchar>

#include "support/peers/enumerator.h"
#include "support/peers/peer_info.h"

namespace peers {

FilterBase::~FilterBase() {
    if (m_clock) m_clock->Release();
}

STDMETHODIMP FilterBase::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPersist) || IsEqualIID(riid, IID_IMediaFilter) ||
        IsEqualIID(riid, IID_IBaseFilter)) {
        *ppv = static_cast<IBaseFilter*>(this);
        AddRef();
        return S_OK;
    }
    // QueryExtra takes over the whole contract here: on success it must set ppv and add the
    // reference itself.
    return QueryExtra(riid, ppv);
}

STDMETHODIMP_(ULONG) FilterBase::Release() {
    // The count is kept in a local because the members are gone once delete this has run.
    const LONG left = InterlockedDecrement(&m_ref);
    if (!left && m_options.deletesItself) delete this;
    return left;
}

STDMETHODIMP FilterBase::GetClassID(CLSID* clsid) {
    if (!clsid) return E_POINTER;
    if (ClassIdFails) return E_FAIL;
    *clsid = m_options.clsid;
    return S_OK;
}

STDMETHODIMP FilterBase::SetSyncSource(IReferenceClock* clock) {
    if (!m_options.holdsClock) return S_OK;
    // The new clock is referenced before the old one is released, so setting the same clock again
    // cannot destroy it in between.
    if (clock) clock->AddRef();
    if (m_clock) m_clock->Release();
    m_clock = clock;
    return S_OK;
}

STDMETHODIMP FilterBase::GetSyncSource(IReferenceClock** clock) {
    if (!clock) return E_POINTER;
    *clock = m_clock;
    if (m_clock) m_clock->AddRef();
    return S_OK;
}

STDMETHODIMP FilterBase::EnumPins(IEnumPins** pins) {
    if (!pins) return E_POINTER;
    *pins = new support::ItemEnum<IEnumPins, IPin>(Pins());
    return S_OK;
}

STDMETHODIMP FilterBase::FindPin(LPCWSTR id, IPin** pin) {
    if (!id || !pin) return E_POINTER;
    *pin = nullptr;
    for (IPin* p : Pins()) {
        LPWSTR pid = nullptr;
        // A pin that cannot give its id is passed over and the search goes on.
        if (FAILED(p->QueryId(&pid))) continue;
        const bool same = wcscmp(pid, id) == 0;
        CoTaskMemFree(pid);
        if (same) {
            *pin = p;
            p->AddRef();
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP FilterBase::QueryFilterInfo(FILTER_INFO* info) { return support::FillFilterInfo(info, m_name, m_graph); }

// A null graph means leaving. By default a null name then clears the stored one; it does not bring
// back the name from the options.
STDMETHODIMP FilterBase::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    m_graph = graph;
    if (m_options.takesGraphName) {
        if (name)
            m_name = name;
        else if (!m_options.keepsNameOnLeave)
            m_name.clear();
    }
    return S_OK;
}

}  // namespace peers
