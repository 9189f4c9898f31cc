// A hostile upstream: format blocks and sample buffers that end right at a
// no-access page, so that reading one byte past them faults at once, and
// buffers that can be made read-only (a tee sharing them with another
// branch), samples whose actual length exceeds their buffer, and samples
// whose GetPointer answers S_OK with a null pointer. Plain COM, no base
// classes of ours.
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

// A media sample over a guarded Block.
class Sample : public IMediaSample {
public:
    // A buffer of size bytes holding bytes (its actual length to begin with).
    Sample(LONG size, const std::vector<BYTE>& bytes);

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP GetPointer(BYTE** buffer) override;
    STDMETHODIMP_(LONG) GetSize() override;
    STDMETHODIMP GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
    STDMETHODIMP SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
    STDMETHODIMP IsSyncPoint() override;
    STDMETHODIMP SetSyncPoint(BOOL on) override;
    STDMETHODIMP IsPreroll() override;
    STDMETHODIMP SetPreroll(BOOL on) override;
    STDMETHODIMP_(LONG) GetActualDataLength() override;
    STDMETHODIMP SetActualDataLength(LONG length) override;
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** type) override;
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* type) override;
    STDMETHODIMP IsDiscontinuity() override;
    STDMETHODIMP SetDiscontinuity(BOOL on) override;
    STDMETHODIMP GetMediaTime(LONGLONG* start, LONGLONG* stop) override;
    STDMETHODIMP SetMediaTime(LONGLONG* start, LONGLONG* stop) override;

    Block buffer;
    LONG actual;                 // what GetActualDataLength claims, may exceed the buffer
    bool nullPointer = false;    // GetPointer: S_OK with a null pointer
    const AM_MEDIA_TYPE* type = nullptr;  // carried by the sample, borrowed

private:
    virtual ~Sample() = default;
    LONG m_ref = 1;
};

}  // namespace guarded
