#include "page/soundproperty.h"

#include <commctrl.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <new>

#include "page/page_resources.h"
#include "processing/equalizer.h"

SaveFileDialogFn g_SaveFileDialog = GetSaveFileNameW;

namespace {

constexpr int kDefaultPreset = 19;  // "默认值"
constexpr LONG kFlatGain = 100;
constexpr int kPathSize = TELMARIN_CAPTURE_PATH_SIZE;
// Room left for ".wav" or ".mp3" and the terminator.
constexpr size_t kLongestChosenPath = kPathSize - 5;

// Which channel mode each radio button stands for, by its caption.
struct ChannelButton {
    WORD id;
    signed char mode;
};
const ChannelButton kChannelButtons[] = {
    {IDC_CHANNEL_MIX, TELMARIN_CHANNEL_MIX},
    {IDC_CHANNEL_LEFT, TELMARIN_CHANNEL_LEFT},
    {IDC_CHANNEL_RIGHT, TELMARIN_CHANNEL_RIGHT},
    {IDC_CHANNEL_STEREO, TELMARIN_CHANNEL_STEREO},
    {IDC_CHANNEL_LEFT_TO_ALL, TELMARIN_CHANNEL_LEFT_TO_ALL},
    {IDC_CHANNEL_RIGHT_TO_ALL, TELMARIN_CHANNEL_RIGHT_TO_ALL},
};

// Where the sliders go, in pixels of the page laid out with its own font
// (9 pt 宋体) at 96 DPI, where one dialog unit is 1.5 pixels both ways. At
// run time they are mapped through the dialog's own units, so any other font
// or scale keeps the proportions of the template around them. Two places
// differ from the original pixel layout because it overlapped its neighbours:
// the boost slider starts a pixel to the right of its caption, and all band
// sliders sit at the height of the first two, clear of the equalizer switch.
const CSoundProperty::SliderSpec kSliderLayout[CSoundProperty::kSliderCount] = {
    {81, 95, 299, 20, 0, 10, 100, nullptr},       // boost, tenths
    {190, 325, 110, 20, 0, -100, 100, nullptr},   // balance, dB
    {18, 175, 20, 110, TBS_VERT, 0, 200, nullptr},  // 31.25 Hz
    {60, 175, 20, 110, TBS_VERT, 0, 200, nullptr},  // 62.5 Hz
    {102, 175, 20, 110, TBS_VERT, 0, 200, nullptr},
    {144, 175, 20, 110, TBS_VERT, 0, 200, nullptr},
    {186, 175, 20, 110, TBS_VERT, 0, 200, nullptr},
    {228, 175, 20, 110, TBS_VERT, 0, 200, nullptr},
    {270, 175, 20, 110, TBS_VERT, 0, 200, nullptr},
    {312, 175, 20, 110, TBS_VERT, 0, 200, nullptr},
    {354, 175, 20, 110, TBS_VERT, 0, 200, nullptr},
    {396, 175, 20, 110, TBS_VERT, 0, 200, nullptr},  // 16 kHz
};

// Pixels of the reference layout per dialog unit, as a fraction.
constexpr int kReferencePixels = 3;
constexpr int kReferenceUnits = 2;
// A span of dialog units large enough that MapDialogRect's rounding vanishes.
constexpr int kMappingSpan = 600;

// How often an open page re-reads the filter, so that changes made by the
// host or another page show.
constexpr UINT_PTR kRefreshTimer = 1;
constexpr UINT kRefreshMs = 250;

// A vertical slider grows downward: the top shows the highest gain.
LONG GainOfPosition(LRESULT position) { return 200 - static_cast<LONG>(position); }
int PositionOfGain(LONG gain) { return 200 - gain; }

bool IsChecked(HWND dlg, int id) { return IsDlgButtonChecked(dlg, id) == BST_CHECKED; }

}  // namespace

struct CSoundProperty::CommandRow {
    WORD id;
    bool everyNotification;  // else only on `notification`
    WORD notification;
    bool (CSoundProperty::*action)(HWND dlg, WORD id);
};

