// The ISoundtrans methods of CSoundTrans, apart from stream selection
// (streams.cpp): thin accessors over the filter's settings.
//
// Setters store under SettingsLock, so the streaming thread, which holds the
// lock for a whole buffer, sees each buffer under one set of settings. Getters
// of one byte or one 32-bit value read without the lock; wider values are read
// under it. Nothing here calls into another filter while holding the lock.
#include <cstdint>

#include <control.h>

#include "control/field_access.h"
#include "filter/soundtrans.h"

using telmarin_control::LoadField;
using telmarin_control::StoreField;

STDMETHODIMP CSoundTrans::SetChannelMode(signed char mode) {
    telmarin::SettingsAutoLock lock(m_State.Lock);
    StoreField(m_State.ChannelMode, static_cast<int32_t>(mode));
    return S_OK;
}

STDMETHODIMP CSoundTrans::GetChannelMode(signed char* mode) {
    if (!mode) return E_POINTER;
    *mode = static_cast<signed char>(LoadField(m_State.ChannelMode));
    return S_OK;
}

STDMETHODIMP CSoundTrans::SetMute(BYTE on) {
    telmarin::SettingsAutoLock lock(m_State.Lock);
    // The pass fades to silence, or back, from its next buffer.
    StoreField(m_State.Mute, on);
    return S_OK;
}

STDMETHODIMP CSoundTrans::GetMute(BYTE* on) {
    if (!on) return E_POINTER;
    *on = LoadField(m_State.Mute);
    return S_OK;
}

STDMETHODIMP CSoundTrans::SetAudioDelay(LONGLONG delay) {
    telmarin::SettingsAutoLock lock(m_State.Lock);
    m_AudioDelay = delay;
    return S_OK;
}

STDMETHODIMP CSoundTrans::GetAudioDelay(LONGLONG* delay) {
    if (!delay) return E_POINTER;
    telmarin::SettingsAutoLock lock(m_State.Lock);
    *delay = m_AudioDelay;
    return S_OK;
}

STDMETHODIMP CSoundTrans::SetVolumeBoost(LONG boost) {
    telmarin::SettingsAutoLock lock(m_State.Lock);
    StoreField(m_State.VolumeBoost, boost);
    return S_OK;
}

STDMETHODIMP CSoundTrans::GetVolumeBoost(LONG* boost) {
    if (!boost) return E_POINTER;
    *boost = LoadField(m_State.VolumeBoost);
    return S_OK;
}

STDMETHODIMP CSoundTrans::SetEqualizerGains(const LONG* gains) {
    if (!gains) return E_POINTER;
    int32_t wanted[telmarin::kEqBands];
    for (int i = 0; i < telmarin::kEqBands; ++i) wanted[i] = gains[i];

    telmarin::SettingsAutoLock lock(m_State.Lock);
    // Gains are only taken while the equalizer is on; the old ones stay.
    if (!m_State.EqEnabled) return E_FAIL;
    // Designed for InputFormat's rate, keeping the history; while audio
    // flows the pass crosses over to the new design.
    telmarin::RequestEqGains(m_State, wanted);
    return S_OK;
}

STDMETHODIMP CSoundTrans::GetEqualizerGains(LONG* gains) {
    if (!gains) return E_POINTER;
    int32_t stored[telmarin::kEqBands];
    {
        telmarin::SettingsAutoLock lock(m_State.Lock);
        telmarin::RequestedEqGains(m_State, stored);
    }
    for (int i = 0; i < telmarin::kEqBands; ++i) gains[i] = stored[i];
    return S_OK;
}

STDMETHODIMP CSoundTrans::EnableEqualizer(BYTE on) {
    // Only the switch: the design and the history stay as they are.
    telmarin::SettingsAutoLock lock(m_State.Lock);
    StoreField(m_State.EqEnabled, on != 0);
    return S_OK;
}

STDMETHODIMP CSoundTrans::IsEqualizerEnabled(BYTE* on) {
    if (!on) return E_POINTER;
    *on = LoadField(m_State.EqEnabled) ? 1 : 0;
    return S_OK;
}

STDMETHODIMP CSoundTrans::SetBalance(LONG balance) {
    {
        telmarin::SettingsAutoLock lock(m_State.Lock);
        StoreField(m_Balance, balance);
    }
    // The renderer may wait for our streaming thread, which needs
    // SettingsLock, so the graph is called with no lock of ours held.
    Microsoft::WRL::ComPtr<IFilterGraph> graph = AddRefGraph();
    if (!graph) return S_OK;
    Microsoft::WRL::ComPtr<IBasicAudio> audio;
    if (SUCCEEDED(graph->QueryInterface(IID_IBasicAudio, &audio)) && audio) {
        // Hundredths of a decibel; wraps like the 32-bit product it stands for.
        const LONG hundredths = static_cast<LONG>(static_cast<ULONG>(balance) * 100u);
        audio->put_Balance(hundredths);
    }
    return S_OK;
}

STDMETHODIMP CSoundTrans::GetBalance(LONG* balance) {
    if (!balance) return E_POINTER;
    *balance = LoadField(m_Balance);
    return S_OK;
}

STDMETHODIMP CSoundTrans::SetCapture(LONG kind, const char* path) {
    return m_Capture.SetCapture(kind, path) == 0 ? S_OK : S_FALSE;
}

STDMETHODIMP CSoundTrans::GetCapture(LONG* kind, char* path) {
    if (!kind) return E_POINTER;
    int32_t mode = 0;
    m_Capture.GetCapture(&mode, path);
    *kind = mode;
    return S_OK;
}
