// CBasePropertyPage: interfaces, aggregation, page site, page info, the
// dialog's life (activate, show, move, deactivate), objects, dirty flag and
// apply, keyboard handling, and clean-up on the last release.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "baseclasses/propertypage.h"
#include "page_test_support.h"
#include "support/com.h"
#include "test_dialogs.h"

namespace {

// What a test page saw; lives in the test so it outlasts the page.
struct PageLog {
    // Kept in call order. Some tests compare the whole list and others only its last entry, so a
    // new event pushed by TestPage changes what they expect.
    std::vector<std::string> events;
    // Compared by address only. No reference is taken, so the object's count in TearDown is the
    // page's doing alone.
    IUnknown* connected = nullptr;
    HWND windowAtInit = nullptr;
    // The member as it stood during WM_INITDIALOG, kept apart from the hwnd argument: the two
    // agree only if m_hwnd was set before that message ran.
    HWND memberAtInit = nullptr;
    // A test sets this or connectResult between calls to make the page's next step fail.
    HRESULT applyResult = S_OK;
    HRESULT connectResult = S_OK;
};

// Records each hook that the base class calls and returns success or the result the test has put
// in the log. The rest is left to CBasePropertyPage, so the tests observe the base class's own
// behaviour.
class TestPage : public CBasePropertyPage {
public:
    TestPage(LPUNKNOWN outer, int dialogId, PageLog* log)
        : CBasePropertyPage(L"test page", outer, dialogId, IDS_TEST_TITLE), m_log(log) {}
    // The last event a page can write. Seeing it shows that the object was really deleted, not
    // only that a count reached zero.
    ~TestPage() override { m_log->events.push_back("deleted"); }

    HRESULT OnConnect(IUnknown* object) override {
        m_log->events.push_back("OnConnect");
        m_log->connected = object;
        return m_log->connectResult;
    }
    HRESULT OnDisconnect() override {
        m_log->events.push_back("OnDisconnect");
        return S_OK;
    }
    HRESULT OnActivate() override {
        // The text carries the window's state, so a list that expects plain "OnActivate" fails if
        // the hook runs before the dialog exists.
        m_log->events.push_back(m_hwnd && IsWindow(m_hwnd) ? "OnActivate" : "OnActivate without window");
        return S_OK;
    }
    HRESULT OnDeactivate() override {
        // The same check on the way out: the dialog must still exist here, so that a page can read
        // its controls one last time.
        m_log->events.push_back(m_hwnd && IsWindow(m_hwnd) ? "OnDeactivate" : "OnDeactivate without window");
        return S_OK;
    }
    HRESULT OnApplyChanges() override {
        m_log->events.push_back("OnApplyChanges");
        return m_log->applyResult;
    }
    INT_PTR OnReceiveMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
        if (msg == WM_INITDIALOG) {
            m_log->events.push_back("WM_INITDIALOG");
            m_log->windowAtInit = hwnd;
            m_log->memberAtInit = m_hwnd;
        }
        // Tests send IDOK as the user's edit, which makes the page dirty from inside its own
        // message handling. The message still goes on to the base class.
        if (msg == WM_COMMAND && LOWORD(wParam) == IDOK) SetDirty();
        return CBasePropertyPage::OnReceiveMessage(hwnd, msg, wParam, lParam);
    }

private:
    PageLog* m_log;
};

// The page's own (non-delegating) IUnknown, with one reference.
IUnknown* NewPage(PageLog* log, int dialogId = IDD_TEST_EXTENDED, LPUNKNOWN outer = nullptr) {
    auto* page = new TestPage(outer, dialogId, log);
    // The non-delegating interface has its three methods in the same order as IUnknown, so the
    // cast lets callers use it as one. With an outer object, the page's ordinary IUnknown methods
    // would count on the outer instead.
    auto* inner = reinterpret_cast<IUnknown*>(static_cast<INonDelegatingUnknown*>(page));
    // The object starts with a count of zero, so this makes the one reference that the caller has
    // to release.
    inner->AddRef();
    return inner;
}

