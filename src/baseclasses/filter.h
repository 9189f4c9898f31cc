// CBaseFilter: IBaseFilter (with IMediaFilter and IPersist) for a filter
// whose pins are CBasePin objects.
//
// State rules, kept here once for every filter built on it:
//   Stopped -> Paused   every connected pin's Active()
//   Paused  -> Running  every connected pin's Run(start)
//   any     -> Stopped  every connected pin's Inactive()
// Run from Stopped goes through the (virtual) Pause first. State changes,
// connections and JoinFilterGraph take the filter lock (m_pLock); the
// streaming thread never takes it.
#pragma once

#include <windows.h>
#include <dshow.h>
#include <wrl/client.h>

#include "baseclasses/unknown.h"

class CBasePin;
struct AMOVIESETUP_FILTER;

// A time in 100-ns units with conversions.
class CRefTime {
public:
    REFERENCE_TIME m_time = 0;
    CRefTime() = default;
    CRefTime(REFERENCE_TIME t) : m_time(t) {}
    operator REFERENCE_TIME() const { return m_time; }
    CRefTime& operator+=(REFERENCE_TIME t) { m_time += t; return *this; }
    CRefTime& operator-=(REFERENCE_TIME t) { m_time -= t; return *this; }
};

class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
public:
    // lock is the filter lock (shared with the pins); clsid is what
    // GetClassID answers. name may be null.
    CBaseFilter(LPCWSTR name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid);
    CBaseFilter(LPCWSTR name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid, HRESULT* phr);

    // IUnknown: to the controlling unknown.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return GetOwner()->QueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }

    // IBaseFilter, IMediaFilter, IPersist, IAMovieSetup, IUnknown.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ~CBaseFilter() override;

    // Stream time: the clock's time minus the start time given to Run.
    // VFW_E_NO_CLOCK without a clock.
    virtual HRESULT StreamTime(CRefTime& rtStream);
    // Changes whenever the set of pins changes; enumerators compare it.
    virtual LONG GetPinVersion();
    virtual int GetPinCount() = 0;
    // Borrowed pointer (no reference added), null past the last pin.
    virtual CBasePin* GetPin(int n) = 0;
    // Registration data; none by default.
    virtual const AMOVIESETUP_FILTER* GetSetupData() { return nullptr; }

    void IncrementPinVersion();

    // IPersist
    STDMETHODIMP GetClassID(CLSID* clsid) override;
    // IMediaFilter
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;
    STDMETHODIMP GetState(DWORD timeoutMs, FILTER_STATE* state) override;
    STDMETHODIMP SetSyncSource(IReferenceClock* clock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock** clock) override;
    // IBaseFilter
    STDMETHODIMP EnumPins(IEnumPins** ppEnum) override;
    // Finds a pin by its QueryId identifier; VFW_E_NOT_FOUND otherwise.
    STDMETHODIMP FindPin(LPCWSTR id, IPin** ppPin) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override;
    // Keeps the graph and its event sink without references: the graph owns
    // the filter, a reference back would make a cycle.
    STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
    // No vendor information: E_NOTIMPL, the answer IBaseFilter defines.
    STDMETHODIMP QueryVendorInfo(LPWSTR* info) override;

    // IAMovieSetup: enters GetSetupData in the filter mapper (legacy filter
    // category) or removes it; S_FALSE without setup data. A filter that is
    // not registered counts as removed.
    STDMETHODIMP Register() override;
    STDMETHODIMP Unregister() override;

    // Sends an event through the graph's IMediaEventSink; E_NOTIMPL outside
    // a graph. EC_COMPLETE without a second parameter gets this filter.
    HRESULT NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2);

    bool IsActive();
    bool IsStopped() const { return m_State == State_Stopped; }

    // Fields, open to the pins and to derived filters.
    FILTER_STATE m_State = State_Stopped;
    Microsoft::WRL::ComPtr<IReferenceClock> m_pClock;
    CRefTime m_tStart;                    // start time given to Run
    CLSID m_clsid;
    CCritSec* m_pLock;
    WCHAR* m_pName = nullptr;             // name given by JoinFilterGraph
    IFilterGraph* m_pGraph = nullptr;     // not referenced
    IMediaEventSink* m_pSink = nullptr;   // not referenced
    LONG m_PinVersion = 1;
};

// IEnumPins over a filter's GetPin list. Holds a reference to the filter and
// reports VFW_E_ENUM_OUT_OF_SYNC when the pin version changes (Reset resyncs).
class CEnumPins : public IEnumPins {
public:
    CEnumPins(CBaseFilter* filter, const CEnumPins* from);
    virtual ~CEnumPins();
    CEnumPins(const CEnumPins&) = delete;
    CEnumPins& operator=(const CEnumPins&) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP Next(ULONG count, IPin** pins, ULONG* fetched) override;
    STDMETHODIMP Skip(ULONG count) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumPins** ppEnum) override;

private:
    bool OutOfSync() const { return m_Version != m_pFilter->GetPinVersion(); }
    Microsoft::WRL::ComPtr<CBaseFilter> m_pFilter;  // kept alive while enumerating
    int m_Position = 0;
    LONG m_Version;
    volatile LONG m_cRef = 1;
};
