/*
 * Hands out a fixed set of media samples over one memory block and takes them back for reuse. A
 * sample whose last reference goes is not deleted: it resets itself and returns through
 * ReleaseBuffer to the allocator's free list, where GetBuffer finds it again. The expected order
 * is SetProperties, Commit, GetBuffer, Decommit; memory is made at Commit and freed once the
 * allocator is decommitted and the free count equals the allocated count. The allocator's lock
 * guards the list, the counts and the commit state, while a semaphore parks callers that find the
 * list empty. Each sample out holds a reference on the allocator, so the allocator outlives it.
 */
#include "baseclasses/allocator.h"

#include <cstddef>
#include <cstring>
#include <new>

// ------------------------------------------------------------ CMediaSample

CMediaSample::CMediaSample(LPCWSTR, CBaseAllocator* allocator, HRESULT*, BYTE* buffer, LONG length)
    : m_pAllocator(allocator), m_pBuffer(buffer), m_cbBuffer(length) {}

// Frees only the media type copy. The buffer is a slice of the allocator's block and is released
// there.
CMediaSample::~CMediaSample() { DeleteMediaType(m_pMediaType); }

STDMETHODIMP CMediaSample::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMediaSample) ||
        IsEqualIID(riid, IID_IMediaSample2))
        return GetInterface(static_cast<IMediaSample2*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CMediaSample::AddRef() { return InterlockedIncrement(&m_cRef); }

// The count is kept in a local because ReleaseBuffer can free the whole pool, this sample
// included, when a decommit was waiting for it.
STDMETHODIMP_(ULONG) CMediaSample::Release() {
    LONG left = InterlockedDecrement(&m_cRef);
    if (left == 0) {
        // Must come before ReleaseBuffer: once on the free list, the sample can be handed to
        // another thread at once.
        ResetProperties();
        // The allocator may go with this call: touch nothing afterwards.
        m_pAllocator->ReleaseBuffer(this);
    }
    return static_cast<ULONG>(left);
}

// Brings the sample back to its blank state between two uses. The start and stop values stay in
// place, but with the flags at zero GetTime no longer reports them. The actual length goes back to
// the full buffer size, not to zero.
void CMediaSample::ResetProperties() {
    m_dwFlags = 0;
    m_dwTypeSpecificFlags = 0;
    m_dwStreamId = AM_STREAM_MEDIA;
    m_bMediaTimeValid = false;
    m_lActual = m_cbBuffer;
    DeleteMediaType(m_pMediaType);
    m_pMediaType = nullptr;
}

// Only points the sample at other memory; nothing is freed or copied, so the old and new buffers
// remain the caller's concern.
void CMediaSample::SetBuffer(BYTE* buffer, LONG length) {
    m_pBuffer = buffer;
    m_cbBuffer = length;
    m_lActual = length;
}

STDMETHODIMP CMediaSample::GetPointer(BYTE** buffer) {
    if (!buffer) return E_POINTER;
    *buffer = m_pBuffer;
    return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetSize() { return m_cbBuffer; }

// With a start but no stop time the end is made up as start + 1 and a distinct success code says
// so: start 1000 gives 1000 and 1001 with VFW_S_NO_STOP_TIME.
STDMETHODIMP CMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
    if (!start || !end) return E_POINTER;
    if (!(m_dwFlags & AM_SAMPLE_TIMEVALID)) return VFW_E_SAMPLE_TIME_NOT_SET;
    *start = m_Start;
    if (m_dwFlags & AM_SAMPLE_STOPVALID) {
        *end = m_End;
        return S_OK;
    }
    *end = m_Start + 1;
    return VFW_S_NO_STOP_TIME;
}

// Both valid flags are dropped first, so a call replaces the whole pair: a null start leaves the
// sample without times (end is then ignored), and a null end leaves a start only.
STDMETHODIMP CMediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
    m_dwFlags &= ~(AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID);
    if (!start) return S_OK;
    m_Start = *start;
    m_dwFlags |= AM_SAMPLE_TIMEVALID;
    if (end) {
        m_End = *end;
        m_dwFlags |= AM_SAMPLE_STOPVALID;
    }
    return S_OK;
}