// Trades the page's IUnknown for its IPropertyPage.
IPropertyPage* AsPage(IUnknown* unknown) {
    // Takes over the caller's reference and drops it on return. QueryInterface has added its own
    // by then, so the returned page holds exactly one and a single Release gives 0.
    const support::ComPtr<IUnknown> owned = support::Adopt(unknown);
    // A junk start value, so that a QueryInterface which reports success without writing the
    // pointer cannot pass for a null result.
    IPropertyPage* page = reinterpret_cast<IPropertyPage*>(0xdeadbeef);
    EXPECT_EQ(owned->QueryInterface(IID_IPropertyPage, reinterpret_cast<void**>(&page)), S_OK);
    return page;
}

// A page stored in the member is released by TearDown, which also checks that this was the last
// reference. Tests that release the page themselves keep it in a local and leave the member null.
class BasePageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Taken before any page exists. TearDown compares with it, so a page that a test leaks
        // fails that same test.
        objectsBefore = CUnknown::ObjectCount();
        parent = CreateParentWindow();
        ASSERT_TRUE(parent);
    }
    void TearDown() override {
        if (page) {
            EXPECT_EQ(page->Release(), 0u);
        }
        DestroyWindow(parent);
        // The one reference is the fixture's own. A higher count means that the page kept its site
        // or object beyond its last release.
        EXPECT_EQ(site.refs, 1);
        EXPECT_EQ(object.refs, 1);
        EXPECT_EQ(CUnknown::ObjectCount(), objectsBefore);
    }
    // Null when the parent has no child. It takes the first child whatever it is, so fetch the
    // dialog before adding another window to parent.
    HWND Dialog() const { return GetWindow(parent, GW_CHILD); }

    LONG objectsBefore = 0;
    HWND parent = nullptr;
    PageLog log;
    TestPageSite site;
    PlainObject object;
    IPropertyPage* page = nullptr;
    // 240 wide and 200 high, away from the origin. Code that took right and bottom for a size
    // would give 250 by 220 and fail the placement checks.
    const RECT rect = {10, 20, 250, 220};
};

TEST_F(BasePageTest, AnswersIPropertyPageAndIUnknownOnly) {
    page = AsPage(NewPage(&log));
    support::ComPtr<IUnknown> unknown;
    EXPECT_EQ(page->QueryInterface(IID_IUnknown, &unknown), S_OK);
    ASSERT_TRUE(unknown);
    support::ComPtr<IPropertyPage> again;
    EXPECT_EQ(unknown->QueryInterface(IID_IPropertyPage, &again), S_OK);
    // The trip through IUnknown must come back to the same interface pointer, which shows that
    // both belong to one object.
    EXPECT_EQ(again.Get(), page);
    again.Reset();
    unknown.Reset();

    for (const IID* iid : {&IID_IPropertyPage2, &IID_IPersist, &IID_IPropertyPageSite}) {
        // COM asks a failed QueryInterface to clear the pointer as well. Starting from junk makes
        // that write visible.
        void* other = reinterpret_cast<void*>(0xdeadbeef);
        EXPECT_EQ(page->QueryInterface(*iid, &other), E_NOINTERFACE);
        EXPECT_EQ(other, nullptr);
    }
    EXPECT_EQ(page->QueryInterface(IID_IPropertyPage, nullptr), E_POINTER);
}

// An outer object that hands out the inner page's IPropertyPage.
class Outer : public IUnknown {
public:
    // Starts at one for the test itself. The object lives on the stack, so Release only counts and
    // deletes nothing.
    LONG refs = 1;
    IUnknown* inner = nullptr;
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        // Goes to the page's non-delegating IUnknown. The interface that comes back is then
        // counted on this object, not on the page.
        return inner->QueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
};

TEST_F(BasePageTest, AggregatedPageDelegatesToTheOuterObject) {
    Outer outer;
    outer.inner = NewPage(&log, IDD_TEST_EXTENDED, &outer);
    {
        // Both pointers must be gone before the outer's count is read again, hence the inner
        // scope.
        support::ComPtr<IPropertyPage> inner;
        ASSERT_EQ(outer.QueryInterface(IID_IPropertyPage, &inner), S_OK);
        EXPECT_EQ(outer.refs, 2);  // the interface's reference is the outer's

        support::ComPtr<IUnknown> identity;
        // COM compares objects by their IUnknown pointer, so an aggregated page has to give the
        // outer's and never its own.
        EXPECT_EQ(inner->QueryInterface(IID_IUnknown, &identity), S_OK);
        EXPECT_EQ(identity.Get(), &outer);
    }
    EXPECT_EQ(outer.refs, 1);
    // The interface references all went to the outer, so the inner count is still the one from
    // NewPage and this release deletes the page.
    EXPECT_EQ(outer.inner->Release(), 0u);
    EXPECT_EQ(log.events.back(), "deleted");
}

