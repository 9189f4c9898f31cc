/*
 * Places data so that its end touches an inaccessible page, which turns an overrun into an
 * immediate access violation. Type puts a wave format into such a block and points a media type at
 * it.
 */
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
    // Rounds up to whole pages: with 4096-byte pages, 18 bytes take 4096, and the data then starts
    // at offset 4078.
    m_pages = (size + page - 1) / page * page;
    // An empty block still gets one page, and its data pointer is the start of the no-access page.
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
    // Covers only the accessible pages, so the guard page stays closed in both modes.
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

}  // namespace guarded