// S_FALSE is a success code too, so callers must compare with S_OK rather than use SUCCEEDED. The
// same holds for IsPreroll and IsDiscontinuity.
STDMETHODIMP CMediaSample::IsSyncPoint() { return (m_dwFlags & AM_SAMPLE_SPLICEPOINT) ? S_OK : S_FALSE; }

STDMETHODIMP CMediaSample::SetSyncPoint(BOOL sync) {
    if (sync) m_dwFlags |= AM_SAMPLE_SPLICEPOINT;
    else m_dwFlags &= ~AM_SAMPLE_SPLICEPOINT;
    return S_OK;
}

STDMETHODIMP CMediaSample::IsPreroll() { return (m_dwFlags & AM_SAMPLE_PREROLL) ? S_OK : S_FALSE; }

STDMETHODIMP CMediaSample::SetPreroll(BOOL preroll) {
    if (preroll) m_dwFlags |= AM_SAMPLE_PREROLL;
    else m_dwFlags &= ~AM_SAMPLE_PREROLL;
    return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetActualDataLength() { return m_lActual; }

STDMETHODIMP CMediaSample::SetActualDataLength(LONG length) {
    // Zero and the full buffer size are both accepted; a refused length leaves the old one in
    // place.
    if (length < 0 || length > m_cbBuffer) return VFW_E_BUFFER_OVERFLOW;
    m_lActual = length;
    return S_OK;
}

// Hands out a fresh copy that the caller must free. S_FALSE with a null type means that the format
// did not change with this sample.
STDMETHODIMP CMediaSample::GetMediaType(AM_MEDIA_TYPE** type) {
    if (!type) return E_POINTER;
    *type = nullptr;
    if (!(m_dwFlags & AM_SAMPLE_TYPECHANGED) || !m_pMediaType) return S_FALSE;
    *type = CreateMediaType(m_pMediaType);
    return *type ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CMediaSample::SetMediaType(AM_MEDIA_TYPE* type) {
    AM_MEDIA_TYPE* copy = nullptr;
    if (type) {
        // The copy is made before the old type is deleted, so running out of memory leaves the
        // sample as it was.
        copy = CreateMediaType(type);
        if (!copy) return E_OUTOFMEMORY;
    }
    DeleteMediaType(m_pMediaType);
    m_pMediaType = copy;
    if (copy) m_dwFlags |= AM_SAMPLE_TYPECHANGED;
    else m_dwFlags &= ~AM_SAMPLE_TYPECHANGED;
    return S_OK;
}

STDMETHODIMP CMediaSample::IsDiscontinuity() {
    return (m_dwFlags & AM_SAMPLE_DATADISCONTINUITY) ? S_OK : S_FALSE;
}

STDMETHODIMP CMediaSample::SetDiscontinuity(BOOL discontinuity) {
    if (discontinuity) m_dwFlags |= AM_SAMPLE_DATADISCONTINUITY;
    else m_dwFlags &= ~AM_SAMPLE_DATADISCONTINUITY;
    return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaTime(LONGLONG* start, LONGLONG* end) {
    if (!start || !end) return E_POINTER;
    if (!m_bMediaTimeValid) return VFW_E_MEDIA_TIME_NOT_SET;
    *start = m_MediaStart;
    *end = m_MediaEnd;
    return S_OK;
}

// A null start withdraws the media times. A start without an end is refused and leaves the earlier
// pair valid.
STDMETHODIMP CMediaSample::SetMediaTime(LONGLONG* start, LONGLONG* end) {
    if (!start) {
        m_bMediaTimeValid = false;
        return S_OK;
    }
    if (!end) return E_POINTER;
    m_MediaStart = *start;
    m_MediaEnd = *end;
    m_bMediaTimeValid = true;
    return S_OK;
}

// Fills the structure locally and copies only its first size bytes, so a caller may ask for just
// the leading fields. pMediaType and pbBuffer are the sample's own pointers, not copies: the
// caller must not free them, and they hold no longer than the sample keeps them.
STDMETHODIMP CMediaSample::GetProperties(DWORD size, BYTE* props) {
    if (!props) return E_POINTER;
    if (size > sizeof(AM_SAMPLE2_PROPERTIES)) return E_INVALIDARG;
    AM_SAMPLE2_PROPERTIES p;
    p.cbData = size;
    p.dwTypeSpecificFlags = m_dwTypeSpecificFlags;
    p.dwSampleFlags = m_dwFlags;
    p.lActual = m_lActual;
    p.tStart = m_Start;
    p.tStop = m_End;
    p.dwStreamId = m_dwStreamId;
    p.pMediaType = (m_dwFlags & AM_SAMPLE_TYPECHANGED) ? m_pMediaType : nullptr;
    p.pbBuffer = m_pBuffer;
    p.cbBuffer = m_cbBuffer;
    std::memcpy(props, &p, size);
    return S_OK;
}

// Takes a leading part of the structure: fields beyond size keep their present values in the
// sample.
STDMETHODIMP CMediaSample::SetProperties(DWORD size, const BYTE* props) {
    if (!props) return E_POINTER;
    if (size > sizeof(AM_SAMPLE2_PROPERTIES)) return E_INVALIDARG;
    AM_SAMPLE2_PROPERTIES p;
    std::memset(&p, 0, sizeof(p));
    std::memcpy(&p, props, size);
    // A field counts as given only when it lies wholly within size. With size 12 the first three
    // DWORDs are given, but lActual (offset 12, length 4) would end at 16 and is skipped.
    auto has = [size](size_t offset, size_t length) { return offset + length <= size; };
    // Validate everything given before changing anything.
    if (has(offsetof(AM_SAMPLE2_PROPERTIES, cbData), sizeof(DWORD)) && p.cbData != size) return E_INVALIDARG;
    if (has(offsetof(AM_SAMPLE2_PROPERTIES, lActual), sizeof(LONG)) && (p.lActual < 0 || p.lActual > m_cbBuffer))
        return VFW_E_BUFFER_OVERFLOW;
    // The buffer pointer and size can be confirmed here but not changed; SetBuffer does that.
    if (has(offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer), sizeof(BYTE*)) && p.pbBuffer != m_pBuffer)
        return E_INVALIDARG;
    if (has(offsetof(AM_SAMPLE2_PROPERTIES, cbBuffer), sizeof(LONG)) && p.cbBuffer != m_cbBuffer)
        return E_INVALIDARG;
    bool typeGiven = has(offsetof(AM_SAMPLE2_PROPERTIES, pMediaType), sizeof(AM_MEDIA_TYPE*));
    bool flagsGiven = has(offsetof(AM_SAMPLE2_PROPERTIES, dwSampleFlags), sizeof(DWORD));
    if (typeGiven && flagsGiven && (p.dwSampleFlags & AM_SAMPLE_TYPECHANGED)) {
        if (!p.pMediaType) return E_POINTER;
        // A pointer obtained from GetProperties is the type already held, so it needs no copy. The
        // copy is the last step that can fail, which is why it comes before the plain fields are
        // stored.
        if (p.pMediaType != m_pMediaType) {
            AM_MEDIA_TYPE* copy = CreateMediaType(p.pMediaType);
            if (!copy) return E_OUTOFMEMORY;
            DeleteMediaType(m_pMediaType);
            m_pMediaType = copy;
        }
    }
    if (has(offsetof(AM_SAMPLE2_PROPERTIES, dwTypeSpecificFlags), sizeof(DWORD)))
        m_dwTypeSpecificFlags = p.dwTypeSpecificFlags;
    if (flagsGiven) {
        m_dwFlags = p.dwSampleFlags;
        // Keeps flag and type in step: the changed flag stays only with a stored type, and a type
        // without the flag is deleted.
        if (!(m_dwFlags & AM_SAMPLE_TYPECHANGED) || !m_pMediaType) {
            m_dwFlags &= ~AM_SAMPLE_TYPECHANGED;
            DeleteMediaType(m_pMediaType);
            m_pMediaType = nullptr;
        }
    }
    if (has(offsetof(AM_SAMPLE2_PROPERTIES, lActual), sizeof(LONG))) m_lActual = p.lActual;
    // Only the values are stored; whether they count as valid is decided by the time flags in
    // dwSampleFlags.
    if (has(offsetof(AM_SAMPLE2_PROPERTIES, tStart), sizeof(REFERENCE_TIME))) m_Start = p.tStart;
    if (has(offsetof(AM_SAMPLE2_PROPERTIES, tStop), sizeof(REFERENCE_TIME))) m_End = p.tStop;
    if (has(offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId), sizeof(DWORD))) m_dwStreamId = p.dwStreamId;
    return S_OK;
}

// ---------------------------------------------------------- CBaseAllocator

CBaseAllocator::CBaseAllocator(LPCWSTR name, LPUNKNOWN outer, HRESULT* phr)
    : CUnknown(name, outer), m_hSem(CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr)) {
    if (!m_hSem && phr) *phr = E_OUTOFMEMORY;
}

