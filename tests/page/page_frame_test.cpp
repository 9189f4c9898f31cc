// The page as the platform uses it once telmarin.ax is registered: both
// classes in the registry, the page created by class identifier, and the
// platform's property frame showing the page for the filter. The frame is
// modal on the test thread; a second thread drives the page and closes the
// frame by posting to it.
#include <windows.h>
#include <commctrl.h>
#include <dshow.h>
#include <olectl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "page_dialog.h"
#include "page_test_support.h"
#include "support/com.h"
#include "telmarin/soundtrans.h"

namespace {

// Reads one REG_SZ value, or the key's default value when value is null. Each failure returns its
// own text in angle brackets, so a failed comparison shows whether the key, the value or the type
// was wrong.
std::wstring RegistryText(HKEY root, const std::wstring& key, const wchar_t* value) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return L"<no key>";
    WCHAR text[1024] = {};
    // One character is held back from the size, so text stored without a terminator still ends in
    // the zero from the initialiser. A value longer than that gives an error status and reads as
    // <no value>.
    DWORD size = sizeof text - sizeof(WCHAR);
    DWORD type = 0;
    const LONG status = RegQueryValueExW(handle, value, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(handle);
    if (status != ERROR_SUCCESS) return L"<no value>";
    if (type != REG_SZ) return L"<not a string>";
    return text;
}

// StringFromGUID2 writes the form with braces, 38 characters and a terminator, so 64 is enough.
// The registry keys under CLSID are spelled this way.
std::wstring Braced(REFCLSID clsid) {
    WCHAR text[64] = {};
    StringFromGUID2(clsid, text, 64);
    return text;
}

std::wstring Lower(std::wstring text) {
    for (WCHAR& c : text) c = towlower(c);
    return text;
}

// Loads the module by bare name, so the loader's search order decides which copy is compared with
// the registered path. With a null module, GetModuleFileNameW would give the path of the running
// program instead.
std::wstring ModulePath() {
    HMODULE module = LoadLibraryW(L"telmarin.ax");
    WCHAR path[MAX_PATH] = {};
    GetModuleFileNameW(module, path, MAX_PATH);
    return path;
}

TEST(PageRegistration, RegistryHoldsBothClasses) {
    const struct {
        const CLSID* clsid;
        const wchar_t* name;
    } classes[] = {{&CLSID_Telmarin, L"Telmarin"}, {&CLSID_TelmarinPropertyPage, L"Zador Uzoriruv Property Page"}};
    for (const auto& c : classes) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
        const std::wstring key = L"CLSID\\" + Braced(*c.clsid);
        EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, key, nullptr), c.name);
        // Both paths are lowered first, because Windows paths may differ in case and still name
        // the same file.
        EXPECT_EQ(Lower(RegistryText(HKEY_CLASSES_ROOT, key + L"\\InprocServer32", nullptr)), Lower(ModulePath()));
        EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, key + L"\\InprocServer32", L"ThreadingModel"), L"Both");
    }
}

TEST(PageRegistration, PageIsCreatedByItsClassIdentifier) {
    ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    // The pointer starts as a non-null junk value, so it is usable below only because a successful
    // CoCreateInstance overwrites it.
    IPropertyPage* page = reinterpret_cast<IPropertyPage*>(0xdeadbeef);
    ASSERT_EQ(CoCreateInstance(CLSID_TelmarinPropertyPage, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                               reinterpret_cast<void**>(&page)),
              S_OK);
    PROPPAGEINFO info = {};
    EXPECT_EQ(page->GetPageInfo(&info), S_OK);
    EXPECT_EQ(std::wstring(info.pszTitle), L"声音设置");
    // GetPageInfo hands the title over in task memory, which the caller has to free.
    CoTaskMemFree(info.pszTitle);
    // A count of zero shows that creation left exactly one reference. The release has to come
    // before CoUninitialize, which may unload the server.
    EXPECT_EQ(page->Release(), 0u);
    CoUninitialize();
}

// The page's dialog somewhere below a frame: the parent of its box 1013.
struct FindPage {
    HWND page = nullptr;
};
// EnumChildWindows visits descendants at every depth, so the page is found however deeply the
// frame nests it. The text is compared as well as the identifier, since identifiers are unique
// only within one dialog. FALSE ends the search at the first match.
BOOL CALLBACK FindPageDialog(HWND window, LPARAM context) {
    if (GetDlgCtrlID(window) == IDC_EQ_ENABLE && WindowText(window) == L"启用均衡器") {
        reinterpret_cast<FindPage*>(context)->page = GetParent(window);
        return FALSE;
    }
    return TRUE;
}

// What the driving thread saw and did.
struct FrameVisit {
    bool foundFrame = false;
    bool foundPage = false;
    std::wstring frameCaption;
    std::vector<std::wstring> tabs;
    std::vector<LRESULT> bandsAtOpening;
    LRESULT boostAtOpening = -1;
    bool equalizerShownOn = false;
};

