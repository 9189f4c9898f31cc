/*
 * Ties COM's initialization on the constructing thread to an object's lifetime.
 */
#include "support/com.h"

#include <gtest/gtest.h>

namespace support {

ComScope::ComScope() { EXPECT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)); }
ComScope::~ComScope() { CoUninitialize(); }

}  // namespace support
