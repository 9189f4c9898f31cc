// The second page as the platform shows it: the registered filter, both of
// its pages in the platform's property frame, and every control of the
// "高级" page driven on the frame's own windows, reaching the real filter.
// The frame is modal on the test thread; a second thread drives the page
// and closes the frame by posting to it. The saved settings go to a
// registry sandbox (sandbox.h).
#include <windows.h>
#include <commctrl.h>
#include <dshow.h>
#include <olectl.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "page/page_test_support.h"
#include "sandbox.h"
#include "support/com.h"
#include "telmarin/soundtrans.h"

namespace {

// Control identifiers of the page (its resource script's numbers).
constexpr int kPreamp = 1101, kPreampText = 1102, kAutoPreamp = 1103, kLimiter = 1104, kQuality = 1105,
              kSave = 1106, kForget = 1107;

// Opens the platform's property frame on a real filter, works the second page with window
// messages, and checks what the page showed, what it saved and what reached the filter. The frame
// blocks the test thread, so Drive runs on another one: it waits for the frame, finds the page
// through its Save button, records everything in a Visit and closes the frame. The test checks
// that record after the frame call returns. A second, shorter test creates the page directly by
// its class identifier and offers it objects it must refuse.
BOOL CALLBACK Collect(HWND window, LPARAM context) {
    reinterpret_cast<std::vector<HWND>*>(context)->push_back(window);
    return TRUE;
}

// Recognises the page by its Save button, whose parent is the page's dialog. Both identifier and
// caption must match, since another page may use the same number. Returns null while the page does
// not exist yet, so the caller can poll.
HWND FindAdvancedPage(HWND frame) {
    std::vector<HWND> children;
    // The enumeration also visits children of children, which is needed because the button lies
    // inside the page and not directly in the frame.
    EnumChildWindows(frame, Collect, reinterpret_cast<LPARAM>(&children));
    for (HWND child : children)
        if (GetDlgCtrlID(child) == kSave && WindowText(child) == L"保存为默认值") return GetParent(child);
    return nullptr;
}

// Tells only whether the key can be opened, not whether it holds values; any failure to open it
// counts as absent.
bool SavedKeyExists() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Telmarin", 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

DWORD SavedDword(const wchar_t* name) {
    // A missing value, or one of another type, leaves 0xdeadbeef in place, which matches none of
    // the numbers the test expects.
    DWORD value = 0xdeadbeef, size = sizeof value;
    RegGetValueW(HKEY_CURRENT_USER, L"Software\\Telmarin", name, RRF_RT_REG_DWORD, nullptr, &value, &size);
    return value;
}

// Filled by the driving thread and read by the test afterwards. The start values are the opposite
// of what is expected, for instance limiterAtOpening is true, so a step that never ran shows up as
// a failure.
struct Visit {
    bool foundFrame = false, foundPage = false;
    std::vector<std::wstring> tabs;
    // At opening.
    LRESULT preampAtOpening = -1;
    std::wstring preampTextAtOpening;
    bool autoAtOpening = false, limiterAtOpening = true;
    LRESULT qualityAtOpening = -1;
    std::vector<std::wstring> qualities;
    std::wstring qualityGroupCaption;
    // While driving.
    bool savedAfterSave = false, savedAfterForget = true;
    DWORD savedPreamp = 0, savedMp3Mode = 0, savedMp3Value = 0, savedLimiter = 0;
    std::wstring preampTextAfter;
};

// Makes no assertions itself and only fills in the visit. Each path through it ends in CloseFrame,
// because the test thread stays in the modal frame until that is closed.
void Drive(DWORD frameThread, Visit* visit) {
    HWND frame = nullptr;
    // Waits at most 400 times 25 ms, about 10 seconds, for the frame to appear.
    for (int i = 0; i < 400 && !frame; ++i) {
        Sleep(25);
        // #32770 is the system's class for dialogs. The visibility test passes over a dialog that
        // is not yet shown.
        for (HWND window : WindowsOf(frameThread))
            if (IsWindowVisible(window) && ClassName(window) == L"#32770") frame = window;
    }
    visit->foundFrame = frame != nullptr;
    if (!frame) {
        CloseFrame(nullptr, frameThread);
        return;
    }
    visit->tabs = TabTexts(frame);
    // The second tab, as a click on it would choose it.
    SendMessageW(frame, PSM_SETCURSEL, 1, 0);
    HWND page = nullptr;
    // The page may be created only when its tab is chosen, so it is polled for as well, for up to
    // 5 seconds.
    for (int i = 0; i < 200 && !page; ++i) {
        page = FindAdvancedPage(frame);
        if (!page) Sleep(25);
    }
    visit->foundPage = page != nullptr;
    if (page) {
        HWND slider = GetDlgItem(page, kPreamp);
        HWND list = GetDlgItem(page, kQuality);
        // The slider counts tenths of a decibel, so position -65 belongs to the text "-6.5 dB".
        visit->preampAtOpening = SendMessageW(slider, TBM_GETPOS, 0, 0);
        visit->preampTextAtOpening = WindowText(GetDlgItem(page, kPreampText));
        visit->autoAtOpening = IsDlgButtonChecked(page, kAutoPreamp) == BST_CHECKED;
        visit->limiterAtOpening = IsDlgButtonChecked(page, kLimiter) == BST_CHECKED;
        visit->qualityAtOpening = SendMessageW(list, CB_GETCURSEL, 0, 0);
        const LRESULT entries = SendMessageW(list, CB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < entries; ++i) {
            // CB_GETLBTEXT takes no buffer size, so the buffer has to be longer than the longest
            // entry with its terminator.
            WCHAR text[128] = {};
            SendMessageW(list, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
            visit->qualities.push_back(text);
        }

        // The user's changes.
        SendMessageW(slider, TBM_SETPOS, TRUE, 35);
        // Setting the position by message does not notify the parent, so the scroll message a real
        // drag would cause is sent by hand.
        SendMessageW(page, WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, 35), reinterpret_cast<LPARAM>(slider));
        visit->preampTextAfter = WindowText(GetDlgItem(page, kPreampText));
        // A click toggles: automatic preamp was on and goes off, the limiter was off and goes on.
        SendMessageW(GetDlgItem(page, kAutoPreamp), BM_CLICK, 0, 0);
        SendMessageW(GetDlgItem(page, kLimiter), BM_CLICK, 0, 0);
        SendMessageW(list, CB_SETCURSEL, 3, 0);  // 256 kbit/s
        // CB_SETCURSEL raises no CBN_SELCHANGE; without this notification the page would not learn
        // of the new choice.
        SendMessageW(page, WM_COMMAND, MAKEWPARAM(kQuality, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
        // SendMessageW returns only when the click has been handled, so the registry can be read
        // at once. The reads must come before the Forget click, which removes the key.
        SendMessageW(GetDlgItem(page, kSave), BM_CLICK, 0, 0);
        visit->savedAfterSave = SavedKeyExists();
        visit->savedPreamp = SavedDword(L"Preamp");
        visit->savedLimiter = SavedDword(L"Limiter");
        visit->savedMp3Mode = SavedDword(L"Mp3Mode");
        visit->savedMp3Value = SavedDword(L"Mp3Value");
        SendMessageW(GetDlgItem(page, kForget), BM_CLICK, 0, 0);
        visit->savedAfterForget = SavedKeyExists();
    }
    CloseFrame(frame, frameThread);
}

TEST(AdvancedPage, FrameShowsBothPagesAndTheSecondDrivesEveryNewSetting) {
    const std::wstring sandboxName = L"page-" + std::to_wstring(GetCurrentProcessId());
    // Set up before the filter is created, so that the filter meets the sandbox's settings and not
    // the user's. The process number in the name keeps simultaneous runs apart.
    advanced_test::UserKeySandbox sandbox(sandboxName);
    ASSERT_TRUE(sandbox.Ok());
    ASSERT_HRESULT_SUCCEEDED(OleInitialize(nullptr));
    // A plain pointer, so that the test can check the count returned by the last Release.
    IBaseFilter* filter = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Telmarin, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     reinterpret_cast<void**>(&filter)));
    support::ComPtr<ITelmarinAdvanced> advanced;
    ASSERT_EQ(S_OK, filter->QueryInterface(IID_ITelmarinAdvanced, &advanced));
    // The state the page must show when it opens.
    ASSERT_EQ(S_OK, advanced->SetPreamp(-65));
    // Preamp, automatic preamp and quality are moved off their defaults while the limiter stays
    // off, so the page must show the filter's state and not fixed start values.
    ASSERT_EQ(S_OK, advanced->SetAutoPreamp(1));
    ASSERT_EQ(S_OK, advanced->SetMp3Quality(TELMARIN_MP3_VBR, 2));

    CAUUID pages = {};
    // A fatal failure inside the helper leaves only the helper; this wrapper ends the test as
    // well.
    ASSERT_NO_FATAL_FAILURE(PagesOf(filter, &pages));

    Visit visit;
    const HRESULT hr = ShowPropertyFrame(filter, pages, [&](DWORD frameThread) { Drive(frameThread, &visit); });
    EXPECT_EQ(S_OK, hr);

    EXPECT_TRUE(visit.foundFrame);
    ASSERT_TRUE(visit.foundPage);
    EXPECT_EQ(visit.tabs, (std::vector<std::wstring>{L"声音设置", L"高级"}));
    EXPECT_EQ(-65, visit.preampAtOpening);
    EXPECT_EQ(L"-6.5 dB", visit.preampTextAtOpening);
    EXPECT_TRUE(visit.autoAtOpening);
    EXPECT_FALSE(visit.limiterAtOpening);
    // One standard entry, four CBR rates and ten VBR qualities. CBR 256 is the third rate, so
    // index 3, and VBR quality q is at 5 + q, so quality 2 is at index 7.
    ASSERT_EQ(15u, visit.qualities.size());
    EXPECT_EQ(L"标准", visit.qualities[0]);
    EXPECT_EQ(L"固定码率 256 kbps", visit.qualities[3]);
    EXPECT_EQ(7, visit.qualityAtOpening);  // VBR quality 2
    EXPECT_EQ(L"+3.5 dB", visit.preampTextAfter);

    // Save wrote the page's changes; forget removed them.
    EXPECT_TRUE(visit.savedAfterSave);
    EXPECT_EQ(35u, visit.savedPreamp);
    EXPECT_EQ(1u, visit.savedLimiter);
    EXPECT_EQ(static_cast<DWORD>(TELMARIN_MP3_CBR), visit.savedMp3Mode);
    EXPECT_EQ(256u, visit.savedMp3Value);
    EXPECT_FALSE(visit.savedAfterForget);

    // Every change reached the filter.
    LONG preamp = 0, mode = 0, value = 0;
    // Both start opposite to the expected result, so a getter that wrote nothing would be noticed.
    BYTE automatic = 1, limiter = 0;
    advanced->GetPreamp(&preamp);
    advanced->GetAutoPreamp(&automatic);
    advanced->GetLimiter(&limiter);
    advanced->GetMp3Quality(&mode, &value);
    EXPECT_EQ(35, preamp);
    EXPECT_EQ(0, automatic);
    EXPECT_EQ(1, limiter);
    EXPECT_EQ(TELMARIN_MP3_CBR, mode);
    EXPECT_EQ(256, value);

    // Released first, since it counts on the same object and the filter's Release below must
    // return 0.
    advanced.Reset();
    EXPECT_EQ(0u, filter->Release());
    OleUninitialize();
}

TEST(AdvancedPage, PageIsRegisteredAndCreatedByItsClassIdentifier) {
    ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    IPropertyPage* page = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TelmarinAdvancedPage, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                                     reinterpret_cast<void**>(&page)));
    PROPPAGEINFO info = {};
    EXPECT_EQ(S_OK, page->GetPageInfo(&info));
    EXPECT_EQ(std::wstring(info.pszTitle), L"高级");
    // GetPageInfo hands the title over to the caller, who has to free it.
    CoTaskMemFree(info.pszTitle);
    // An object without the second interface is refused.
    support::ComPtr<IUnknown> notFilter;
    // The first page's class serves as a COM object that is valid but does not offer
    // ITelmarinAdvanced.
    ASSERT_EQ(S_OK,
              CoCreateInstance(CLSID_TelmarinPropertyPage, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &notFilter));
    EXPECT_EQ(E_NOINTERFACE, page->SetObjects(1, notFilter.GetAddressOf()));
    EXPECT_EQ(E_POINTER, page->SetObjects(1, nullptr));
    notFilter.Reset();
    EXPECT_EQ(0u, page->Release());
    CoUninitialize();
}

}  // namespace
