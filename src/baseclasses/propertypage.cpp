/*
 * Hosts a COM property page as a child dialog built from a resource template, and works out the
 * page's size before any window exists. A frame normally calls SetPageSite and SetObjects, then
 * Activate, which creates the dialog and passes this page along so that DialogProc can route
 * window messages to OnReceiveMessage. Derived pages do their work in the On... hooks and report
 * edits with SetDirty, which Apply later turns into OnApplyChanges. m_hwnd, m_bObjectSet and
 * m_pPageSite record how far that sequence has got, and calls out of order get E_UNEXPECTED.
 */
#include "baseclasses/propertypage.h"

#include <cwchar>

#include "baseclasses/classfactory.h"

namespace {

// Reads a dialog template's header: its size in dialog units and its font.
struct DialogHeader {
    int cx = 0, cy = 0;
    bool hasFont = false;
    int pointSize = 0;
    int weight = FW_NORMAL;
    BOOL italic = FALSE;
    BYTE charset = DEFAULT_CHARSET;
    const WCHAR* face = nullptr;
};

// Skips a "string or ordinal" field of a dialog template.
const WORD* SkipSzOrOrd(const WORD* p) {
    // A zero word is an empty field, and 0xFFFF announces a single ordinal word; anything else is
    // UTF-16 text running to its terminator.
    if (*p == 0x0000) return p + 1;
    if (*p == 0xFFFF) return p + 2;
    while (*p) ++p;
    return p + 1;
}

// Walks the template word by word, since the fields after the fixed part vary in length. The face
// name is not copied: out->face points into the resource and is good while the module stays
// loaded.
bool ParseDialogHeader(const void* resource, DialogHeader* out) {
    const WORD* p = static_cast<const WORD*>(resource);
    DWORD style;
    // An extended template starts with version 1 and the signature 0xFFFF; an older one has its
    // style in these two words.
    const bool extended = p[0] == 1 && p[1] == 0xFFFF;
    if (extended) {
        // dlgVer, signature, helpID, exStyle, style, cDlgItems, x, y, cx, cy
        style = MAKELONG(p[6], p[7]);
        out->cx = static_cast<short>(p[11]);
        out->cy = static_cast<short>(p[12]);
        // The fixed part is 13 words here, because the three DWORDs from helpID to style take two
        // words each; the older layout below takes 9.
        p += 13;
    } else {
        // style, dwExtendedStyle, cdit, x, y, cx, cy
        style = MAKELONG(p[0], p[1]);
        out->cx = static_cast<short>(p[7]);
        out->cy = static_cast<short>(p[8]);
        p += 9;
    }
    p = SkipSzOrOrd(p);  // menu
    p = SkipSzOrOrd(p);  // window class
    p = SkipSzOrOrd(p);  // title
    // Without DS_SETFONT the template holds no font fields, so reading on would take item data for
    // a font.
    out->hasFont = (style & DS_SETFONT) != 0;
    if (!out->hasFont) return true;
    out->pointSize = p[0];
    if (extended) {
        out->weight = p[1];
        // Italic and charset are single bytes sharing one word, italic in the low half.
        out->italic = LOBYTE(p[2]);
        out->charset = HIBYTE(p[2]);
        p += 3;
    } else {
        p += 1;
    }
    out->face = reinterpret_cast<const WCHAR*>(p);
    return true;
}

// The dialog base units the dialog manager derives from a font: the average
// width of the Latin letters and the character height.
bool FontBaseUnits(const DialogHeader& dlg, int* baseX, int* baseY) {
    HDC dc = GetDC(nullptr);
    if (!dc) return false;
    // A negative height asks for character height without internal leading. For example, 8 points
    // at 96 dpi give 8 * 96 / 72 = 10.67, rounded to -11.
    const int height = -MulDiv(dlg.pointSize, GetDeviceCaps(dc, LOGPIXELSY), 72);
    HFONT font = CreateFontW(height, 0, 0, 0, dlg.weight, dlg.italic, FALSE, FALSE, dlg.charset,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_DONTCARE, dlg.face);
    bool ok = false;
    if (font) {
        HGDIOBJ old = SelectObject(dc, font);
        static const WCHAR kLetters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        SIZE extent;
        TEXTMETRICW metrics;
        // The width is averaged over 52 letters with rounding: an extent of 338 gives 338 / 26 =
        // 13, then (13 + 1) / 2 = 7 for a true average of 6.5.
        if (GetTextExtentPoint32W(dc, kLetters, 52, &extent) && GetTextMetricsW(dc, &metrics)) {
            *baseX = (extent.cx / 26 + 1) / 2;
            *baseY = metrics.tmHeight;
            ok = *baseX > 0 && *baseY > 0;
        }
        // The font must be out of the DC before it can be deleted.
        SelectObject(dc, old);
        DeleteObject(font);
    }
    ReleaseDC(nullptr, dc);
    return ok;
}

HRESULT DialogSizeInPixels(HINSTANCE module, int dialogId, SIZE* size) {
    HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(dialogId), MAKEINTRESOURCEW(5) /* RT_DIALOG */);
    HGLOBAL handle = info ? LoadResource(module, info) : nullptr;
    const void* data = handle ? LockResource(handle) : nullptr;
    if (!data) return HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND);
    DialogHeader dlg;
    if (!ParseDialogHeader(data, &dlg)) return E_FAIL;
    int baseX = 0, baseY = 0;
    // With no font in the template, or none that could be measured, the system font's base units
    // stand in.
    if (!dlg.hasFont || !FontBaseUnits(dlg, &baseX, &baseY)) {
        const LONG units = GetDialogBaseUnits();
        baseX = LOWORD(units);
        baseY = HIWORD(units);
    }
    // A horizontal unit is a quarter of the base width and a vertical one an eighth of the base
    // height: with base units 6 and 13, 200 x 100 units become 300 x 163 pixels.
    size->cx = MulDiv(dlg.cx, baseX, 4);
    size->cy = MulDiv(dlg.cy, baseY, 8);
    return S_OK;
}

}  // namespace

