// COM identity for every object of the base classes: a non-delegating
// IUnknown that supports aggregation, the module-wide count of live objects,
// and the critical section wrappers used by filters and pins.
#pragma once

#include <windows.h>
#include <ole2.h>

// The object's own IUnknown, separate from the one it hands out, so that an
// aggregating outer object can own the identity. Same vtable shape as
// IUnknown, which GetOwner relies on.
struct INonDelegatingUnknown {
    virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;
};

class CUnknown : public INonDelegatingUnknown {
public:
    // name may be null; outer is the aggregating object's IUnknown or null.
    CUnknown(LPCWSTR name, LPUNKNOWN outer);
    CUnknown(LPCWSTR name, LPUNKNOWN outer, HRESULT* phr);
    virtual ~CUnknown();
    CUnknown(const CUnknown&) = delete;
    CUnknown& operator=(const CUnknown&) = delete;

    // Answers IID_IUnknown with the non-delegating unknown; E_NOINTERFACE
    // otherwise. Derived classes answer their interfaces and then call this.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    // Deletes the object when the count reaches zero.
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    // The controlling unknown: the outer object's when aggregated, else ours.
    LPUNKNOWN GetOwner() const { return m_pUnknown; }
    LPCWSTR Name() const { return m_pObjectName; }

    // Objects of this module alive now (for DllCanUnloadNow).
    static LONG ObjectCount();

protected:
    volatile LONG m_cRef = 0;

private:
    LPUNKNOWN const m_pUnknown;
    LPCWSTR const m_pObjectName;
};

// Stores unk in *ppv with one reference added. E_POINTER for a null ppv.
HRESULT GetInterface(LPUNKNOWN unk, void** ppv);

// A CRITICAL_SECTION that also remembers its owning thread, so code can
// assert that a lock it relies on is held.
class CCritSec {
public:
    CCritSec();
    ~CCritSec();
    CCritSec(const CCritSec&) = delete;
    CCritSec& operator=(const CCritSec&) = delete;

    void Lock();
    void Unlock();
    // True when the calling thread holds this lock.
    bool IsLockedByMe() const;
    // The thread holding it, 0 when free (for diagnostics).
    DWORD OwnerThread() const { return m_owner; }

private:
    CRITICAL_SECTION m_cs;
    volatile DWORD m_owner = 0;
    LONG m_depth = 0;
};

// Holds a lock for the enclosing scope.
class CAutoLock {
public:
    explicit CAutoLock(CCritSec* lock) : m_pLock(lock) { m_pLock->Lock(); }
    ~CAutoLock() { m_pLock->Unlock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

private:
    CCritSec* m_pLock;
};
