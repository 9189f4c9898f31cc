/*
 * Builds wave format blocks as plain bytes and wraps them in media types with different ownership.
 * CopyType and Allocate give task-allocator copies that FreeType releases, while the other types
 * keep the block in a vector. Since a vector's bytes move with its owner, pbFormat has to be set
 * again after a copy, either by the copy constructor or by the Get call that hands the type out.
 */
#include "support/peers/media_type.h"

#include <mmreg.h>
#include <ks.h>
#include <ksmedia.h>

#include <cstring>

namespace peers {

AM_MEDIA_TYPE* CopyType(const AM_MEDIA_TYPE& type) {
    auto* out = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!out) return nullptr;
    *out = type;
    // A size without a pointer, or a pointer without a size, becomes an empty block, so the copy's
    // two fields agree.
    if (type.cbFormat && type.pbFormat) {
        out->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(type.cbFormat));
        std::memcpy(out->pbFormat, type.pbFormat, type.cbFormat);
    } else {
        out->pbFormat = nullptr;
        out->cbFormat = 0;
    }
    // The struct copy duplicated the pointer only; this reference is the one ClearType gives back.
    if (out->pUnk) out->pUnk->AddRef();
    return out;
}

void ClearType(AM_MEDIA_TYPE& type) {
    if (type.pbFormat) CoTaskMemFree(type.pbFormat);
    if (type.pUnk) type.pUnk->Release();
    // Nulling the fields makes a second ClearType on the same type harmless. The struct itself is
    // not freed here, so it may live on the stack.
    type.pbFormat = nullptr;
    type.cbFormat = 0;
    type.pUnk = nullptr;
}

void FreeType(AM_MEDIA_TYPE* type) {
    if (!type) return;
    ClearType(*type);
    CoTaskMemFree(type);
}

std::vector<BYTE> WaveBytes(WORD tag, WORD channels, DWORD rate, WORD bits, WORD cbSize) {
    WAVEFORMATEX w = {};
    w.wFormatTag = tag;
    w.nChannels = channels;
    w.nSamplesPerSec = rate;
    w.wBitsPerSample = bits;
    w.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    // Depends on nBlockAlign from the line above: 2 channels of 16 bits give 4 bytes a frame, and
    // at 48000 Hz 192000 bytes a second.
    w.nAvgBytesPerSec = w.nBlockAlign * rate;
    w.cbSize = cbSize;
    std::vector<BYTE> out(sizeof w);
    std::memcpy(out.data(), &w, sizeof w);
    return out;
}

std::vector<BYTE> ExtensibleBytes(WORD channels, DWORD rate, WORD bits, DWORD mask, const GUID& sub,
                                  WORD validBits) {
    WAVEFORMATEXTENSIBLE x = {};
    // The 22 is the number of bytes that follow the 18-byte WAVEFORMATEX in the 40-byte extensible
    // structure.
    std::vector<BYTE> head = WaveBytes(WAVE_FORMAT_EXTENSIBLE, channels, rate, bits, 22);
    std::memcpy(&x.Format, head.data(), head.size());
    // Zero stands for "all bits valid", so 24 bits with validBits 0 gives 24, while 32 with 24
    // describes 24 valid bits in a 32-bit container.
    x.Samples.wValidBitsPerSample = validBits ? validBits : bits;
    x.dwChannelMask = mask;
    x.SubFormat = sub;
    std::vector<BYTE> out(sizeof x);
    std::memcpy(out.data(), &x, sizeof x);
    return out;
}

AudioType::AudioType(const GUID& major, const GUID& sub, const GUID& format, std::vector<BYTE> bytes)
    : block(std::move(bytes)) {
    mt.majortype = major;
    mt.subtype = sub;
    mt.formattype = format;
    mt.bFixedSizeSamples = TRUE;
    mt.lSampleSize = 1;
    mt.cbFormat = static_cast<ULONG>(block.size());
    mt.pbFormat = block.empty() ? nullptr : block.data();
}

AudioType::AudioType(const AudioType& other) : mt(other.mt), block(other.block) {
    // The copied mt still points into the other object's block, which may be destroyed first, so
    // it is turned to this object's own bytes.
    mt.pbFormat = block.empty() ? nullptr : block.data();
}

AudioType PcmType(WORD channels, DWORD rate, WORD bits) {
    return AudioType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx,
                     WaveBytes(WAVE_FORMAT_PCM, channels, rate, bits));
}

// Only the tag inside the block says float; the subtype reads the same as for integer PCM.
AudioType FloatPcmType(WORD channels, DWORD rate) {
    return AudioType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx,
                     WaveBytes(WAVE_FORMAT_IEEE_FLOAT, channels, rate, 32));
}

