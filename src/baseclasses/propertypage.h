// The base of a dialog property page: IPropertyPage over a dialog resource.
// A derived page supplies the dialog procedure (OnReceiveMessage) and the
// OnConnect / OnDisconnect / OnApplyChanges hooks; this class keeps the page
// site, creates and destroys the dialog, reports the title and size, and
// keeps the dirty flag.
//
// Resources (the dialog and the title string) are looked up in g_hInst when
// the DLL entry helper has set it, else in the module that contains this
// code, so a test program linking the page and its .rc works the same way.
//
// Threads: every method runs on the thread of the frame that shows the page;
// the page takes no lock.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <ocidl.h>
#include <wrl/client.h>

#include "baseclasses/unknown.h"

class CBasePropertyPage : public IPropertyPage, public CUnknown {
public:
    // name may be null; dialogId and titleId are resource identifiers.
    CBasePropertyPage(LPCWSTR name, LPUNKNOWN outer, int dialogId, int titleId);
    ~CBasePropertyPage() override;

    // Hooks, in this slot order. The defaults succeed and do nothing.
    // OnConnect: SetObjects handed the page one object (never null here).
    virtual HRESULT OnConnect(IUnknown* object);
    // OnDisconnect: SetObjects took the objects back (also on final Release
    // when the frame forgot to).
    virtual HRESULT OnDisconnect();
    // OnActivate: the dialog exists (after WM_INITDIALOG); OnDeactivate:
    // about to destroy it.
    virtual HRESULT OnActivate();
    virtual HRESULT OnDeactivate();
    // Apply on a dirty page; the dirty flag is cleared when this succeeds.
    virtual HRESULT OnApplyChanges();
    // Every message of the dialog from WM_INITDIALOG on. Answers as a dialog
    // procedure does: FALSE lets the dialog manager handle the message.
    virtual INT_PTR OnReceiveMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

    // IUnknown: to the controlling unknown.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return GetOwner()->QueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    // The last release also deactivates, disconnects and drops the site, so
    // a frame that skips those steps leaks nothing.
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    // IPropertyPage
    // Non-null: keep the site (E_UNEXPECTED if one is kept already); null:
    // release it (E_UNEXPECTED if none).
    STDMETHODIMP SetPageSite(IPropertyPageSite* site) override;
    // Creates the dialog as a child of parent, places it at *rect and shows it.
    // E_POINTER for a null rect, E_UNEXPECTED when already active.
    STDMETHODIMP Activate(HWND parent, LPCRECT rect, BOOL modal) override;
    // Destroys the dialog; E_UNEXPECTED when not active.
    STDMETHODIMP Deactivate() override;
    // Title from the string resource (CoTaskMemAlloc'ed, the caller frees it)
    // and the dialog's size in pixels, from its template and font; no help.
    STDMETHODIMP GetPageInfo(PROPPAGEINFO* info) override;
    // One object: OnConnect (E_POINTER for a null object); none: OnDisconnect;
    // more than one: E_UNEXPECTED (a page edits one filter).
    STDMETHODIMP SetObjects(ULONG count, IUnknown** objects) override;
    // SW_SHOW, SW_SHOWNORMAL or SW_HIDE (E_INVALIDARG otherwise).
    STDMETHODIMP Show(UINT cmdShow) override;
    STDMETHODIMP Move(LPCRECT rect) override;
    // S_OK while dirty, S_FALSE otherwise.
    STDMETHODIMP IsPageDirty() override;
    // E_UNEXPECTED without objects or site; a clean page answers S_OK at once.
    STDMETHODIMP Apply() override;
    // No help file: E_NOTIMPL.
    STDMETHODIMP Help(LPCOLESTR helpDir) override;
    // Keyboard messages for the dialog go through IsDialogMessage (tab and
    // arrow navigation): S_OK when handled, S_FALSE otherwise.
    STDMETHODIMP TranslateAccelerator(MSG* msg) override;

protected:
    // Sets the dirty flag and tells the site, when there is one.
    void SetDirty();

    // The module holding the page's resources.
    static HINSTANCE ResourceModule();

    HWND m_hwnd = nullptr;  // the dialog while active, set from WM_INITDIALOG on
    Microsoft::WRL::ComPtr<IPropertyPageSite> m_pPageSite;
    BOOL m_bDirty = FALSE;
    bool m_bObjectSet = false;  // SetObjects gave an object that OnConnect took
    const int m_DialogId;
    const int m_TitleId;

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    // While set, WM_STYLECHANGING may drop WS_EX_CONTROLPARENT.
    bool m_bDestroying = false;
};