// Control, when it acts, and the action: what it reads -> what it calls.
const CSoundProperty::CommandRow CSoundProperty::kCommands[] = {
    // the clicked button's mode -> SetChannelMode
    {IDC_CHANNEL_MIX, true, 0, &CSoundProperty::OnChannelButton},
    {IDC_CHANNEL_RIGHT, true, 0, &CSoundProperty::OnChannelButton},
    {IDC_CHANNEL_LEFT, true, 0, &CSoundProperty::OnChannelButton},
    {IDC_CHANNEL_STEREO, true, 0, &CSoundProperty::OnChannelButton},
    {IDC_CHANNEL_LEFT_TO_ALL, true, 0, &CSoundProperty::OnChannelButton},
    {IDC_CHANNEL_RIGHT_TO_ALL, true, 0, &CSoundProperty::OnChannelButton},
    // the chosen entry -> SelectAudioStream(entry + 1)
    {IDC_AUDIO_STREAM, false, CBN_SELCHANGE, &CSoundProperty::OnStreamChosen},
    // the box's milliseconds -> SetAudioDelay(ms * 10000)
    {IDC_DELAY, false, EN_CHANGE, &CSoundProperty::OnDelayEdited},
    // the check mark and the save dialog -> SetCapture
    {IDC_CAPTURE, true, 0, &CSoundProperty::OnCaptureBox},
    // the check mark -> EnableEqualizer
    {IDC_EQ_ENABLE, true, 0, &CSoundProperty::OnEqualizerBox},
    // the chosen preset's row -> band sliders, SetEqualizerGains
    {IDC_EQ_PRESET, false, CBN_SELCHANGE, &CSoundProperty::OnPresetChosen},
    // nothing -> flat bands, preset "默认值", balance 0
    {IDC_RESTORE_DEFAULTS, true, 0, &CSoundProperty::OnRestoreDefaults},
};

CUnknown* WINAPI CSoundProperty::CreateInstance(LPUNKNOWN outer, HRESULT* result) {
    auto* page = new (std::nothrow) CSoundProperty(outer);
    if (!page) {
        if (result) *result = E_OUTOFMEMORY;
        return nullptr;
    }
    // The slider and up-down window classes.
    InitCommonControls();
    return page;
}

CSoundProperty::CSoundProperty(LPUNKNOWN outer)
    : CBasePropertyPage(nullptr, outer, IDD_SOUND_PAGE, IDS_SOUND_PAGE_TITLE) {
    static_assert(sizeof(m_Sliders) == sizeof(kSliderLayout), "one layout row per slider");
    memcpy(m_Sliders, kSliderLayout, sizeof(m_Sliders));
}

CSoundProperty::~CSoundProperty() = default;

HRESULT CSoundProperty::OnConnect(IUnknown* object) {
    if (!object) return E_POINTER;
    if (FAILED(object->QueryInterface(IID_ISoundtrans, &m_pSoundtrans))) m_pSoundtrans.Reset();
    return m_pSoundtrans ? S_OK : E_NOINTERFACE;
}

HRESULT CSoundProperty::OnDisconnect() {
    if (!m_pSoundtrans) return E_UNEXPECTED;
    m_pSoundtrans.Reset();
    return S_OK;
}

HRESULT CSoundProperty::OnApplyChanges() {
    // Every change has reached the filter already.
    m_bDirty = FALSE;
    return S_OK;
}

INT_PTR CSoundProperty::OnReceiveMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INITDIALOG:
        return OnInitDialog(hwnd);
    case WM_COMMAND: {
        if (m_bFilling) return FALSE;
        SetDirty();
        const WORD id = LOWORD(wParam);
        const WORD notification = HIWORD(wParam);
        for (const CommandRow& row : kCommands) {
            if (row.id != id) continue;
            if (m_pSoundtrans && (row.everyNotification || row.notification == notification)) {
                ++m_ActionDepth;
                const bool done = (this->*row.action)(hwnd, id);
                --m_ActionDepth;
                if (done) return TRUE;
            }
            break;
        }
        return CBasePropertyPage::OnReceiveMessage(hwnd, msg, wParam, lParam);
    }
    case WM_HSCROLL:
    case WM_VSCROLL:
        return OnSliderScroll(reinterpret_cast<HWND>(lParam), hwnd, wParam);
    case WM_TIMER:
        if (wParam != kRefreshTimer) return CBasePropertyPage::OnReceiveMessage(hwnd, msg, wParam, lParam);
        OnRefreshTimer(hwnd);
        return TRUE;
    case WM_DESTROY:
        KillTimer(hwnd, kRefreshTimer);
        m_MovingSlider = nullptr;
        for (SliderSpec& spec : m_Sliders) spec.window = nullptr;
        return TRUE;
    default:
        return CBasePropertyPage::OnReceiveMessage(hwnd, msg, wParam, lParam);
    }
}

