// Creating the filter as a host does: telmarin.ax from the test's folder,
// its class factory, IBaseFilter, then ISoundtrans.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <gtest/gtest.h>

#include "support/com.h"
#include "support/dll.h"
#include "telmarin/soundtrans.h"

namespace control_test {

inline HRESULT CreateTelmarin(IBaseFilter** filter) {
    return support::CreateFromDll(CLSID_Telmarin, IID_IBaseFilter, reinterpret_cast<void**>(filter));
}

// A new filter and its settings interface per test; at the end every
// reference is given back and the object is gone.
class TelmarinTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        ASSERT_EQ(S_OK, CreateTelmarin(&m_filter));
        ASSERT_EQ(S_OK, m_filter->QueryInterface(IID_ISoundtrans, &m_settings));
    }
    void TearDown() override {
        m_settings.Reset();
        if (m_filter) {
            EXPECT_EQ(0u, m_filter.Reset());
        }
        CoUninitialize();
    }

    support::ComPtr<IBaseFilter> m_filter;
    support::ComPtr<ISoundtrans> m_settings;
};

}  // namespace control_test
