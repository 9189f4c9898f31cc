// A hostile upstream: format blocks and sample buffers (peers::Sample::Guarded)
// that end right at a no-access page, so that reading one byte past them
// faults at once, and buffers that can be made read-only (a tee sharing them
// with another branch). Plain COM, no base classes of ours.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <cstddef>
#include <vector>

namespace guarded {

// size bytes whose last one is followed by a PAGE_NOACCESS page.
class Block {
public:
    explicit Block(size_t size);
    ~Block();
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    BYTE* data() const { return m_data; }
    size_t size() const { return m_size; }
    // Read-only from now on (or writable again): a write faults at once.
    void Protect(bool readOnly);

private:
    BYTE* m_base = nullptr;
    size_t m_pages = 0;  // bytes of the accessible pages
    BYTE* m_data = nullptr;
    size_t m_size = 0;
};

// An audio media type whose format block (the given bytes) ends at a guard page.
class Type {
public:
    Type(const GUID& subtype, const std::vector<BYTE>& format);
    const AM_MEDIA_TYPE* get() const { return &m_mt; }

private:
    Block m_block;
    AM_MEDIA_TYPE m_mt = {};
};

}  // namespace guarded
