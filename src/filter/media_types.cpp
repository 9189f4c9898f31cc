// Media type negotiation of CSoundTrans: which audio it takes, what its
// output pin offers (always the input's format, never a conversion), and how
// large the output buffers are.
#include "filter/soundtrans.h"

#include <cstring>

#include <dshow.h>
#include <mmreg.h>
#include <ks.h>
#include <ksmedia.h>

namespace {

static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is 18 bytes on the wire");
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == telmarin::kInputFormatSize, "the extensible form fills InputFormat");

constexpr ULONG kPlainSize = sizeof(WAVEFORMATEX);
constexpr ULONG kExtensibleSize = sizeof(WAVEFORMATEXTENSIBLE);
constexpr WORD kExtensibleExtra = kExtensibleSize - kPlainSize;  // cbSize 22

// Speaker masks offered for three to six channels.
DWORD ChannelMaskFor(WORD channels) {
    switch (channels) {
    case 3: return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER;
    case 4: return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT;
    case 5:
        return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER | SPEAKER_BACK_LEFT |
               SPEAKER_BACK_RIGHT;
    default:
        return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER | SPEAKER_LOW_FREQUENCY |
               SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT;
    }
}

// Float samples: tag 3, or the extensible form with the float sub-format.
// Reads only the bytes the block has.
bool IsFloatFormat(const BYTE* format, ULONG length) {
    if (!format || length < kPlainSize) return false;
    WAVEFORMATEX wfx;
    std::memcpy(&wfx, format, kPlainSize);
    if (wfx.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) return true;
    if (wfx.wFormatTag != WAVE_FORMAT_EXTENSIBLE || wfx.cbSize < kExtensibleExtra || length < kExtensibleSize)
        return false;
    GUID sub;
    std::memcpy(&sub, format + offsetof(WAVEFORMATEXTENSIBLE, SubFormat), sizeof sub);
    return IsEqualGUID(sub, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) != FALSE;
}

// Audio whose subtype may carry wave formats: PCM, or IEEE float.
bool IsWaveSubtype(const GUID& subtype) {
    return IsEqualGUID(subtype, MEDIASUBTYPE_PCM) || IsEqualGUID(subtype, MEDIASUBTYPE_IEEE_FLOAT);
}

// The 18 leading bytes of a wave format block that has them.
bool ReadWave(const AM_MEDIA_TYPE& type, WAVEFORMATEX* wfx) {
    if (!IsEqualGUID(type.formattype, FORMAT_WaveFormatEx) || !type.pbFormat || type.cbFormat < kPlainSize)
        return false;
    std::memcpy(wfx, type.pbFormat, kPlainSize);
    return true;
}

}  // namespace

