// The DLL's entry points as COM uses them: exports and their ordinals, the
// class factory, and when the module may be unloaded.
#include <windows.h>
#include <dshow.h>
#include <ocidl.h>

#include <initguid.h>
#include "telmarin/soundtrans.h"

#include <gtest/gtest.h>

#include "dll.h"
#include "support/com.h"
#include "support/outer.h"

namespace {

using server_test::Dll;

// {F0D6C3A2-1B9E-4C55-9A7E-2D4B6C8E0A13}: no class of ours.
const CLSID kUnknownClass = {0xf0d6c3a2, 0x1b9e, 0x4c55, {0x9a, 0x7e, 0x2d, 0x4b, 0x6c, 0x8e, 0x0a, 0x13}};

// Calls the DLL's exported functions directly through the Dll helper, without going through the
// registry. Most tests start from a class factory, create the filter or the property page from it,
// and check result codes, out pointers and reference counts. DllCanUnloadNow answers for the whole
// module, so a leftover reference or lock shows up as S_FALSE; the order of the releases therefore
// matters. The dll member is constructed before SetUp and destroyed after TearDown.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        ASSERT_NE(nullptr, dll.Module());
    }
    void TearDown() override { CoUninitialize(); }

    support::ComPtr<IClassFactory> Factory() {
        support::ComPtr<IClassFactory> factory;
        // A failure is only recorded here, because ASSERT cannot be used in a function that
        // returns a value. Callers that go on to use the factory should check it for null.
        EXPECT_EQ(S_OK, dll.GetClassObject(CLSID_Telmarin, IID_IClassFactory, &factory));
        return factory;
    }
    Dll dll;
};

TEST_F(ServerTest, ExportsTheFiveEntryPointsWithTheirOrdinals) {
    // The order is that of the ordinals: the name at index 0 has ordinal 1, so DllMain is expected
    // at 3.
    const char* names[] = {"DllCanUnloadNow", "DllGetClassObject", "DllMain", "DllRegisterServer",
                           "DllUnregisterServer"};
    for (int ordinal = 1; ordinal <= 5; ++ordinal) {
        FARPROC byName = GetProcAddress(dll.Module(), names[ordinal - 1]);
        FARPROC byOrdinal = GetProcAddress(dll.Module(), MAKEINTRESOURCEA(ordinal));
        // Needed besides the comparison below, which would also hold if both lookups returned
        // null.
        EXPECT_NE(nullptr, byName) << names[ordinal - 1];
        EXPECT_EQ(byName, byOrdinal) << names[ordinal - 1] << " is not ordinal " << ordinal;
    }
}

TEST_F(ServerTest, ClassObjectOnlyForItsOwnClasses) {
    // A non-null start value makes the later null check meaningful: the call itself must have
    // cleared the pointer.
    void* p = reinterpret_cast<void*>(0xdeadbeef);
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, dll.GetClassObject(kUnknownClass, IID_IClassFactory, &p));
    EXPECT_EQ(nullptr, p);
    p = reinterpret_cast<void*>(0xdeadbeef);
    // An interface id is not a class id, even when it comes from the same header.
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, dll.GetClassObject(IID_ISoundtrans, IID_IClassFactory, &p));
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(E_POINTER, dll.GetClassObject(CLSID_Telmarin, IID_IClassFactory, nullptr));
    p = reinterpret_cast<void*>(0xdeadbeef);
    // The class is known but its factory is not a filter, so the error concerns the interface and
    // not the class.
    EXPECT_EQ(E_NOINTERFACE, dll.GetClassObject(CLSID_Telmarin, IID_IBaseFilter, &p));
    EXPECT_EQ(nullptr, p);

    // The page is served too.
    support::ComPtr<IClassFactory> pageFactory;
    ASSERT_EQ(S_OK, dll.GetClassObject(CLSID_TelmarinPropertyPage, IID_IClassFactory,
                                       &pageFactory));
    support::ComPtr<IPropertyPage> page;
    ASSERT_EQ(S_OK, pageFactory->CreateInstance(nullptr, IID_IPropertyPage, &page));
    EXPECT_EQ(0u, page.Reset());
    EXPECT_EQ(0u, pageFactory.Reset());

    support::ComPtr<IUnknown> unknown;
    ASSERT_EQ(S_OK, dll.GetClassObject(CLSID_Telmarin, IID_IUnknown, &unknown));
    support::ComPtr<IClassFactory> factory;
    ASSERT_EQ(S_OK, unknown->QueryInterface(IID_IClassFactory, &factory));
    factory.Reset();
    EXPECT_EQ(0u, unknown.Reset());
}

