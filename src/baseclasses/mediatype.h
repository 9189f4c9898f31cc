// CMediaType: an AM_MEDIA_TYPE that owns its format block (and its pUnk
// reference), with copying, comparison and format block helpers; and the
// free functions for media types allocated with CoTaskMemAlloc.
#pragma once

#include <windows.h>
#include <dshow.h>

class CMediaType : public AM_MEDIA_TYPE {
public:
    CMediaType();
    // A type with this major type and everything else empty.
    explicit CMediaType(const GUID* majortype);
    // Copies: when the format block cannot be allocated the copy has none
    // (cbFormat 0, pbFormat null); use Set() or CopyMediaType to see that.
    CMediaType(const AM_MEDIA_TYPE& type);
    CMediaType(const CMediaType& type);
    CMediaType& operator=(const AM_MEDIA_TYPE& type);
    CMediaType& operator=(const CMediaType& type);
    ~CMediaType();

    // Replaces this type with a copy of type: S_OK or E_OUTOFMEMORY (this
    // type then keeps no format block).
    HRESULT Set(const AM_MEDIA_TYPE& type);

    // Same major type, subtype, format type and format bytes.
    bool operator==(const CMediaType& other) const;
    bool operator!=(const CMediaType& other) const { return !(*this == other); }

    // A major type is set.
    bool IsValid() const;

    const GUID* Type() const { return &majortype; }
    void SetType(const GUID* type) { majortype = *type; }
    const GUID* Subtype() const { return &subtype; }
    void SetSubtype(const GUID* type) { subtype = *type; }
    const GUID* FormatType() const { return &formattype; }
    void SetFormatType(const GUID* type) { formattype = *type; }
    BYTE* Format() const { return pbFormat; }
    ULONG FormatLength() const { return cbFormat; }

    bool IsFixedSize() const { return bFixedSizeSamples != FALSE; }
    bool IsTemporalCompressed() const { return bTemporalCompression != FALSE; }
    ULONG GetSampleSize() const { return IsFixedSize() ? lSampleSize : 0; }
    // A size of 0 means variable-size samples.
    void SetSampleSize(ULONG size);
    void SetVariableSize();
    void SetTemporalCompression(BOOL compressed) { bTemporalCompression = compressed; }

    // Replaces the format block with an uninitialised one of length bytes.
    // Returns it, or null (the old block kept) when memory runs out. A block
    // of the same length is reused as it is.
    BYTE* AllocFormatBuffer(ULONG length);
    // Resizes the format block keeping its leading bytes; new bytes are zero.
    // Null (the old block kept) when memory runs out.
    BYTE* ReallocFormatBuffer(ULONG length);
    // Copies length bytes into a new format block; false when out of memory.
    bool SetFormat(const BYTE* format, ULONG length);
    // Frees the format block.
    void ResetFormatBuffer();
    // Back to an empty type: everything zero, fixed-size samples of size 1.
    void InitMediaType();

    // GUID_NULL in this type's major type, subtype or format type matches
    // anything (a partial type as Connect may be given).
    bool IsPartiallySpecified() const;
    // Every field this type specifies (not GUID_NULL) equals other's; with a
    // format type given the format bytes must match too.
    bool MatchesPartial(const CMediaType* other) const;
};

// A copy of type allocated with CoTaskMemAlloc (for IEnumMediaTypes and
// IMediaSample::GetMediaType); null when memory runs out or type is null.
AM_MEDIA_TYPE* WINAPI CreateMediaType(const AM_MEDIA_TYPE* type);
// Frees a type made by CreateMediaType (its format block too). Null is fine.
void WINAPI DeleteMediaType(AM_MEDIA_TYPE* type);
// Frees the format block and pUnk of type and clears them.
void WINAPI FreeMediaType(AM_MEDIA_TYPE& type);
// Copies src into dst (dst's old contents are not freed): S_OK, E_POINTER or
// E_OUTOFMEMORY (dst then has no format block).
HRESULT WINAPI CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src);
