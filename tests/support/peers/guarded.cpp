#include "support/peers/guarded.h"

#include <cstring>

namespace guarded {

namespace {
size_t PageSize() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
}
}  // namespace

Block::Block(size_t size) : m_size(size) {
    const size_t page = PageSize();
    m_pages = (size + page - 1) / page * page;
    if (m_pages == 0) m_pages = page;
    m_base = static_cast<BYTE*>(VirtualAlloc(nullptr, m_pages + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (!m_base) return;
    DWORD old;
    VirtualProtect(m_base + m_pages, page, PAGE_NOACCESS, &old);
    m_data = m_base + m_pages - size;
}

Block::~Block() {
    if (m_base) VirtualFree(m_base, 0, MEM_RELEASE);
}

void Block::Protect(bool readOnly) {
    DWORD old;
    VirtualProtect(m_base, m_pages, readOnly ? PAGE_READONLY : PAGE_READWRITE, &old);
}

Type::Type(const GUID& subtype, const std::vector<BYTE>& format) : m_block(format.size()) {
    if (!format.empty()) std::memcpy(m_block.data(), format.data(), format.size());
    m_mt.majortype = MEDIATYPE_Audio;
    m_mt.subtype = subtype;
    m_mt.bFixedSizeSamples = TRUE;
    m_mt.lSampleSize = 1;
    m_mt.formattype = FORMAT_WaveFormatEx;
    m_mt.cbFormat = static_cast<ULONG>(format.size());
    m_mt.pbFormat = format.empty() ? nullptr : m_block.data();
}

Sample::Sample(LONG size, const std::vector<BYTE>& bytes)
    : buffer(static_cast<size_t>(size)), actual(static_cast<LONG>(bytes.size())) {
    std::memcpy(buffer.data(), bytes.data(), bytes.size() < buffer.size() ? bytes.size() : buffer.size());
}

STDMETHODIMP Sample::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // Only IMediaSample: the pin under test gathers the properties one by one.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMediaSample)) {
        *ppv = static_cast<IMediaSample*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) Sample::AddRef() { return InterlockedIncrement(&m_ref); }
STDMETHODIMP_(ULONG) Sample::Release() {
    LONG n = InterlockedDecrement(&m_ref);
    if (n == 0) delete this;
    return n;
}

STDMETHODIMP Sample::GetPointer(BYTE** out) {
    if (!out) return E_POINTER;
    *out = nullPointer ? nullptr : buffer.data();
    return S_OK;
}
STDMETHODIMP_(LONG) Sample::GetSize() { return static_cast<LONG>(buffer.size()); }
STDMETHODIMP Sample::GetTime(REFERENCE_TIME*, REFERENCE_TIME*) { return VFW_E_SAMPLE_TIME_NOT_SET; }
STDMETHODIMP Sample::SetTime(REFERENCE_TIME*, REFERENCE_TIME*) { return S_OK; }
STDMETHODIMP Sample::IsSyncPoint() { return S_FALSE; }
STDMETHODIMP Sample::SetSyncPoint(BOOL) { return S_OK; }
STDMETHODIMP Sample::IsPreroll() { return S_FALSE; }
STDMETHODIMP Sample::SetPreroll(BOOL) { return S_OK; }
STDMETHODIMP_(LONG) Sample::GetActualDataLength() { return actual; }
STDMETHODIMP Sample::SetActualDataLength(LONG length) {
    actual = length;
    return S_OK;
}
STDMETHODIMP Sample::GetMediaType(AM_MEDIA_TYPE** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!type) return S_FALSE;
    auto* copy = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!copy) return E_OUTOFMEMORY;
    *copy = *type;
    copy->pUnk = nullptr;
    copy->pbFormat = nullptr;
    if (type->cbFormat) {
        copy->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(type->cbFormat));
        if (!copy->pbFormat) {
            CoTaskMemFree(copy);
            return E_OUTOFMEMORY;
        }
        std::memcpy(copy->pbFormat, type->pbFormat, type->cbFormat);
    }
    *out = copy;
    return S_OK;
}
STDMETHODIMP Sample::SetMediaType(AM_MEDIA_TYPE*) { return S_OK; }
STDMETHODIMP Sample::IsDiscontinuity() { return S_FALSE; }
STDMETHODIMP Sample::SetDiscontinuity(BOOL) { return S_OK; }
STDMETHODIMP Sample::GetMediaTime(LONGLONG*, LONGLONG*) { return VFW_E_MEDIA_TIME_NOT_SET; }
STDMETHODIMP Sample::SetMediaTime(LONGLONG*, LONGLONG*) { return S_OK; }

}  // namespace guarded
