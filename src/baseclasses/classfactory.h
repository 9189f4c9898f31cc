// The COM server machinery of a filter DLL: the factory template table that
// the module supplies, the class factory that serves it, the helpers behind
// DllGetClassObject / DllCanUnloadNow / DllRegisterServer, and the DLL entry
// routine that keeps the module handle.
//
// The module (not this library) defines the table:
//   CFactoryTemplate g_Templates[] = { {L"Name", &CLSID_X, X::CreateInstance, nullptr, &setup}, ... };
//   int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
// and exports thin wrappers around AMovieDllGetClassObject,
// AMovieDllCanUnloadNow, AMovieDllRegisterServer2 and DllEntryPoint.
//
// g_hInst is an inline variable so that code needing the module handle (the
// property page) can be linked into a test program without pulling this
// library's server code, and with it the need for a g_Templates table.
// Outside a DLL that called DllEntryPoint it stays null.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <strmif.h>
#include <uuids.h>

#include "baseclasses/unknown.h"

inline HINSTANCE g_hInst = nullptr;

// Creates one object for a template row: the new object's non-delegating
// unknown (not yet AddRef'ed), or null with a failure stored in *hr when hr
// is not null.
typedef CUnknown*(CALLBACK* LPFNNewCOMObject)(LPUNKNOWN outer, HRESULT* hr);
// Called for each row when the DLL is loaded (TRUE) and unloaded (FALSE).
typedef void(CALLBACK* LPFNInitRoutine)(BOOL loading, const CLSID* clsid);

// Setup data in the filter mapper's own record shapes.
typedef REGPINTYPES AMOVIESETUP_MEDIATYPE;
typedef REGFILTERPINS AMOVIESETUP_PIN;
struct AMOVIESETUP_FILTER {
    const CLSID* clsID;
    LPCWSTR strName;
    DWORD dwMerit;
    UINT nPins;
    const AMOVIESETUP_PIN* lpPin;
};

class CFactoryTemplate {
public:
    LPCWSTR m_Name;
    const CLSID* m_ClsID;
    LPFNNewCOMObject m_lpfnNew;
    LPFNInitRoutine m_lpfnInit;
    const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

    BOOL IsClassID(REFCLSID clsid) const { return m_ClsID && IsEqualCLSID(*m_ClsID, clsid); }
    CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* hr) const { return m_lpfnNew(outer, hr); }
};

extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

// The class factory for one template row. A live factory counts as a live
// object of the module; LockServer adds to a separate module-wide count.
class CClassFactory : public IClassFactory {
public:
    explicit CClassFactory(const CFactoryTemplate* row);
    virtual ~CClassFactory();
    CClassFactory(const CClassFactory&) = delete;
    CClassFactory& operator=(const CClassFactory&) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    // Aggregation is offered only for IID_IUnknown (CLASS_E_NOAGGREGATION
    // otherwise); a row whose creation fails without a code gives E_OUTOFMEMORY.
    STDMETHODIMP CreateInstance(LPUNKNOWN outer, REFIID riid, void** ppv) override;
    STDMETHODIMP LockServer(BOOL lock) override;

    // True while any LockServer(TRUE) is outstanding.
    static bool IsLocked();
    // Factories alive in this module.
    static LONG FactoryCount();

private:
    const CFactoryTemplate* m_pTemplate;
    LONG m_cRef = 1;
};

// DllGetClassObject: a factory for a row of g_Templates, else
// CLASS_E_CLASSNOTAVAILABLE.
HRESULT AMovieDllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
// DllCanUnloadNow: S_OK only with no live object, factory or server lock.
HRESULT AMovieDllCanUnloadNow();
// Registers (TRUE) or unregisters (FALSE) every row: the class keys under
// HKCR\CLSID and, for rows with setup data, the filter mapper entry.
// Registration stops at the first failure; unregistration removes the mapper
// entries first (a filter never registered counts as removed), then the keys.
HRESULT AMovieDllRegisterServer2(BOOL doRegister);
// DllMain's work: keeps the module handle, runs the rows' init routines.
BOOL WINAPI DllEntryPoint(HINSTANCE instance, ULONG reason, LPVOID reserved);