AudioType ExtensibleType(WORD channels, DWORD rate, WORD bits, DWORD mask, const GUID& sub) {
    return AudioType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx,
                     ExtensibleBytes(channels, rate, bits, mask, sub));
}

Type::Type(const AM_MEDIA_TYPE& from) : mt(from) {
    if (from.cbFormat && from.pbFormat) format.assign(from.pbFormat, from.pbFormat + from.cbFormat);
    // Both pointers belong to the source, so neither is kept. The bytes are already in format, and
    // Get supplies a pointer to them.
    mt.pbFormat = nullptr;
    mt.pUnk = nullptr;
}

Type Type::Audio(WORD channels, DWORD rate, WORD bits, WORD tag) {
    Type t;
    t.mt.majortype = MEDIATYPE_Audio;
    t.mt.subtype = MEDIASUBTYPE_PCM;
    t.mt.formattype = FORMAT_WaveFormatEx;
    t.mt.bFixedSizeSamples = TRUE;
    t.mt.lSampleSize = channels * bits / 8;
    t.format = WaveBytes(tag, channels, rate, bits);
    t.mt.cbFormat = static_cast<ULONG>(t.format.size());
    return t;
}

AM_MEDIA_TYPE* Type::Allocate() const {
    auto* out = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    *out = mt;
    // Size and pointer are taken from format rather than mt, whose values may be out of date if
    // the bytes were changed since the last Get. The caller frees the result with FreeType.
    out->cbFormat = static_cast<ULONG>(format.size());
    out->pbFormat = nullptr;
    if (!format.empty()) {
        out->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(format.size()));
        std::memcpy(out->pbFormat, format.data(), format.size());
    }
    return out;
}

const AM_MEDIA_TYPE* Type::Get() {
    // Refreshed on each call, so a test may edit or resize format freely; a pointer obtained
    // before a resize must not be used afterwards.
    mt.cbFormat = static_cast<ULONG>(format.size());
    mt.pbFormat = format.empty() ? nullptr : format.data();
    return &mt;
}

// Compares the three GUIDs and the format bytes. Sample size and the flags are left out, so types
// differing only there count as the same.
bool Type::SameAs(const AM_MEDIA_TYPE& other) const {
    if (!IsEqualGUID(mt.majortype, other.majortype) || !IsEqualGUID(mt.subtype, other.subtype) ||
        !IsEqualGUID(mt.formattype, other.formattype) || format.size() != other.cbFormat)
        return false;
    return format.empty() || std::memcmp(format.data(), other.pbFormat, format.size()) == 0;
}

WaveSummary Summarize(const AM_MEDIA_TYPE* type) {
    WaveSummary s;
    // The minimum is 16 bytes, that is WAVEFORMATEX without its cbSize, because the fields read
    // below all lie within those. A shorter block gives the zero summary.
    if (!type || !type->pbFormat || type->cbFormat < sizeof(WAVEFORMATEX) - 2) return s;
    auto* w = reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat);
    s.Tag = w->wFormatTag;
    s.Channels = w->nChannels;
    s.Rate = w->nSamplesPerSec;
    s.Bits = w->wBitsPerSample;
    return s;
}

// pbFormat stays null here, since the object may still be copied or moved; Get fills it in.
WaveType WaveType::Pcm(WORD channels, DWORD rate, WORD bits, WORD tag) {
    WaveType t;
    t.format_ = WaveBytes(tag, channels, rate, bits);
    t.type_.majortype = MEDIATYPE_Audio;
    t.type_.subtype = MEDIASUBTYPE_PCM;
    t.type_.bFixedSizeSamples = TRUE;
    t.type_.lSampleSize = static_cast<WORD>(channels * bits / 8);
    t.type_.formattype = FORMAT_WaveFormatEx;
    t.type_.cbFormat = static_cast<ULONG>(t.format_.size());
    return t;
}

WaveType WaveType::Extensible(WORD channels, DWORD rate, WORD bits, DWORD mask) {
    // The sample size and GUIDs from Pcm stay valid; only the block is replaced, which takes
    // cbFormat from 18 to 40.
    WaveType t = Pcm(channels, rate, bits, WAVE_FORMAT_EXTENSIBLE);
    // The integer PCM sub-format has the GUID of MEDIASUBTYPE_PCM.
    t.format_ = ExtensibleBytes(channels, rate, bits, mask, MEDIASUBTYPE_PCM);
    t.type_.cbFormat = static_cast<ULONG>(t.format_.size());
    return t;
}

WORD WaveType::BlockAlign() const {
    // Works for both kinds, as the extensible structure begins with a WAVEFORMATEX. The object
    // must come from Pcm or Extensible, because a default one has no bytes to read.
    return reinterpret_cast<const WAVEFORMATEX*>(format_.data())->nBlockAlign;
}

}  // namespace peers
