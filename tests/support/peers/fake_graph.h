// A filter graph of our own for white-box tests: a list of filters in the
// order they were added, an EnumFilters that may fail, an optional
// IBasicAudio that records put_Balance, and an optional IMediaEventSink that
// records the events a filter sends. It lives on the test's stack: its
// count is watched, never acted on.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace peers {

class FakeGraph : public IFilterGraph, public IMediaEventSink, public IBasicAudio {
public:
    // Records events; no IBasicAudio.
    FakeGraph();
    // No IMediaEventSink (a graph whose events go nowhere a filter can see).
    FakeGraph(bool enumFails, bool hasBasicAudio);
    virtual ~FakeGraph();
    FakeGraph(const FakeGraph&) = delete;
    FakeGraph& operator=(const FakeGraph&) = delete;

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    // IFilterGraph: the filter list; the rest E_NOTIMPL.
    STDMETHODIMP AddFilter(IBaseFilter* filter, LPCWSTR name) override;
    STDMETHODIMP RemoveFilter(IBaseFilter* filter) override;
    STDMETHODIMP EnumFilters(IEnumFilters** filters) override;
    STDMETHODIMP FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
    STDMETHODIMP ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP Reconnect(IPin*) override { return E_NOTIMPL; }
    STDMETHODIMP Disconnect(IPin*) override { return E_NOTIMPL; }
    STDMETHODIMP SetDefaultSyncSource() override { return E_NOTIMPL; }
    // IMediaEventSink
    STDMETHODIMP Notify(LONG code, LONG_PTR p1, LONG_PTR p2) override;
    // IDispatch
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
    // IBasicAudio
    STDMETHODIMP put_Volume(long) override { return E_NOTIMPL; }
    STDMETHODIMP get_Volume(long*) override { return E_NOTIMPL; }
    STDMETHODIMP put_Balance(long balance) override;
    STDMETHODIMP get_Balance(long* balance) override;

    // Observations.
    LONG RefCount() const { return m_ref; }
    LONG Refs() const { return m_ref; }
    LONG EnumCalls() const { return m_enumCalls; }
    std::vector<long> Balances();
    // Removes every filter (as a graph does when it goes away).
    void Clear();

    struct Event { LONG code; LONG_PTR p1, p2; };
    std::vector<Event> events;  // what Notify was given

    std::function<void()> OnCall;  // runs inside put_Balance

private:
    bool m_enumFails = false;
    bool m_hasBasicAudio = false;
    bool m_hasEventSink = true;
    LONG m_ref = 1;
    std::atomic<LONG> m_enumCalls{0};
    std::mutex m_mutex;
    std::vector<IBaseFilter*> m_filters;
    std::vector<long> m_balances;
};

}  // namespace peers
