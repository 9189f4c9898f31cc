// Saved settings: SaveDefaults and ForgetDefaults, and the reading of the
// saved values when a filter object is made. One registry value per setting
// under HKEY_CURRENT_USER\Software\Telmarin, each a REG_DWORD (the delay a
// REG_QWORD). Each value is read on its own: a missing one, one of another
// type or size, or one out of its range leaves that setting at its default;
// nothing read is used as a size or an index before it passed its check.
#include <cstdint>

#include "control/field_access.h"
#include "filter/soundtrans.h"

using telmarin_control::StoreField;

namespace {

const wchar_t kSettingsKey[] = L"Software\\Telmarin";

// Gain0 is the lowest band: the saved gains of every user are read back by
// these names, so renaming or reordering them moves gains between bands.
const wchar_t* const kGainNames[telmarin::kEqBands] = {L"Gain0", L"Gain1", L"Gain2", L"Gain3", L"Gain4",
                                                       L"Gain5", L"Gain6", L"Gain7", L"Gain8", L"Gain9"};

// The longest delay taken back from the registry: 1000 s either way.
constexpr int64_t kSavedDelayLimit = 10000000000LL;

bool ReadDword(HKEY key, const wchar_t* name, int32_t lowest, int32_t highest, int32_t* value) {
    DWORD type = 0;
    DWORD stored = 0;
    DWORD size = sizeof stored;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&stored), &size) != ERROR_SUCCESS)
        return false;
    if (type != REG_DWORD || size != sizeof stored) return false;
    const int32_t v = static_cast<int32_t>(stored);
    if (v < lowest || v > highest) return false;
    *value = v;
    return true;
}

bool ReadQword(HKEY key, const wchar_t* name, int64_t limit, int64_t* value) {
    DWORD type = 0;
    ULONGLONG stored = 0;
    DWORD size = sizeof stored;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&stored), &size) != ERROR_SUCCESS)
        return false;
    if (type != REG_QWORD || size != sizeof stored) return false;
    const int64_t v = static_cast<int64_t>(stored);
    if (v < -limit || v > limit) return false;
    *value = v;
    return true;
}

bool WriteDword(HKEY key, const wchar_t* name, int32_t value) {
    const DWORD stored = static_cast<DWORD>(value);
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&stored), sizeof stored) ==
           ERROR_SUCCESS;
}

bool WriteQword(HKEY key, const wchar_t* name, int64_t value) {
    const ULONGLONG stored = static_cast<ULONGLONG>(value);
    return RegSetValueExW(key, name, 0, REG_QWORD, reinterpret_cast<const BYTE*>(&stored), sizeof stored) ==
           ERROR_SUCCESS;
}

}  // namespace

void CSoundTrans::LoadSavedDefaults() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return;
    telmarin::SettingsAutoLock lock(m_State.Lock);
    int32_t v = 0;
    if (ReadDword(key, L"ChannelMode", telmarin::ChannelMix, telmarin::ChannelRightToAll, &v))
        StoreField(m_State.ChannelMode, v);
    if (ReadDword(key, L"VolumeBoost", 0, 1000, &v)) StoreField(m_State.VolumeBoost, v);
    if (ReadDword(key, L"EqEnabled", 0, 1, &v)) StoreField(m_State.EqEnabled, v != 0);
    if (ReadDword(key, L"Balance", -100, 100, &v)) StoreField(m_Balance, v);
    if (ReadDword(key, L"Preamp", telmarin::kPreampMinTenths, telmarin::kPreampMaxTenths, &v))
        StoreField(m_State.Headroom.PreampTenths, v);
    if (ReadDword(key, L"AutoPreamp", 0, 1, &v)) StoreField(m_State.Headroom.AutoPreamp, v != 0);
    if (ReadDword(key, L"Limiter", 0, 1, &v)) StoreField(m_State.Headroom.Limiter, v != 0);
    int64_t delay = 0;
    if (ReadQword(key, L"AudioDelay", kSavedDelayLimit, &delay)) m_AudioDelay = delay;

    int32_t gains[telmarin::kEqBands];
    telmarin::EqGetGains(m_State.Eq, gains);
    bool anyGain = false;
    for (int i = 0; i < telmarin::kEqBands; ++i) anyGain |= ReadDword(key, kGainNames[i], 0, 200, &gains[i]);
    if (anyGain) {
        // Stored now, designed for the real rate when a format is accepted.
        const uint32_t rate = telmarin::ReadWaveFields(m_State.InputFormat).SamplesPerSec;
        telmarin::EqDesign(m_State.Eq, static_cast<double>(rate), gains);
    }

    telmarin::Mp3Quality quality;
    if (ReadDword(key, L"Mp3Mode", 0, 2, &quality.Mode) && ReadDword(key, L"Mp3Value", 0, 320, &quality.Value) &&
        telmarin::IsValidMp3Quality(quality))
        m_Capture.SetMp3Quality(quality);
    RegCloseKey(key);
}

STDMETHODIMP CSoundTrans::SaveDefaults() {
    // A snapshot under the lock; the registry is written without it.
    int32_t channelMode, boost, balance, preamp, gains[telmarin::kEqBands];
    bool eqEnabled, autoPreamp, limiter;
    int64_t delay;
    {
        telmarin::SettingsAutoLock lock(m_State.Lock);
        channelMode = m_State.ChannelMode;
        boost = m_State.VolumeBoost;
        balance = m_Balance;
        eqEnabled = m_State.EqEnabled;
        preamp = m_State.Headroom.PreampTenths;
        autoPreamp = m_State.Headroom.AutoPreamp;
        limiter = m_State.Headroom.Limiter;
        delay = m_AudioDelay;
        telmarin::EqGetGains(m_State.Eq, gains);
    }
    const telmarin::Mp3Quality quality = m_Capture.GetMp3Quality();

    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return E_FAIL;
    bool ok = WriteDword(key, L"ChannelMode", channelMode) && WriteDword(key, L"VolumeBoost", boost) &&
              WriteDword(key, L"EqEnabled", eqEnabled ? 1 : 0) && WriteDword(key, L"Balance", balance) &&
              WriteDword(key, L"Preamp", preamp) && WriteDword(key, L"AutoPreamp", autoPreamp ? 1 : 0) &&
              WriteDword(key, L"Limiter", limiter ? 1 : 0) && WriteQword(key, L"AudioDelay", delay) &&
              WriteDword(key, L"Mp3Mode", quality.Mode) && WriteDword(key, L"Mp3Value", quality.Value);
    for (int i = 0; ok && i < telmarin::kEqBands; ++i) ok = WriteDword(key, kGainNames[i], gains[i]);
    RegCloseKey(key);
    return ok ? S_OK : E_FAIL;
}

STDMETHODIMP CSoundTrans::ForgetDefaults() {
    const LONG result = RegDeleteKeyW(HKEY_CURRENT_USER, kSettingsKey);
    return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND ? S_OK : E_FAIL;
}
