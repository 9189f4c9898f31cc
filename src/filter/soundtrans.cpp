// CSoundTrans: the object, its pins and property page list, and the
// streaming path (times, delay, mute, the processing pass, delivery).
// The public identifiers are defined here, once for the whole module.
#include <windows.h>
#include <ole2.h>
#include <initguid.h>
#include "telmarin/soundtrans.h"
#undef INITGUID
#include <guiddef.h>

#include "filter/soundtrans.h"

#include <cstring>
#include <new>

#include <dshow.h>
#include <mmreg.h>

#include "filter/sound_input_pin.h"

// Hosts pass the public header's numbers and the core stores them as its
// own (channel modes, capture kinds, MP3 modes, limits, sizes): each copy
// must keep the header's value.
static_assert(telmarin::ChannelMix == TELMARIN_CHANNEL_MIX, "channel mode 0");
static_assert(telmarin::ChannelLeft == TELMARIN_CHANNEL_LEFT, "channel mode 1");
static_assert(telmarin::ChannelRight == TELMARIN_CHANNEL_RIGHT, "channel mode 2");
static_assert(telmarin::ChannelStereo == TELMARIN_CHANNEL_STEREO, "channel mode 3");
static_assert(telmarin::ChannelLeftToAll == TELMARIN_CHANNEL_LEFT_TO_ALL, "channel mode 4");
static_assert(telmarin::ChannelRightToAll == TELMARIN_CHANNEL_RIGHT_TO_ALL, "channel mode 5");
static_assert(telmarin::CaptureNone == TELMARIN_CAPTURE_NONE, "capture kind 0");
static_assert(telmarin::CaptureWav == TELMARIN_CAPTURE_WAV, "capture kind 1");
static_assert(telmarin::CaptureMp3 == TELMARIN_CAPTURE_MP3, "capture kind 2");
static_assert(telmarin::kCapturePathSize == TELMARIN_CAPTURE_PATH_SIZE,
              "GetCapture's path buffer (bytes) and GetCaptureW's (characters)");
static_assert(telmarin::kEqBands == 10, "the gains arrays of SetEqualizerGains / GetEqualizerGains hold ten bands");
static_assert(telmarin::kPreampMinTenths == TELMARIN_PREAMP_MIN, "lowest pre-amp");
static_assert(telmarin::kPreampMaxTenths == TELMARIN_PREAMP_MAX, "highest pre-amp");
static_assert(telmarin::Mp3Standard == TELMARIN_MP3_STANDARD, "MP3 mode 0");
static_assert(telmarin::Mp3Cbr == TELMARIN_MP3_CBR, "MP3 mode 1");
static_assert(telmarin::Mp3Vbr == TELMARIN_MP3_VBR, "MP3 mode 2");

CUnknown* WINAPI CSoundTrans::CreateInstance(LPUNKNOWN outer, HRESULT* result) {
    CSoundTrans* filter = new (std::nothrow) CSoundTrans(outer);
    if (!filter && result) *result = E_OUTOFMEMORY;
    return filter;
}

CSoundTrans::CSoundTrans(LPUNKNOWN outer)
    : CTransformFilter(nullptr, outer, CLSID_Telmarin), m_Capture(m_State) {
    LoadSavedDefaults();
}

CSoundTrans::~CSoundTrans() {
    // A capture never outlives the filter; the base destructor deletes the pins.
    m_Capture.StopStreaming();
}

STDMETHODIMP CSoundTrans::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_ISoundtrans)) return GetInterface(static_cast<ISoundtrans*>(this), ppv);
    if (IsEqualIID(riid, IID_ITelmarinAdvanced))
        return GetInterface(static_cast<ITelmarinAdvanced*>(this), ppv);
    if (IsEqualIID(riid, IID_ISpecifyPropertyPages))
        return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
    return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CSoundTrans::GetPin(int n) {
    // Once made, the pins live as long as the filter, so handing them out
    // needs no lock: a streaming thread that asks never takes the filter lock.
    if (!__atomic_load_n(&m_pOutput, __ATOMIC_ACQUIRE)) {
        CAutoLock lock(&m_csFilter);
        if (!m_pOutput) {
            // Both pins or neither: a failed second allocation takes the first back.
            HRESULT hr = S_OK;
            m_pInput = new (std::nothrow) CSoundInputPin(this, &hr);
            if (!m_pInput) return nullptr;
            auto* output = new (std::nothrow) CTransformOutputPin(nullptr, this, &hr, L"XForm Out");
            if (!output) {
                delete m_pInput;
                m_pInput = nullptr;
                return nullptr;
            }
            __atomic_store_n(&m_pOutput, output, __ATOMIC_RELEASE);
        }
    }
    switch (n) {
    case 0: return m_pInput;
    case 1: return m_pOutput;
    default: return nullptr;
    }
}

STDMETHODIMP CSoundTrans::GetPages(CAUUID* pages) {
    if (!pages) return E_POINTER;
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(2 * sizeof(GUID)));
    if (!pages->pElems) {
        pages->cElems = 0;
        return E_OUTOFMEMORY;
    }
    pages->cElems = 2;
    pages->pElems[0] = CLSID_TelmarinPropertyPage;
    pages->pElems[1] = CLSID_TelmarinAdvancedPage;
    return S_OK;
}

