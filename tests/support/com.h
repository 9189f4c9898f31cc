// COM pointers (the platform's ComPtr) and COM for a scope.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <wrl/client.h>

namespace support {

using Microsoft::WRL::ComPtr;

// A pointer that takes over the reference the caller holds (a new object's).
// Not ComPtr::Attach: MinGW-w64's adds a reference of its own.
template <class T>
ComPtr<T> Adopt(T* p) {
    ComPtr<T> owned;
    *owned.ReleaseAndGetAddressOf() = p;
    return owned;
}

// The multithreaded apartment for the lifetime of the object; a failed
// CoInitializeEx is a test failure.
struct ComScope {
    ComScope();
    ~ComScope();
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
};

}  // namespace support
