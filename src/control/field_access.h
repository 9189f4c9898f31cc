// Single-value settings are written under SettingsLock but read without it
// (by the lock-free getters and by the stream-info methods). These helpers
// make such reads and writes whole, untorn accesses.
#pragma once

namespace telmarin_control {

template <typename T>
inline T LoadField(const T& field) {
    return __atomic_load_n(&field, __ATOMIC_ACQUIRE);
}

template <typename T, typename V>
inline void StoreField(T& field, V value) {
    __atomic_store_n(&field, static_cast<T>(value), __ATOMIC_RELEASE);
}

}  // namespace telmarin_control