namespace {

// a + b held at the 64-bit limits: huge times plus a delay never wrap.
REFERENCE_TIME SaturatingAdd(REFERENCE_TIME a, REFERENCE_TIME b) {
    REFERENCE_TIME sum;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? MAXLONGLONG : static_cast<REFERENCE_TIME>(0x8000000000000000ULL);
}

}  // namespace

HRESULT CSoundTrans::Receive(IMediaSample* sample) {
    if (m_pInput->CheckStreaming() != S_OK) return S_FALSE;
    // Samples of other streams go on untouched, as the same object.
    if (m_pInput->SampleProps()->dwStreamId != AM_STREAM_MEDIA) return m_pOutput->Deliver(sample);

    if (m_FormatChangePending.load() && ShouldRenegotiate()) {
        m_FormatChangePending.store(false);
        CMediaType type;
        HRESULT hr = m_pInput->CopyCurrentType(&type);
        if (SUCCEEDED(hr)) hr = ReconnectOutput(&type);
        if (FAILED(hr)) return hr;
    }

    Microsoft::WRL::ComPtr<IMediaSample> out;
    HRESULT hr = m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    hr = Transform(sample, out.Get());
    if (SUCCEEDED(hr)) hr = m_pOutput->Deliver(out.Get());
    return hr;
}

HRESULT CSoundTrans::Transform(IMediaSample* in, IMediaSample* out) {
    BYTE* source = nullptr;
    BYTE* target = nullptr;
    HRESULT hr = in->GetPointer(&source);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = out->GetPointer(&target))) return hr;
    // A buffer without memory is a failed sample, never one delivered unwritten.
    if (!source || !target) return E_POINTER;

    // Never past the input or the output buffer: what does not fit is dropped.
    LONG length = in->GetActualDataLength();
    const LONG held = in->GetSize();
    const LONG room = out->GetSize();
    if (length > held) length = held;
    if (length > room) length = room;
    if (length < 0) length = 0;

    // A copy of the connection format, the streaming thread's own for this
    // whole buffer: a reconnection may replace the pin's meanwhile.
    WAVEFORMATEX wfx = {};
    CMediaType connection;
    if (FAILED(hr = m_pInput->CopyCurrentType(&connection))) return hr;
    if (connection.Format() && connection.FormatLength() >= sizeof(WAVEFORMATEX))
        std::memcpy(&wfx, connection.Format(), sizeof(WAVEFORMATEX));
    const LONG frameSize = wfx.nChannels * (wfx.wBitsPerSample / 8);
    const LONGLONG frames = frameSize > 0 ? length / frameSize : 0;
    const LONGLONG duration =
        wfx.nSamplesPerSec ? frames * 10000000LL / static_cast<LONGLONG>(wfx.nSamplesPerSec) : 0;

    LONGLONG delay;
    {
        telmarin::SettingsAutoLock lock(m_State.Lock);
        delay = m_AudioDelay;
    }

    // Timed samples carry the delay; a missing stop is start + duration; an
    // untimed sample goes on where the last output stopped, so there is
    // neither gap nor overlap.
    if (m_RestartTimes.exchange(false)) m_NextSampleStart = 0;
    REFERENCE_TIME start, stop;
    const HRESULT timed = in->GetTime(&start, &stop);
    if (SUCCEEDED(timed)) {
        start = SaturatingAdd(start, delay);
        stop = timed == VFW_S_NO_STOP_TIME ? SaturatingAdd(start, duration) : SaturatingAdd(stop, delay);
    } else {
        start = m_NextSampleStart;
        stop = SaturatingAdd(start, duration);
    }
    out->SetTime(&start, &stop);
    m_NextSampleStart = stop;

    LONGLONG mediaStart, mediaStop;
    if (in->GetMediaTime(&mediaStart, &mediaStop) == S_OK)
        out->SetMediaTime(&mediaStart, &mediaStop);
    else
        out->SetMediaTime(nullptr, nullptr);

    // A renderer drops preroll and resynchronises on a discontinuity.
    out->SetSyncPoint(in->IsSyncPoint() == S_OK);
    out->SetPreroll(in->IsPreroll() == S_OK);
    out->SetDiscontinuity(in->IsDiscontinuity() == S_OK);

    // Mute included: the pass fades to silence and then writes it.
    telmarin::ProcessingPass(m_State, target, source, static_cast<uint32_t>(length));

    AM_MEDIA_TYPE* type = nullptr;
    if (FAILED(in->GetMediaType(&type))) type = nullptr;
    out->SetMediaType(type);
    DeleteMediaType(type);

    out->SetActualDataLength(length);
    return S_OK;
}

HRESULT CSoundTrans::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    // Downstream only: the running times and the equalizer carry on.
    return CTransformFilter::NewSegment(start, stop, rate);
}

HRESULT CSoundTrans::StartStreaming() {
    // A new stream: the first buffer takes the settings as they are, and
    // untimed samples begin at 0.
    telmarin::ResetTransitions(m_State);
    m_RestartTimes.store(true);
    // Counts the upstream audio streams once; the answer is not needed here.
    LONG count = 0, current = 0;
    GetAudioStreamInfo(&count, &current);
    return S_OK;
}

HRESULT CSoundTrans::EndFlush() {
    // What follows a flush starts afresh, like a new stream: settings at
    // once, untimed samples from 0.
    telmarin::ResetTransitions(m_State);
    m_RestartTimes.store(true);
    return CTransformFilter::EndFlush();
}

HRESULT CSoundTrans::StopStreaming() {
    m_Capture.StopStreaming();
    return S_OK;
}
