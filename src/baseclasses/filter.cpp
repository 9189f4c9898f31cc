/*
 * Implements the common part of a DirectShow filter: state changes, clock, graph membership, pin
 * lookup and self-registration, plus the enumerator over its pins. Stop, Pause and Run walk the
 * pins under the filter's lock and pass the change on to the connected ones, so a derived filter
 * mainly supplies GetPinCount and GetPin. Run stores the start time that StreamTime subtracts from
 * the clock. Enumerators remember the pin version they began with, which lets them notice that the
 * set of pins has changed.
 */
#include "baseclasses/filter.h"

#include <cwchar>
#include <new>

#include <wrl/client.h>

#include "baseclasses/classfactory.h"
#include "baseclasses/pins.h"

namespace {

// Null comes back both for a null name and when memory runs out, so a caller has to check the name
// to tell them apart. The copy is freed with delete[].
WCHAR* CopyName(LPCWSTR name) {
    if (!name) return nullptr;
    size_t n = wcslen(name) + 1;
    WCHAR* copy = new (std::nothrow) WCHAR[n];
    if (copy) wmemcpy(copy, name, n);
    return copy;
}

}  // namespace

// The lock stays the property of whoever passed it: the filter uses it throughout but does not
// delete it.
CBaseFilter::CBaseFilter(LPCWSTR name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid)
    : CUnknown(name, outer), m_clsid(clsid), m_pLock(lock) {}

// The HRESULT pointer is never written, so the value the caller put there stands.
CBaseFilter::CBaseFilter(LPCWSTR name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid, HRESULT*)
    : CBaseFilter(name, outer, lock, clsid) {}

CBaseFilter::~CBaseFilter() {
    delete[] m_pName;
}

STDMETHODIMP CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IBaseFilter)) return GetInterface(static_cast<IBaseFilter*>(this), ppv);
    if (IsEqualIID(riid, IID_IMediaFilter)) return GetInterface(static_cast<IMediaFilter*>(this), ppv);
    if (IsEqualIID(riid, IID_IPersist)) return GetInterface(static_cast<IPersist*>(this), ppv);
    if (IsEqualIID(riid, IID_IAMovieSetup)) return GetInterface(static_cast<IAMovieSetup*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseFilter::StreamTime(CRefTime& rtStream) {
    if (!m_pClock) return VFW_E_NO_CLOCK;
    REFERENCE_TIME now = 0;
    HRESULT hr = m_pClock->GetTime(&now);
    if (FAILED(hr)) return hr;
    // Both times are in 100 ns units: a clock at 50,000,000 and a start of 20,000,000 give
    // 30,000,000, or 3 seconds. The result is negative while the start time still lies ahead.
    rtStream = now - m_tStart;
    return S_OK;
}

LONG CBaseFilter::GetPinVersion() { return InterlockedCompareExchange(&m_PinVersion, 0, 0); }

// To be called when the set of pins changes. Enumerators compare against this number, and Reset
// picks up the new one.
void CBaseFilter::IncrementPinVersion() { InterlockedIncrement(&m_PinVersion); }

STDMETHODIMP CBaseFilter::GetClassID(CLSID* clsid) {
    if (!clsid) return E_POINTER;
    *clsid = m_clsid;
    return S_OK;
}

STDMETHODIMP CBaseFilter::Stop() {
    CAutoLock lock(m_pLock);
    HRESULT result = S_OK;
    if (m_State != State_Stopped) {
        int count = GetPinCount();
        for (int i = 0; i < count; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                HRESULT hr = pin->Inactive();
                // Every connected pin is stopped even if one fails. The first error is kept for
                // the caller, and the filter ends up stopped regardless.
                if (FAILED(hr) && SUCCEEDED(result)) result = hr;
            }
        }
    }
    m_State = State_Stopped;
    return result;
}

STDMETHODIMP CBaseFilter::Pause() {
    CAutoLock lock(m_pLock);
    // Pins are activated only when coming from stopped. From running, only the state changes,
    // since the pins are active already.
    if (m_State == State_Stopped) {
        int count = GetPinCount();
        for (int i = 0; i < count; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                HRESULT hr = pin->Active();
                // Returns before m_State is set, so the filter still counts as stopped.
                if (FAILED(hr)) return hr;
            }
        }
    }
    m_State = State_Paused;
    return S_OK;
}

STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME start) {
    CAutoLock lock(m_pLock);
    // Stored before any pin runs, so a pin that asks for stream time inside its Run gets the new
    // start. A call while already running changes nothing but this.
    m_tStart = start;
    if (m_State == State_Stopped) {
        // Stopped to running goes through paused, so the pins are made active before they run.
        // Pause is virtual, so a derived filter's own start-up work happens here too. It takes the
        // same lock again, which the same thread may do.
        HRESULT hr = Pause();
        if (FAILED(hr)) return hr;
    }
    if (m_State != State_Running) {
        int count = GetPinCount();
        for (int i = 0; i < count; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                HRESULT hr = pin->Run(start);
                if (FAILED(hr)) return hr;
            }
        }
    }
    m_State = State_Running;
    return S_OK;
}

// The timeout is not used: the current state is reported at once.
STDMETHODIMP CBaseFilter::GetState(DWORD, FILTER_STATE* state) {
    if (!state) return E_POINTER;
    *state = m_State;
    return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* clock) {
    CAutoLock lock(m_pLock);
    // The smart pointer takes a reference to the new clock and drops the old one. A null clock is
    // allowed, and StreamTime then returns VFW_E_NO_CLOCK.
    m_pClock = clock;
    return S_OK;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** clock) {
    if (!clock) return E_POINTER;
    CAutoLock lock(m_pLock);
    *clock = m_pClock.Get();
    if (*clock) (*clock)->AddRef();  // the caller's reference
    return S_OK;
}

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** ppEnum) {
    if (!ppEnum) return E_POINTER;
    *ppEnum = new (std::nothrow) CEnumPins(this, nullptr);
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CBaseFilter::FindPin(LPCWSTR id, IPin** ppPin) {
    if (!ppPin) return E_POINTER;
    *ppPin = nullptr;
    if (!id) return E_POINTER;
    CAutoLock lock(m_pLock);
    int count = GetPinCount();
    for (int i = 0; i < count; ++i) {
        CBasePin* pin = GetPin(i);
        if (!pin) continue;
        LPWSTR pinId = nullptr;
        if (FAILED(pin->QueryId(&pinId))) continue;
        // The comparison is exact, including case. The ID string belongs to this loop and is freed
        // before the result is used, so neither outcome leaks it.
        bool same = wcscmp(pinId, id) == 0;
        CoTaskMemFree(pinId);
        if (same) return GetInterface(static_cast<IPin*>(pin), reinterpret_cast<void**>(ppPin));
    }
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
    if (!info) return E_POINTER;
    CAutoLock lock(m_pLock);
    info->achName[0] = L'\0';
    if (m_pName) {
        wcsncpy(info->achName, m_pName, MAX_FILTER_NAME - 1);
        // wcsncpy adds no terminator when the name fills the space, so the last element is set by
        // hand. Longer names are cut to MAX_FILTER_NAME - 1 characters.
        info->achName[MAX_FILTER_NAME - 1] = L'\0';
    }
    info->pGraph = m_pGraph;
    // The caller receives its own reference to the graph and must release it.
    if (m_pGraph) m_pGraph->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    CAutoLock lock(m_pLock);
    // The graph holds references to its filters, so a counted pointer back would form a cycle that
    // keeps both alive. A null graph means the filter is leaving, which clears the sink and the
    // name as well.
    m_pGraph = graph;
    m_pSink = nullptr;
    if (graph) {
        Microsoft::WRL::ComPtr<IMediaEventSink> sink;
        // Kept without a reference, like the graph itself.
        if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, &sink))) m_pSink = sink.Get();
    }
    // The copy is made before the old name is deleted, so a failed allocation leaves m_pName
    // pointing at valid text.
    WCHAR* copy = graph ? CopyName(name) : nullptr;
    if (graph && name && !copy) return E_OUTOFMEMORY;
    delete[] m_pName;
    m_pName = copy;
    return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR* info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    return E_NOTIMPL;
}

namespace {

HRESULT CreateMapper(Microsoft::WRL::ComPtr<IFilterMapper2>& mapper) {
    return CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&mapper));
}

}  // namespace

