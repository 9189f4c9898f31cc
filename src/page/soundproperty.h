// CSoundProperty: the filter's property page ("声音设置", dialog 105). It
// reads every setting through ISoundtrans when the dialog opens, and again a
// few times a second while it is open so that changes made elsewhere show;
// each user action goes to the filter at once; Apply only clears the dirty flag.
// It talks to the filter through ISoundtrans alone and ignores the results.
//
// Threads: everything runs on the frame's window thread; the page takes no
// lock (the filter's setters take its settings lock).
#pragma once

#include <windows.h>
#include <commdlg.h>
#include <wrl/client.h>

#include <cstdint>

#include "baseclasses/propertypage.h"
#include "telmarin/soundtrans.h"

// Shows the save dialog for the capture box. Tests replace it so that they
// can answer without a modal window; the default is GetSaveFileNameW.
using SaveFileDialogFn = BOOL(WINAPI*)(OPENFILENAMEW* request);
extern SaveFileDialogFn g_SaveFileDialog;

class CSoundProperty : public CBasePropertyPage {
public:
    static CUnknown* WINAPI CreateInstance(LPUNKNOWN outer, HRESULT* result);

    // E_POINTER for null; E_NOINTERFACE (and no filter) for an object
    // without ISoundtrans.
    HRESULT OnConnect(IUnknown* object) override;
    // E_UNEXPECTED without a filter.
    HRESULT OnDisconnect() override;
    HRESULT OnApplyChanges() override;
    INT_PTR OnReceiveMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;

    ~CSoundProperty() override;

    static constexpr int kPresetCount = 20;
    static constexpr int kPresetNameSize = 100;  // characters, terminator included
    static constexpr int kBands = 10;
    static constexpr int kSliderCount = 12;  // boost, balance, ten bands

    // A run-time slider: place in pixels on the page, added style, range,
    // and the window once created.
    struct SliderSpec {
        int32_t x, y, width, height;
        DWORD style;
        int32_t minimum, maximum;
        HWND window;
    };

private:
    explicit CSoundProperty(LPUNKNOWN outer);

    struct CommandRow;
    static const CommandRow kCommands[];

    INT_PTR OnInitDialog(HWND dlg);
    // Creates a slider at its row's place mapped through the dialog's units.
    HWND CreateSlider(SliderSpec& spec, HWND dlg, int position);
    // Reads every setting and shows it, touching only controls that differ.
    void ShowSettings(HWND dlg);
    void OnRefreshTimer(HWND dlg);
    // The first preset whose ten gains are these, or -1.
    static int PresetOfGains(const LONG (&gains)[kBands]);
    INT_PTR OnSliderScroll(HWND slider, HWND dlg, WPARAM wParam);

    // Command actions; a true answer ends the message with TRUE instead of
    // handing it to the base.
    bool OnChannelButton(HWND dlg, WORD id);
    bool OnStreamChosen(HWND dlg, WORD id);
    bool OnDelayEdited(HWND dlg, WORD id);
    bool OnCaptureBox(HWND dlg, WORD id);
    bool OnEqualizerBox(HWND dlg, WORD id);
    bool OnPresetChosen(HWND dlg, WORD id);
    bool OnRestoreDefaults(HWND dlg, WORD id);

    void SendBandGains();
    void ShowBoost(HWND dlg, LONG boost);
    void ShowBalance(HWND dlg, LONG balance);
    static constexpr int kBoostSlider = 0;
    static constexpr int kBalanceSlider = 1;
    static constexpr int kFirstBandSlider = 2;
    SliderSpec& Boost() { return m_Sliders[kBoostSlider]; }
    SliderSpec& Balance() { return m_Sliders[kBalanceSlider]; }
    SliderSpec& Band(int i) { return m_Sliders[kFirstBandSlider + i]; }

    Microsoft::WRL::ComPtr<ISoundtrans> m_pSoundtrans;
    WCHAR m_PresetNames[kPresetCount][kPresetNameSize] = {};
    SliderSpec m_Sliders[kSliderCount];
    // Set while the opening fills the controls: the notifications that the
    // filling itself causes are not user actions.
    bool m_bFilling = false;
    // Above 0 while a user action runs: the refresh then waits.
    int m_ActionDepth = 0;
    // Entries in the audio stream box.
    LONG m_StreamEntries = 0;
    // The slider moved by keys whose TB_ENDTRACK is still to come.
    HWND m_MovingSlider = nullptr;
    // What the sliders last showed or sent of the filter's settings: the
    // refresh moves a slider only when the filter's value has changed since,
    // so a position the user has set but not yet sent is never put back.
    bool m_SeenValid = false;
    LONG m_SeenBoost = 0;
    LONG m_SeenBalance = 0;
    LONG m_SeenGains[kBands] = {};
};
