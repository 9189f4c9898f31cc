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

}  // namespace

HRESULT CSoundTrans::CheckInputType(const CMediaType* type) {
    if (!type) return E_POINTER;
    if (!IsEqualGUID(type->majortype, MEDIATYPE_Audio)) return VFW_E_TYPE_NOT_ACCEPTED;
    if (!IsEqualGUID(type->subtype, MEDIASUBTYPE_PCM)) return VFW_E_TYPE_NOT_ACCEPTED;
    const bool waveFormat = IsEqualGUID(type->formattype, FORMAT_WaveFormatEx) != FALSE;
    // A block too short for its WAVEFORMATEX is never read past its end.
    if (waveFormat && (!type->pbFormat || type->cbFormat < kPlainSize)) return VFW_E_INVALIDMEDIATYPE;
    WAVEFORMATEX wfx = {};
    if (waveFormat) std::memcpy(&wfx, type->pbFormat, kPlainSize);
    // More than two channels only in the extensible form.
    if (waveFormat && wfx.nChannels > 2 && wfx.wFormatTag != WAVE_FORMAT_EXTENSIBLE) return VFW_E_INVALIDMEDIATYPE;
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

    // Accepted: adopt the format (only the bytes the block has) and design
    // the equalizer for its rate, keeping the stored gains.
    ULONG copy = kPlainSize + wfx.cbSize;
    if (copy > telmarin::kInputFormatSize) copy = telmarin::kInputFormatSize;
    if (copy > type->cbFormat) copy = type->cbFormat;
    telmarin::SettingsAutoLock lock(m_State.Lock);
    std::memcpy(m_State.InputFormat, type->pbFormat, copy);
    telmarin::EqDesign(m_State.Eq, static_cast<double>(wfx.nSamplesPerSec), nullptr);
    return S_OK;
}

HRESULT CSoundTrans::CheckTransform(const CMediaType*, const CMediaType* out) {
    if (!out) return E_POINTER;
    if (IsEqualGUID(out->majortype, MEDIATYPE_Audio) && IsEqualGUID(out->subtype, MEDIASUBTYPE_PCM)) return S_OK;
    return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CSoundTrans::GetMediaType(int position, CMediaType* type) {
    if (!type) return E_POINTER;
    if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
    const CMediaType& input = m_pInput->CurrentMediaType();
    if (FAILED(type->Set(input))) return E_OUTOFMEMORY;
    const bool isFloat = IsFloatFormat(input.Format(), input.FormatLength());
    type->SetSubtype(&MEDIASUBTYPE_PCM);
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

HRESULT CSoundTrans::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    if (!allocator || !request) return E_POINTER;
    if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
    request->cBuffers = 1;
    request->cbAlign = 1;

    // Output buffers as large as the input connection's.
    IMemAllocator* inputAllocator = nullptr;
    HRESULT hr = m_pInput->GetAllocator(&inputAllocator);
    if (FAILED(hr)) return hr;
    ALLOCATOR_PROPERTIES inputProps = {};
    hr = inputAllocator->GetProperties(&inputProps);
    inputAllocator->Release();
    if (FAILED(hr)) return hr;
    request->cbBuffer = inputProps.cbBuffer;

    ALLOCATOR_PROPERTIES actual = {};
    if (FAILED(hr = allocator->SetProperties(request, &actual))) return hr;
    if (actual.cBuffers < request->cBuffers || actual.cbBuffer < request->cbBuffer) return E_FAIL;
    return S_OK;
}
