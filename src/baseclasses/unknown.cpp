/*
 * Reference counting and IUnknown for COM objects, plus a critical section that knows its owner.
 * An object starts with no references, so one must be added before the first release. The release
 * that brings the count to zero deletes it.
 */
#include "baseclasses/unknown.h"

namespace {
volatile LONG g_objectCount = 0;
}

CUnknown::CUnknown(LPCWSTR name, LPUNKNOWN outer)
    : m_pUnknown(outer ? outer : reinterpret_cast<LPUNKNOWN>(static_cast<INonDelegatingUnknown*>(this))),
      m_pObjectName(name) {
    InterlockedIncrement(&g_objectCount);
}

CUnknown::CUnknown(LPCWSTR name, LPUNKNOWN outer, HRESULT*) : CUnknown(name, outer) {}

CUnknown::~CUnknown() { InterlockedDecrement(&g_objectCount); }

// Exchanging 0 for 0 changes nothing, which makes this an atomic read.
LONG CUnknown::ObjectCount() { return InterlockedCompareExchange(&g_objectCount, 0, 0); }

STDMETHODIMP CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // Even when aggregated, this answers with the object's own unknown, whose AddRef lands in
    // NonDelegatingAddRef.
    if (IsEqualIID(riid, IID_IUnknown))
        return GetInterface(reinterpret_cast<LPUNKNOWN>(static_cast<INonDelegatingUnknown*>(this)), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingAddRef() { return InterlockedIncrement(&m_cRef); }

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingRelease() {
    LONG left = InterlockedDecrement(&m_cRef);
    if (left == 0) {
        // A destructor that hands out and drops a reference to itself must
        // not delete the object a second time.
        m_cRef = 1;
        delete this;
        return 0;
    }
    return static_cast<ULONG>(left);
}

HRESULT GetInterface(LPUNKNOWN unk, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = unk;
    unk->AddRef();
    return S_OK;
}

CCritSec::CCritSec() { InitializeCriticalSection(&m_cs); }
CCritSec::~CCritSec() { DeleteCriticalSection(&m_cs); }

void CCritSec::Lock() {
    EnterCriticalSection(&m_cs);
    if (m_depth++ == 0) m_owner = GetCurrentThreadId();
}

void CCritSec::Unlock() {
    // Cleared while still held, since clearing after the leave could wipe the next owner's id. A
    // nested unlock (depth 2 to 1) keeps the owner.
    if (--m_depth == 0) m_owner = 0;
    LeaveCriticalSection(&m_cs);
}

// Needs no lock: other threads store only their own ids or 0.
bool CCritSec::IsLockedByMe() const { return m_owner == GetCurrentThreadId(); }
