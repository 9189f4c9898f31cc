// The DLL's five entry points: thin wrappers around the class factory
// machinery, which serves the rows of g_Templates (templates.cpp).
#include <windows.h>
#include <olectl.h>

#include "baseclasses/classfactory.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    return DllEntryPoint(instance, reason, reserved);
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    return AMovieDllGetClassObject(clsid, riid, ppv);
}

STDAPI DllCanUnloadNow() { return AMovieDllCanUnloadNow(); }

STDAPI DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }

STDAPI DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
