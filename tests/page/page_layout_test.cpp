// The sound page's layout as the user sees it, from the real window
// rectangles: nothing overlaps (group boxes aside), everything lies inside
// the page and inside the group box it touches, each slider sits beside its
// caption, and the preset names fit their box. The same program runs at the
// prefix's 96 DPI and, in a prefix of its own, at 144 DPI (see main).
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "page/page_resources.h"
#include "page/soundproperty.h"
#include "page_dialog.h"
#include "page_test_support.h"
#include "processing/equalizer.h"

namespace {

// Converts wide text for failure messages and printf, which take narrow strings here. The size
// passed leaves the last byte zero.
std::string Utf8(const std::wstring& text) {
    char narrow[512] = {};
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, narrow, sizeof narrow - 1, nullptr, nullptr);
    return narrow;
}

// A snapshot of one child window taken in SetUp. The rectangle is in the dialog's client
// coordinates, so it can be compared directly with the other controls and with pageRect.
struct Control {
    HWND window;
    std::wstring className;
    std::wstring text;
    RECT rect;
    bool groupBox;
};

std::string Describe(const Control& c) {
    char line[256];
    std::snprintf(line, sizeof line, "%s '%s' (%ld,%ld)-(%ld,%ld)", Utf8(c.className).c_str(),
                  Utf8(c.text).c_str(), c.rect.left, c.rect.top, c.rect.right, c.rect.bottom);
    return line;
}

// Shared edges count as inside, so a rectangle lies inside itself.
bool Inside(const RECT& inner, const RECT& outer) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

// Right and bottom edges are exclusive, so neighbours that merely touch do not intersect:
// (0,0)-(10,10) and (10,0)-(20,10) give FALSE. IntersectRect needs the output rectangle even
// though only its result is used.
bool Intersect(const RECT& a, const RECT& b) {
    RECT both;
    return IntersectRect(&both, &a, &b) != FALSE;
}

