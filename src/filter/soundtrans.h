// CSoundTrans: the audio effect filter. A transform filter with one input
// and one output pin that routes, boosts, equalizes, mutes, delays and
// captures the audio passing through it.
//
// Where its parts live:
//   src/filter/soundtrans.cpp      object, pins, streaming path
//   src/filter/media_types.cpp     CheckInputType, CheckTransform, GetMediaType, DecideBufferSize
//   src/filter/sound_input_pin.*   CSoundInputPin and the format-change routines
//   src/control/settings.cpp       the ISoundtrans methods
//   src/control/streams.cpp        audio stream selection
//   src/control/advanced.cpp       the ITelmarinAdvanced methods
//   src/control/defaults.cpp       saved settings
//   src/capture/capture_control.*  the capture (owned here as m_Capture)
//
// Locks, outermost first: the filter lock (m_csFilter: state changes,
// connections, IPinConnection calls), the receive lock (m_csReceive: Receive,
// StartStreaming, StopStreaming), the input pin's type lock (m_csType: its
// connection type only, never held while calling out), then m_State.Lock (SettingsLock: every
// setting, InputFormat, the equalizer, the capture). SettingsLock is the
// innermost: code holding it takes neither of the others, never calls into
// another filter and never waits for the streaming thread.
#pragma once

#include <atomic>

#include <wrl/client.h>

#include "baseclasses/transform.h"
#include "capture/capture_control.h"
#include "processing/processing.h"
#include "telmarin/soundtrans.h"

class CSoundInputPin;

class CSoundTrans : public CTransformFilter,
                    public ISoundtrans,
                    public ISpecifyPropertyPages,
                    public ITelmarinAdvanced {
public:
    static CUnknown* WINAPI CreateInstance(LPUNKNOWN outer, HRESULT* result);

    // IUnknown of the added interfaces: to the controlling unknown.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return GetOwner()->QueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // CTransformFilter
    CBasePin* GetPin(int n) override;
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override;
    HRESULT CheckInputType(const CMediaType* type) override;
    // Accepts out only when it describes in's format (see CheckInputType).
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    HRESULT EndFlush() override;
    // The input's new connection type is adopted here (AdoptInputType).
    HRESULT SetMediaType(PIN_DIRECTION dir, const CMediaType* type) override;

    // ISpecifyPropertyPages
    STDMETHODIMP GetPages(CAUUID* pages) override;

    // ISoundtrans (src/control/settings.cpp, src/control/streams.cpp)
    STDMETHODIMP SetChannelMode(signed char mode) override;
    STDMETHODIMP GetChannelMode(signed char* mode) override;
    STDMETHODIMP SetMute(BYTE on) override;
    STDMETHODIMP GetMute(BYTE* on) override;
    STDMETHODIMP SetAudioDelay(LONGLONG delay) override;
    STDMETHODIMP GetAudioDelay(LONGLONG* delay) override;
    STDMETHODIMP SetVolumeBoost(LONG boost) override;
    STDMETHODIMP GetVolumeBoost(LONG* boost) override;
    STDMETHODIMP SetEqualizerGains(const LONG* gains) override;
    STDMETHODIMP GetEqualizerGains(LONG* gains) override;
    STDMETHODIMP EnableEqualizer(BYTE on) override;
    STDMETHODIMP IsEqualizerEnabled(BYTE* on) override;
    STDMETHODIMP SetBalance(LONG balance) override;
    STDMETHODIMP GetBalance(LONG* balance) override;
    STDMETHODIMP SelectAudioStream(LONG number) override;
    STDMETHODIMP GetAudioStreamInfo(LONG* count, LONG* current) override;
    STDMETHODIMP SetCapture(LONG kind, const char* path) override;
    STDMETHODIMP GetCapture(LONG* kind, char* path) override;
    STDMETHODIMP ResetAudioStreamInfo() override;

    // ITelmarinAdvanced (src/control/advanced.cpp, src/control/defaults.cpp)
    STDMETHODIMP SetPreamp(LONG tenths) override;
    STDMETHODIMP GetPreamp(LONG* tenths) override;
    STDMETHODIMP SetAutoPreamp(BYTE on) override;
    STDMETHODIMP GetAutoPreamp(BYTE* on) override;
    STDMETHODIMP SetLimiter(BYTE on) override;
    STDMETHODIMP GetLimiter(BYTE* on) override;
    STDMETHODIMP SetMp3Quality(LONG mode, LONG value) override;
    STDMETHODIMP GetMp3Quality(LONG* mode, LONG* value) override;
    STDMETHODIMP SetCaptureW(LONG kind, const WCHAR* path) override;
    STDMETHODIMP GetCaptureW(LONG* kind, WCHAR* path) override;
    STDMETHODIMP SaveDefaults() override;
    STDMETHODIMP ForgetDefaults() override;
    // The one place an input format takes effect: on connection, for a
    // sample carrying a type, and for the format-change path's reconnection.
    // Copies the format into InputFormat and designs the equalizer for its
    // rate. Checking a type (CheckInputType, QueryAccept) changes nothing.
    void AdoptInputType(const CMediaType& type);
    // The input side of a format change: the still-connected old output type
    // need only be audio, as the output is renegotiated right after.
    HRESULT CheckFormatChange(const CMediaType* out);

    // Format change (src/filter/sound_input_pin.cpp).
    bool ShouldRenegotiate();
    HRESULT ForwardDynamicQueryAccept(const AM_MEDIA_TYPE* type);
    HRESULT ReconnectOutput(const AM_MEDIA_TYPE* type);

    // For tests and the input pin: the processing state and the flag.
    telmarin::ProcessingState& State() { return m_State; }
    std::atomic<bool>& FormatChangePending() { return m_FormatChangePending; }

private:
    friend class CSoundInputPin;

    explicit CSoundTrans(LPUNKNOWN outer);
    // Bytes of 1/10 s of the input format in whole frames, 0 when unknown.
    LONG TenthOfASecond();
    ~CSoundTrans() override;

    // Fields in their published order; the processing state (channel mode,
    // mute, InputFormat, boost, equalizer and its switch, capture mode, and
    // SettingsLock) is gathered in m_State.
    telmarin::ProcessingState m_State;
    LONGLONG m_AudioDelay = 0;
    // Where the last output sample stopped: an untimed sample begins there
    // (0 after a start or a flush). Streaming thread only.
    REFERENCE_TIME m_NextSampleStart = 0;
    // Set by a start or a flush, taken by the streaming thread.
    std::atomic<bool> m_RestartTimes{false};
    LONG m_Balance = 0;
    LONG m_AudioStreamCount = 0;
    LONG m_CurrentAudioStream = 0;
    telmarin::CaptureControl m_Capture;
    std::atomic<bool> m_FormatChangePending{false};

    // The saved settings, when there are any (src/control/defaults.cpp).
    void LoadSavedDefaults();

    // --- Stream selection and graph access (src/control) ---
    // The graph this filter joined, held (read under the filter lock, so it
    // cannot be left meanwhile), or null outside a graph.
    Microsoft::WRL::ComPtr<IFilterGraph> AddRefGraph();
    // Serialises SelectAudioStream's test, walk and update. Never taken by
    // the streaming thread nor while SettingsLock is held, so a splitter may
    // wait for the stream to drain while a selection holds it.
    CCritSec m_SelectionLock;
    // Bumped by ResetAudioStreamInfo (under SettingsLock): a count or a
    // selection begun before a reset is not stored after it.
    LONG m_StreamInfoGeneration = 0;
    // --- end of stream selection ---
};