INT_PTR CSoundProperty::OnInitDialog(HWND dlg) {
    for (SliderSpec& spec : m_Sliders) spec.window = nullptr;
    if (!m_pSoundtrans) return TRUE;
    m_bFilling = true;

    HWND edit = GetDlgItem(dlg, IDC_DELAY);
    HWND spin = CreateUpDownControl(WS_CHILD | WS_VISIBLE | WS_BORDER | UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_NOTHOUSANDS,
                                    90, 5, 20, 15, dlg, IDC_DELAY_SPIN, ResourceModule(), edit, 20000, -20000, 0);
    if (spin) {
        UDACCEL accel = {1, 10};
        SendMessageW(spin, UDM_SETACCEL, 1, reinterpret_cast<LPARAM>(&accel));
    }

    // ShowSettings below puts each slider where the filter stands.
    CreateSlider(Boost(), dlg, Boost().minimum);
    CreateSlider(Balance(), dlg, 0);
    for (int i = 0; i < kBands; ++i) CreateSlider(Band(i), dlg, PositionOfGain(kFlatGain));

    HWND presets = GetDlgItem(dlg, IDC_EQ_PRESET);
    for (int i = 0; i < kPresetCount; ++i) {
        // At most 99 characters of the name.
        WCHAR whole[4 * kPresetNameSize] = {};
        MultiByteToWideChar(CP_UTF8, 0, telmarin::EqPresetTable[i].Name, -1, whole, 4 * kPresetNameSize - 1);
        WCHAR* name = m_PresetNames[i];
        wcsncpy(name, whole, kPresetNameSize - 1);
        name[kPresetNameSize - 1] = L'\0';
        SendMessageW(presets, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    }
    SendMessageW(presets, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);

    m_StreamEntries = 0;
    m_SeenValid = false;
    ShowSettings(dlg);
    SetTimer(dlg, kRefreshTimer, kRefreshMs, nullptr);
    m_bFilling = false;
    return TRUE;
}

namespace {

// Moves a slider unless the user holds it or moves it with the keys.
void ShowPosition(HWND slider, LONG position, HWND moving) {
    if (!slider || slider == moving || GetCapture() == slider) return;
    if (SendMessageW(slider, TBM_GETPOS, 0, 0) != position) SendMessageW(slider, TBM_SETPOS, TRUE, position);
}

void ShowCheck(HWND dlg, int id, bool on) {
    if (IsChecked(dlg, id) != on) CheckDlgButton(dlg, id, on ? BST_CHECKED : BST_UNCHECKED);
}

}  // namespace

void CSoundProperty::ShowSettings(HWND dlg) {
    // Controls whose state equals the filter's are left alone, so that a
    // refresh neither flickers nor disturbs what the user is doing; nothing
    // here calls a setter, and the notifications it causes are ignored.
    const bool wasFilling = m_bFilling;
    m_bFilling = true;

    signed char mode = -1;
    m_pSoundtrans->GetChannelMode(&mode);
    for (const ChannelButton& button : kChannelButtons) ShowCheck(dlg, button.id, button.mode == mode);

    LONGLONG delay = 0;
    m_pSoundtrans->GetAudioDelay(&delay);
    const LONGLONG milliseconds = delay / 10000;
    WCHAR shown[kPathSize] = {};
    GetDlgItemTextW(dlg, IDC_DELAY, shown, kPathSize);
    if (!shown[0] || wcstoll(shown, nullptr, 10) != milliseconds) {
        const int spinPosition =
            static_cast<int>(milliseconds > 20000 ? 20000 : milliseconds < -20000 ? -20000 : milliseconds);
        SendDlgItemMessageW(dlg, IDC_DELAY_SPIN, UDM_SETPOS32, 0, spinPosition);
        // The exact value, also beyond the spin range the up-down clamps to.
        WCHAR text[32];
        swprintf(text, 32, L"%lld", milliseconds);
        SetDlgItemTextW(dlg, IDC_DELAY, text);
    }

    LONG boost = 10;
    m_pSoundtrans->GetVolumeBoost(&boost);
    if (!m_SeenValid || boost != m_SeenBoost) ShowPosition(Boost().window, boost, m_MovingSlider);
    m_SeenBoost = boost;
    ShowBoost(dlg, boost);

    LONG balance = 0;
    m_pSoundtrans->GetBalance(&balance);
    if (!m_SeenValid || balance != m_SeenBalance) ShowPosition(Balance().window, balance, m_MovingSlider);
    m_SeenBalance = balance;
    ShowBalance(dlg, balance);

    BYTE equalizerOn = 0;
    m_pSoundtrans->IsEqualizerEnabled(&equalizerOn);
    ShowCheck(dlg, IDC_EQ_ENABLE, equalizerOn != 0);
    // The stored gains also while the equalizer is off: they are what it
    // plays once switched on.
    LONG gains[kBands];
    for (LONG& gain : gains) gain = kFlatGain;
    m_pSoundtrans->GetEqualizerGains(gains);
    for (int i = 0; i < kBands; ++i) {
        if (!m_SeenValid || gains[i] != m_SeenGains[i])
            ShowPosition(Band(i).window, PositionOfGain(gains[i]), m_MovingSlider);
        m_SeenGains[i] = gains[i];
    }
    HWND presets = GetDlgItem(dlg, IDC_EQ_PRESET);
    if (!SendMessageW(presets, CB_GETDROPPEDSTATE, 0, 0)) {
        const int preset = PresetOfGains(gains);
        if (SendMessageW(presets, CB_GETCURSEL, 0, 0) != preset)
            SendMessageW(presets, CB_SETCURSEL, static_cast<WPARAM>(preset), 0);
    }

    LONG count = 0, current = 0;
    m_pSoundtrans->GetAudioStreamInfo(&count, &current);
    if (count < 1) count = 1;
    HWND streams = GetDlgItem(dlg, IDC_AUDIO_STREAM);
    if (!SendMessageW(streams, CB_GETDROPPEDSTATE, 0, 0)) {
        if (count != m_StreamEntries) {
            SendMessageW(streams, CB_RESETCONTENT, 0, 0);
            for (LONG n = 1; n <= count; ++n) {
                WCHAR entry[32];
                swprintf(entry, 32, L"音频流 %ld", n);
                SendMessageW(streams, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry));
            }
            m_StreamEntries = count;
        }
        // Streams count from 1; 0 means none chosen yet.
        const LRESULT entry = current >= 1 && current <= count ? current - 1 : 0;
        if (SendMessageW(streams, CB_GETCURSEL, 0, 0) != entry) SendMessageW(streams, CB_SETCURSEL, entry, 0);
    }

    char path[kPathSize] = {};
    LONG captureMode = TELMARIN_CAPTURE_NONE;
    m_pSoundtrans->GetCapture(&captureMode, path);
    path[kPathSize - 1] = '\0';
    ShowCheck(dlg, IDC_CAPTURE, captureMode == TELMARIN_CAPTURE_WAV || captureMode == TELMARIN_CAPTURE_MP3);
    if (path[0]) {
        char pathShown[kPathSize] = {};
        GetDlgItemTextA(dlg, IDC_CAPTURE_PATH, pathShown, kPathSize);
        if (strcmp(pathShown, path) != 0) SetDlgItemTextA(dlg, IDC_CAPTURE_PATH, path);
    }

    m_SeenValid = true;
    m_bFilling = wasFilling;
}