CBaseAllocator::~CBaseAllocator() {
    if (m_hSem) CloseHandle(m_hSem);
}

STDMETHODIMP CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IMemAllocator)) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Refused while committed or while samples are out, because those samples still point into memory
// laid out by the old values. Zero counts and sizes pass here and are refused by Commit.
STDMETHODIMP CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
    if (!request || !actual) return E_POINTER;
    CAutoLock lock(&m_csLock);
    if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
    if (m_lAllocated != m_lFree) return VFW_E_BUFFERS_OUTSTANDING;
    if (request->cBuffers < 0 || request->cbBuffer < 0 || request->cbPrefix < 0 || request->cbAlign < 0)
        return E_INVALIDARG;
    m_lCount = request->cBuffers;
    m_lSize = request->cbBuffer;
    m_lAlignment = request->cbAlign;
    m_lPrefix = request->cbPrefix;
    // Makes the next Alloc rebuild the pool, even when the values are the same as before.
    m_bChanged = true;
    actual->cBuffers = m_lCount;
    actual->cbBuffer = m_lSize;
    actual->cbAlign = m_lAlignment;
    actual->cbPrefix = m_lPrefix;
    return S_OK;
}

STDMETHODIMP CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* props) {
    if (!props) return E_POINTER;
    CAutoLock lock(&m_csLock);
    props->cBuffers = m_lCount;
    props->cbBuffer = m_lSize;
    props->cbAlign = m_lAlignment;
    props->cbPrefix = m_lPrefix;
    return S_OK;
}

