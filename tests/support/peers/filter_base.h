// The IBaseFilter half that the peer filters share: the reference count, the
// base interfaces, the class, the clock, graph membership and name, and the
// pins by enumeration and by id. State changes stay with each filter; where
// the peers differ in the rest, an option says how.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <string>
#include <vector>

namespace peers {

class FilterBase : public IBaseFilter {
public:
    struct Options {
        CLSID clsid = GUID_NULL;
        const wchar_t* name = L"";  // what QueryFilterInfo answers before a graph names it
        bool holdsClock = true;     // false: SetSyncSource is ignored and there is never a clock
        bool takesGraphName = true; // false: the name above stays
        bool keepsNameOnLeave = false;  // JoinFilterGraph with no name keeps the last one
        // false: the test owns the last reference and deletes the peer
        // itself, to look at the counts after everything else let go.
        bool deletesItself = true;
    };

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_ref); }
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP GetClassID(CLSID* clsid) override;
    STDMETHODIMP SetSyncSource(IReferenceClock* clock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock** clock) override;
    STDMETHODIMP EnumPins(IEnumPins** pins) override;
    // The pin whose QueryId is id.
    STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }

    LONG RefCount() const { return m_ref; }
    bool ClassIdFails = false;  // GetClassID answers E_FAIL

protected:
    explicit FilterBase(const Options& options) : m_options(options), m_name(options.name) {}
    virtual ~FilterBase();
    // The pins in enumeration order, not referenced.
    virtual std::vector<IPin*> Pins() = 0;
    // Interfaces beyond IBaseFilter's; E_NOINTERFACE by default.
    virtual HRESULT QueryExtra(REFIID, void** ppv) {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }

    Options m_options;
    IFilterGraph* m_graph = nullptr;  // not referenced, as a graph's filters do

private:
    LONG m_ref = 1;
    std::wstring m_name;
    IReferenceClock* m_clock = nullptr;
};

// A peer filter answering more interfaces than IBaseFilter (through
// QueryExtra): their IUnknown is the filter's.
template <class... Extra>
class FilterWith : public FilterBase, public Extra... {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return FilterBase::QueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return FilterBase::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return FilterBase::Release(); }

protected:
    using FilterBase::FilterBase;
};

}  // namespace peers
