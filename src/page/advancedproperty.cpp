/*
 * Connects a settings dialog to a filter through ITelmarinAdvanced. OnConnect obtains the
 * interface, OnInitDialog copies the filter's values into the controls, and OnReceiveMessage then
 * carries user actions back, handling the pre-amp slider itself and passing the other controls to
 * OnCommand. While m_bFilling is set or no filter is connected, command and slider messages are
 * dropped, so OnCommand may use m_pAdvanced unchecked.
 */
#include "page/advancedproperty.h"

#include <commctrl.h>

#include <cwchar>
#include <new>

#include "page/page_resources.h"

// A row's index doubles as its entry number in the combo box: OnInitDialog adds rows in this order
// and OnCommand looks the selection up here, so the control must not sort its entries. Choosing
// entry 3, for example, sends TELMARIN_MP3_CBR with 256.
const CAdvancedProperty::QualityEntry CAdvancedProperty::kQualities[] = {
    {L"标准", TELMARIN_MP3_STANDARD, 0},
    {L"固定码率 128 kbps", TELMARIN_MP3_CBR, 128},
    {L"固定码率 192 kbps", TELMARIN_MP3_CBR, 192},
    {L"固定码率 256 kbps", TELMARIN_MP3_CBR, 256},
    {L"固定码率 320 kbps", TELMARIN_MP3_CBR, 320},
    {L"可变码率 质量 0 (最好)", TELMARIN_MP3_VBR, 0},
    {L"可变码率 质量 1", TELMARIN_MP3_VBR, 1},
    {L"可变码率 质量 2", TELMARIN_MP3_VBR, 2},
    {L"可变码率 质量 3", TELMARIN_MP3_VBR, 3},
    {L"可变码率 质量 4", TELMARIN_MP3_VBR, 4},
    {L"可变码率 质量 5", TELMARIN_MP3_VBR, 5},
    {L"可变码率 质量 6", TELMARIN_MP3_VBR, 6},
    {L"可变码率 质量 7", TELMARIN_MP3_VBR, 7},
    {L"可变码率 质量 8", TELMARIN_MP3_VBR, 8},
    {L"可变码率 质量 9 (最小)", TELMARIN_MP3_VBR, 9},
};
const int CAdvancedProperty::kQualityCount = sizeof(kQualities) / sizeof(kQualities[0]);

CUnknown* WINAPI CAdvancedProperty::CreateInstance(LPUNKNOWN outer, HRESULT* result) {
    auto* page = new (std::nothrow) CAdvancedProperty(outer);
    if (!page) {
        if (result) *result = E_OUTOFMEMORY;
        return nullptr;
    }
    // The trackbar's window class.
    InitCommonControls();
    return page;
}

CAdvancedProperty::CAdvancedProperty(LPUNKNOWN outer)
    : CBasePropertyPage(nullptr, outer, IDD_ADVANCED_PAGE, IDS_ADVANCED_PAGE_TITLE) {}

CAdvancedProperty::~CAdvancedProperty() = default;

HRESULT CAdvancedProperty::OnConnect(IUnknown* object) {
    if (!object) return E_POINTER;
    // Taking the ComPtr's address releases any interface already held, so connecting again drops
    // the earlier filter even when the new object is refused.
    if (FAILED(object->QueryInterface(IID_ITelmarinAdvanced, &m_pAdvanced))) m_pAdvanced.Reset();
    return m_pAdvanced ? S_OK : E_NOINTERFACE;
}

HRESULT CAdvancedProperty::OnDisconnect() {
    if (!m_pAdvanced) return E_UNEXPECTED;
    m_pAdvanced.Reset();
    return S_OK;
}

HRESULT CAdvancedProperty::OnApplyChanges() {
    // Every change has reached the filter already.
    m_bDirty = FALSE;
    return S_OK;
}

INT_PTR CAdvancedProperty::OnReceiveMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INITDIALOG:
        return OnInitDialog(hwnd);
    case WM_COMMAND:
        if (m_bFilling || !m_pAdvanced) return FALSE;
        OnCommand(hwnd, LOWORD(wParam), HIWORD(wParam));
        return CBasePropertyPage::OnReceiveMessage(hwnd, msg, wParam, lParam);
    case WM_HSCROLL: {
        HWND slider = reinterpret_cast<HWND>(lParam);
        if (m_bFilling || !m_pAdvanced || slider != GetDlgItem(hwnd, IDC_PREAMP)) return FALSE;
        // The position is asked of the trackbar because wParam carries it only for thumb drags,
        // not for key or page moves.
        const LONG tenths = static_cast<LONG>(SendMessageW(slider, TBM_GETPOS, 0, 0));
        // The slider's range is the setter's, so nothing is refused.
        m_pAdvanced->SetPreamp(tenths);
        ShowPreamp(hwnd, tenths);
        SetDirty();
        return TRUE;
    }
    default:
        return CBasePropertyPage::OnReceiveMessage(hwnd, msg, wParam, lParam);
    }
}

