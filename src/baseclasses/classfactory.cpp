/*
 * Answers COM's calls on a filter DLL from one table, g_Templates. A class request finds its row
 * and gets a short-lived factory, and the factory calls the row's creation function and queries
 * the result for the interface asked for. Module-wide counts of factories and server locks,
 * together with the CUnknown object count, decide whether the DLL may unload. Registration walks
 * the same table in two passes, one for the registry keys and one for the filter mapper, and
 * unregistration runs the passes in the opposite order. The DLL entry routine stores g_hInst,
 * which registration later uses to find the module's path.
 */
#include "baseclasses/classfactory.h"

#include <new>

#include <wrl/client.h>

#include "baseclasses/adopt.h"

using Microsoft::WRL::ComPtr;

namespace {

// Both counts are shared by all threads of the module, so they are read and changed with
// interlocked calls only.
LONG g_cLocks = 0;
LONG g_cFactories = 0;

// Braced text form of a GUID, as the class keys are named.
bool ClsidText(const CLSID& clsid, wchar_t (&text)[40]) {
    // StringFromGUID2 returns 0 when the text does not fit. A braced GUID takes 38 characters plus
    // the terminator, 39 in all, so 40 is enough.
    return StringFromGUID2(clsid, text, 40) != 0;
}

HRESULT FromWin32(LONG code) { return code == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(code); }

// RAII for registry keys.
class RegKey {
public:
    RegKey() = default;
    // The key stays null when Create failed, so there is then nothing to close.
    ~RegKey() {
        if (m_key) RegCloseKey(m_key);
    }
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    // Opens the key if it exists already, so registering twice just overwrites the values. Call it
    // once per object: a second call would replace the handle without closing the first.
    HRESULT Create(HKEY parent, LPCWSTR name) {
        return FromWin32(RegCreateKeyExW(parent, name, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                                         nullptr, &m_key, nullptr));
    }
    HRESULT SetString(LPCWSTR name, LPCWSTR value) {
        // REG_SZ data is sized in bytes and includes the terminator: "Both" gives (4 + 1) * 2 =
        // 10.
        DWORD bytes = static_cast<DWORD>((lstrlenW(value) + 1) * sizeof(wchar_t));
        return FromWin32(
            RegSetValueExW(m_key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), bytes));
    }
    HKEY Get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

// COM for the time of one registration call; regsvr32 may or may not have
// initialised it already.
class ComScope {
public:
    ComScope() : m_hr(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComScope() {
        // S_FALSE (COM already initialised on this thread) is a success too and needs its own
        // CoUninitialize. A failure such as RPC_E_CHANGED_MODE added no initialisation, so undoing
        // one here would take away the caller's.
        if (SUCCEEDED(m_hr)) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    HRESULT m_hr;
};

HRESULT ModulePath(wchar_t (&path)[MAX_PATH]) {
    // The handle from either source is borrowed: the lookup by address leaves the module's
    // reference count alone, so nothing is freed afterwards.
    HMODULE module = g_hInst;
    if (!module) {
        // Not entered through DllEntryPoint: find the module holding this code.
        if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                reinterpret_cast<LPCWSTR>(&ModulePath), &module))
            return HRESULT_FROM_WIN32(GetLastError());
    }
    DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
    if (n == 0) return HRESULT_FROM_WIN32(GetLastError());
    // A path that does not fit is cut short and reported as exactly MAX_PATH characters, while a
    // complete one returns at most MAX_PATH - 1. Registering a truncated path would point COM at
    // the wrong file.
    if (n >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    return S_OK;
}

HRESULT RegisterClassKey(const CFactoryTemplate& row, LPCWSTR modulePath) {
    wchar_t clsid[40];
    if (!row.m_ClsID || !ClsidText(*row.m_ClsID, clsid)) return E_INVALIDARG;
    // The prefix has 6 characters and the GUID text 38, so with the terminator 45 of the 48 are
    // used. A longer prefix needs a larger array, as lstrcatW does not check the size.
    wchar_t keyName[48] = L"CLSID\\";
    lstrcatW(keyName, clsid);
    RegKey key;
    HRESULT hr = key.Create(HKEY_CLASSES_ROOT, keyName);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = key.SetString(nullptr, row.m_Name ? row.m_Name : L""))) return hr;
    RegKey server;
    if (FAILED(hr = server.Create(key.Get(), L"InprocServer32"))) return hr;
    if (FAILED(hr = server.SetString(nullptr, modulePath))) return hr;
    return server.SetString(L"ThreadingModel", L"Both");
}