int CSoundProperty::PresetOfGains(const LONG (&gains)[kBands]) {
    for (int preset = 0; preset < kPresetCount; ++preset) {
        bool same = true;
        for (int i = 0; i < kBands; ++i) same = same && telmarin::EqPresetTable[preset].Gains[i] == gains[i];
        if (same) return preset;
    }
    return -1;
}

void CSoundProperty::OnRefreshTimer(HWND dlg) {
    // Not while an action of the user is under way (the save dialog runs a
    // modal loop that delivers this timer too).
    if (m_pSoundtrans && m_ActionDepth == 0) ShowSettings(dlg);
}

HWND CSoundProperty::CreateSlider(SliderSpec& spec, HWND dlg, int position) {
    // The row's reference pixels as dialog units, in this dialog's units.
    RECT span = {0, 0, kMappingSpan, kMappingSpan};
    MapDialogRect(dlg, &span);
    auto across = [&](int32_t pixels) {
        return MulDiv(pixels * kReferenceUnits, span.right, kReferencePixels * kMappingSpan);
    };
    auto down = [&](int32_t pixels) {
        return MulDiv(pixels * kReferenceUnits, span.bottom, kReferencePixels * kMappingSpan);
    };
    const int left = across(spec.x), top = down(spec.y);
    const int width = across(spec.x + spec.width) - left, height = down(spec.y + spec.height) - top;
    HWND slider = CreateWindowExW(0, TRACKBAR_CLASSW, L"",
                                  WS_CHILD | WS_VISIBLE | WS_TABSTOP | TBS_BOTH | TBS_NOTICKS | spec.style, left, top,
                                  width, height, dlg, nullptr, ResourceModule(), nullptr);
    spec.window = slider;
    if (!slider) return nullptr;
    SendMessageW(slider, TBM_SETRANGE, TRUE, MAKELPARAM(spec.minimum, spec.maximum));
    SendMessageW(slider, TBM_SETTIC, 0, 0);
    SendMessageW(slider, TBM_SETPOS, TRUE, position);
    return slider;
}