TEST_F(ServerTest, FactoryMakesTheFilter) {
    auto factory = Factory();
    ASSERT_NE(nullptr, factory);
    support::ComPtr<IBaseFilter> filter;
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IBaseFilter, &filter));
    CLSID clsid = GUID_NULL;
    ASSERT_EQ(S_OK, filter->GetClassID(&clsid));
    EXPECT_TRUE(IsEqualCLSID(CLSID_Telmarin, clsid));
    support::ComPtr<ISoundtrans> st;
    ASSERT_EQ(S_OK, filter->QueryInterface(IID_ISoundtrans, &st));
    // The second interface must go first; otherwise releasing filter would leave a count above the
    // expected 0.
    st.Reset();
    EXPECT_EQ(0u, filter.Reset());

    void* p = reinterpret_cast<void*>(0xdeadbeef);
    EXPECT_EQ(E_NOINTERFACE, factory->CreateInstance(nullptr, IID_IPin, &p));
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(E_POINTER, factory->CreateInstance(nullptr, IID_IBaseFilter, nullptr));
    // Each lock needs its matching unlock, or the module would go on refusing to unload.
    EXPECT_EQ(S_OK, factory->LockServer(TRUE));
    EXPECT_EQ(S_OK, factory->LockServer(FALSE));
    EXPECT_EQ(0u, factory.Reset());
}

using support::Outer;

TEST_F(ServerTest, FactoryAggregatesOnlyThroughIUnknown) {
    auto factory = Factory();
    ASSERT_NE(nullptr, factory);
    Outer outer;
    void* p = reinterpret_cast<void*>(0xdeadbeef);
    // Under COM's aggregation rules an outer object may only ask for IUnknown at creation, because
    // that is the one interface through which it controls the inner object's lifetime.
    EXPECT_EQ(CLASS_E_NOAGGREGATION, factory->CreateInstance(&outer, IID_IBaseFilter, &p));
    EXPECT_EQ(nullptr, p);
    ASSERT_EQ(S_OK, factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)));
    // Creating the inner object must not add a reference to the outer one; that would be a cycle
    // neither side could release.
    EXPECT_EQ(1, outer.refs);
    support::ComPtr<ISoundtrans> st;
    ASSERT_EQ(S_OK, outer.inner->QueryInterface(IID_ISoundtrans, &st));
    EXPECT_EQ(2, outer.refs);  // the interface counts on the outer object
    support::ComPtr<IUnknown> identity;
    ASSERT_EQ(S_OK, st->QueryInterface(IID_IUnknown, &identity));
    // Asked for IUnknown through any of its interfaces, an aggregate must show a single identity,
    // that of the outer object.
    EXPECT_EQ(&outer, identity.Get());
    identity.Reset();
    st.Reset();
    EXPECT_EQ(1, outer.refs);
    // The inner object's own IUnknown keeps a separate count, so this release destroys it without
    // touching outer.refs.
    EXPECT_EQ(0u, outer.inner->Release());
    factory.Reset();
    EXPECT_EQ(S_OK, dll.CanUnloadNow());
}

TEST_F(ServerTest, CanUnloadOnlyWithNoLiveObjectFactoryOrLock) {
    EXPECT_EQ(S_OK, dll.CanUnloadNow());
    auto factory = Factory();
    ASSERT_NE(nullptr, factory);
    EXPECT_EQ(S_FALSE, dll.CanUnloadNow());  // a factory is alive

    support::ComPtr<IBaseFilter> filter;
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IBaseFilter, &filter));
    // With the factory gone, the S_FALSE that follows can only come from the filter.
    factory.Reset();
    EXPECT_EQ(S_FALSE, dll.CanUnloadNow());  // the filter is alive

    // A pin enumerator holds the filter too.
    support::ComPtr<IEnumPins> pins;
    ASSERT_EQ(S_OK, filter->EnumPins(&pins));
    filter.Reset();
    EXPECT_EQ(S_FALSE, dll.CanUnloadNow());
    pins.Reset();
    EXPECT_EQ(S_OK, dll.CanUnloadNow());

    factory = Factory();
    ASSERT_EQ(S_OK, factory->LockServer(TRUE));
    factory.Reset();
    EXPECT_EQ(S_FALSE, dll.CanUnloadNow());  // locked
    // The lock belongs to the module and not to the factory pointer that took it, so it outlasts
    // that pointer's release and a newly fetched factory can undo it.
    factory = Factory();
    ASSERT_EQ(S_OK, factory->LockServer(FALSE));
    factory.Reset();
    EXPECT_EQ(S_OK, dll.CanUnloadNow());
}

}  // namespace
