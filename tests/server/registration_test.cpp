// Registration with regsvr32, in a prefix of its own: the class key, its
// server and threading model, the filter mapper's record, and a clean
// unregistration, each done twice.
#include <windows.h>
#include <dshow.h>

#include <initguid.h>
#include "telmarin/soundtrans.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dll.h"
#include "support/com.h"

namespace {

using server_test::BesideMe;
using server_test::RunProcess;

// Registers telmarin.ax through regsvr32 and looks at the outcome from three sides: the raw keys
// under HKEY_CLASSES_ROOT, the property bags of the DirectShow filter category, and a query to the
// filter mapper. ClsidText supplies the key names for ReadString and KeyExists. FindInCategory
// walks the category's monikers and has ParseFilterData decode the binary record, while
// MapperMatches asks whether the filter is offered at a given merit. The COM helpers need the
// CoInitializeEx call in SetUp, and TearDown unregisters after each test so that neither test
// relies on the other.
std::wstring ClsidText(const CLSID& clsid) {
    wchar_t text[40];
    StringFromGUID2(clsid, text, 40);
    return text;
}

// A string value of HKCR\<key>, or nothing when absent.
bool ReadString(const std::wstring& key, const wchar_t* name, std::wstring& value) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    wchar_t buffer[1024];
    DWORD bytes = sizeof buffer, type = 0;
    // A null name reads the key's default value. Going in, bytes is the buffer size; coming out,
    // it is the length of the data in bytes. A value too long for the buffer makes the call fail
    // and counts as absent.
    LONG rc = RegQueryValueExW(h, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
    RegCloseKey(h);
    if (rc != ERROR_SUCCESS || type != REG_SZ) return false;
    // The registry may store the terminating null as part of the data. "Both" then arrives as 10
    // bytes or 5 characters, and the loop below trims it to 4 so that comparisons hold.
    value.assign(buffer, bytes / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0') value.pop_back();
    return true;
}

bool KeyExists(const std::wstring& key) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    RegCloseKey(h);
    return true;
}

// One pin of a filter mapper record.
struct MappedPin {
    DWORD flags = 0;
    std::vector<std::pair<GUID, GUID>> types;
};

// While found is false the other fields keep their defaults. A filter can also be found with no
// pins, when its FilterData value cannot be read.
struct MappedFilter {
    bool found = false;
    std::wstring name;
    DWORD merit = 0;
    std::vector<MappedPin> pins;
};

DWORD Dword(const std::vector<BYTE>& blob, size_t at) {
    DWORD v = 0;
    // A field that would run past the end reads as 0: in a 10-byte record, offset 8 gives 0.
    if (at + 4 <= blob.size()) std::memcpy(&v, &blob[at], 4);
    return v;
}

GUID GuidAt(const std::vector<BYTE>& blob, size_t at) {
    GUID g = GUID_NULL;
    // A GUID that does not fit in the record is returned as GUID_NULL, which then fails the media
    // type checks.
    if (at + sizeof g <= blob.size()) std::memcpy(&g, &blob[at], sizeof g);
    return g;
}

// Reads the filter mapper's binary record: version, merit, pins, and per pin
// its flags and media types (GUIDs stored at offsets into the record).
void ParseFilterData(const std::vector<BYTE>& blob, MappedFilter& f) {
    f.merit = Dword(blob, 4);
    const DWORD pins = Dword(blob, 8);
    // The first pin starts after a 16-byte header. With one media type and no mediums it takes 24
    // + 16 bytes, so the second pin starts at 56.
    size_t at = 16;
    // The size is checked along with the count, so a count larger than the record can hold ends
    // the loop early.
    for (DWORD p = 0; p < pins && at + 24 <= blob.size(); ++p) {
        MappedPin pin;
        pin.flags = Dword(blob, at + 4);
        const DWORD types = Dword(blob, at + 12);
        const DWORD mediums = Dword(blob, at + 16);
        at += 24;
        for (DWORD t = 0; t < types && at + 16 <= blob.size(); ++t) {
            // The two offsets in a type entry count from the start of the whole record, not from
            // the pin.
            pin.types.emplace_back(GuidAt(blob, Dword(blob, at + 8)), GuidAt(blob, Dword(blob, at + 12)));
            at += 16;
        }
        // Each medium takes a 4-byte offset. They are not used here, but must be skipped or the
        // next pin would be read from the wrong place.
        at += 4 * mediums;
        f.pins.push_back(pin);
    }
}

// The class a filter's moniker names (GUID_NULL for none), and its bag.
CLSID ClassOf(IMoniker* moniker, support::ComPtr<IPropertyBag>& bag) {
    CLSID clsid = GUID_NULL;
    // On failure GUID_NULL is returned, which matches no filter the callers look for, so they
    // simply move on to the next moniker.
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, &bag))) return clsid;
    VARIANT v;
    VariantInit(&v);
    if (SUCCEEDED(bag->Read(L"CLSID", &v, nullptr)) && v.vt == VT_BSTR) CLSIDFromString(v.bstrVal, &clsid);
    VariantClear(&v);
    return clsid;
}

