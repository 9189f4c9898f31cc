// Taking over a reference that is already owned into a ComPtr.
#pragma once

#include <wrl/client.h>

// MinGW-w64's ComPtr::Attach adds a reference of its own (the platform's
// does not), which would leak the one handed over: this takes it as it is.
template <class T>
Microsoft::WRL::ComPtr<T> Adopt(T* owned) {
    Microsoft::WRL::ComPtr<T> p;
    *p.GetAddressOf() = owned;
    return p;
}