CBasePropertyPage::CBasePropertyPage(LPCWSTR name, LPUNKNOWN outer, int dialogId, int titleId)
    : CUnknown(name, outer), m_DialogId(dialogId), m_TitleId(titleId) {}

CBasePropertyPage::~CBasePropertyPage() {
    // Normally gone already (NonDelegatingRelease); a page deleted directly
    // must not leave a window calling into freed memory.
    if (m_hwnd) {
        // Once the slot is cleared, DialogProc finds no page and answers FALSE to the messages
        // DestroyWindow sends.
        SetWindowLongPtrW(m_hwnd, DWLP_USER, 0);
        DestroyWindow(m_hwnd);
    }
}

HINSTANCE CBasePropertyPage::ResourceModule() {
    if (g_hInst) return g_hInst;
    HMODULE module = nullptr;
    // Finds the module containing DialogProc; its reference count is left unchanged, so there is
    // no handle to free.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&CBasePropertyPage::DialogProc), &module);
    return module;
}

// The default hooks accept everything and keep nothing. A derived page that needs the object after
// OnConnect must hold its own reference and drop it in OnDisconnect.
HRESULT CBasePropertyPage::OnConnect(IUnknown*) { return S_OK; }
HRESULT CBasePropertyPage::OnDisconnect() { return S_OK; }
HRESULT CBasePropertyPage::OnActivate() { return S_OK; }
HRESULT CBasePropertyPage::OnDeactivate() { return S_OK; }
HRESULT CBasePropertyPage::OnApplyChanges() { return S_OK; }

INT_PTR CBasePropertyPage::OnReceiveMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Frames clear WS_EX_CONTROLPARENT on their pages, which breaks tabbing
    // into the page's controls: keep it while the page lives.
    if (msg == WM_STYLECHANGING && wParam == static_cast<WPARAM>(GWL_EXSTYLE) && hwnd == m_hwnd && !m_bDestroying) {
        reinterpret_cast<STYLESTRUCT*>(lParam)->styleNew |= WS_EX_CONTROLPARENT;
        return TRUE;
    }
    return FALSE;
}