STDMETHODIMP CBaseAllocator::Commit() {
    CAutoLock lock(&m_csLock);
    if (m_bCommitted) return S_OK;
    if (m_lCount <= 0 || m_lSize <= 0) return VFW_E_SIZENOTSET;
    // Samples of a decommit still on their way back keep their memory; new
    // memory is made only once they are all home (Alloc decides).
    HRESULT hr = Alloc();
    if (FAILED(hr)) return hr;
    m_bCommitted = true;
    // Cancels a pending free. Otherwise the last late sample to return would free the pool under a
    // committed allocator.
    m_bDecommitInProgress = false;
    return S_OK;
}

STDMETHODIMP CBaseAllocator::Decommit() {
    CAutoLock lock(&m_csLock);
    if (!m_bCommitted) return S_OK;
    m_bCommitted = false;
    if (m_lFree == m_lAllocated) {
        Free();
    } else {
        // Samples are still out, so the ReleaseBuffer call that brings the last one home does the
        // freeing.
        m_bDecommitInProgress = true;
    }
    // Blocked GetBuffer callers wake, see the decommitted state and return VFW_E_NOT_COMMITTED
    // instead of waiting on.
    WakeWaiters();
    return S_OK;
}

// Call with the lock held. It releases one semaphore count per registered waiter, then forgets
// them: with three waiting and one buffer back, all three wake, and those that find the list empty
// register again.
void CBaseAllocator::WakeWaiters() {
    if (m_lWaiting > 0) {
        ReleaseSemaphore(m_hSem, m_lWaiting, nullptr);
        m_lWaiting = 0;
    }
}