INT_PTR CSoundProperty::OnSliderScroll(HWND slider, HWND dlg, WPARAM wParam) {
    const WORD code = LOWORD(wParam);
    if (code != TB_THUMBPOSITION && code != TB_THUMBTRACK && code != TB_ENDTRACK) {
        // A key or page move takes effect at its TB_ENDTRACK; until then the
        // refresh must not put the slider back.
        m_MovingSlider = slider;
        return TRUE;
    }
    if (code != TB_THUMBTRACK) m_MovingSlider = nullptr;
    // Only our sliders: the delay's up-down control scrolls too.
    int which = -1;
    for (int i = 0; i < kSliderCount; ++i) {
        if (slider && m_Sliders[i].window == slider) which = i;
    }
    if (which < 0) return TRUE;
    SetDirty();
    const LONG position = static_cast<LONG>(SendMessageW(slider, TBM_GETPOS, 0, 0));
    if (!m_pSoundtrans) return TRUE;
    if (which == kBoostSlider) {
        m_pSoundtrans->SetVolumeBoost(position);
        m_SeenBoost = position;
        ShowBoost(dlg, position);
    } else if (which == kBalanceSlider) {
        m_pSoundtrans->SetBalance(position);
        m_SeenBalance = position;
        ShowBalance(dlg, position);
    } else {
        SendBandGains();
    }
    return TRUE;
}

void CSoundProperty::SendBandGains() {
    LONG gains[kBands];
    for (int i = 0; i < kBands; ++i) {
        HWND slider = Band(i).window;
        gains[i] = slider ? GainOfPosition(SendMessageW(slider, TBM_GETPOS, 0, 0)) : kFlatGain;
        m_SeenGains[i] = gains[i];
    }
    m_pSoundtrans->SetEqualizerGains(gains);
}

namespace {

void ShowText(HWND dlg, int id, const char* text) {
    char shown[64] = {};
    GetDlgItemTextA(dlg, id, shown, sizeof shown);
    if (strcmp(shown, text) != 0) SetDlgItemTextA(dlg, id, text);
}

}  // namespace

void CSoundProperty::ShowBoost(HWND dlg, LONG boost) {
    char text[32];
    snprintf(text, sizeof text, "%0.1fx", boost / 10.0);
    ShowText(dlg, IDC_BOOST_TEXT, text);
}

void CSoundProperty::ShowBalance(HWND dlg, LONG balance) {
    char text[16];
    snprintf(text, sizeof text, "%d", static_cast<int>(balance));
    ShowText(dlg, IDC_BALANCE_TEXT, text);
}

bool CSoundProperty::OnChannelButton(HWND, WORD id) {
    for (const ChannelButton& button : kChannelButtons) {
        if (button.id == id) m_pSoundtrans->SetChannelMode(button.mode);
    }
    return false;
}

bool CSoundProperty::OnStreamChosen(HWND dlg, WORD) {
    const LRESULT entry = SendDlgItemMessageW(dlg, IDC_AUDIO_STREAM, CB_GETCURSEL, 0, 0);
    if (entry != CB_ERR) m_pSoundtrans->SelectAudioStream(static_cast<LONG>(entry) + 1);
    return false;
}