HRESULT UnregisterClassKey(const CFactoryTemplate& row) {
    wchar_t clsid[40];
    if (!row.m_ClsID || !ClsidText(*row.m_ClsID, clsid)) return E_INVALIDARG;
    wchar_t keyName[48] = L"CLSID\\";
    lstrcatW(keyName, clsid);
    // Deletes the subkeys as well, InprocServer32 among them. A key that is already gone counts as
    // success, so unregistering can be repeated.
    LONG rc = RegDeleteTreeW(HKEY_CLASSES_ROOT, keyName);
    if (rc == ERROR_FILE_NOT_FOUND) return S_OK;
    return FromWin32(rc);
}

// The legacy mapper, for a platform without IFilterMapper2.
HRESULT RegisterWithMapper1(const AMOVIESETUP_FILTER& setup, BOOL doRegister) {
    ComPtr<IFilterMapper> mapper;
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&mapper));
    if (FAILED(hr)) return hr;
    if (!doRegister) {
        hr = mapper->UnregisterFilter(*setup.clsID);
        return (FAILED(hr) && hr != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) ? hr : S_OK;
    }
    // The order matters: pins are attached to a registered filter, and media types to a registered
    // pin, which is identified by its name.
    if (FAILED(hr = mapper->RegisterFilter(*setup.clsID, setup.strName, setup.dwMerit))) return hr;
    for (UINT p = 0; p < setup.nPins; ++p) {
        const AMOVIESETUP_PIN& pin = setup.lpPin[p];
        hr = mapper->RegisterPin(*setup.clsID, pin.strName, pin.bRendered, pin.bOutput, pin.bZero, pin.bMany,
                                 pin.clsConnectsToFilter ? *pin.clsConnectsToFilter : GUID_NULL,
                                 pin.strConnectsToPin);
        if (FAILED(hr)) return hr;
        for (UINT t = 0; t < pin.nMediaTypes; ++t) {
            const AMOVIESETUP_MEDIATYPE& type = pin.lpMediaType[t];
            hr = mapper->RegisterPinType(*setup.clsID, pin.strName,
                                         type.clsMajorType ? *type.clsMajorType : GUID_NULL,
                                         type.clsMinorType ? *type.clsMinorType : GUID_NULL);
            if (FAILED(hr)) return hr;
        }
    }
    return S_OK;
}

HRESULT RegisterWithMapper(const AMOVIESETUP_FILTER& setup, BOOL doRegister) {
    if (!setup.clsID) return E_INVALIDARG;
    ComPtr<IFilterMapper2> mapper;
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&mapper));
    // Any failure to create the newer mapper leads to the legacy one, so the caller sees the
    // legacy mapper's result and not this hr.
    if (FAILED(hr)) return RegisterWithMapper1(setup, doRegister);
    if (!doRegister) {
        hr = mapper->UnregisterFilter(nullptr, nullptr, *setup.clsID);
        // Never registered counts as removed.
        return (FAILED(hr) && hr != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) ? hr : S_OK;
    }
    REGFILTER2 info = {};
    // Version 1 selects the REGFILTERPINS form of the pin union, which is what cPins and rgPins
    // fill in.
    info.dwVersion = 1;
    info.dwMerit = setup.dwMerit;
    info.cPins = setup.nPins;
    info.rgPins = setup.lpPin;
    // No category: the platform's default DirectShow filter category.
    return mapper->RegisterFilter(*setup.clsID, setup.strName, nullptr, nullptr, nullptr, &info);
}

}  // namespace

CClassFactory::CClassFactory(const CFactoryTemplate* row) : m_pTemplate(row) {
    InterlockedIncrement(&g_cFactories);
}

CClassFactory::~CClassFactory() { InterlockedDecrement(&g_cFactories); }

STDMETHODIMP CClassFactory::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CClassFactory::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }

STDMETHODIMP_(ULONG) CClassFactory::Release() {
    LONG n = InterlockedDecrement(&m_cRef);
    if (n == 0) delete this;
    // Uses the local count, because the object may have been deleted by now.
    return static_cast<ULONG>(n);
}