// Takes the head of the free list, or waits and looks again from the start, since another thread
// may have taken the buffer or decommitted meanwhile.
STDMETHODIMP CBaseAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                                       DWORD flags) {
    if (!sample) return E_POINTER;
    *sample = nullptr;
    CMediaSample* got = nullptr;
    for (;;) {
        {
            CAutoLock lock(&m_csLock);
            if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
            if (m_pFree) {
                got = m_pFree;
                m_pFree = got->m_pNext;
                got->m_pNext = nullptr;
                --m_lFree;
                break;
            }
            if (flags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
            // Counted under the lock, before the wait. A buffer returned between the unlock and
            // the wait leaves a semaphore count behind, so the wake-up is not lost.
            ++m_lWaiting;
        }
        // Outside the lock, because ReleaseBuffer needs it to return the buffer waited for.
        WaitForSingleObject(m_hSem, INFINITE);
    }
    // One reference of the allocator per sample out; ReleaseBuffer drops it.
    AddRef();
    got->AddRef();
    // Null times, as many callers pass, leave the sample without times.
    got->SetTime(start, end);
    *sample = got;
    return S_OK;
}

// Reached from the sample's Release at zero references. The sample must come from this allocator:
// it is cast and linked in without a check.
STDMETHODIMP CBaseAllocator::ReleaseBuffer(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    {
        CAutoLock lock(&m_csLock);
        auto* returned = static_cast<CMediaSample*>(sample);
        returned->m_pNext = m_pFree;
        m_pFree = returned;
        ++m_lFree;
        WakeWaiters();
        if (m_bDecommitInProgress && m_lFree == m_lAllocated) {
            m_bDecommitInProgress = false;
            Free();
        }
    }
    // Comes after the lock's scope, since this may be the last reference and destroy the allocator
    // together with its lock.
    Release();
    return S_OK;
}

// ----------------------------------------------------------- CMemAllocator

CMemAllocator::CMemAllocator(LPCWSTR name, LPUNKNOWN outer, HRESULT* phr) : CBaseAllocator(name, outer, phr) {}

// The cleanup has to happen here, as the base destructor can no longer reach this class's Free.
// The second Free finds nothing to do if Decommit already emptied the pool.
CMemAllocator::~CMemAllocator() {
    Decommit();
    CAutoLock lock(&m_csLock);
    Free();
}

// The object is returned without a reference added; Create adds the one its caller owns. phr is
// written only on failure.
CUnknown* WINAPI CMemAllocator::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    HRESULT hr = S_OK;
    auto* allocator = new (std::nothrow) CMemAllocator(L"CMemAllocator", outer, &hr);
    if (!allocator) {
        if (phr) *phr = E_OUTOFMEMORY;
        return nullptr;
    }
    if (FAILED(hr)) {
        delete allocator;
        if (phr) *phr = hr;
        return nullptr;
    }
    return allocator;
}

HRESULT CMemAllocator::Create(IMemAllocator** allocator) {
    if (!allocator) return E_POINTER;
    *allocator = nullptr;
    HRESULT hr = S_OK;
    CUnknown* made = CreateInstance(nullptr, &hr);
    if (!made) return hr;
    auto* mem = static_cast<CMemAllocator*>(made);
    *allocator = static_cast<IMemAllocator*>(mem);
    mem->AddRef();
    return S_OK;
}

