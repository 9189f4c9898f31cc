// The ITelmarinAdvanced methods of CSoundTrans apart from the saved
// settings (defaults.cpp): range-checked setters over the headroom settings
// and the capture's wide path and MP3 quality.
//
// Same lock rules as the ISoundtrans methods: setters store under
// SettingsLock; one-value getters read without it.
#include <cstdint>

#include "control/field_access.h"
#include "filter/soundtrans.h"

using telmarin_control::LoadField;
using telmarin_control::StoreField;

STDMETHODIMP CSoundTrans::SetPreamp(LONG tenths) {
    if (!telmarin::IsPreampInRange(tenths)) return E_INVALIDARG;
    telmarin::SettingsAutoLock lock(m_State.Lock);
    StoreField(m_State.Headroom.PreampTenths, tenths);
    return S_OK;
}

STDMETHODIMP CSoundTrans::GetPreamp(LONG* tenths) {
    if (!tenths) return E_POINTER;
    *tenths = LoadField(m_State.Headroom.PreampTenths);
    return S_OK;
}

STDMETHODIMP CSoundTrans::SetAutoPreamp(BYTE on) {
    telmarin::SettingsAutoLock lock(m_State.Lock);
    StoreField(m_State.Headroom.AutoPreamp, on != 0);
    // Worked out here rather than on the streaming thread.
    telmarin::PrepareAutoPreamp(m_State);
    return S_OK;
}

STDMETHODIMP CSoundTrans::GetAutoPreamp(BYTE* on) {
    if (!on) return E_POINTER;
    *on = LoadField(m_State.Headroom.AutoPreamp) ? 1 : 0;
    return S_OK;
}

STDMETHODIMP CSoundTrans::SetLimiter(BYTE on) {
    telmarin::SettingsAutoLock lock(m_State.Lock);
    StoreField(m_State.Headroom.Limiter, on != 0);
    return S_OK;
}

STDMETHODIMP CSoundTrans::GetLimiter(BYTE* on) {
    if (!on) return E_POINTER;
    *on = LoadField(m_State.Headroom.Limiter) ? 1 : 0;
    return S_OK;
}

STDMETHODIMP CSoundTrans::SetMp3Quality(LONG mode, LONG value) {
    const telmarin::Mp3Quality quality{mode, value};
    if (!telmarin::IsValidMp3Quality(quality)) return E_INVALIDARG;
    m_Capture.SetMp3Quality(quality);
    return S_OK;
}

STDMETHODIMP CSoundTrans::GetMp3Quality(LONG* mode, LONG* value) {
    if (!mode || !value) return E_POINTER;
    const telmarin::Mp3Quality quality = m_Capture.GetMp3Quality();
    *mode = quality.Mode;
    *value = quality.Value;
    return S_OK;
}

STDMETHODIMP CSoundTrans::SetCaptureW(LONG kind, const WCHAR* path) {
    return m_Capture.SetCaptureW(kind, path) == 0 ? S_OK : S_FALSE;
}

STDMETHODIMP CSoundTrans::GetCaptureW(LONG* kind, WCHAR* path) {
    if (!kind) return E_POINTER;
    int32_t mode = 0;
    m_Capture.GetCaptureW(&mode, path);
    *kind = mode;
    return S_OK;
}