STDMETHODIMP CClassFactory::CreateInstance(LPUNKNOWN outer, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // An aggregated object can only hand its inner unknown to the outer one.
    if (outer && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    HRESULT hr = S_OK;
    CUnknown* object = nullptr;
    // No C++ exception may cross the COM boundary, so whatever a constructor throws becomes
    // E_OUTOFMEMORY.
    try {
        object = m_pTemplate->CreateInstance(outer, &hr);
    } catch (...) {
        object = nullptr;
        hr = E_OUTOFMEMORY;
    }
    if (!object) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    // Hold a reference across the query so that a failed one destroys it.
    object->NonDelegatingAddRef();
    // An object can come back together with a failure code. The query is then skipped and the
    // release below destroys it. On success the count goes 1, 2, 1, leaving the caller's
    // reference. The non-delegating calls are needed because under aggregation the ordinary ones
    // would reach the outer object.
    if (SUCCEEDED(hr)) hr = object->NonDelegatingQueryInterface(riid, ppv);
    object->NonDelegatingRelease();
    return hr;
}

STDMETHODIMP CClassFactory::LockServer(BOOL lock) {
    if (lock)
        InterlockedIncrement(&g_cLocks);
    else if (InterlockedDecrement(&g_cLocks) < 0)
        InterlockedIncrement(&g_cLocks);  // unbalanced unlock: stay at zero
    return S_OK;
}

// Exchanging 0 for 0 changes nothing and serves as an atomic read. The test is for a positive
// count because an unbalanced unlock takes it below zero for a moment.
bool CClassFactory::IsLocked() { return InterlockedCompareExchange(&g_cLocks, 0, 0) > 0; }

LONG CClassFactory::FactoryCount() { return InterlockedCompareExchange(&g_cFactories, 0, 0); }

HRESULT AMovieDllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    for (int i = 0; i < g_cTemplates; ++i) {
        if (!g_Templates[i].IsClassID(clsid)) continue;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) return E_NOINTERFACE;
        // The factory is born with one reference, which this scope owns.
        ComPtr<CClassFactory> factory = Adopt(new (std::nothrow) CClassFactory(&g_Templates[i]));
        if (!factory) return E_OUTOFMEMORY;
        // The query adds the caller's reference before the scope's own goes, so the count runs 1,
        // 2, 1. If it fails, the factory is destroyed on return.
        return factory->QueryInterface(riid, ppv);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT AMovieDllCanUnloadNow() {
    if (CUnknown::ObjectCount() == 0 && CClassFactory::FactoryCount() == 0 && !CClassFactory::IsLocked())
        return S_OK;
    return S_FALSE;
}

HRESULT AMovieDllRegisterServer2(BOOL doRegister) {
    // Declared first so that it is destroyed last, after the mapper pointers used in the calls
    // below have been released.
    ComScope com;
    HRESULT hr;
    if (doRegister) {
        wchar_t path[MAX_PATH];
        if (FAILED(hr = ModulePath(path))) return hr;
        // All class keys are written before any mapper entry. A failure returns at once and leaves
        // the rows already written in place.
        for (int i = 0; i < g_cTemplates; ++i)
            if (FAILED(hr = RegisterClassKey(g_Templates[i], path))) return hr;
        for (int i = 0; i < g_cTemplates; ++i) {
            const AMOVIESETUP_FILTER* setup = g_Templates[i].m_pAMovieSetup_Filter;
            if (setup && FAILED(hr = RegisterWithMapper(*setup, TRUE))) return hr;
        }
        return S_OK;
    }
    for (int i = 0; i < g_cTemplates; ++i) {
        const AMOVIESETUP_FILTER* setup = g_Templates[i].m_pAMovieSetup_Filter;
        if (setup && FAILED(hr = RegisterWithMapper(*setup, FALSE))) return hr;
    }
    for (int i = 0; i < g_cTemplates; ++i)
        if (FAILED(hr = UnregisterClassKey(g_Templates[i]))) return hr;
    return S_OK;
}

BOOL WINAPI DllEntryPoint(HINSTANCE instance, ULONG reason, LPVOID) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        // Set before the init routines run, so that they can already use the module handle.
        g_hInst = instance;
        for (int i = 0; i < g_cTemplates; ++i)
            if (g_Templates[i].m_lpfnInit) g_Templates[i].m_lpfnInit(TRUE, g_Templates[i].m_ClsID);
        break;
    case DLL_PROCESS_DETACH:
        for (int i = 0; i < g_cTemplates; ++i)
            if (g_Templates[i].m_lpfnInit) g_Templates[i].m_lpfnInit(FALSE, g_Templates[i].m_ClsID);
        break;
    // Thread attach and detach need no work.
    default:
        break;
    }
    return TRUE;
}
