// Drives the sound page's dialog as a user would and reads what it shows.
// Used on pages created in the test program, from the DLL, and inside the
// property frame.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "page/page_resources.h"
#include "page_test_support.h"

// The run-time sliders: boost, balance, then the ten bands.
constexpr int kBoost = 0;
constexpr int kBalance = 1;
constexpr int Band(int i) { return 2 + i; }

// Where each slider goes in pixels at 1.5 pixels per dialog unit (9 pt 宋体
// at 96 DPI); elsewhere the page scales them with its dialog units.
struct SliderPlace {
    int x, y, width, height;
};
inline const SliderPlace kSliderPlaces[12] = {
    {81, 95, 299, 20},   {190, 325, 110, 20}, {18, 175, 20, 110},  {60, 175, 20, 110},
    {102, 175, 20, 110}, {144, 175, 20, 110}, {186, 175, 20, 110}, {228, 175, 20, 110},
    {270, 175, 20, 110}, {312, 175, 20, 110}, {354, 175, 20, 110}, {396, 175, 20, 110},
};

// A place of kSliderPlaces in the pixels of dialog dlg.
inline RECT SliderRect(HWND dlg, int index) {
    const SliderPlace& place = kSliderPlaces[index];
    RECT units = {0, 0, 600, 600};
    MapDialogRect(dlg, &units);
    auto across = [&](int pixels) { return MulDiv(pixels * 2, units.right, 3 * 600); };
    auto down = [&](int pixels) { return MulDiv(pixels * 2, units.bottom, 3 * 600); };
    return RECT{across(place.x), down(place.y), across(place.x + place.width), down(place.y + place.height)};
}

inline const int kChannelIds[] = {IDC_CHANNEL_MIX,    IDC_CHANNEL_RIGHT,       IDC_CHANNEL_LEFT,
                           IDC_CHANNEL_STEREO, IDC_CHANNEL_LEFT_TO_ALL, IDC_CHANNEL_RIGHT_TO_ALL};

struct PageDialog {
    HWND dlg = nullptr;

    HWND Item(int id) const { return GetDlgItem(dlg, id); }
    bool Checked(int id) const { return IsDlgButtonChecked(dlg, id) == BST_CHECKED; }
    std::wstring Text(int id) const { return WindowText(Item(id)); }
    std::vector<int> CheckedChannelButtons() const {
        std::vector<int> ids;
        for (int id : kChannelIds)
            if (Checked(id)) ids.push_back(id);
        return ids;
    }

    // Finds a run-time slider by where it must be.
    HWND Slider(int index) const {
        const RECT place = SliderRect(dlg, index);
        for (HWND child = GetWindow(dlg, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            if (ClassName(child) != L"msctls_trackbar32") continue;
            const RECT r = RectIn(child, dlg);
            if (EqualRect(&place, &r)) return child;
        }
        ADD_FAILURE() << "no slider at the place of slider " << index;
        return nullptr;
    }
    LRESULT Position(int index) const { return SendMessageW(Slider(index), TBM_GETPOS, 0, 0); }
    std::vector<LRESULT> BandPositions() const {
        std::vector<LRESULT> positions;
        for (int i = 0; i < 10; ++i) positions.push_back(Position(Band(i)));
        return positions;
    }
    // Moves a slider and sends the notification a trackbar sends.
    void Scroll(int index, int position, WORD code = TB_THUMBPOSITION) {
        HWND slider = Slider(index);
        SendMessageW(slider, TBM_SETPOS, TRUE, position);
        const UINT msg = index >= Band(0) ? WM_VSCROLL : WM_HSCROLL;
        SendMessageW(dlg, msg, MAKEWPARAM(code, position), reinterpret_cast<LPARAM>(slider));
    }

    void Click(int id) { SendMessageW(Item(id), BM_CLICK, 0, 0); }
    void Choose(int comboId, int entry) {
        SendMessageW(Item(comboId), CB_SETCURSEL, entry, 0);
        SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(comboId, CBN_SELCHANGE), reinterpret_cast<LPARAM>(Item(comboId)));
    }
    // Replaces the delay box's text key by key.
    void Type(const std::wstring& text) {
        HWND edit = Item(IDC_DELAY);
        SendMessageW(edit, EM_SETSEL, 0, -1);
        if (text.empty()) SendMessageW(edit, WM_CHAR, VK_BACK, 0);
        for (WCHAR c : text) SendMessageW(edit, WM_CHAR, c, 0);
    }
    std::wstring ComboEntry(int comboId, int entry) const {
        WCHAR text[256] = {};
        SendMessageW(Item(comboId), CB_GETLBTEXT, entry, reinterpret_cast<LPARAM>(text));
        return text;
    }
    LRESULT ComboCount(int comboId) const { return SendMessageW(Item(comboId), CB_GETCOUNT, 0, 0); }
    LRESULT ComboSelection(int comboId) const { return SendMessageW(Item(comboId), CB_GETCURSEL, 0, 0); }
};