// Setting and clearing the site must alternate. A null with no site set, or a second site on top
// of the first, gives E_UNEXPECTED and leaves the counts alone: site.refs goes from 1 to 2 and
// back to 1, while the refused other stays at 1.
TEST_F(BasePageTest, KeepsOnePageSiteAtATime) {
    page = AsPage(NewPage(&log));
    EXPECT_EQ(page->SetPageSite(nullptr), E_UNEXPECTED);
    EXPECT_EQ(page->SetPageSite(&site), S_OK);
    EXPECT_EQ(site.refs, 2);
    TestPageSite other;
    EXPECT_EQ(page->SetPageSite(&other), E_UNEXPECTED);
    EXPECT_EQ(other.refs, 1);
    EXPECT_EQ(page->SetPageSite(nullptr), S_OK);
    EXPECT_EQ(site.refs, 1);
    EXPECT_EQ(page->SetPageSite(&other), S_OK);
    EXPECT_EQ(page->SetPageSite(nullptr), S_OK);
    EXPECT_EQ(other.refs, 1);
}

TEST_F(BasePageTest, PageInfoGivesTitleAndTheDialogsOwnSize) {
    // Each template form against the size the dialog manager really gives.
    for (int dialogId : {IDD_TEST_EXTENDED, IDD_TEST_PLAIN, IDD_TEST_NO_FONT}) {
        SCOPED_TRACE(dialogId);
        IPropertyPage* p = AsPage(NewPage(&log, dialogId));
        PROPPAGEINFO info;
        // Filled with junk, so the null and zero checks below pass only if GetPageInfo wrote those
        // fields itself.
        memset(&info, 0xcc, sizeof info);
        ASSERT_EQ(p->GetPageInfo(&info), S_OK);
        EXPECT_EQ(info.cb, sizeof(PROPPAGEINFO));
        ASSERT_TRUE(info.pszTitle);
        EXPECT_EQ(std::wstring(info.pszTitle), L"Test page \u00fcn\u00efcode");
        EXPECT_EQ(info.pszDocString, nullptr);
        EXPECT_EQ(info.pszHelpFile, nullptr);
        EXPECT_EQ(info.dwHelpContext, 0u);
        // The title comes from the task allocator and belongs to the caller.
        CoTaskMemFree(info.pszTitle);

        ASSERT_EQ(p->Activate(parent, &rect, FALSE), S_OK);
        HWND dlg = Dialog();
        ASSERT_TRUE(dlg);
        // Activate moved it to rect: ask the template's own size again.
        HWND fresh = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(dialogId), parent, nullptr, 0);
        ASSERT_TRUE(fresh);
        RECT real;
        GetWindowRect(fresh, &real);
        EXPECT_EQ(info.size.cx, real.right - real.left);
        EXPECT_EQ(info.size.cy, real.bottom - real.top);
        // Two sizes of zero would satisfy the comparisons above; this rules them out for the
        // width.
        EXPECT_GT(info.size.cx, 0);
        DestroyWindow(fresh);
        EXPECT_EQ(p->Deactivate(), S_OK);
        // The page is in a local, which TearDown does not release, so each round ends its own.
        EXPECT_EQ(p->Release(), 0u);
    }
    IPropertyPage* p = AsPage(NewPage(&log));
    EXPECT_EQ(p->GetPageInfo(nullptr), E_POINTER);
    EXPECT_EQ(p->Release(), 0u);
}

TEST_F(BasePageTest, PageInfoFailsForAMissingDialog) {
    // No dialog template stands behind this id, so both calls that need one must fail. The failed
    // Activate must also leave the page inactive, which Deactivate shows with E_UNEXPECTED.
    page = AsPage(NewPage(&log, 4242));
    PROPPAGEINFO info = {};
    EXPECT_TRUE(FAILED(page->GetPageInfo(&info)));
    EXPECT_EQ(info.pszTitle, nullptr);
    EXPECT_TRUE(FAILED(page->Activate(parent, &rect, FALSE)));
    EXPECT_EQ(Dialog(), nullptr);
    EXPECT_EQ(page->Deactivate(), E_UNEXPECTED);
}