// Activates a real page on a hidden parent before each test and lists its controls once.
// PageDialog supplies the lookups, which work through dlg, so dlg has to be set before they are
// used.
class PageLayout : public ::testing::Test, public PageDialog {
protected:
    void SetUp() override {
        parent = CreateParentWindow();
        ASSERT_TRUE(parent);
        CUnknown* made = CSoundProperty::CreateInstance(nullptr, nullptr);
        ASSERT_TRUE(made);
        // This query takes the reference that TearDown gives back; made itself is not released
        // separately.
        ASSERT_EQ(made->NonDelegatingQueryInterface(IID_IPropertyPage, reinterpret_cast<void**>(&page)), S_OK);
        IUnknown* objects[] = {&filter};
        ASSERT_EQ(page->SetObjects(1, objects), S_OK);
        // The rectangle may be larger than the 700 x 600 parent, because window rectangles are
        // reported without clipping to the parent.
        const RECT rect = {0, 0, 1200, 1000};
        ASSERT_EQ(page->Activate(parent, &rect, FALSE), S_OK);
        // The parent was created empty, so its first child is the page's dialog.
        dlg = GetWindow(parent, GW_CHILD);
        ASSERT_TRUE(dlg);
        // Walks direct children only. Windows nested inside a control are not listed, which
        // matters for the count of 45 checked below. Hidden controls are listed too.
        for (HWND child = GetWindow(dlg, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            Control c{child, ClassName(child), WindowText(child), RectIn(child, dlg), false};
            // The button type is a number in the low bits, not a set of flags. BS_AUTOCHECKBOX is
            // 3 and BS_GROUPBOX is 7, so testing bits without the mask and the comparison would
            // confuse them.
            c.groupBox = c.className == L"Button" && (GetWindowLongW(child, GWL_STYLE) & BS_TYPEMASK) == BS_GROUPBOX;
            controls.push_back(c);
        }
        // The page's own size, from its template (303 x 256 dialog units).
        pageRect = {0, 0, 303, 256};
        MapDialogRect(dlg, &pageRect);
    }
    // Also runs when an ASSERT in SetUp has failed, hence the test for a null page. The page is
    // deactivated and gives up the filter before its last release, and the parent window goes
    // last.
    void TearDown() override {
        if (page) {
            EXPECT_EQ(page->Deactivate(), S_OK);
            page->SetObjects(0, nullptr);
            EXPECT_EQ(page->Release(), 0u);
        }
        DestroyWindow(parent);
    }

    // Finds a static control by its exact text. The pointer goes into controls, so that vector
    // must not change while it is in use. A miss records a failure and returns null, which callers
    // have to check.
    const Control* Caption(const std::wstring& text) const {
        for (const Control& c : controls)
            if (c.className == L"Static" && c.text == text) return &c;
        ADD_FAILURE() << "no caption " << Utf8(text);
        return nullptr;
    }
    // Converts dialog units to pixels with the dialog's own font, giving the width in right and
    // the height in bottom. Tolerances written in units therefore grow with the DPI.
    RECT Units(int width, int height) const {
        RECT r = {0, 0, width, height};
        MapDialogRect(dlg, &r);
        return r;
    }
    // The slider is to the right of its caption, close to it, on its line.
    void ExpectRightOf(const RECT& slider, const Control* caption, const char* what) {
        ASSERT_TRUE(caption);
        SCOPED_TRACE(what);
        const LONG gap = Units(8, 0).right;
        EXPECT_GE(slider.left, caption->rect.right) << Describe(*caption);
        EXPECT_LE(slider.left - caption->rect.right, gap) << Describe(*caption);
        // The caption's vertical middle has to fall within the slider's height. A caption from 20
        // to 28 has its middle at 24, which suits a slider from 18 to 30.
        const LONG middle = (caption->rect.top + caption->rect.bottom) / 2;
        EXPECT_GE(middle, slider.top) << Describe(*caption);
        EXPECT_LE(middle, slider.bottom) << Describe(*caption);
    }

    HWND parent = nullptr;
    // The page works on this object, so it has to outlive the page; TearDown releases the page
    // while the fixture's members still exist.
    FakeSoundtrans filter;
    IPropertyPage* page = nullptr;
    std::vector<Control> controls;
    RECT pageRect = {};
};

TEST_F(PageLayout, RunsAtTheRequestedScale) {
    const char* wanted = std::getenv("TELMARIN_PAGE_DPI");
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    // Without the variable any DPI is accepted, and the test still checks the count and prints the
    // scale.
    if (wanted) EXPECT_EQ(dpi, std::atoi(wanted));
    // Every control the page has: 32 of the template, the up-down, 12 sliders.
    EXPECT_EQ(controls.size(), 45u);
    std::printf("page at %d DPI: 4 x 8 dialog units are %ld x %ld pixels\n", dpi, Units(4, 8).right,
                Units(4, 8).bottom);
}

TEST_F(PageLayout, NoControlOverlapsAnotherGroupBoxesAside) {
    HWND spin = Item(IDC_DELAY_SPIN);
    HWND spinBuddy = Item(IDC_DELAY);
    for (size_t i = 0; i < controls.size(); ++i) {
        // Starting at i + 1 compares each pair once and never a control with itself.
        for (size_t j = i + 1; j < controls.size(); ++j) {
            const Control& a = controls[i];
            const Control& b = controls[j];
            if (a.groupBox || b.groupBox) continue;
            // The up-down control is attached to its box by design.
            if ((a.window == spin && b.window == spinBuddy) || (a.window == spinBuddy && b.window == spin)) continue;
            EXPECT_FALSE(Intersect(a.rect, b.rect)) << Describe(a) << " overlaps " << Describe(b);
        }
    }
}

TEST_F(PageLayout, EveryControlLiesInsideThePageAndInsideTheGroupBoxItTouches) {
    for (const Control& c : controls) {
        EXPECT_TRUE(Inside(c.rect, pageRect)) << Describe(c) << " leaves the page";
        if (c.groupBox) continue;
        for (const Control& box : controls) {
            // Only a box that the control touches is tested, so a control outside all boxes passes
            // here.
            if (!box.groupBox || !Intersect(c.rect, box.rect)) continue;
            EXPECT_TRUE(Inside(c.rect, box.rect)) << Describe(c) << " crosses the frame " << Describe(box);
        }
    }
    // The equalizer's controls are in its frame (the lower group box).
    const Control* frame = nullptr;
    // The lower box is the one with the greatest top. It is checked separately because the loop
    // above would also accept an equalizer control in the other box or in none.
    for (const Control& c : controls)
        if (c.groupBox && (!frame || c.rect.top > frame->rect.top)) frame = &c;
    ASSERT_TRUE(frame);
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(Inside(RectIn(Slider(Band(i)), dlg), frame->rect)) << "band " << i;
    EXPECT_TRUE(Inside(RectIn(Slider(kBalance), dlg), frame->rect));
    for (int id : {IDC_EQ_ENABLE, IDC_EQ_PRESET, IDC_RESTORE_DEFAULTS, IDC_BALANCE_TEXT})
        EXPECT_TRUE(Inside(RectIn(Item(id), dlg), frame->rect)) << id;
}

TEST_F(PageLayout, EachSliderLiesBesideItsCaption) {
    ExpectRightOf(RectIn(Slider(kBoost), dlg), Caption(L"音量放大"), "boost");
    ExpectRightOf(RectIn(Slider(kBalance), dlg), Caption(L"音量平衡"), "balance");
    // The value texts follow their sliders on the same line.
    const struct {
        int slider;
        int text;
    } values[] = {{kBoost, IDC_BOOST_TEXT}, {kBalance, IDC_BALANCE_TEXT}};
    for (const auto& v : values) {
        const RECT slider = RectIn(Slider(v.slider), dlg);
        const RECT text = RectIn(Item(v.text), dlg);
        EXPECT_GE(text.left, slider.right) << v.text;
        EXPECT_LE(text.left - slider.right, Units(8, 0).right) << v.text;
        const LONG middle = (text.top + text.bottom) / 2;
        EXPECT_TRUE(middle >= slider.top && middle <= slider.bottom) << v.text;
    }
    // Each band slider stands right above its frequency.
    const wchar_t* bands[10] = {L"31.5", L"62.5", L"125", L"250", L"500", L"1000", L"2000", L"4000", L"8000", L"16000"};
    // The caption may start at most 10 vertical units below its slider, and not above the slider's
    // bottom edge.
    const LONG below = Units(0, 10).bottom;
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const RECT slider = RectIn(Slider(Band(i)), dlg);
        const Control* caption = Caption(bands[i]);
        ASSERT_TRUE(caption);
        // The slider's horizontal middle has to fall within the caption's width, so the two need
        // not be centred exactly: a slider from 40 to 60 has its middle at 50 and suits a caption
        // from 42 to 62.
        const LONG middle = (slider.left + slider.right) / 2;
        EXPECT_GE(middle, caption->rect.left) << Describe(*caption);
        EXPECT_LE(middle, caption->rect.right) << Describe(*caption);
        EXPECT_GE(caption->rect.top, slider.bottom) << Describe(*caption);
        EXPECT_LE(caption->rect.top - slider.bottom, below) << Describe(*caption);
    }
}