void DriveFrame(DWORD frameThread, FrameVisit* visit) {
    HWND frame = nullptr;
    HWND pageDialog = nullptr;
    // Polls up to 400 times at 25 ms, about 10 seconds, because the frame comes up on the other
    // thread at an unknown moment.
    for (int i = 0; i < 400 && !pageDialog; ++i) {
        Sleep(25);
        for (HWND window : WindowsOf(frameThread)) {
            if (!IsWindowVisible(window) || ClassName(window) != L"#32770") continue;
            FindPage find;
            EnumChildWindows(window, FindPageDialog, reinterpret_cast<LPARAM>(&find));
            // Set before the page is known to be there, so a visible dialog without the page still
            // counts as a found frame and can be closed.
            frame = window;
            pageDialog = find.page;
            if (pageDialog) break;
        }
    }
    visit->foundFrame = frame != nullptr;
    visit->foundPage = pageDialog != nullptr;
    if (pageDialog) {
        visit->frameCaption = WindowText(frame);
        visit->tabs = TabTexts(frame);

        // The user's changes, made on the frame's own windows.
        PageDialog ui;
        ui.dlg = pageDialog;
        // The opening state is read before the first change below, otherwise it would show the
        // driver's own input.
        visit->bandsAtOpening = ui.BandPositions();
        visit->boostAtOpening = ui.Position(kBoost);
        visit->equalizerShownOn = ui.Checked(IDC_EQ_ENABLE);
        ui.Click(IDC_CHANNEL_LEFT);
        ui.Type(L"1500");
        ui.Scroll(kBoost, 35);
        ui.Choose(IDC_EQ_PRESET, 4);  // Techno
        // The band is moved after the preset is chosen, so the expected gains are the preset's
        // with only the last one replaced.
        ui.Scroll(Band(9), 20, TB_ENDTRACK);
    }
    // Closing is the same also when something was not found.
    CloseFrame(frame, frameThread);
}

TEST(PageFrame, PropertyFrameShowsThePageAndTheChangesReachTheFilter) {
    ASSERT_HRESULT_SUCCEEDED(OleInitialize(nullptr));
    IBaseFilter* filter = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_Telmarin, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&filter)),
              S_OK);
    support::ComPtr<ISoundtrans> settings;
    ASSERT_EQ(filter->QueryInterface(IID_ISoundtrans, &settings), S_OK);
    // The equalizer is switched on before the gains are set; the fake filter models the same order
    // by refusing gains while it is off.
    ASSERT_EQ(settings->EnableEqualizer(1), S_OK);
    LONG gains[10] = {100, 100, 100, 100, 100, 150, 100, 100, 100, 100};
    ASSERT_EQ(settings->SetEqualizerGains(gains), S_OK);

    CAUUID pages = {};
    // An ASSERT inside PagesOf leaves only that function, so the macro is needed to stop this test
    // too.
    ASSERT_NO_FATAL_FAILURE(PagesOf(filter, &pages));

    FrameVisit visit;
    const HRESULT hr = ShowPropertyFrame(filter, pages, [&](DWORD frameThread) { DriveFrame(frameThread, &visit); });
    EXPECT_EQ(hr, S_OK);

    EXPECT_TRUE(visit.foundFrame);
    ASSERT_TRUE(visit.foundPage);
    EXPECT_NE(visit.frameCaption.find(L"Telmarin"), std::wstring::npos);
    EXPECT_EQ(visit.tabs, (std::vector<std::wstring>{L"声音设置", L"高级"}));
    std::vector<LRESULT> expected(10, 100);
    // A slider position is 200 minus the gain: the 150 set above shows as 50, and 100 stays 100.
    expected[5] = 50;
    EXPECT_EQ(visit.bandsAtOpening, expected);
    EXPECT_EQ(visit.boostAtOpening, 10);
    EXPECT_TRUE(visit.equalizerShownOn);

    signed char mode = -1;
    settings->GetChannelMode(&mode);
    EXPECT_EQ(mode, TELMARIN_CHANNEL_LEFT);
    LONGLONG delay = 0;
    settings->GetAudioDelay(&delay);
    // The typed 1500 arrives multiplied by 10000.
    EXPECT_EQ(delay, 15000000);
    LONG boost = 0;
    settings->GetVolumeBoost(&boost);
    EXPECT_EQ(boost, 35);
    LONG now[10] = {};
    settings->GetEqualizerGains(now);
    // Position 20 of the last band becomes gain 180 by the same subtraction.
    EXPECT_EQ(std::vector<LONG>(now, now + 10), (std::vector<LONG>{142, 93, 71, 107, 114, 114, 100, 100, 136, 180}));

    // The frame gave back every reference it took.
    settings.Reset();
    // Zero is reached only with settings already reset, as it holds a reference to the same
    // filter.
    EXPECT_EQ(filter->Release(), 0u);
    OleUninitialize();
}

}  // namespace