TEST_F(BasePageTest, ActivateCreatesTheDialogAsAChildAtTheRectangle) {
    page = AsPage(NewPage(&log));
    EXPECT_EQ(page->Activate(parent, nullptr, FALSE), E_POINTER);
    // The refused Activate left nothing half open: there is still no dialog to close.
    EXPECT_EQ(page->Deactivate(), E_UNEXPECTED);
    ASSERT_EQ(page->Activate(parent, &rect, FALSE), S_OK);

    HWND dlg = Dialog();
    ASSERT_TRUE(dlg);
    EXPECT_EQ(GetParent(dlg), parent);
    EXPECT_TRUE(GetWindowLongW(dlg, GWL_STYLE) & WS_CHILD);
    EXPECT_TRUE(GetWindowLongW(dlg, GWL_STYLE) & WS_VISIBLE);
    EXPECT_TRUE(GetDlgItem(dlg, IDC_TEST_FIRST));
    // Measured within the parent, so the edges 10, 20, 250 and 220 must come back just as they
    // were passed.
    const RECT placed = RectIn(dlg, parent);
    EXPECT_EQ(placed.left, rect.left);
    EXPECT_EQ(placed.top, rect.top);
    EXPECT_EQ(placed.right, rect.right);
    EXPECT_EQ(placed.bottom, rect.bottom);
    // The page knew its window while WM_INITDIALOG ran.
    EXPECT_EQ(log.windowAtInit, dlg);
    EXPECT_EQ(log.memberAtInit, dlg);
    EXPECT_EQ(log.events, (std::vector<std::string>{"WM_INITDIALOG", "OnActivate"}));

    EXPECT_EQ(page->Activate(parent, &rect, FALSE), E_UNEXPECTED);
    EXPECT_EQ(GetWindow(dlg, GW_HWNDNEXT), nullptr);  // no second dialog

    EXPECT_EQ(page->Deactivate(), S_OK);
    EXPECT_FALSE(IsWindow(dlg));
    EXPECT_EQ(log.events.back(), "OnDeactivate");
    // Each successful Activate allows one Deactivate; the second finds no dialog.
    EXPECT_EQ(page->Deactivate(), E_UNEXPECTED);

    // And again, as a frame does when the user comes back to the page.
    ASSERT_EQ(page->Activate(parent, &rect, FALSE), S_OK);
    EXPECT_TRUE(IsWindow(Dialog()));
    EXPECT_EQ(page->Deactivate(), S_OK);
}

TEST_F(BasePageTest, ShowAndMoveNeedTheDialog) {
    page = AsPage(NewPage(&log));
    EXPECT_EQ(page->Show(SW_SHOW), E_UNEXPECTED);
    EXPECT_EQ(page->Move(&rect), E_UNEXPECTED);
    ASSERT_EQ(page->Activate(parent, &rect, FALSE), S_OK);
    HWND dlg = Dialog();

    EXPECT_EQ(page->Show(SW_HIDE), S_OK);
    // Reads the dialog's own style bit. IsWindowVisible would also depend on whether the parent is
    // shown, and this test does not show it.
    EXPECT_FALSE(GetWindowLongW(dlg, GWL_STYLE) & WS_VISIBLE);
    EXPECT_EQ(page->Show(SW_SHOW), S_OK);
    EXPECT_TRUE(GetWindowLongW(dlg, GWL_STYLE) & WS_VISIBLE);
    EXPECT_EQ(page->Show(SW_HIDE), S_OK);
    EXPECT_EQ(page->Show(SW_SHOWNORMAL), S_OK);
    EXPECT_TRUE(GetWindowLongW(dlg, GWL_STYLE) & WS_VISIBLE);
    // Refused values must be turned down before the window is touched, so the dialog stays visible
    // through all three.
    for (UINT refused : {UINT(SW_MAXIMIZE), UINT(SW_MINIMIZE), 42u}) {
        EXPECT_EQ(page->Show(refused), E_INVALIDARG);
        EXPECT_TRUE(GetWindowLongW(dlg, GWL_STYLE) & WS_VISIBLE);
    }

    // Right and bottom are edges, not sizes: 100 wide and 50 high gives 3 + 100 = 103 and 4 + 50 =
    // 54.
    const RECT moved = {3, 4, 103, 54};
    EXPECT_EQ(page->Move(nullptr), E_POINTER);
    EXPECT_EQ(page->Move(&moved), S_OK);
    const RECT placed = RectIn(dlg, parent);
    EXPECT_EQ(placed.left, 3);
    EXPECT_EQ(placed.top, 4);
    EXPECT_EQ(placed.right, 103);
    EXPECT_EQ(placed.bottom, 54);
    EXPECT_EQ(page->Deactivate(), S_OK);
}

