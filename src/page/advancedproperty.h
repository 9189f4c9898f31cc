// CAdvancedProperty: the filter's second property page ("高级", dialog
// 106): pre-amp, auto pre-amp, limiter, MP3 quality, and saving or
// forgetting the user's defaults. It reads the state through
// ITelmarinAdvanced when the dialog opens and sends each change at once;
// Apply only clears the dirty flag.
//
// Threads: everything runs on the frame's window thread; the page takes no
// lock (the filter's setters take its settings lock).
#pragma once

#include <windows.h>
#include <wrl/client.h>

#include "baseclasses/propertypage.h"
#include "telmarin/soundtrans.h"

class CAdvancedProperty : public CBasePropertyPage {
public:
    static CUnknown* WINAPI CreateInstance(LPUNKNOWN outer, HRESULT* result);

    // E_POINTER for null; E_NOINTERFACE (and no filter) for an object
    // without ITelmarinAdvanced.
    HRESULT OnConnect(IUnknown* object) override;
    // E_UNEXPECTED without a filter.
    HRESULT OnDisconnect() override;
    HRESULT OnApplyChanges() override;
    INT_PTR OnReceiveMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;

    ~CAdvancedProperty() override;

    // The MP3 quality list: caption, mode and value, in list order.
    struct QualityEntry {
        const wchar_t* caption;
        LONG mode, value;
    };
    static const QualityEntry kQualities[];
    static const int kQualityCount;

private:
    explicit CAdvancedProperty(LPUNKNOWN outer);

    INT_PTR OnInitDialog(HWND dlg);
    void OnCommand(HWND dlg, WORD id, WORD notification);
    void ShowPreamp(HWND dlg, LONG tenths);

    Microsoft::WRL::ComPtr<ITelmarinAdvanced> m_pAdvanced;
    // Set while the opening fills the controls: the notifications that the
    // filling itself causes are not user actions.
    bool m_bFilling = false;
};
