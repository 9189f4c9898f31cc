/*
 * Reaches the exports of telmarin.ax by name, through a scoped Dll or the single instance
 * CreateFromDll keeps.
 */
#include "support/dll.h"

#include <unknwn.h>

#include "support/com.h"

namespace support {

namespace {

using GetClassObjectEntry = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);

}  // namespace

Dll::Dll() : m_module(LoadLibraryW(L"telmarin.ax")) {}

Dll::~Dll() {
    if (m_module) FreeLibrary(m_module);
}

HRESULT Dll::GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) const {
    auto f = Entry<GetClassObjectEntry>("DllGetClassObject");
    return f ? f(clsid, riid, ppv) : E_NOTIMPL;
}

HRESULT Dll::CanUnloadNow() const {
    auto f = Entry<HRESULT(WINAPI*)()>("DllCanUnloadNow");
    return f ? f() : E_NOTIMPL;
}

HRESULT CreateFromDll(REFCLSID clsid, REFIID iid, void** object) {
    *object = nullptr;
    // Built once, on the first call. A failed load is kept too, so later calls answer
    // ERROR_MOD_NOT_FOUND without trying again.
    static const Dll* dll = new Dll();  // never unloaded, see the header
    if (!dll->Module()) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    auto get = dll->Entry<GetClassObjectEntry>("DllGetClassObject");
    if (!get) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    ComPtr<IClassFactory> factory;
    HRESULT hr = get(clsid, IID_IClassFactory, reinterpret_cast<void**>(factory.GetAddressOf()));
    if (FAILED(hr)) return hr;
    // The factory reference is dropped on return; the caller owns only the reference written to
    // object.
    return factory->CreateInstance(nullptr, iid, object);
}

}  // namespace support
