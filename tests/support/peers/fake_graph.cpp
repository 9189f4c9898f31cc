/*
 * Keeps a mutex-guarded list of referenced filters and tells each one when it joins or leaves the
 * graph. Enumeration works on a snapshot of that list, and balance values are stored in call order
 * under the same mutex. Calls into filters and the test's hook are made with the mutex free, so
 * they may call back into the graph.
 */
#include "support/peers/fake_graph.h"

#include "support/peers/enumerator.h"

namespace peers {

FakeGraph::FakeGraph() = default;

FakeGraph::FakeGraph(bool enumFails, bool hasBasicAudio)
    : m_enumFails(enumFails), m_hasBasicAudio(hasBasicAudio), m_hasEventSink(false) {}

FakeGraph::~FakeGraph() { Clear(); }

// Which optional interfaces are answered is fixed by the constructor. IDispatch goes through
// IBasicAudio, so it is refused whenever basic audio is off.
STDMETHODIMP FakeGraph::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IFilterGraph)) {
        *ppv = static_cast<IFilterGraph*>(this);
    } else if (m_hasEventSink && IsEqualIID(riid, IID_IMediaEventSink)) {
        *ppv = static_cast<IMediaEventSink*>(this);
    } else if (m_hasBasicAudio && (IsEqualIID(riid, IID_IBasicAudio) || IsEqualIID(riid, IID_IDispatch))) {
        *ppv = static_cast<IBasicAudio*>(this);
    } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) FakeGraph::AddRef() { return InterlockedIncrement(&m_ref); }
// Reaching zero deletes nothing, since the object's owner decides its lifetime.
STDMETHODIMP_(ULONG) FakeGraph::Release() { return InterlockedDecrement(&m_ref); }

STDMETHODIMP FakeGraph::AddFilter(IBaseFilter* filter, LPCWSTR name) {
    if (!filter) return E_POINTER;
    // The filter is asked first: if it refuses, it is neither referenced nor listed, and its error
    // goes back to the caller.
    HRESULT hr = filter->JoinFilterGraph(this, name);
    if (FAILED(hr)) return hr;
    filter->AddRef();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_filters.push_back(filter);
    return S_OK;
}

STDMETHODIMP FakeGraph::RemoveFilter(IBaseFilter* filter) {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (auto it = m_filters.begin(); it != m_filters.end(); ++it) {
        if (*it == filter) {
            m_filters.erase(it);
            // Unlocked before the filter is called, because it may call the graph again and
            // std::mutex is not recursive.
            lock.unlock();
            filter->JoinFilterGraph(nullptr, nullptr);
            // The list's reference goes last, as it may be the one keeping the filter alive during
            // JoinFilterGraph.
            filter->Release();
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP FakeGraph::EnumFilters(IEnumFilters** filters) {
    // Counted before any check, so failed calls show up in EnumCalls too.
    ++m_enumCalls;
    if (!filters) return E_POINTER;
    if (m_enumFails) {
        *filters = nullptr;
        return E_FAIL;
    }
    // The lock covers the enumerator's AddRef calls, so a filter removed on another thread cannot
    // lose its last reference halfway through the copy.
    std::lock_guard<std::mutex> lock(m_mutex);
    *filters = new support::ItemEnum<IEnumFilters, IBaseFilter>(m_filters);
    return S_OK;
}

STDMETHODIMP FakeGraph::Notify(LONG code, LONG_PTR p1, LONG_PTR p2) {
    events.push_back({code, p1, p2});
    return S_OK;
}

STDMETHODIMP FakeGraph::put_Balance(long balance) {
    // Runs before the value is recorded and without the lock, so the hook can call Balances and
    // sees only earlier values.
    if (OnCall) OnCall();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_balances.push_back(balance);
    return S_OK;
}

STDMETHODIMP FakeGraph::get_Balance(long* balance) {
    if (!balance) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_mutex);
    *balance = m_balances.empty() ? 0 : m_balances.back();
    return S_OK;
}

std::vector<long> FakeGraph::Balances() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_balances;
}

void FakeGraph::Clear() {
    std::vector<IBaseFilter*> filters;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Emptying the list first means a filter that enumerates the graph while leaving finds no
        // filters.
        filters.swap(m_filters);
    }
    for (IBaseFilter* filter : filters) {
        filter->JoinFilterGraph(nullptr, nullptr);
        filter->Release();
    }
}

}  // namespace peers