INT_PTR CAdvancedProperty::OnInitDialog(HWND dlg) {
    if (!m_pAdvanced) return TRUE;
    m_bFilling = true;

    LONG preamp = 0;
    m_pAdvanced->GetPreamp(&preamp);
    HWND slider = GetDlgItem(dlg, IDC_PREAMP);
    // The range comes before the position: a trackbar clamps to its current range, which starts at
    // 0 to 100, and would turn a negative pre-amp into 0.
    SendMessageW(slider, TBM_SETRANGE, TRUE, MAKELPARAM(TELMARIN_PREAMP_MIN, TELMARIN_PREAMP_MAX));
    // Ten tenths: a page step is 1.0 dB.
    SendMessageW(slider, TBM_SETPAGESIZE, 0, 10);
    SendMessageW(slider, TBM_SETPOS, TRUE, preamp);
    // Setting the position from code sends no WM_HSCROLL, so the text is written here.
    ShowPreamp(dlg, preamp);

    BYTE on = 0;
    m_pAdvanced->GetAutoPreamp(&on);
    CheckDlgButton(dlg, IDC_AUTO_PREAMP, on ? BST_CHECKED : BST_UNCHECKED);
    on = 0;
    m_pAdvanced->GetLimiter(&on);
    CheckDlgButton(dlg, IDC_LIMITER, on ? BST_CHECKED : BST_UNCHECKED);

    LONG mode = 0, value = 0;
    m_pAdvanced->GetMp3Quality(&mode, &value);
    HWND list = GetDlgItem(dlg, IDC_MP3_QUALITY);
    // A mode and value pair without a row, such as CBR 160, shows the first entry; nothing is sent
    // to the filter until the user picks one.
    int selected = 0;
    for (int i = 0; i < kQualityCount; ++i) {
        SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(kQualities[i].caption));
        if (kQualities[i].mode == mode && kQualities[i].value == value) selected = i;
    }
    SendMessageW(list, CB_SETCURSEL, selected, 0);

    m_bFilling = false;
    return TRUE;
}

void CAdvancedProperty::OnCommand(HWND dlg, WORD id, WORD notification) {
    switch (id) {
    case IDC_AUTO_PREAMP:
        m_pAdvanced->SetAutoPreamp(IsDlgButtonChecked(dlg, id) == BST_CHECKED ? 1 : 0);
        SetDirty();
        break;
    case IDC_LIMITER:
        m_pAdvanced->SetLimiter(IsDlgButtonChecked(dlg, id) == BST_CHECKED ? 1 : 0);
        SetDirty();
        break;
    case IDC_MP3_QUALITY: {
        if (notification != CBN_SELCHANGE) break;
        const LRESULT entry = SendMessageW(GetDlgItem(dlg, id), CB_GETCURSEL, 0, 0);
        // CB_GETCURSEL gives -1 when nothing is selected, which must not index the table.
        if (entry >= 0 && entry < kQualityCount)
            m_pAdvanced->SetMp3Quality(kQualities[entry].mode, kQualities[entry].value);
        SetDirty();
        break;
    }
    // Saving and forgetting change none of the page's controls, so neither marks the page dirty.
    case IDC_SAVE_DEFAULTS:
        if (notification == BN_CLICKED) m_pAdvanced->SaveDefaults();
        break;
    case IDC_FORGET_DEFAULTS:
        if (notification == BN_CLICKED) m_pAdvanced->ForgetDefaults();
        break;
    default:
        break;
    }
}

void CAdvancedProperty::ShowPreamp(HWND dlg, LONG tenths) {
    WCHAR text[32];
    // The sign is printed separately because integer division would lose it between -0.9 and -0.1:
    // -5 gives whole 0 and fraction 5, shown as "-0.5 dB". 15 gives "+1.5 dB", and 0 gives "0.0
    // dB" unsigned.
    const LONG whole = (tenths < 0 ? -tenths : tenths) / 10;
    const LONG fraction = (tenths < 0 ? -tenths : tenths) % 10;
    swprintf(text, 32, L"%ls%ld.%ld dB", tenths < 0 ? L"-" : (tenths > 0 ? L"+" : L""), whole, fraction);
    SetDlgItemTextW(dlg, IDC_PREAMP_TEXT, text);
}
