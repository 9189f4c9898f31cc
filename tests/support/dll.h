// telmarin.ax loaded from the test's own folder, as a host loads it, and
// objects made by its class factory without the registry.
#pragma once

#include <windows.h>

namespace support {

// Loads the DLL for the object's lifetime; its entry points by name.
class Dll {
public:
    Dll();
    ~Dll();
    Dll(const Dll&) = delete;
    Dll& operator=(const Dll&) = delete;
    HMODULE Module() const { return m_module; }

    template <class F>
    F Entry(const char* name) const {
        return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m_module, name)));
    }
    // E_NOTIMPL when the entry point is missing.
    HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) const;
    HRESULT CanUnloadNow() const;

private:
    HMODULE m_module;
};

// An object of class clsid from the DLL's own class factory. The DLL stays
// loaded for the whole run: objects of earlier tests may still be released
// by a graph after their test ended.
HRESULT CreateFromDll(REFCLSID clsid, REFIID iid, void** object);

}  // namespace support
