// A COM pointer that releases what it holds, and COM for a scope.
#pragma once

#include <windows.h>
#include <objbase.h>

namespace support {

template <class T>
class Ptr {
public:
    Ptr() = default;
    explicit Ptr(T* p) : m_p(p) {}  // adopts the reference
    ~Ptr() { Reset(); }
    Ptr(const Ptr&) = delete;
    Ptr& operator=(const Ptr&) = delete;
    void Reset() {
        if (m_p) m_p->Release();
        m_p = nullptr;
    }
    T** Out() {
        Reset();
        return &m_p;
    }
    void** OutVoid() { return reinterpret_cast<void**>(Out()); }
    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }

private:
    T* m_p = nullptr;
};

// The multithreaded apartment for the lifetime of the object; a failed
// CoInitializeEx is a test failure.
struct ComScope {
    ComScope();
    ~ComScope();
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
};

}  // namespace support