HRESULT CSoundTrans::CheckInputType(const CMediaType* type) {
    if (!type) return E_POINTER;
    if (!IsEqualGUID(type->majortype, MEDIATYPE_Audio)) return VFW_E_TYPE_NOT_ACCEPTED;
    if (!IsWaveSubtype(type->subtype)) return VFW_E_TYPE_NOT_ACCEPTED;
    const bool waveFormat = IsEqualGUID(type->formattype, FORMAT_WaveFormatEx) != FALSE;
    // A block too short for its WAVEFORMATEX is never read past its end.
    if (waveFormat && (!type->pbFormat || type->cbFormat < kPlainSize)) return VFW_E_INVALIDMEDIATYPE;
    WAVEFORMATEX wfx = {};
    if (waveFormat) std::memcpy(&wfx, type->pbFormat, kPlainSize);
    // More than two channels only in the extensible form.
    if (waveFormat && wfx.nChannels > 2 && wfx.wFormatTag != WAVE_FORMAT_EXTENSIBLE) return VFW_E_INVALIDMEDIATYPE;
    // An extensible tag on a shorter block would leave the sub-format of an
    // earlier type in force.
    if (waveFormat && wfx.wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
        (wfx.cbSize < kExtensibleExtra || type->cbFormat < kExtensibleSize))
        return VFW_E_INVALIDMEDIATYPE;
    if (!waveFormat) return VFW_E_TYPE_NOT_ACCEPTED;
    switch (wfx.wBitsPerSample) {
    case 8: case 16: case 24: case 32: break;
    default: return VFW_E_TYPE_NOT_ACCEPTED;
    }
    switch (wfx.wFormatTag) {
    case WAVE_FORMAT_PCM: case WAVE_FORMAT_IEEE_FLOAT: case WAVE_FORMAT_DOLBY_AC3_SPDIF: case WAVE_FORMAT_EXTENSIBLE:
        break;
    default: return VFW_E_TYPE_NOT_ACCEPTED;
    }
    if (wfx.nChannels == 0 || wfx.nSamplesPerSec == 0) return VFW_E_TYPE_NOT_ACCEPTED;
    // The float kernels read 32-bit samples only.
    const bool isFloat = IsFloatFormat(type->pbFormat, type->cbFormat);
    if (isFloat && wfx.wBitsPerSample != 32) return VFW_E_TYPE_NOT_ACCEPTED;
    // The float subtype names float samples, nothing else.
    if (IsEqualGUID(type->subtype, MEDIASUBTYPE_IEEE_FLOAT) && !isFloat) return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

void CSoundTrans::AdoptInputType(const CMediaType& type) {
    // Only the bytes the block has; CheckInputType has accepted it.
    WAVEFORMATEX wfx = {};
    if (!ReadWave(type, &wfx)) return;
    telmarin::AdoptFormat(m_State, type.pbFormat, type.cbFormat);
}

HRESULT CSoundTrans::SetMediaType(PIN_DIRECTION dir, const CMediaType* type) {
    if (!type) return E_POINTER;
    if (dir == PINDIR_INPUT) AdoptInputType(*type);
    return S_OK;
}

HRESULT CSoundTrans::CheckTransform(const CMediaType* in, const CMediaType* out) {
    if (!in || !out) return E_POINTER;
    // Only the input's own format goes out (in one of the forms GetMediaType
    // offers): a downstream pin told anything else would play the samples at
    // the wrong speed or with the wrong channels.
    if (!IsEqualGUID(out->majortype, MEDIATYPE_Audio) || !IsEqualGUID(out->subtype, in->subtype))
        return VFW_E_TYPE_NOT_ACCEPTED;
    WAVEFORMATEX a, b;
    if (!ReadWave(*in, &a) || !ReadWave(*out, &b)) return VFW_E_TYPE_NOT_ACCEPTED;
    const bool outExtensible = b.wFormatTag == WAVE_FORMAT_EXTENSIBLE;
    if (outExtensible && (b.cbSize < kExtensibleExtra || out->cbFormat < kExtensibleSize))
        return VFW_E_TYPE_NOT_ACCEPTED;
    const bool isFloat = IsFloatFormat(in->pbFormat, in->cbFormat);
    if (isFloat != IsFloatFormat(out->pbFormat, out->cbFormat)) return VFW_E_TYPE_NOT_ACCEPTED;

    // The tag: the input's own (an extensible one with the input's or the
    // plain sub-format), or the plain tag or sub-format of the sample kind.
    const WORD plainTag = isFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
    const GUID plainSub = isFloat ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
    GUID outSub = GUID_NULL, inSub = GUID_NULL;
    if (outExtensible)
        std::memcpy(&outSub, out->pbFormat + offsetof(WAVEFORMATEXTENSIBLE, SubFormat), sizeof outSub);
    if (a.wFormatTag == WAVE_FORMAT_EXTENSIBLE && in->cbFormat >= kExtensibleSize)
        std::memcpy(&inSub, in->pbFormat + offsetof(WAVEFORMATEXTENSIBLE, SubFormat), sizeof inSub);
    bool tagFits = b.wFormatTag == plainTag || (outExtensible && IsEqualGUID(outSub, plainSub));
    if (b.wFormatTag == a.wFormatTag) tagFits = tagFits || !outExtensible || IsEqualGUID(outSub, inSub);
    if (!tagFits) return VFW_E_TYPE_NOT_ACCEPTED;

    if (a.nChannels != b.nChannels || a.nSamplesPerSec != b.nSamplesPerSec || a.wBitsPerSample != b.wBitsPerSample)
        return VFW_E_TYPE_NOT_ACCEPTED;
    // Frames as the input states them, or as the offers count them.
    const WORD frame = static_cast<WORD>(a.wBitsPerSample * a.nChannels / 8);
    const bool asInput = b.nBlockAlign == a.nBlockAlign && b.nAvgBytesPerSec == a.nAvgBytesPerSec;
    const bool asOffered = b.nBlockAlign == frame && b.nAvgBytesPerSec == frame * a.nSamplesPerSec;
    if (!asInput && !asOffered) return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT CSoundTrans::CheckFormatChange(const CMediaType* out) {
    if (!out) return E_POINTER;
    // The output is renegotiated right after a new input type, so the old
    // output type only has to be audio of the same family.
    if (IsEqualGUID(out->majortype, MEDIATYPE_Audio) && IsWaveSubtype(out->subtype)) return S_OK;
    return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CSoundTrans::GetMediaType(int position, CMediaType* type) {
    if (!type) return E_POINTER;
    if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
    CMediaType input;
    if (FAILED(m_pInput->CopyCurrentType(&input)) || FAILED(type->Set(input))) return E_OUTOFMEMORY;
    const bool isFloat = IsFloatFormat(input.Format(), input.FormatLength());
    // The subtype the input came with: float decoders name float either way.
    type->SetSubtype(IsEqualGUID(input.subtype, MEDIASUBTYPE_IEEE_FLOAT) ? &MEDIASUBTYPE_IEEE_FLOAT
                                                                          : &MEDIASUBTYPE_PCM);
    BYTE* format = type->ReallocFormatBuffer(kPlainSize);
    if (!format) return E_OUTOFMEMORY;
    if (position < 0) return E_INVALIDARG;

    WAVEFORMATEX wfx;
    std::memcpy(&wfx, format, kPlainSize);
    const bool multichannel = wfx.nChannels >= 3 && wfx.nChannels <= 8;
    if (position > (multichannel ? 1 : 0)) return VFW_S_NO_MORE_ITEMS;

    wfx.nBlockAlign = static_cast<WORD>(wfx.wBitsPerSample * wfx.nChannels / 8);
    wfx.nAvgBytesPerSec = wfx.nBlockAlign * wfx.nSamplesPerSec;
    wfx.cbSize = 0;
    wfx.wFormatTag = isFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
    std::memcpy(format, &wfx, kPlainSize);
    if (position == 1 || !multichannel) return S_OK;

    // Position 0 for three to eight channels: the extensible form.
    format = type->ReallocFormatBuffer(kExtensibleSize);
    if (!format) return E_OUTOFMEMORY;
    WAVEFORMATEXTENSIBLE ext;
    ext.Format = wfx;
    ext.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    ext.Format.cbSize = kExtensibleExtra;
    if (wfx.nChannels <= 6) {
        ext.Samples.wValidBitsPerSample = wfx.wBitsPerSample;
        ext.dwChannelMask = ChannelMaskFor(wfx.nChannels);
        ext.SubFormat = isFloat ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
    } else {
        // Seven or eight channels keep the input's own layout.
        telmarin::SettingsAutoLock lock(m_State.Lock);
        std::memcpy(reinterpret_cast<BYTE*>(&ext) + kPlainSize, m_State.InputFormat + kPlainSize,
                    kExtensibleSize - kPlainSize);
    }
    std::memcpy(format, &ext, kExtensibleSize);
    return S_OK;
}

LONG CSoundTrans::TenthOfASecond() {
    CMediaType input;
    WAVEFORMATEX wfx;
    if (FAILED(m_pInput->CopyCurrentType(&input)) || !ReadWave(input, &wfx)) return 0;
    LONG frame = wfx.nBlockAlign;
    if (frame <= 0) frame = wfx.nChannels * (wfx.wBitsPerSample / 8);
    if (frame <= 0) return 0;
    const ULONGLONG frames = (wfx.nSamplesPerSec + 9) / 10;
    const ULONGLONG bytes = frames * static_cast<ULONGLONG>(frame);
    return bytes > 0x7FFFFFFF ? 0 : static_cast<LONG>(bytes);
}

HRESULT CSoundTrans::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    if (!allocator || !request) return E_POINTER;
    if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
    request->cBuffers = 1;
    request->cbAlign = 1;

    // Output buffers as large as the input connection's.
    Microsoft::WRL::ComPtr<IMemAllocator> inputAllocator;
    HRESULT hr = m_pInput->GetAllocator(&inputAllocator);
    if (FAILED(hr)) return hr;
    ALLOCATOR_PROPERTIES inputProps = {};
    if (FAILED(hr = inputAllocator->GetProperties(&inputProps))) return hr;
    request->cbBuffer = inputProps.cbBuffer;
    // An upstream pin that never named an allocator leaves ours unsized:
    // a tenth of a second of the connection format, in whole frames.
    if (request->cbBuffer <= 0) request->cbBuffer = TenthOfASecond();
    if (request->cbBuffer <= 0) return VFW_E_SIZENOTSET;

    ALLOCATOR_PROPERTIES actual = {};
    if (FAILED(hr = allocator->SetProperties(request, &actual))) return hr;
    if (actual.cBuffers < request->cBuffers || actual.cbBuffer < request->cbBuffer) return E_FAIL;
    return S_OK;
}