bool CSoundProperty::OnDelayEdited(HWND dlg, WORD) {
    WCHAR text[kPathSize] = {};
    GetDlgItemTextW(dlg, IDC_DELAY, text, kPathSize);
    // Decimal milliseconds: blanks and a sign allowed, stops at the first
    // other character, no digits give 0.
    const long milliseconds = wcstol(text, nullptr, 10);
    m_pSoundtrans->SetAudioDelay(static_cast<LONGLONG>(milliseconds) * 10000);
    return false;
}

bool CSoundProperty::OnCaptureBox(HWND dlg, WORD) {
    LONG kind = TELMARIN_CAPTURE_NONE;
    if (IsChecked(dlg, IDC_CAPTURE)) {
        WCHAR file[kPathSize] = {};
        OPENFILENAMEW request = {};
        request.lStructSize = sizeof request;
        request.hwndOwner = dlg;
        request.lpstrFilter = L"wav 文件 \0*.wav\0mp3 文件 \0*.mp3\0";
        request.nFilterIndex = 1;
        request.lpstrFile = file;
        request.nMaxFile = kPathSize;
        request.lpstrTitle = L"保存wav";
        request.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST;
        file[kPathSize - 1] = L'\0';
        if (g_SaveFileDialog(&request) && wcslen(file) <= kLongestChosenPath) {
            // The kind follows the chosen entry, not the name typed.
            const bool wav = request.nFilterIndex == 1;
            const WCHAR* extension = wav ? L".wav" : L".mp3";
            if (!wcsstr(file, extension)) wcscat(file, extension);
            kind = wav ? TELMARIN_CAPTURE_WAV : TELMARIN_CAPTURE_MP3;
            SetDlgItemTextW(dlg, IDC_CAPTURE_PATH, file);
        } else {
            // Cancelled, or no room for the extension: nothing is captured.
            CheckDlgButton(dlg, IDC_CAPTURE, BST_UNCHECKED);
        }
    }
    if (kind == TELMARIN_CAPTURE_NONE) {
        m_pSoundtrans->SetCapture(TELMARIN_CAPTURE_NONE, nullptr);
        return false;
    }
    // The filter takes the path in the ANSI code page.
    char path[kPathSize] = {};
    GetDlgItemTextA(dlg, IDC_CAPTURE_PATH, path, kPathSize);
    if (strlen(path) < 4 || (!strstr(path, ".wav") && !strstr(path, ".mp3"))) {
        // The narrow form lost the extension: nothing is captured.
        CheckDlgButton(dlg, IDC_CAPTURE, BST_UNCHECKED);
        return true;
    }
    m_pSoundtrans->SetCapture(kind, path);
    return false;
}

bool CSoundProperty::OnEqualizerBox(HWND dlg, WORD) {
    m_pSoundtrans->EnableEqualizer(IsChecked(dlg, IDC_EQ_ENABLE) ? 1 : 0);
    return false;
}

bool CSoundProperty::OnPresetChosen(HWND dlg, WORD) {
    const LRESULT entry = SendDlgItemMessageW(dlg, IDC_EQ_PRESET, CB_GETCURSEL, 0, 0);
    if (entry == CB_ERR || entry < 0 || entry >= kPresetCount) return false;
    LONG gains[kBands];
    for (int i = 0; i < kBands; ++i) {
        gains[i] = telmarin::EqPresetTable[entry].Gains[i];
        if (Band(i).window) SendMessageW(Band(i).window, TBM_SETPOS, TRUE, PositionOfGain(gains[i]));
    }
    m_pSoundtrans->SetEqualizerGains(gains);
    return false;
}

bool CSoundProperty::OnRestoreDefaults(HWND dlg, WORD) {
    LONG gains[kBands];
    for (int i = 0; i < kBands; ++i) {
        gains[i] = kFlatGain;
        if (Band(i).window) SendMessageW(Band(i).window, TBM_SETPOS, TRUE, PositionOfGain(kFlatGain));
    }
    m_pSoundtrans->SetEqualizerGains(gains);
    SendDlgItemMessageW(dlg, IDC_EQ_PRESET, CB_SETCURSEL, kDefaultPreset, 0);
    if (Balance().window) SendMessageW(Balance().window, TBM_SETPOS, TRUE, 0);
    m_pSoundtrans->SetBalance(0);
    ShowBalance(dlg, 0);
    return false;
}
