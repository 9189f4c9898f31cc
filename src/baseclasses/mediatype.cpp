/*
 * Manages AM_MEDIA_TYPE structures whose format block comes from CoTaskMemAlloc and whose pUnk is
 * reference counted. The free functions do the ownership work: CopyMediaType makes a deep copy,
 * FreeMediaType gives up what a structure owns, and CreateMediaType and DeleteMediaType add the
 * allocation of the structure itself. The class wraps them, with its copy constructors and
 * assignments going through Set. Its format block methods change pbFormat and cbFormat together,
 * null going with 0.
 */
#include "baseclasses/mediatype.h"

#include <cstring>

CMediaType::CMediaType() { InitMediaType(); }

CMediaType::CMediaType(const GUID* type) {
    InitMediaType();
    majortype = *type;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& type) {
    // Set starts by freeing whatever pbFormat and pUnk hold, so the fields must be initialised
    // before it runs.
    InitMediaType();
    Set(type);
}

CMediaType::CMediaType(const CMediaType& type) : AM_MEDIA_TYPE() {
    InitMediaType();
    Set(type);
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& type) {
    Set(type);
    return *this;
}

CMediaType& CMediaType::operator=(const CMediaType& type) {
    Set(type);
    return *this;
}

CMediaType::~CMediaType() { FreeMediaType(*this); }

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& type) {
    // Copying a type onto itself must stop here, because the next line would free the format block
    // about to be copied.
    if (&type == static_cast<AM_MEDIA_TYPE*>(this)) return S_OK;
    FreeMediaType(*this);
    return CopyMediaType(this, &type);
}

bool CMediaType::operator==(const CMediaType& other) const {
    // The lengths are compared before the bytes, so memcmp never reads past the shorter block.
    // Sample size, the two flags and pUnk take no part: types that differ only in lSampleSize are
    // equal.
    if (!IsEqualGUID(majortype, other.majortype) || !IsEqualGUID(subtype, other.subtype) ||
        !IsEqualGUID(formattype, other.formattype) || cbFormat != other.cbFormat)
        return false;
    return cbFormat == 0 || std::memcmp(pbFormat, other.pbFormat, cbFormat) == 0;
}

bool CMediaType::IsValid() const { return !IsEqualGUID(majortype, GUID_NULL); }

void CMediaType::SetSampleSize(ULONG size) {
    if (size == 0) {
        SetVariableSize();
    } else {
        bFixedSizeSamples = TRUE;
        lSampleSize = size;
    }
}

void CMediaType::SetVariableSize() {
    bFixedSizeSamples = FALSE;
    lSampleSize = 0;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
    if (length == 0) {
        ResetFormatBuffer();
        return nullptr;
    }
    if (pbFormat && cbFormat == length) return pbFormat;
    // Allocated before the old block is freed, so a failure leaves pbFormat and cbFormat as they
    // were.
    BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!block) return nullptr;
    CoTaskMemFree(pbFormat);
    pbFormat = block;
    cbFormat = length;
    return block;
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
    if (length == 0) {
        ResetFormatBuffer();
        return nullptr;
    }
    BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!block) return nullptr;
    // Growing from 40 to 60 bytes copies 40 and zeroes 20; shrinking from 40 to 24 copies 24 and
    // zeroes none.
    ULONG kept = cbFormat < length ? cbFormat : length;
    if (kept) std::memcpy(block, pbFormat, kept);
    if (length > kept) std::memset(block + kept, 0, length - kept);
    CoTaskMemFree(pbFormat);
    pbFormat = block;
    cbFormat = length;
    return block;
}

bool CMediaType::SetFormat(const BYTE* format, ULONG length) {
    if (length == 0) {
        ResetFormatBuffer();
        return true;
    }
    if (!format) return false;
    BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!block) return false;
    // The old block is still alive during the copy, so format may point into the current format
    // block.
    std::memcpy(block, format, length);
    CoTaskMemFree(pbFormat);
    pbFormat = block;
    cbFormat = length;
    return true;
}

void CMediaType::ResetFormatBuffer() {
    CoTaskMemFree(pbFormat);
    pbFormat = nullptr;
    cbFormat = 0;
}

void CMediaType::InitMediaType() {
    std::memset(static_cast<AM_MEDIA_TYPE*>(this), 0, sizeof(AM_MEDIA_TYPE));
    bFixedSizeSamples = TRUE;
    lSampleSize = 1;
}

bool CMediaType::IsPartiallySpecified() const {
    return IsEqualGUID(majortype, GUID_NULL) || IsEqualGUID(subtype, GUID_NULL) ||
           IsEqualGUID(formattype, GUID_NULL);
}

// The match is one-sided: GUID_NULL in other is no wildcard. Without a format type here the format
// bytes are not looked at.
bool CMediaType::MatchesPartial(const CMediaType* other) const {
    if (!IsEqualGUID(majortype, GUID_NULL) && !IsEqualGUID(majortype, other->majortype)) return false;
    if (!IsEqualGUID(subtype, GUID_NULL) && !IsEqualGUID(subtype, other->subtype)) return false;
    if (!IsEqualGUID(formattype, GUID_NULL)) {
        if (!IsEqualGUID(formattype, other->formattype) || cbFormat != other->cbFormat) return false;
        if (cbFormat && std::memcmp(pbFormat, other->pbFormat, cbFormat) != 0) return false;
    }
    return true;
}

AM_MEDIA_TYPE* WINAPI CreateMediaType(const AM_MEDIA_TYPE* type) {
    if (!type) return nullptr;
    auto* copy = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!copy) return nullptr;
    if (FAILED(CopyMediaType(copy, type))) {
        CoTaskMemFree(copy);
        return nullptr;
    }
    return copy;
}

void WINAPI DeleteMediaType(AM_MEDIA_TYPE* type) {
    if (!type) return;
    FreeMediaType(*type);
    CoTaskMemFree(type);
}

void WINAPI FreeMediaType(AM_MEDIA_TYPE& type) {
    if (type.cbFormat || type.pbFormat) {
        CoTaskMemFree(type.pbFormat);
        type.cbFormat = 0;
        type.pbFormat = nullptr;
    }
    if (type.pUnk) {
        type.pUnk->Release();
        type.pUnk = nullptr;
    }
}

HRESULT WINAPI CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src) {
    if (!dst || !src) return E_POINTER;
    if (dst == src) return S_OK;
    *dst = *src;
    // A length without a block, or a block without a length, is copied as no format at all.
    if (src->cbFormat && src->pbFormat) {
        dst->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(src->cbFormat));
        if (!dst->pbFormat) {
            dst->cbFormat = 0;
            // The structure copy brought src's pUnk along without a reference; left in place, a
            // later FreeMediaType would release one dst never took.
            dst->pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        std::memcpy(dst->pbFormat, src->pbFormat, src->cbFormat);
    } else {
        dst->cbFormat = 0;
        dst->pbFormat = nullptr;
    }
    if (dst->pUnk) dst->pUnk->AddRef();
    return S_OK;
}