TEST_F(BasePageTest, SetObjectsConnectsOneObjectAndDisconnectsOnNone) {
    page = AsPage(NewPage(&log));
    IUnknown* nothing = nullptr;
    EXPECT_EQ(page->SetObjects(1, nullptr), E_POINTER);
    EXPECT_EQ(page->SetObjects(1, &nothing), E_POINTER);
    // The same valid object twice, so that only the count can be the reason for the refusal.
    IUnknown* two[] = {&object, &object};
    EXPECT_EQ(page->SetObjects(2, two), E_UNEXPECTED);
    // None of the three refused calls may have reached OnConnect or OnDisconnect.
    EXPECT_TRUE(log.events.empty());

    IUnknown* one = &object;
    EXPECT_EQ(page->SetObjects(1, &one), S_OK);
    EXPECT_EQ(log.connected, &object);
    // A count of zero is how a host takes its objects back; no array is needed for it.
    EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
    EXPECT_EQ(log.events, (std::vector<std::string>{"OnConnect", "OnDisconnect"}));

    // A refused object is no object: Apply still has nothing to apply to.
    log.connectResult = E_NOINTERFACE;
    EXPECT_EQ(page->SetObjects(1, &one), E_NOINTERFACE);
    // With a site in place, the refused object is the one reason left for Apply to fail.
    ASSERT_EQ(page->SetPageSite(&site), S_OK);
    EXPECT_EQ(page->Apply(), E_UNEXPECTED);
    EXPECT_EQ(page->SetPageSite(nullptr), S_OK);
}

TEST_F(BasePageTest, DirtyFlagAndApply) {
    page = AsPage(NewPage(&log));
    IUnknown* one = &object;
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
    EXPECT_EQ(page->Apply(), E_UNEXPECTED);  // no object
    ASSERT_EQ(page->SetObjects(1, &one), S_OK);
    EXPECT_EQ(page->Apply(), E_UNEXPECTED);  // no site
    ASSERT_EQ(page->SetPageSite(&site), S_OK);
    ASSERT_EQ(page->Activate(parent, &rect, FALSE), S_OK);

    // A clean page has nothing to apply.
    EXPECT_EQ(page->Apply(), S_OK);
    // S_OK alone would not tell a skipped apply from a done one, so the hook's calls are counted.
    EXPECT_EQ(std::count(log.events.begin(), log.events.end(), "OnApplyChanges"), 0);

    // The low word is the control id and the high word a notification code of 0. TestPage answers
    // with SetDirty, which must both set the flag and tell the site.
    SendMessageW(Dialog(), WM_COMMAND, IDOK, 0);
    EXPECT_EQ(page->IsPageDirty(), S_OK);
    EXPECT_EQ(site.statusChanges, std::vector<DWORD>{PROPPAGESTATUS_DIRTY});

    // A failing apply keeps the page dirty.
    log.applyResult = E_FAIL;
    EXPECT_EQ(page->Apply(), E_FAIL);
    EXPECT_EQ(page->IsPageDirty(), S_OK);
    log.applyResult = S_OK;
    EXPECT_EQ(page->Apply(), S_OK);
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
    // One call for the apply that failed and one for the apply that succeeded; the apply on the
    // clean page added none.
    EXPECT_EQ(std::count(log.events.begin(), log.events.end(), "OnApplyChanges"), 2);

    EXPECT_EQ(page->Deactivate(), S_OK);
    EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
    EXPECT_EQ(page->SetPageSite(nullptr), S_OK);
}

TEST_F(BasePageTest, HelpIsNotOffered) {
    page = AsPage(NewPage(&log));
    EXPECT_EQ(page->Help(L"C:\\"), E_NOTIMPL);
    EXPECT_EQ(page->Help(nullptr), E_NOTIMPL);
}