STDMETHODIMP CBasePropertyPage::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IPropertyPage)) return GetInterface(static_cast<IPropertyPage*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CBasePropertyPage::NonDelegatingRelease() {
    const LONG left = InterlockedDecrement(&m_cRef);
    if (left != 0) return static_cast<ULONG>(left);
    // The clean-up may hand out and drop references to us.
    m_cRef = 1;
    // The window goes first, so OnDeactivate still runs with the object and site in place. All of
    // this precedes the delete because the hooks are virtual and must still reach the derived
    // class.
    if (m_hwnd) Deactivate();
    if (m_bObjectSet) SetObjects(0, nullptr);
    if (m_pPageSite) SetPageSite(nullptr);
    delete this;
    return 0;
}

STDMETHODIMP CBasePropertyPage::SetPageSite(IPropertyPageSite* site) {
    if (site) {
        // A site can't be replaced directly: it has to be cleared with null first.
        if (m_pPageSite) return E_UNEXPECTED;
        m_pPageSite = site;
    } else {
        if (!m_pPageSite) return E_UNEXPECTED;
        m_pPageSite.Reset();
    }
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::Activate(HWND parent, LPCRECT rect, BOOL) {
    if (!rect) return E_POINTER;
    if (m_hwnd) return E_UNEXPECTED;
    // Clears any stale error, so that a creation failure that sets none is reported as E_FAIL.
    SetLastError(0);
    HWND dlg = CreateDialogParamW(ResourceModule(), MAKEINTRESOURCEW(m_DialogId), parent, DialogProc,
                                  reinterpret_cast<LPARAM>(this));
    if (!dlg) {
        const DWORD error = GetLastError();
        // DialogProc may already have stored the handle during WM_INITDIALOG, before creation
        // failed.
        m_hwnd = nullptr;
        return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
    }
    m_hwnd = dlg;
    SetWindowLongPtrW(m_hwnd, GWL_EXSTYLE, GetWindowLongPtrW(m_hwnd, GWL_EXSTYLE) | WS_EX_CONTROLPARENT);
    HRESULT hr = OnActivate();
    if (FAILED(hr)) {
        // Destroys the new window; OnDeactivate therefore also runs after a failed OnActivate and
        // must cope with partial set-up.
        Deactivate();
        return hr;
    }
    if (FAILED(hr = Move(rect))) return hr;
    return Show(SW_SHOWNORMAL);
}

STDMETHODIMP CBasePropertyPage::Deactivate() {
    if (!m_hwnd) return E_UNEXPECTED;
    // A control parent destroyed while it holds the focus sends user32's
    // focus search round in circles: drop the style first.
    m_bDestroying = true;
    // m_bDestroying has to be set by now, or OnReceiveMessage would put the style straight back.
    SetWindowLongPtrW(m_hwnd, GWL_EXSTYLE, GetWindowLongPtrW(m_hwnd, GWL_EXSTYLE) & ~WS_EX_CONTROLPARENT);
    // Called while the window and its controls still exist, so a page can read them; the result is
    // ignored.
    OnDeactivate();
    HWND dlg = m_hwnd;
    DestroyWindow(dlg);
    m_hwnd = nullptr;
    m_bDestroying = false;
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::GetPageInfo(PROPPAGEINFO* info) {
    if (!info) return E_POINTER;
    const HINSTANCE module = ResourceModule();
    SIZE size;
    HRESULT hr = DialogSizeInPixels(module, m_DialogId, &size);
    if (FAILED(hr)) return hr;
    const WCHAR* text = nullptr;
    // With no buffer, LoadString answers a pointer into the resource itself.
    const int length = LoadStringW(module, m_TitleId, reinterpret_cast<LPWSTR>(&text), 0);
    if (length <= 0 || !text) return HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND);
    // String resources are counted, not terminated, hence the extra character and the explicit
    // null. The caller frees the title with CoTaskMemFree.
    auto* title = static_cast<LPOLESTR>(CoTaskMemAlloc((length + 1) * sizeof(WCHAR)));
    if (!title) return E_OUTOFMEMORY;
    wmemcpy(title, text, length);
    title[length] = L'\0';
    info->cb = sizeof(PROPPAGEINFO);
    info->pszTitle = title;
    info->size = size;
    info->pszDocString = nullptr;
    info->pszHelpFile = nullptr;
    info->dwHelpContext = 0;
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::SetObjects(ULONG count, IUnknown** objects) {
    if (count == 1) {
        if (!objects || !objects[0]) return E_POINTER;
        const HRESULT hr = OnConnect(objects[0]);
        // A refused object leaves the page without one, and Apply then fails.
        m_bObjectSet = SUCCEEDED(hr);
        return hr;
    }
    if (count == 0) {
        m_bObjectSet = false;
        return OnDisconnect();
    }
    return E_UNEXPECTED;
}

STDMETHODIMP CBasePropertyPage::Show(UINT cmdShow) {
    if (!m_hwnd) return E_UNEXPECTED;
    if (cmdShow != SW_SHOW && cmdShow != SW_SHOWNORMAL && cmdShow != SW_HIDE) return E_INVALIDARG;
    ShowWindow(m_hwnd, cmdShow);
    InvalidateRect(m_hwnd, nullptr, TRUE);
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::Move(LPCRECT rect) {
    if (!rect) return E_POINTER;
    if (!m_hwnd) return E_UNEXPECTED;
    // MoveWindow takes a width and height, not edges: left 10 and right 310 give 300.
    MoveWindow(m_hwnd, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::IsPageDirty() { return m_bDirty ? S_OK : S_FALSE; }

STDMETHODIMP CBasePropertyPage::Apply() {
    if (!m_bObjectSet || !m_pPageSite) return E_UNEXPECTED;
    if (!m_bDirty) return S_OK;
    const HRESULT hr = OnApplyChanges();
    // A failed apply leaves the page dirty, so the changes can be applied again.
    if (SUCCEEDED(hr)) m_bDirty = FALSE;
    return hr;
}

STDMETHODIMP CBasePropertyPage::Help(LPCOLESTR) { return E_NOTIMPL; }

STDMETHODIMP CBasePropertyPage::TranslateAccelerator(MSG* msg) {
    if (!msg) return E_POINTER;
    if (!m_hwnd) return E_UNEXPECTED;
    // S_FALSE leaves the message to the frame: this page takes just keyboard messages aimed at its
    // dialog or a descendant.
    if (msg->message < WM_KEYFIRST || msg->message > WM_KEYLAST) return S_FALSE;
    if (msg->hwnd != m_hwnd && !IsChild(m_hwnd, msg->hwnd)) return S_FALSE;
    return IsDialogMessageW(m_hwnd, msg) ? S_OK : S_FALSE;
}

void CBasePropertyPage::SetDirty() {
    // The flag is set before the site is told, since the site may call IsPageDirty from within
    // OnStatusChange.
    m_bDirty = TRUE;
    if (m_pPageSite) m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
}

INT_PTR CALLBACK CBasePropertyPage::DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    CBasePropertyPage* page;
    if (msg == WM_INITDIALOG) {
        // Messages sent before WM_INITDIALOG find this slot empty and get the default handling.
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        page = reinterpret_cast<CBasePropertyPage*>(lParam);
        if (!page) return TRUE;
        // The page's own code may need its window while it fills the dialog.
        page->m_hwnd = hwnd;
    } else {
        page = reinterpret_cast<CBasePropertyPage*>(GetWindowLongPtrW(hwnd, DWLP_USER));
        if (!page) return FALSE;
    }
    const INT_PTR result = page->OnReceiveMessage(hwnd, msg, wParam, lParam);
    if (msg == WM_NCDESTROY) {
        // Destroyed with its parent, before Deactivate.
        SetWindowLongPtrW(hwnd, DWLP_USER, 0);
        // With the handle cleared, a later Deactivate returns E_UNEXPECTED instead of using a dead
        // window, and Activate can create a new one.
        if (page->m_hwnd == hwnd) page->m_hwnd = nullptr;
    }
    return result;
}