STDMETHODIMP CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
    if (!request || !actual) return E_POINTER;
    LONG align = request->cbAlign;
    // A power of two shares no bit with the number below it: 16 & 15 is 0, but 12 & 11 is 8 and is
    // refused. Alloc's address mask relies on this, and zero would break the remainder below.
    if (align <= 0 || (align & (align - 1)) != 0) return VFW_E_BADALIGN;
    ALLOCATOR_PROPERTIES rounded = *request;
    if (rounded.cbBuffer < 0 || rounded.cbPrefix < 0) return E_INVALIDARG;
    // Every buffer starts aligned after its prefix: round prefix + size up.
    LONG span = rounded.cbBuffer + rounded.cbPrefix;
    // Size 1000, prefix 4, alignment 16: the span 1004 leaves 12, so the buffer grows by 4 to 1004
    // and the span becomes 1008, or 63 times 16. The caller sees the enlarged size in actual.
    LONG remainder = span % align;
    if (remainder) rounded.cbBuffer += align - remainder;
    return CBaseAllocator::SetProperties(&rounded, actual);
}

// Builds the block and its samples; Commit calls it with the lock held.
HRESULT CMemAllocator::Alloc() {
    // Memory kept from before a decommit (samples may still be on their way
    // back) serves again: SetProperties cannot have changed it meanwhile.
    if (m_pMemory && !m_bChanged) return S_OK;
    if (m_lAllocated != m_lFree) return VFW_E_BUFFERS_OUTSTANDING;
    Free();

    LONG span = m_lSize + m_lPrefix;
    // Computed in 64 bits so that a large product can be compared with the limit. The extra
    // alignment bytes leave room to shift the first buffer.
    LONGLONG total = static_cast<LONGLONG>(span) * m_lCount + m_lAlignment;
    if (total > 0x7FFFFFFF) return E_OUTOFMEMORY;
    BYTE* memory = new (std::nothrow) BYTE[static_cast<size_t>(total)];
    if (!memory) return E_OUTOFMEMORY;
    // The first buffer (after its prefix) on an aligned address.
    UINT_PTR first = reinterpret_cast<UINT_PTR>(memory) + m_lPrefix;
    // Memory at 0x1008, prefix 4, alignment 16: first is 0x100C, aligned 0x1010, so base moves up
    // by 4. Later buffers stay aligned because the span is a multiple of the alignment.
    UINT_PTR aligned = (first + m_lAlignment - 1) & ~static_cast<UINT_PTR>(m_lAlignment - 1);
    BYTE* base = memory + (aligned - first);

    for (LONG i = 0; i < m_lCount; ++i) {
        HRESULT hr = S_OK;
        auto* sample =
            new (std::nothrow) CMediaSample(L"CMediaSample", this, &hr, base + i * span + m_lPrefix, m_lSize);
        if (!sample) {
            // Stored first so that Free releases the block along with the samples made so far.
            m_pMemory = memory;
            Free();
            return E_OUTOFMEMORY;
        }
        sample->m_pNext = m_pFree;
        m_pFree = sample;
        ++m_lFree;
        ++m_lAllocated;
    }
    m_pMemory = memory;
    // Cleared only after success, so a failed attempt is built anew at the next Commit.
    m_bChanged = false;
    return S_OK;
}

// Walks the free list alone; a sample still out would be missed and left pointing into deleted
// memory. Calling it on an empty pool does no harm.
void CMemAllocator::Free() {
    // Only with every sample home (the callers make sure).
    while (m_pFree) {
        CMediaSample* next = m_pFree->m_pNext;
        delete m_pFree;
        m_pFree = next;
    }
    m_lFree = 0;
    m_lAllocated = 0;
    delete[] m_pMemory;
    m_pMemory = nullptr;
}
