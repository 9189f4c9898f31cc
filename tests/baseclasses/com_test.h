// What every test here shares: COM for the test's thread and a look at an
// object's reference count.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

class ComTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    void TearDown() override { CoUninitialize(); }
};

// The count after an AddRef/Release pair: the object's current count.
inline ULONG RefCount(IUnknown* unk) {
    unk->AddRef();
    return unk->Release();
}

// Runs fn on a second thread; false when it does not finish within ms.
template <typename Fn>
bool FinishesWithin(DWORD ms, Fn fn) {
    struct Box {
        Fn fn;
        static DWORD WINAPI Run(void* p) {
            static_cast<Box*>(p)->fn();
            return 0;
        }
    };
    auto* box = new Box{fn};
    HANDLE thread = CreateThread(nullptr, 0, &Box::Run, box, 0, nullptr);
    bool done = WaitForSingleObject(thread, ms) == WAIT_OBJECT_0;
    CloseHandle(thread);
    if (done) delete box;  // else leaked on purpose: the thread still uses it
    return done;
}