// Our filter as the platform's DirectShow filter category lists it.
MappedFilter FindInCategory() {
    MappedFilter f;
    support::ComPtr<ICreateDevEnum> devices;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                &devices)))
        return f;
    support::ComPtr<IEnumMoniker> monikers;
    // An empty category is answered with S_FALSE and no enumerator. Testing with SUCCEEDED would
    // let that through to a null pointer.
    if (devices->CreateClassEnumerator(CLSID_LegacyAmFilterCategory, &monikers, 0) == S_OK) {
        support::ComPtr<IMoniker> m;
        while (!f.found && monikers->Next(1, &m, nullptr) == S_OK) {
            support::ComPtr<IPropertyBag> bag;
            if (IsEqualCLSID(ClassOf(m.Get(), bag), CLSID_Telmarin)) {
                f.found = true;
                VARIANT v;
                VariantInit(&v);
                if (SUCCEEDED(bag->Read(L"FriendlyName", &v, nullptr)) && v.vt == VT_BSTR) f.name = v.bstrVal;
                VariantClear(&v);
                // The type is checked before parray is used, since the union member is only
                // meaningful for an array of bytes.
                if (SUCCEEDED(bag->Read(L"FilterData", &v, nullptr)) && v.vt == (VT_ARRAY | VT_UI1)) {
                    BYTE* data = nullptr;
                    SafeArrayAccessData(v.parray, reinterpret_cast<void**>(&data));
                    // The bytes are copied because the array goes away with the VariantClear
                    // below.
                    std::vector<BYTE> blob(data, data + v.parray->rgsabound[0].cElements);
                    SafeArrayUnaccessData(v.parray);
                    ParseFilterData(blob, f);
                }
                VariantClear(&v);
            }
            bag.Reset();
            m.Reset();
        }
        monikers.Reset();
    }
    devices.Reset();
    return f;
}

// Whether the mapper offers our filter for audio PCM in and out at merit.
bool MapperMatches(DWORD merit) {
    support::ComPtr<IFilterMapper2> mapper;
    if (FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                &mapper)))
        return false;
    const GUID types[2] = {MEDIATYPE_Audio, MEDIASUBTYPE_PCM};
    support::ComPtr<IEnumMoniker> monikers;
    bool found = false;
    // Asks for exact type matches, with both an input and an output pin required. The merit is a
    // lower limit: filters registered below it are left out of the enumeration.
    if (SUCCEEDED(mapper->EnumMatchingFilters(&monikers, 0, TRUE, merit, TRUE, 1, types, nullptr, nullptr, FALSE,
                                              TRUE, 1, types, nullptr, nullptr))) {
        support::ComPtr<IMoniker> m;
        while (!found && monikers->Next(1, &m, nullptr) == S_OK) {
            support::ComPtr<IPropertyBag> bag;
            found = IsEqualCLSID(ClassOf(m.Get(), bag), CLSID_Telmarin) != FALSE;
            bag.Reset();
            m.Reset();
        }
        monikers.Reset();
    }
    mapper.Reset();
    return found;
}

// Returns the exit code of regsvr32, which is 0 on success. Callers pass /s because its message
// boxes would otherwise wait for a user.
DWORD Regsvr32(const wchar_t* flags) {
    return RunProcess(std::wstring(L"regsvr32.exe ") + flags + L" \"" + BesideMe(L"telmarin.ax") + L"\"");
}