TEST_F(PageLayout, EveryPresetNameFitsItsBox) {
    HWND box = Item(IDC_EQ_PRESET);
    RECT client;
    GetClientRect(box, &client);
    // What is left beside the drop-down button.
    const LONG room = client.right - GetSystemMetrics(SM_CXVSCROLL) - 2 * GetSystemMetrics(SM_CXEDGE);
    HDC dc = GetDC(box);
    // A fresh device context holds the system font, so the box's own font is selected to measure
    // the names as they are drawn.
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(box, WM_GETFONT, 0, 0)));
    for (int i = 0; i < 20; ++i) {
        const std::wstring name = ComboEntry(IDC_EQ_PRESET, i);
        SIZE size = {};
        GetTextExtentPoint32W(dc, name.c_str(), static_cast<int>(name.size()), &size);
        EXPECT_LE(size.cx, room) << Utf8(name);
    }
    // The earlier font goes back in before the context is released, since the selected one belongs
    // to the box.
    SelectObject(dc, old);
    ReleaseDC(box, dc);
}

}  // namespace

// With TELMARIN_PAGE_DPI set and TELMARIN_PAGE_DPI_PREFIX naming this
// prefix as ours to change, the program sets Wine's LogPixels to that value
// and runs itself again: the scale is read once, when a process starts.
int main(int argc, char** argv) {
    const char* wanted = std::getenv("TELMARIN_PAGE_DPI");
    const char* owned = std::getenv("TELMARIN_PAGE_DPI_PREFIX");
    // The child variable stops the second process from starting a third. Only the presence of
    // TELMARIN_PAGE_DPI_PREFIX is tested, not its value; without it the tests run at the current
    // scale.
    if (wanted && owned && !std::getenv("TELMARIN_PAGE_DPI_CHILD")) {
        const DWORD dpi = static_cast<DWORD>(std::atoi(wanted));
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                            nullptr) != ERROR_SUCCESS ||
            RegSetValueExW(key, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof dpi) !=
                ERROR_SUCCESS) {
            std::printf("cannot set LogPixels\n");
            return 1;
        }
        RegCloseKey(key);
        // Set in this process and inherited by the child, because CreateProcessW gets no
        // environment of its own below.
        SetEnvironmentVariableW(L"TELMARIN_PAGE_DPI_CHILD", L"1");
        // Copied into a string because CreateProcessW may write to the command line it is given.
        // The child thus gets the same arguments, including any test filter.
        std::wstring line = GetCommandLineW();
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION pi = {};
        // Buffered output is written first so that it appears ahead of the child's on the shared
        // handle.
        std::fflush(stdout);
        if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
            std::printf("cannot run again at %lu DPI\n", dpi);
            return 1;
        }
        WaitForSingleObject(pi.hProcess, INFINITE);
        // Starts as a failure, so an exit code that cannot be read does not pass for success.
        DWORD code = 1;
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        return static_cast<int>(code);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
