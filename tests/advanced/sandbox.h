// Saved settings live under HKEY_CURRENT_USER, which every test process of
// the shared Wine prefix reads when it makes a filter. A test that saves
// settings therefore maps HKEY_CURRENT_USER of its own process (and of the
// processes it starts) onto a key of its own, and deletes that key after.
#pragma once

#include <windows.h>

#include <string>

namespace advanced_test {

// The key under the real HKEY_CURRENT_USER that stands in for it.
inline std::wstring SandboxPath(const std::wstring& name) { return L"Software\\TelmarinTestSandbox\\" + name; }

// Maps HKEY_CURRENT_USER onto the sandbox until the object goes.
class UserKeySandbox {
public:
    explicit UserKeySandbox(const std::wstring& name) : m_path(SandboxPath(name)) {
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str());
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, m_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) == ERROR_SUCCESS) {
            m_ok = RegOverridePredefKey(HKEY_CURRENT_USER, key) == ERROR_SUCCESS;
            RegCloseKey(key);
        }
    }
    ~UserKeySandbox() {
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str());
    }
    UserKeySandbox(const UserKeySandbox&) = delete;
    UserKeySandbox& operator=(const UserKeySandbox&) = delete;
    bool Ok() const { return m_ok; }

private:
    std::wstring m_path;
    bool m_ok = false;
};

}  // namespace advanced_test