class Registration : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)); }
    void TearDown() override {
        // TearDown also runs after a failed assertion, so a broken test does not leave the filter
        // registered. The result is ignored because the test may have unregistered already.
        Regsvr32(L"/u /s");
        CoUninitialize();
    }
    const std::wstring key = L"CLSID\\" + ClsidText(CLSID_Telmarin);
    const std::wstring pageKey = L"CLSID\\" + ClsidText(CLSID_TelmarinPropertyPage);
};

TEST_F(Registration, WritesTheClassKeyAndTheFilterMapperRecord) {
    // The second round registers over existing entries and must leave the same state, with no
    // failure and no extra pins.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round ? "registered again" : "registered");
        ASSERT_EQ(0u, Regsvr32(L"/s"));
        const struct {
            std::wstring key;
            const wchar_t* name;
        } classes[] = {{key, L"Telmarin"}, {pageKey, L"Zador Uzoriruv Property Page"}};
        for (const auto& c : classes) {
            SCOPED_TRACE(c.name);
            std::wstring value;
            ASSERT_TRUE(ReadString(c.key, nullptr, value));
            EXPECT_EQ(c.name, value);
            ASSERT_TRUE(ReadString(c.key + L"\\InprocServer32", nullptr, value));
            // Windows paths ignore case, so a server path stored with different capitals still
            // counts as equal.
            EXPECT_EQ(0, lstrcmpiW(BesideMe(L"telmarin.ax").c_str(), value.c_str())) << "server path";
            ASSERT_TRUE(ReadString(c.key + L"\\InprocServer32", L"ThreadingModel", value));
            EXPECT_EQ(L"Both", value);
        }

        MappedFilter f = FindInCategory();
        ASSERT_TRUE(f.found);
        EXPECT_EQ(L"Telmarin", f.name);
        EXPECT_EQ(static_cast<DWORD>(MERIT_DO_NOT_USE), f.merit);
        ASSERT_EQ(2u, f.pins.size());
        EXPECT_EQ(0u, f.pins[0].flags);                     // an input, one instance
        EXPECT_EQ(static_cast<DWORD>(REG_PINFLAG_B_OUTPUT), f.pins[1].flags);
        for (const MappedPin& pin : f.pins) {
            ASSERT_EQ(1u, pin.types.size());
            EXPECT_TRUE(IsEqualGUID(MEDIATYPE_Audio, pin.types[0].first));
            EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_PCM, pin.types[0].second));
        }
        EXPECT_TRUE(MapperMatches(MERIT_DO_NOT_USE));
        // The filter is registered at exactly MERIT_DO_NOT_USE, so the query at that merit finds
        // it and one step higher must not.
        EXPECT_FALSE(MapperMatches(MERIT_DO_NOT_USE + 1));  // never picked by graph building
    }

    // The page is a COM class only, not a filter.
    const std::wstring category = L"CLSID\\" + ClsidText(CLSID_LegacyAmFilterCategory) + L"\\Instance\\";
    // The category keeps one Instance subkey per filter, named by its class id.
    EXPECT_TRUE(KeyExists(category + ClsidText(CLSID_Telmarin)));
    EXPECT_FALSE(KeyExists(category + ClsidText(CLSID_TelmarinPropertyPage)));

    // And the host's way in works through the registry, for both classes.
    support::ComPtr<IBaseFilter> filter;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Telmarin, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     &filter));
    EXPECT_EQ(0u, filter.Reset());
    support::ComPtr<IPropertyPage> page;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TelmarinPropertyPage, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                                     &page));
    EXPECT_EQ(0u, page.Reset());
}

TEST_F(Registration, UnregisteringTwiceLeavesNothingBehind) {
    ASSERT_EQ(0u, Regsvr32(L"/s"));
    // In the second round there is nothing left to remove, and regsvr32 must still report success.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round ? "unregistered again" : "unregistered");
        EXPECT_EQ(0u, Regsvr32(L"/u /s"));
        EXPECT_FALSE(KeyExists(key));
        EXPECT_FALSE(KeyExists(pageKey));
        EXPECT_FALSE(FindInCategory().found);
        // Uses the merit that does match while the filter is registered, so a miss here means the
        // entry is gone and not merely ranked too low.
        EXPECT_FALSE(MapperMatches(MERIT_DO_NOT_USE));
    }
    support::ComPtr<IBaseFilter> filter;
    EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(CLSID_Telmarin, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                                    &filter));
}

}  // namespace