STDMETHODIMP CBaseFilter::Register() {
    const AMOVIESETUP_FILTER* setup = GetSetupData();
    // Without setup data there is nothing to register, which is reported as S_FALSE and not as an
    // error.
    if (!setup) return S_FALSE;
    Microsoft::WRL::ComPtr<IFilterMapper2> mapper;
    HRESULT hr = CreateMapper(mapper);
    if (FAILED(hr)) return hr;
    REGFILTER2 record;
    record.dwVersion = 1;
    record.dwMerit = setup->dwMerit;
    record.cPins = setup->nPins;
    record.rgPins = setup->lpPin;
    // The setup data may leave out its class ID, and the filter's own is used then. Unregister
    // must choose the ID and category the same way, or it would miss this entry.
    return mapper->RegisterFilter(setup->clsID ? *setup->clsID : m_clsid, setup->strName, nullptr,
                                  &CLSID_LegacyAmFilterCategory, nullptr, &record);
}

STDMETHODIMP CBaseFilter::Unregister() {
    const AMOVIESETUP_FILTER* setup = GetSetupData();
    if (!setup) return S_FALSE;
    Microsoft::WRL::ComPtr<IFilterMapper2> mapper;
    HRESULT hr = CreateMapper(mapper);
    if (FAILED(hr)) return hr;
    hr = mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, setup->clsID ? *setup->clsID : m_clsid);
    // An entry that was never registered counts as removed.
    if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) hr = S_OK;
    return hr;
}

HRESULT CBaseFilter::NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2) {
    IMediaEventSink* sink = m_pSink;
    if (!sink) return E_NOTIMPL;
    // EC_COMPLETE carries the reporting filter as its second parameter, filled in here when the
    // caller left it zero. The cast matters: with several base interfaces, a plain this may be a
    // different address from the IBaseFilter pointer.
    if (code == EC_COMPLETE && param2 == 0) param2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
    return sink->Notify(code, param1, param2);
}

bool CBaseFilter::IsActive() {
    CAutoLock lock(m_pLock);
    return m_State != State_Stopped;
}

// A clone takes over both position and version, so it continues where its source stands and goes
// out of date along with it.
CEnumPins::CEnumPins(CBaseFilter* filter, const CEnumPins* from)
    : m_pFilter(filter),
      m_Position(from ? from->m_Position : 0),
      m_Version(from ? from->m_Version : filter->GetPinVersion()) {}

CEnumPins::~CEnumPins() = default;

STDMETHODIMP CEnumPins::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IEnumPins))
        return GetInterface(static_cast<IEnumPins*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CEnumPins::AddRef() { return InterlockedIncrement(&m_cRef); }

STDMETHODIMP_(ULONG) CEnumPins::Release() {
    LONG left = InterlockedDecrement(&m_cRef);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
}

STDMETHODIMP CEnumPins::Next(ULONG count, IPin** pins, ULONG* fetched) {
    if (!pins) return E_POINTER;
    // Only a request for a single pin may omit the fetched count, because its return code already
    // tells whether a pin was delivered.
    if (count != 1 && !fetched) return E_POINTER;
    if (fetched) *fetched = 0;
    if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG got = 0;
    int total = m_pFilter->GetPinCount();
    while (got < count && m_Position < total) {
        CBasePin* pin = m_pFilter->GetPin(m_Position++);
        // Null pins are passed over without using up a slot. With two pins left and a count of 3,
        // both are delivered, each with a reference for the caller, and the result is S_FALSE.
        if (!pin) continue;
        pins[got] = pin;
        pin->AddRef();
        ++got;
    }
    if (fetched) *fetched = got;
    return got == count ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumPins::Skip(ULONG count) {
    if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    int total = m_pFilter->GetPinCount();
    int left = total - m_Position;
    // Skipping exactly to the end still succeeds. With 3 pins and position 1, Skip(2) moves to 3
    // and returns S_OK, while Skip(3) stops at 3 and returns S_FALSE.
    if (count > static_cast<ULONG>(left)) {
        m_Position = total;
        return S_FALSE;
    }
    m_Position += static_cast<int>(count);
    return S_OK;
}

STDMETHODIMP CEnumPins::Reset() {
    // Taking the current version makes an out-of-date enumerator usable again, starting from the
    // first pin.
    m_Version = m_pFilter->GetPinVersion();
    m_Position = 0;
    return S_OK;
}

STDMETHODIMP CEnumPins::Clone(IEnumPins** ppEnum) {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    // An out-of-date enumerator is not cloned, as the copy would inherit the old version and be
    // just as unusable.
    if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    *ppEnum = new (std::nothrow) CEnumPins(m_pFilter.Get(), this);
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
}
