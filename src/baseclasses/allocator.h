// Media samples and the memory allocator.
//
// CMediaSample is one buffer of an allocator (IMediaSample2). When its last
// reference goes, it returns to its allocator, which forgets the sample's
// properties. Each sample handed out holds a reference to its allocator, so
// an allocator outlives its outstanding samples.
//
// CBaseAllocator keeps the free list and the commit state: GetBuffer waits
// for a free sample while committed; Decommit wakes every waiter (they get
// VFW_E_NOT_COMMITTED) and the memory goes once all samples are back.
// CMemAllocator owns the memory: one block, each buffer aligned and with its
// prefix in front of the pointer GetPointer gives.
#pragma once

#include <windows.h>
#include <dshow.h>

#include "baseclasses/mediatype.h"
#include "baseclasses/unknown.h"

class CBaseAllocator;

class CMediaSample : public IMediaSample2 {
public:
    // buffer of length bytes, owned by the allocator.
    CMediaSample(LPCWSTR name, CBaseAllocator* allocator, HRESULT* phr, BYTE* buffer = nullptr, LONG length = 0);
    virtual ~CMediaSample();
    CMediaSample(const CMediaSample&) = delete;
    CMediaSample& operator=(const CMediaSample&) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    // The last reference returns the sample to its allocator.
    STDMETHODIMP_(ULONG) Release() override;

    // IMediaSample
    STDMETHODIMP GetPointer(BYTE** buffer) override;
    STDMETHODIMP_(LONG) GetSize() override;
    // VFW_E_SAMPLE_TIME_NOT_SET without times; VFW_S_NO_STOP_TIME with a
    // start time only (stop = start + 1).
    STDMETHODIMP GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
    // A null start clears the times; a null end sets the start only.
    STDMETHODIMP SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
    STDMETHODIMP IsSyncPoint() override;
    STDMETHODIMP SetSyncPoint(BOOL sync) override;
    STDMETHODIMP IsPreroll() override;
    STDMETHODIMP SetPreroll(BOOL preroll) override;
    STDMETHODIMP_(LONG) GetActualDataLength() override;
    // VFW_E_BUFFER_OVERFLOW beyond the buffer size (or negative).
    STDMETHODIMP SetActualDataLength(LONG length) override;
    // S_FALSE and null when the type did not change; else a copy to free
    // with DeleteMediaType.
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** type) override;
    // Null clears the type.
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* type) override;
    STDMETHODIMP IsDiscontinuity() override;
    STDMETHODIMP SetDiscontinuity(BOOL discontinuity) override;
    // VFW_E_MEDIA_TIME_NOT_SET without media times.
    STDMETHODIMP GetMediaTime(LONGLONG* start, LONGLONG* end) override;
    // A null start clears the media times.
    STDMETHODIMP SetMediaTime(LONGLONG* start, LONGLONG* end) override;

    // IMediaSample2: up to size bytes of AM_SAMPLE2_PROPERTIES. The media
    // type pointer that GetProperties gives is the sample's own.
    STDMETHODIMP GetProperties(DWORD size, BYTE* props) override;
    STDMETHODIMP SetProperties(DWORD size, const BYTE* props) override;

    // Back to a blank sample (no times, flags, type; stream AM_STREAM_MEDIA).
    void ResetProperties();
    // The allocator sets the buffer when it (re)allocates memory.
    void SetBuffer(BYTE* buffer, LONG length);

    CMediaSample* m_pNext = nullptr;  // allocator's free list

protected:
    CBaseAllocator* m_pAllocator;
    BYTE* m_pBuffer;
    LONG m_cbBuffer;
    LONG m_lActual = 0;
    DWORD m_dwFlags = 0;              // AM_SAMPLE_* bits
    DWORD m_dwTypeSpecificFlags = 0;
    DWORD m_dwStreamId = AM_STREAM_MEDIA;
    REFERENCE_TIME m_Start = 0;
    REFERENCE_TIME m_End = 0;
    LONGLONG m_MediaStart = 0;
    LONGLONG m_MediaEnd = 0;
    bool m_bMediaTimeValid = false;
    AM_MEDIA_TYPE* m_pMediaType = nullptr;
    volatile LONG m_cRef = 0;
};

class CBaseAllocator : public CUnknown, public IMemAllocator {
public:
    CBaseAllocator(LPCWSTR name, LPUNKNOWN outer, HRESULT* phr);
    ~CBaseAllocator() override;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return GetOwner()->QueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // VFW_E_ALREADY_COMMITTED while committed, VFW_E_BUFFERS_OUTSTANDING
    // while samples are out. Derived allocators round the request.
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* props) override;
    // Allocates the buffers (Alloc); VFW_E_SIZENOTSET before SetProperties.
    STDMETHODIMP Commit() override;
    STDMETHODIMP Decommit() override;
    // Waits for a free sample (VFW_E_TIMEOUT with AM_GBF_NOWAIT instead).
    // VFW_E_NOT_COMMITTED when not committed or decommitted while waiting.
    STDMETHODIMP GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                           DWORD flags) override;
    // Called by a sample when its last reference goes.
    STDMETHODIMP ReleaseBuffer(IMediaSample* sample) override;

protected:
    // Makes the m_lCount samples of m_lSize bytes; called by Commit under
    // m_csLock when the memory is not there yet.
    virtual HRESULT Alloc() = 0;
    // Frees the samples and memory; called under m_csLock with all samples back.
    virtual void Free() = 0;

    CCritSec m_csLock;
    CMediaSample* m_pFree = nullptr;  // free list
    LONG m_lFree = 0;                 // samples on the free list
    LONG m_lAllocated = 0;            // samples in existence
    HANDLE m_hSem;                    // released once per waiter to wake it
    LONG m_lWaiting = 0;
    LONG m_lCount = 0;
    LONG m_lSize = 0;
    LONG m_lAlignment = 0;
    LONG m_lPrefix = 0;
    bool m_bChanged = false;          // properties changed since Alloc
    bool m_bCommitted = false;
    bool m_bDecommitInProgress = false;

private:
    void WakeWaiters();
};

class CMemAllocator : public CBaseAllocator {
public:
    CMemAllocator(LPCWSTR name, LPUNKNOWN outer, HRESULT* phr);
    ~CMemAllocator() override;
    // Creation function in the factory template shape.
    static CUnknown* WINAPI CreateInstance(LPUNKNOWN outer, HRESULT* phr);
    // A new allocator as IMemAllocator with one reference: S_OK or
    // E_OUTOFMEMORY.
    static HRESULT Create(IMemAllocator** allocator);

    // The alignment must be a power of two (VFW_E_BADALIGN); the buffer
    // size is rounded up so that each prefix + buffer keeps the alignment.
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;

protected:
    HRESULT Alloc() override;
    void Free() override;

private:
    BYTE* m_pMemory = nullptr;
};