TEST_F(BasePageTest, TranslateAcceleratorMovesTheFocusWithTab) {
    page = AsPage(NewPage(&log));
    MSG msg = {};
    msg.message = WM_KEYDOWN;
    msg.wParam = VK_TAB;
    EXPECT_EQ(page->TranslateAccelerator(nullptr), E_POINTER);
    EXPECT_EQ(page->TranslateAccelerator(&msg), E_UNEXPECTED);
    ShowWindow(parent, SW_SHOW);
    ASSERT_EQ(page->Activate(parent, &rect, FALSE), S_OK);
    HWND first = GetDlgItem(Dialog(), IDC_TEST_FIRST);
    HWND second = GetDlgItem(Dialog(), IDC_TEST_SECOND);
    SetFocus(first);
    ASSERT_EQ(GetFocus(), first);

    // The message has to name a window inside the dialog for the page to take it. S_OK then tells
    // the frame that the key is used up.
    msg.hwnd = first;
    EXPECT_EQ(page->TranslateAccelerator(&msg), S_OK);
    EXPECT_EQ(GetFocus(), second);

    // Not the page's window, or not a key: left to the frame.
    msg.hwnd = parent;
    EXPECT_EQ(page->TranslateAccelerator(&msg), S_FALSE);
    msg.hwnd = second;
    msg.message = WM_LBUTTONDOWN;
    EXPECT_EQ(page->TranslateAccelerator(&msg), S_FALSE);
    // Neither of the messages left to the frame may have moved the focus.
    EXPECT_EQ(GetFocus(), second);
    EXPECT_EQ(page->Deactivate(), S_OK);
}

TEST_F(BasePageTest, KeepsControlParentSoTabReachesItsControls) {
    page = AsPage(NewPage(&log));
    ASSERT_EQ(page->Activate(parent, &rect, FALSE), S_OK);
    HWND dlg = Dialog();
    EXPECT_TRUE(GetWindowLongW(dlg, GWL_EXSTYLE) & WS_EX_CONTROLPARENT);
    // Clears the style from outside the page. The change is handled before SetWindowLongW returns,
    // so the next read must already find the style again. Without it, Tab in a surrounding dialog
    // would not go into the page's controls.
    SetWindowLongW(dlg, GWL_EXSTYLE, GetWindowLongW(dlg, GWL_EXSTYLE) & ~WS_EX_CONTROLPARENT);
    EXPECT_TRUE(GetWindowLongW(dlg, GWL_EXSTYLE) & WS_EX_CONTROLPARENT);
    EXPECT_EQ(page->Deactivate(), S_OK);
}

TEST_F(BasePageTest, DialogDestroyedWithItsParentIsForgotten) {
    page = AsPage(NewPage(&log));
    HWND other = CreateParentWindow();
    ASSERT_EQ(page->Activate(other, &rect, FALSE), S_OK);
    // Destroying the parent takes the dialog with it, and no Deactivate is called. The page must
    // notice by itself, or the later Activate would be refused as a second one.
    DestroyWindow(other);
    EXPECT_EQ(page->Deactivate(), E_UNEXPECTED);
    EXPECT_EQ(page->Show(SW_SHOW), E_UNEXPECTED);
    ASSERT_EQ(page->Activate(parent, &rect, FALSE), S_OK);
    EXPECT_EQ(page->Deactivate(), S_OK);
}

TEST_F(BasePageTest, LastReleaseClosesTheDialogAndDropsSiteAndObjects) {
    IPropertyPage* p = AsPage(NewPage(&log));
    IUnknown* one = &object;
    ASSERT_EQ(p->SetPageSite(&site), S_OK);
    ASSERT_EQ(p->SetObjects(1, &one), S_OK);
    ASSERT_EQ(p->Activate(parent, &rect, FALSE), S_OK);
    HWND dlg = Dialog();
    // The host has skipped Deactivate, SetObjects(0) and SetPageSite(nullptr), so this one call
    // must do the work of all three.
    EXPECT_EQ(p->Release(), 0u);
    EXPECT_FALSE(IsWindow(dlg));
    // The order matters. Once the base destructor runs, virtual calls no longer reach TestPage, so
    // OnDeactivate and OnDisconnect can show up here only if the clean-up comes before the
    // deletion.
    EXPECT_EQ(log.events, (std::vector<std::string>{"OnConnect", "WM_INITDIALOG", "OnActivate", "OnDeactivate",
                                                    "OnDisconnect", "deleted"}));
    // TearDown checks the site's count.
}

}  // namespace
