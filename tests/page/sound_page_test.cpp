// The sound property page against a recording ISoundtrans: what it shows at
// opening, and what every control sends when driven as a user would.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "page/page_resources.h"
#include "page/soundproperty.h"
#include "page_dialog.h"
#include "page_test_support.h"
#include "processing/equalizer.h"

namespace {

// The save dialog as the test answers it.
struct SaveAnswer {
    // By default the dialog is confirmed on the first filter entry with an empty name, so a test
    // that goes on to capture has to set name first, and a test of cancelling sets confirm to
    // FALSE.
    BOOL confirm = TRUE;
    DWORD filterIndex = 1;
    std::wstring name;
};
// What the page put into its request, copied out as values because the request structure and its
// buffers belong to the page and need not outlive the call.
struct SaveRequest {
    int calls = 0;
    HWND owner = nullptr;
    std::wstring title;
    std::wstring filter;  // with its inner terminators, up to the double one
    DWORD filterIndex = 0;
    DWORD maxFile = 0;
    DWORD flags = 0;
    bool fileEmpty = false;
    bool defaultExtension = false;
    DWORD structSize = 0;
};
// The dialog hook is a plain function pointer without a context argument, so answer and request
// travel through globals. SetUp resets both, which keeps one test's file name or call count out of
// the next.
SaveAnswer g_answer;
SaveRequest g_request;

// Takes the place of the save dialog through g_SaveFileDialog: it copies the request into
// g_request first and only then answers from g_answer, so a cancelled dialog is counted and
// recorded like a confirmed one.
BOOL WINAPI AnswerSaveDialog(OPENFILENAMEW* request) {
    g_request.calls++;
    g_request.owner = request->hwndOwner;
    // A std::wstring must not be built from a null pointer, so a request without a title is
    // recorded as an empty one.
    g_request.title = request->lpstrTitle ? request->lpstrTitle : L"";
    g_request.filter.clear();
    // The filter is a run of null-terminated strings closed by an empty one. Each step of
    // wcslen(p) + 1 passes a string and its terminator, and each string is stored with a bar
    // behind it, so a description and its pattern become "description|pattern|".
    for (const WCHAR* p = request->lpstrFilter; p && *p; p += wcslen(p) + 1) {
        g_request.filter += p;
        g_request.filter += L'|';
    }
    g_request.filterIndex = request->nFilterIndex;
    g_request.maxFile = request->nMaxFile;
    g_request.flags = request->Flags;
    // Has to be read before the answer is copied into the same buffer further down; afterwards it
    // would describe the test's own name.
    g_request.fileEmpty = request->lpstrFile && request->lpstrFile[0] == L'\0';
    g_request.defaultExtension = request->lpstrDefExt != nullptr;
    g_request.structSize = request->lStructSize;
    // A cancelled dialog leaves the file buffer and the filter index as the page filled them in.
    if (!g_answer.confirm) return FALSE;
    // Copies at most nMaxFile - 1 characters and a terminator, so a long test name cannot run past
    // the page's buffer.
    lstrcpynW(request->lpstrFile, g_answer.name.c_str(), request->nMaxFile);
    request->nFilterIndex = g_answer.filterIndex;
    return TRUE;
}

// The length of -1 makes the conversion take in the terminator, so text ends where the UTF-8
// string does. The buffer holds 255 wide characters besides the terminator, which bounds the
// strings this helper is good for.
std::wstring Wide(const char* utf8) {
    WCHAR text[256] = {};
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, text, 256);
    return text;
}

// Lets a braced list stand inside an EXPECT_EQ: the preprocessor would split bare braces at their
// commas, but not the parentheses of this call.
std::vector<LONG> Gains(std::initializer_list<LONG> values) { return std::vector<LONG>(values); }

// Holds one page together with the filter, site and parent window it talks to. The control helpers
// come from PageDialog and work on dlg, so whichever dialog dlg names is the one a test drives and
// reads. Each test gets a new fixture, hence a filter with default settings.
class SoundPageTest : public ::testing::Test, public PageDialog {
protected:
    void SetUp() override {
        // Counted before any page exists, so that TearDown can tell whether the test left an
        // object behind.
        objectsBefore = CUnknown::ObjectCount();
        parent = CreateParentWindow();
        ASSERT_TRUE(parent);
        savedDialog = g_SaveFileDialog;
        g_SaveFileDialog = AnswerSaveDialog;
        g_answer = SaveAnswer();
        g_request = SaveRequest();
    }
    void TearDown() override {
        // The page has to go first: its dialog is a child of parent, and the reference counts
        // below are back at their start only once the page has let go of filter and site. If the
        // test opened no page, Close returns at once.
        Close();
        g_SaveFileDialog = savedDialog;
        DestroyWindow(parent);
        // Both fakes start with one reference and their Release never deletes, so a count other
        // than 1 means that the page kept a reference or released one too many.
        EXPECT_EQ(filter.refs, 1);
        EXPECT_EQ(site.refs, 1);
        EXPECT_EQ(CUnknown::ObjectCount(), objectsBefore);
    }

    // Creates the page as the class factory does, gives it our site and
    // object and activates it. The calls of the opening stay in
    // openingCalls; filter.calls then holds only what the test drives.
    void Open(IUnknown* object = nullptr, HRESULT expectConnect = S_OK) {
        // An arbitrary value that differs from S_OK, so the check below can tell a result left
        // alone from one set to success.
        HRESULT hr = 0x0badf00d;
        CUnknown* made = CSoundProperty::CreateInstance(nullptr, &hr);
        ASSERT_TRUE(made);
        EXPECT_EQ(hr, 0x0badf00d);  // untouched on success
        // This takes the one reference the test holds on the page; Close gives it back and expects
        // the count to reach 0.
        ASSERT_EQ(made->NonDelegatingQueryInterface(IID_IPropertyPage, reinterpret_cast<void**>(&page)), S_OK);
        ASSERT_EQ(page->SetPageSite(&site), S_OK);
        IUnknown* objects[] = {object ? object : static_cast<IUnknown*>(&filter)};
        // Only an EXPECT, and the opening goes on after a refusal: the test with a PlainObject
        // expects E_NOINTERFACE here and still needs the page activated.
        EXPECT_EQ(page->SetObjects(1, objects), expectConnect);
        const RECT rect = {0, 0, 600, 500};
        ASSERT_EQ(page->Activate(parent, &rect, FALSE), S_OK);
        // The parent is created for this page alone, so its first child is the page's dialog.
        dlg = GetWindow(parent, GW_CHILD);
        ASSERT_TRUE(dlg);
        openingCalls = filter.calls;
        // SetterCalls works on filter.calls, so both snapshots must be taken before the record is
        // cleared.
        openingSetters = filter.SetterCalls();
        filter.calls.clear();
    }
    void Close() {
        // Makes a second Close harmless: Reopen may run before any page is open, and TearDown
        // closes again whatever the test did.
        if (!page) return;
        EXPECT_EQ(page->Deactivate(), S_OK);
        // The result is left unchecked because a page that never got a filter answers E_UNEXPECTED
        // here, while a connected one answers S_OK.
        page->SetObjects(0, nullptr);
        EXPECT_EQ(page->SetPageSite(nullptr), S_OK);
        // Zero proves that neither the dialog nor the site still holds the page.
        EXPECT_EQ(page->Release(), 0u);
        page = nullptr;
        dlg = nullptr;
    }
    // Builds a new page on the same filter, whose settings carry over. Nothing clears the record
    // in between, so openingCalls then also contains calls made since the last opening, those of
    // closing included; an empty openingSetters therefore covers the closing as well.
    void Reopen() {
        Close();
        Open();
    }

    // Counts in the snapshot taken by Open, not in filter.calls, which is empty again by the time
    // a test asks.
    int Opened(const std::string& method) const {
        return static_cast<int>(std::count_if(openingCalls.begin(), openingCalls.end(),
                                              [&](const SoundtransCall& c) { return c.method == method; }));
    }

    LONG objectsBefore = 0;
    HWND parent = nullptr;
    SaveFileDialogFn savedDialog = nullptr;
    FakeSoundtrans filter;
    TestPageSite site;
    IPropertyPage* page = nullptr;
    std::vector<SoundtransCall> openingCalls;
    std::vector<std::string> openingSetters;
};

// --- Opening ---

TEST_F(SoundPageTest, OpeningOnANewFilterShowsTheDefaults) {
    Open();
    EXPECT_EQ(CheckedChannelButtons(), std::vector<int>{IDC_CHANNEL_STEREO});
    EXPECT_EQ(Text(IDC_DELAY), L"0");
    // Boost is kept in tenths, so the lowest position, 10, reads as 1.0x.
    EXPECT_EQ(Position(kBoost), 10);
    EXPECT_EQ(Text(IDC_BOOST_TEXT), L"1.0x");
    EXPECT_EQ(Position(kBalance), 0);
    EXPECT_EQ(Text(IDC_BALANCE_TEXT), L"0");
    EXPECT_FALSE(Checked(IDC_EQ_ENABLE));
    // Band sliders stand upside down, position = 200 - gain, so a flat gain of 100 is the one
    // value that is the same on both sides.
    EXPECT_EQ(BandPositions(), std::vector<LRESULT>(10, 100));

    ASSERT_EQ(ComboCount(IDC_EQ_PRESET), 20);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(ComboEntry(IDC_EQ_PRESET, i), Wide(telmarin::EqPresetTable[i].Name));
    // Entry 19 is selected because the box is matched against the filter's gains, and a new filter
    // has 100 in all ten bands.
    EXPECT_EQ(ComboSelection(IDC_EQ_PRESET), 19);
    EXPECT_EQ(ComboEntry(IDC_EQ_PRESET, 19), L"默认值");

    // The filter reports zero streams here, yet the box offers one entry rather than staying
    // empty.
    ASSERT_EQ(ComboCount(IDC_AUDIO_STREAM), 1);
    EXPECT_EQ(ComboEntry(IDC_AUDIO_STREAM, 0), L"音频流 1");
    EXPECT_EQ(ComboSelection(IDC_AUDIO_STREAM), 0);
    EXPECT_FALSE(Checked(IDC_CAPTURE));
    EXPECT_EQ(Text(IDC_CAPTURE_PATH), L"");

    // Opening reads and changes nothing.
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
    EXPECT_TRUE(site.statusChanges.empty());
    for (const char* getter : {"GetChannelMode", "GetAudioDelay", "GetVolumeBoost", "GetBalance",
                               "IsEqualizerEnabled", "GetAudioStreamInfo", "GetCapture"})
        EXPECT_EQ(Opened(getter), 1) << getter;
    EXPECT_EQ(Opened("GetEqualizerGains"), 1);  // also while the equalizer is off
    EXPECT_EQ(Opened("GetMute"), 0);
    EXPECT_TRUE(openingSetters.empty());
}

TEST_F(SoundPageTest, OpeningShowsTheFiltersSettings) {
    filter.channelMode = TELMARIN_CHANNEL_MIX;
    filter.equalizerOn = 1;
    filter.gains[5] = 150;
    filter.boost = 35;
    filter.balance = -40;
    // Delays are in units of 100 ns, 10000 to the millisecond. The odd remainder is chosen so that
    // a value sent back from the box, 1234 ms or 12340000, would differ from the filter's own.
    filter.delay = 12345678;  // 1234.5678 ms
    filter.captureKind = TELMARIN_CAPTURE_WAV;
    filter.capturePath = "C:\\rec\\take.wav";
    filter.streamCount = 3;
    filter.currentStream = 2;
    Open();

    EXPECT_EQ(CheckedChannelButtons(), std::vector<int>{IDC_CHANNEL_MIX});
    EXPECT_TRUE(Checked(IDC_EQ_ENABLE));
    std::vector<LRESULT> expected(10, 100);
    // Gain 150 gives position 200 - 150 = 50.
    expected[5] = 50;
    EXPECT_EQ(BandPositions(), expected);
    EXPECT_EQ(Position(kBoost), 35);
    EXPECT_EQ(Text(IDC_BOOST_TEXT), L"3.5x");
    EXPECT_EQ(Position(kBalance), -40);
    EXPECT_EQ(Text(IDC_BALANCE_TEXT), L"-40");
    EXPECT_EQ(Text(IDC_DELAY), L"1234");
    EXPECT_TRUE(Checked(IDC_CAPTURE));
    EXPECT_EQ(Text(IDC_CAPTURE_PATH), L"C:\\rec\\take.wav");
    ASSERT_EQ(ComboCount(IDC_AUDIO_STREAM), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ComboEntry(IDC_AUDIO_STREAM, i), L"音频流 " + std::to_wstring(i + 1));
    EXPECT_EQ(ComboSelection(IDC_AUDIO_STREAM), 1);  // stream 2
    EXPECT_EQ(ComboSelection(IDC_EQ_PRESET), -1);    // no preset has these gains

    // Showing the delay in whole milliseconds must not round the filter's.
    EXPECT_EQ(filter.delay, 12345678);
    EXPECT_TRUE(openingSetters.empty());
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
}

TEST_F(SoundPageTest, OpeningWithTheEqualizerOffShowsTheStoredGains) {
    // The two ends get different gains, 180 and 20, so sliders filled in reverse band order would
    // fail: band 0 has to stand at 20 and band 9 at 180.
    filter.gains[0] = 180;
    filter.gains[9] = 20;
    Open();
    EXPECT_FALSE(Checked(IDC_EQ_ENABLE));
    std::vector<LRESULT> expected(10, 100);
    expected[0] = 20;
    expected[9] = 180;
    EXPECT_EQ(BandPositions(), expected);
    EXPECT_EQ(Opened("GetEqualizerGains"), 1);
    EXPECT_EQ(ComboSelection(IDC_EQ_PRESET), -1);
}

TEST_F(SoundPageTest, OpeningOnAPresetABoostAndABalanceShowsEveryControl) {
    const auto& techno = telmarin::EqPresetTable[4];
    filter.equalizerOn = 1;
    for (int i = 0; i < 10; ++i) filter.gains[i] = techno.Gains[i];
    filter.boost = 15;
    filter.balance = -20;
    filter.channelMode = TELMARIN_CHANNEL_RIGHT_TO_ALL;
    // Negative delays take the same division: -2500000 / 10000 = -250 ms.
    filter.delay = -2500000;
    filter.captureKind = TELMARIN_CAPTURE_MP3;
    filter.capturePath = "C:\\rec\\live.mp3";
    Open();

    EXPECT_EQ(ComboSelection(IDC_EQ_PRESET), 4);
    EXPECT_EQ(ComboEntry(IDC_EQ_PRESET, 4), L"Techno 电子乐");
    EXPECT_EQ(BandPositions(), (std::vector<LRESULT>{58, 107, 129, 93, 86, 86, 100, 100, 64, 64}));
    EXPECT_TRUE(Checked(IDC_EQ_ENABLE));
    EXPECT_EQ(Position(kBoost), 15);
    EXPECT_EQ(Text(IDC_BOOST_TEXT), L"1.5x");
    EXPECT_EQ(Position(kBalance), -20);
    EXPECT_EQ(Text(IDC_BALANCE_TEXT), L"-20");
    EXPECT_EQ(CheckedChannelButtons(), std::vector<int>{IDC_CHANNEL_RIGHT_TO_ALL});
    EXPECT_EQ(Text(IDC_DELAY), L"-250");
    EXPECT_TRUE(Checked(IDC_CAPTURE));
    EXPECT_EQ(Text(IDC_CAPTURE_PATH), L"C:\\rec\\live.mp3");
    EXPECT_TRUE(openingSetters.empty());
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
}

TEST_F(SoundPageTest, PresetBoxShowsThePresetOfTheFiltersGainsOrNone) {
    filter.equalizerOn = 1;
    for (int preset = 0; preset < 20; ++preset) {
        SCOPED_TRACE(preset);
        for (int i = 0; i < 10; ++i) filter.gains[i] = telmarin::EqPresetTable[preset].Gains[i];
        Reopen();
        // Two rows share their gains: the box names the first of them.
        int first = preset;
        // Looks only at earlier rows; as first starts at preset itself, a row without an earlier
        // twin expects its own index.
        for (int other = 0; other < preset; ++other)
            if (std::equal(std::begin(telmarin::EqPresetTable[other].Gains), std::end(telmarin::EqPresetTable[other].Gains),
                           std::begin(telmarin::EqPresetTable[preset].Gains)))
                first = std::min(first, other);
        EXPECT_EQ(ComboSelection(IDC_EQ_PRESET), first);
    }
    // One band off any row: no preset is shown.
    filter.gains[3] += 1;
    Reopen();
    EXPECT_EQ(ComboSelection(IDC_EQ_PRESET), -1);
}

TEST_F(SoundPageTest, OpeningShowsTheDelayInWholeMillisecondsTruncated) {
    const struct {
        LONGLONG delay;
        const wchar_t* text;
    } cases[] = {
        {-25000000, L"-2500"}, {9999, L"0"}, {-9999, L"0"}, {-10000, L"-1"},
        // Beyond the up-down's range and beyond 32 bits: still the value.
        {300000000, L"30000"}, {50000000000000LL, L"5000000000"},
    };
    // The quotient is cut towards zero, not rounded or floored: 9999 and -9999 both show 0, and
    // -10000 is the first to show -1. The largest case, 50000000000000 / 10000 = 5000000000, does
    // not fit in 32 bits, so the text cannot have passed through a 32-bit number.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delay);
        filter.delay = c.delay;
        Reopen();
        EXPECT_EQ(Text(IDC_DELAY), c.text);
        // Writing into an edit box raises a change notification just as typing does. A page that
        // took its own text for input would send 0 back here for a delay of 9999.
        EXPECT_EQ(filter.delay, c.delay);
        EXPECT_TRUE(openingSetters.empty());
        EXPECT_EQ(page->IsPageDirty(), S_FALSE);
    }
}

TEST_F(SoundPageTest, OpeningChecksTheCaptureBoxForARunningCaptureOnly) {
    const struct {
        LONG kind;
        const char* path;
        bool checked;
    } cases[] = {
        {TELMARIN_CAPTURE_MP3, "D:\\x.mp3", true},
        {TELMARIN_CAPTURE_NONE, "D:\\old.wav", false},
        {TELMARIN_CAPTURE_WAV, "", true},
    };
    // The kind alone decides the check mark, and the path is shown in either case: a stopped
    // capture keeps its old path beside a clear box, and a running one with an empty path is still
    // checked.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        filter.captureKind = c.kind;
        filter.capturePath = c.path;
        Reopen();
        EXPECT_EQ(Checked(IDC_CAPTURE), c.checked);
        EXPECT_EQ(NarrowWindowText(Item(IDC_CAPTURE_PATH)), c.path);
    }
}

TEST_F(SoundPageTest, RunTimeControlsHaveTheirPlacesRangesAndStyles) {
    Open();
    // Index order is boost and balance first, then the ten bands from Band(0) on, which is what
    // the TBS_VERT check relies on.
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        HWND slider = Slider(i);
        ASSERT_TRUE(slider);
        const LONG style = GetWindowLongW(slider, GWL_STYLE);
        // All twelve sliders share control id 0, so the page cannot tell them apart by id; the
        // window handle in the scroll message is what identifies one.
        EXPECT_EQ(GetDlgCtrlID(slider), 0);
        EXPECT_TRUE(style & WS_VISIBLE);
        EXPECT_TRUE(style & WS_TABSTOP);
        EXPECT_TRUE(style & TBS_BOTH);
        EXPECT_TRUE(style & TBS_NOTICKS);
        // Without the comparison to 0 this would set the bit's value against a bool.
        EXPECT_EQ((style & TBS_VERT) != 0, i >= Band(0));
        const LRESULT low = SendMessageW(slider, TBM_GETRANGEMIN, 0, 0);
        const LRESULT high = SendMessageW(slider, TBM_GETRANGEMAX, 0, 0);
        if (i == kBoost) {
            EXPECT_EQ(low, 10);
            EXPECT_EQ(high, 100);
        } else if (i == kBalance) {
            EXPECT_EQ(low, -100);
            EXPECT_EQ(high, 100);
        } else {
            EXPECT_EQ(low, 0);
            EXPECT_EQ(high, 200);
        }
    }

    HWND spin = Item(IDC_DELAY_SPIN);
    ASSERT_TRUE(spin);
    EXPECT_EQ(ClassName(spin), L"msctls_updown32");
    EXPECT_EQ(reinterpret_cast<HWND>(SendMessageW(spin, UDM_GETBUDDY, 0, 0)), Item(IDC_DELAY));
    const LONG style = GetWindowLongW(spin, GWL_STYLE);
    // (The up-down control turns WS_BORDER into a border of its own drawing.)
    for (LONG bit : {LONG(WS_VISIBLE), LONG(UDS_SETBUDDYINT), LONG(UDS_ALIGNRIGHT), LONG(UDS_NOTHOUSANDS)})
        EXPECT_EQ(style & bit, bit);
    int low = 0, high = 0;
    // This message returns both limits through pointers, one in each parameter, which keeps them
    // whole as 32-bit numbers.
    SendMessageW(spin, UDM_GETRANGE32, reinterpret_cast<WPARAM>(&low), reinterpret_cast<LPARAM>(&high));
    EXPECT_EQ(low, -20000);
    EXPECT_EQ(high, 20000);
    UDACCEL accel[4] = {};
    // The message answers how many acceleration entries exist. One entry with an increment of 10
    // means the arrows step by 10 ms however long they are held.
    EXPECT_EQ(SendMessageW(spin, UDM_GETACCEL, 4, reinterpret_cast<LPARAM>(accel)), 1);
    EXPECT_EQ(accel[0].nSec, 1u);
    EXPECT_EQ(accel[0].nInc, 10u);
    // Aligned against the right edge of the delay box.
    const RECT box = RectIn(Item(IDC_DELAY), dlg);
    const RECT arrows = RectIn(spin, dlg);
    // The two pixels of slack allow for the arrows overlapping the border of the delay box.
    EXPECT_GE(arrows.left, box.right - 2);
    EXPECT_LE(arrows.left, box.right);
    EXPECT_EQ(arrows.top, box.top);
}

TEST_F(SoundPageTest, TemplateControlsCarryTheirCaptions) {
    Open();
    const struct {
        int id;
        const wchar_t* caption;
    } captions[] = {
        {IDC_CHANNEL_MIX, L"混合声道"},
        {IDC_CHANNEL_RIGHT, L"右声道"},
        {IDC_CHANNEL_LEFT, L"左声道"},
        {IDC_CHANNEL_STEREO, L"立体声"},
        {IDC_CHANNEL_LEFT_TO_ALL, L"左声道扩展到全部"},
        {IDC_CHANNEL_RIGHT_TO_ALL, L"右声道扩展到全部"},
        {IDC_CAPTURE, L"保存WMV"},
        {IDC_EQ_ENABLE, L"启用均衡器"},
        {IDC_RESTORE_DEFAULTS, L"还原默认设置"},
    };
    for (const auto& c : captions) EXPECT_EQ(Text(c.id), c.caption) << c.id;

    std::vector<std::wstring> statics;
    int children = 0;
    for (HWND child = GetWindow(dlg, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        ++children;
        // Plain labels carry the id -1. Statics that show a value, such as the boost text, have
        // ids of their own and stay out of the list.
        if (ClassName(child) == L"Static" && GetDlgCtrlID(child) == -1) statics.push_back(WindowText(child));
    }
    // The 13 are the twelve sliders and the up-down control. The count also catches a control
    // added without being listed in this test.
    EXPECT_EQ(children, 32 + 13);  // the template's and the run-time ones
    std::sort(statics.begin(), statics.end());
    std::vector<std::wstring> expected = {L"声道：", L"选择音频流", L"声音延迟", L"音量放大", L"音量平衡",
                                          L"31.5",   L"62.5",       L"125",      L"250",      L"500",
                                          L"1000",   L"2000",       L"4000",     L"8000",     L"16000"};
    // Both lists are sorted because the order of the child windows is no part of what is tested.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(statics, expected);
}

// --- Channel mode ---

TEST_F(SoundPageTest, ChannelButtonsStandForTheModesOfTheirCaptions) {
    const struct {
        int id;
        signed char mode;
    } buttons[] = {
        {IDC_CHANNEL_MIX, 0},    {IDC_CHANNEL_LEFT, 1},        {IDC_CHANNEL_RIGHT, 2},
        {IDC_CHANNEL_STEREO, 3}, {IDC_CHANNEL_LEFT_TO_ALL, 4}, {IDC_CHANNEL_RIGHT_TO_ALL, 5},
    };
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.id);
        filter.channelMode = b.mode;
        Reopen();
        EXPECT_EQ(CheckedChannelButtons(), std::vector<int>{b.id});
    }
    // Just outside the range 0 to 5 at either end: the page then checks no button instead of
    // falling back to one.
    for (signed char outside : {static_cast<signed char>(-1), static_cast<signed char>(6)}) {
        filter.channelMode = outside;
        Reopen();
        EXPECT_TRUE(CheckedChannelButtons().empty()) << int(outside);
    }

    // The loop above ended on mode 6 with no button checked; this goes back to a valid mode before
    // the buttons are clicked.
    filter.channelMode = 3;
    Reopen();
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.id);
        Click(b.id);
        EXPECT_EQ(filter.Last("SetChannelMode").value, b.mode);
        EXPECT_EQ(CheckedChannelButtons(), std::vector<int>{b.id});  // one radio group
    }
    // One call for each click: the button that loses its check mark in the group must not send a
    // mode of its own.
    EXPECT_EQ(filter.Count("SetChannelMode"), 6);
}

// --- Audio stream ---

TEST_F(SoundPageTest, ChoosingAStreamEntrySelectsTheStreamOfItsNumber) {
    filter.streamCount = 3;
    Open();
    // A current stream of 0 means none is selected, since streams count from 1; the box shows its
    // first entry for it. Entry n stands for stream n + 1, so choosing entry 2 below selects
    // stream 3.
    EXPECT_EQ(ComboSelection(IDC_AUDIO_STREAM), 0);  // none chosen yet
    Choose(IDC_AUDIO_STREAM, 2);
    EXPECT_EQ(filter.Last("SelectAudioStream").value, 3);
    EXPECT_EQ(filter.currentStream, 3);
    Choose(IDC_AUDIO_STREAM, 0);
    EXPECT_EQ(filter.Last("SelectAudioStream").value, 1);
    EXPECT_EQ(filter.SetterCalls(), (std::vector<std::string>{"SelectAudioStream", "SelectAudioStream"}));
}

// --- Delay ---

TEST_F(SoundPageTest, DelayTypedInMillisecondsReachesTheFilterIn100ns) {
    Open();
    const struct {
        const wchar_t* text;
        LONGLONG delay;
    } cases[] = {
        {L"1500", 15000000}, {L"-250", -2500000}, {L"12ab", 120000}, {L"", 0},
        {L"  42", 420000},   {L"x5", 0},          {L"-", 0},
    };
    // The number is read from the front: leading blanks are skipped and reading stops at the first
    // character that does not belong, so "12ab" is 12 ms or 120000, and text without leading
    // digits counts as 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        // No case results in 777, so the last check fails if the page sent nothing for this text,
        // even where the expected delay is 0 and an earlier call already carried the same value.
        filter.delay = 777;
        Type(c.text);
        // The page must not tidy up what is being typed; rewriting "-" as "0" would make a
        // negative number impossible to enter.
        EXPECT_EQ(Text(IDC_DELAY), c.text);
        EXPECT_EQ(filter.Last("SetAudioDelay").value, c.delay);
        EXPECT_EQ(filter.delay, c.delay);
    }
}

TEST_F(SoundPageTest, UpDownArrowsChangeTheDelayAndNothingElse) {
    filter.equalizerOn = 1;
    Open();
    HWND spin = Item(IDC_DELAY_SPIN);
    ASSERT_TRUE(spin);
    RECT client;
    GetClientRect(spin, &client);
    // The upper arrow.
    SendMessageW(spin, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(client.right / 2, 1));
    SendMessageW(spin, WM_LBUTTONUP, 0, MAKELPARAM(client.right / 2, 1));
    // The step is read back from the box rather than assumed; what counts is that the filter got
    // exactly the number shown, in 100 ns units.
    const long shown = wcstol(Text(IDC_DELAY).c_str(), nullptr, 10);
    EXPECT_GT(shown, 0);
    EXPECT_EQ(filter.Last("SetAudioDelay").value, shown * 10000LL);
    // The up-down scrolls its parent too; that is not a band slider.
    EXPECT_EQ(filter.Count("SetEqualizerGains"), 0);
    for (const std::string& call : filter.SetterCalls()) EXPECT_EQ(call, "SetAudioDelay");
}

// --- Sliders ---

TEST_F(SoundPageTest, BoostAndBalanceSlidersSendTheirPositions) {
    Open();
    Scroll(kBoost, 35);
    EXPECT_EQ(filter.Last("SetVolumeBoost").value, 35);
    EXPECT_EQ(Text(IDC_BOOST_TEXT), L"3.5x");
    // A drag in progress takes effect as well, and position 100 checks the text with two digits
    // before the point.
    Scroll(kBoost, 100, TB_THUMBTRACK);
    EXPECT_EQ(filter.Last("SetVolumeBoost").value, 100);
    EXPECT_EQ(Text(IDC_BOOST_TEXT), L"10.0x");

    Scroll(kBalance, -40);
    EXPECT_EQ(filter.Last("SetBalance").value, -40);
    EXPECT_EQ(Text(IDC_BALANCE_TEXT), L"-40");
    Scroll(kBalance, 100, TB_ENDTRACK);
    EXPECT_EQ(filter.Last("SetBalance").value, 100);
    EXPECT_EQ(Text(IDC_BALANCE_TEXT), L"100");
    EXPECT_EQ(filter.SetterCalls(),
              (std::vector<std::string>{"SetVolumeBoost", "SetVolumeBoost", "SetBalance", "SetBalance"}));
}

TEST_F(SoundPageTest, SlidersActOnThumbAndEndTrackCodesOnly) {
    Open();
    const struct {
        WORD code;
        bool acts;
    } codes[] = {
        {TB_LINEUP, false},        {TB_LINEDOWN, false},     {TB_PAGEUP, false},
        {TB_PAGEDOWN, false},      {TB_THUMBPOSITION, true}, {TB_THUMBTRACK, true},
        {TB_TOP, false},           {TB_BOTTOM, false},       {TB_ENDTRACK, true},
    };
    for (const auto& c : codes) {
        SCOPED_TRACE(c.code);
        // Clears the dirty flag left by the previous code, so the check below speaks for this code
        // alone.
        ASSERT_EQ(page->Apply(), S_OK);
        const int before = filter.Count("SetVolumeBoost");
        // Each code gets a position of its own, 20 plus the code, so filter.boost can match only
        // if this very scroll was sent.
        Scroll(kBoost, 20 + c.code, c.code);
        EXPECT_EQ(filter.Count("SetVolumeBoost"), before + (c.acts ? 1 : 0));
        EXPECT_EQ(page->IsPageDirty(), c.acts ? S_OK : S_FALSE);
        if (c.acts) {
            EXPECT_EQ(filter.boost, 20 + c.code);
        }
    }
}

TEST_F(SoundPageTest, KeyboardMovesTakeEffectWhenTheKeyIsReleased) {
    Open();
    HWND boost = Slider(kBoost);
    // The trackbar moves its thumb by one and reports a line code, which the page ignores; this is
    // why the position is 11 while no boost has been sent.
    SendMessageW(boost, WM_KEYDOWN, VK_RIGHT, 0);
    EXPECT_EQ(Position(kBoost), 11);
    EXPECT_EQ(filter.Count("SetVolumeBoost"), 0);
    // Releasing the key makes the trackbar report TB_ENDTRACK, the code on which the page reads
    // the position and sends it.
    SendMessageW(boost, WM_KEYUP, VK_RIGHT, 0);
    EXPECT_EQ(filter.Last("SetVolumeBoost").value, 11);
    EXPECT_EQ(Text(IDC_BOOST_TEXT), L"1.1x");
}

TEST_F(SoundPageTest, EachBandSliderSendsAllTenGainsUpsideDown) {
    filter.equalizerOn = 1;
    Open();
    for (int band = 0; band < 10; ++band) {
        SCOPED_TRACE(band);
        // Position 0 is the top of a vertical trackbar and gives gain 200 - 0 = 200; position 200
        // at the bottom gives 0.
        Scroll(Band(band), 0);  // the top: +12 dB
        std::vector<LONG> expected(10, 100);
        expected[band] = 200;
        EXPECT_EQ(filter.Last("SetEqualizerGains").gains, expected);
        Scroll(Band(band), 200, TB_THUMBTRACK);  // the bottom
        expected[band] = 0;
        EXPECT_EQ(filter.Last("SetEqualizerGains").gains, expected);
        // Puts the band back to 100. Every call carries all ten bands, so a band left off centre
        // would show up in the expected values of the next one.
        Scroll(Band(band), 100, TB_ENDTRACK);
        EXPECT_EQ(filter.Last("SetEqualizerGains").gains, std::vector<LONG>(10, 100));
    }
    EXPECT_EQ(filter.Count("SetEqualizerGains"), 30);
}

// --- Equalizer switch, presets, defaults ---

TEST_F(SoundPageTest, EqualizerBoxSwitchesTheEqualizer) {
    Open();
    Click(IDC_EQ_ENABLE);
    EXPECT_TRUE(Checked(IDC_EQ_ENABLE));
    EXPECT_EQ(filter.Last("EnableEqualizer").value, 1);
    Click(IDC_EQ_ENABLE);
    EXPECT_FALSE(Checked(IDC_EQ_ENABLE));
    EXPECT_EQ(filter.Last("EnableEqualizer").value, 0);
    // Switching sends the switch only; the slider positions do not go along with it.
    EXPECT_EQ(filter.SetterCalls(), (std::vector<std::string>{"EnableEqualizer", "EnableEqualizer"}));
}

TEST_F(SoundPageTest, TechnoPresetSendsItsGainsAndMovesTheSliders) {
    filter.equalizerOn = 1;
    Open();
    // Finds the entry by its text, with -1 to search from the beginning, so this test does not
    // depend on where the preset stands in the table.
    const LRESULT techno = SendMessageW(Item(IDC_EQ_PRESET), CB_FINDSTRINGEXACT, -1,
                                        reinterpret_cast<LPARAM>(L"Techno 电子乐"));
    ASSERT_NE(techno, CB_ERR);
    Choose(IDC_EQ_PRESET, static_cast<int>(techno));
    const std::vector<LONG> gains = Gains({142, 93, 71, 107, 114, 114, 100, 100, 136, 136});
    EXPECT_EQ(filter.Last("SetEqualizerGains").gains, gains);
    EXPECT_EQ(std::vector<LONG>(filter.gains, filter.gains + 10), gains);
    EXPECT_EQ(BandPositions(), (std::vector<LRESULT>{58, 107, 129, 93, 86, 86, 100, 100, 64, 64}));

    // A band moved afterwards keeps the preset's other bands.
    Scroll(Band(3), 50);
    std::vector<LONG> moved = gains;
    // Position 50 gives 200 - 50 = 150. The other nine values are read from sliders that the
    // preset moved, so they match its row only if that move reached every slider.
    moved[3] = 150;
    EXPECT_EQ(filter.Last("SetEqualizerGains").gains, moved);
}

TEST_F(SoundPageTest, EveryPresetSendsItsRowOfTheTable) {
    filter.equalizerOn = 1;
    Open();
    for (int preset = 0; preset < 20; ++preset) {
        SCOPED_TRACE(preset);
        Choose(IDC_EQ_PRESET, preset);
        const auto& row = telmarin::EqPresetTable[preset];
        std::vector<LONG> gains(row.Gains, row.Gains + 10);
        std::vector<LRESULT> positions;
        for (LONG gain : gains) positions.push_back(200 - gain);
        EXPECT_EQ(filter.Last("SetEqualizerGains").gains, gains);
        EXPECT_EQ(BandPositions(), positions);
    }
}

TEST_F(SoundPageTest, PresetWhileTheEqualizerIsOffMovesTheSlidersOnly) {
    filter.gains[2] = 160;
    Open();
    Choose(IDC_EQ_PRESET, 4);
    EXPECT_EQ(BandPositions(), (std::vector<LRESULT>{58, 107, 129, 93, 86, 86, 100, 100, 64, 64}));
    EXPECT_EQ(filter.Count("SetEqualizerGains"), 1);  // refused by the filter
    EXPECT_EQ(filter.gains[0], 100);
    EXPECT_EQ(filter.gains[2], 160);
    // Switching on uses the filter's stored gains until a band or preset is used.
    Click(IDC_EQ_ENABLE);
    // Still the one refused call from the preset: switching on does not send the gains again, so
    // sliders and filter stay apart for now.
    EXPECT_EQ(filter.Count("SetEqualizerGains"), 1);
    EXPECT_EQ(filter.gains[2], 160);
    // Position 58 is where the preset already put this slider (200 - 142), so nothing moves on
    // screen. The scroll still sends all ten positions, which is how band 2 goes from the stored
    // 160 to the preset's 71.
    Scroll(Band(0), 58);
    EXPECT_EQ(filter.Last("SetEqualizerGains").gains, Gains({142, 93, 71, 107, 114, 114, 100, 100, 136, 136}));
    EXPECT_EQ(filter.gains[2], 71);
}

TEST_F(SoundPageTest, RestoreDefaultsResetsEqualizerAndBalanceOnly) {
    filter.equalizerOn = 1;
    filter.boost = 30;
    filter.delay = 5000000;
    filter.channelMode = 1;
    Open();
    Choose(IDC_EQ_PRESET, 4);
    Scroll(kBalance, -40);
    // Drops the calls of the preset and the balance move, so SetterCalls below lists what the
    // defaults button sent and nothing else.
    filter.calls.clear();

    Click(IDC_RESTORE_DEFAULTS);
    EXPECT_EQ(filter.Last("SetEqualizerGains").gains, std::vector<LONG>(10, 100));
    EXPECT_EQ(BandPositions(), std::vector<LRESULT>(10, 100));
    EXPECT_EQ(ComboSelection(IDC_EQ_PRESET), 19);
    EXPECT_EQ(Position(kBalance), 0);
    EXPECT_EQ(filter.Last("SetBalance").value, 0);
    EXPECT_EQ(Text(IDC_BALANCE_TEXT), L"0");
    EXPECT_EQ(filter.SetterCalls(), (std::vector<std::string>{"SetEqualizerGains", "SetBalance"}));
    // From here on the settings that the button must leave alone: boost, delay, the equalizer
    // switch and the channel mode keep the values given before opening.
    EXPECT_EQ(Position(kBoost), 30);
    EXPECT_EQ(Text(IDC_DELAY), L"500");
    EXPECT_TRUE(Checked(IDC_EQ_ENABLE));
    EXPECT_EQ(CheckedChannelButtons(), std::vector<int>{IDC_CHANNEL_LEFT});
}

// --- Capture ---

TEST_F(SoundPageTest, CaptureBoxAsksForAFileAndStartsTheCaptureOfTheChosenKind) {
    Open();
    const struct {
        const wchar_t* typed;
        DWORD entry;  // 1 "wav", 2 "mp3"
        LONG kind;
        const char* path;
    } cases[] = {
        {L"C:\\rec\\a", 1, 1, "C:\\rec\\a.wav"},
        {L"C:\\rec\\a.wav", 2, 2, "C:\\rec\\a.wav.mp3"},
        {L"C:\\rec\\a.WAV", 1, 1, "C:\\rec\\a.WAV.wav"},  // the test is case-sensitive
        {L"C:\\rec\\a.mp3", 1, 1, "C:\\rec\\a.mp3.wav"},  // the entry decides the kind
        {L"C:\\rec\\a.wav", 1, 1, "C:\\rec\\a.wav"},
        {L"C:\\rec\\b.mp3", 2, 2, "C:\\rec\\b.mp3"},
        {L"C:\\rec\\my.wav.old", 1, 1, "C:\\rec\\my.wav.old"},  // ".wav" anywhere
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // A click on a checked box stops the capture and opens no dialog, so the box is cleared
        // first. That records a SetCapture too, but Last picks the later one.
        if (Checked(IDC_CAPTURE)) Click(IDC_CAPTURE);
        g_answer.name = c.typed;
        g_answer.filterIndex = c.entry;
        const int dialogs = g_request.calls;
        Click(IDC_CAPTURE);
        EXPECT_EQ(g_request.calls, dialogs + 1);
        const SoundtransCall call = filter.Last("SetCapture");
        EXPECT_EQ(call.value, c.kind);
        EXPECT_TRUE(call.pathGiven);
        EXPECT_EQ(call.path, c.path);
        EXPECT_EQ(NarrowWindowText(Item(IDC_CAPTURE_PATH)), c.path);
        EXPECT_TRUE(Checked(IDC_CAPTURE));
    }
    // What the dialog was asked.
    EXPECT_EQ(g_request.owner, dlg);
    EXPECT_EQ(g_request.title, L"保存wav");
    EXPECT_EQ(g_request.filter, L"wav 文件 |*.wav|mp3 文件 |*.mp3|");
    EXPECT_EQ(g_request.filterIndex, 1u);
    EXPECT_EQ(g_request.maxFile, 260u);
    EXPECT_EQ(g_request.flags, DWORD(OFN_EXPLORER | OFN_PATHMUSTEXIST));
    EXPECT_TRUE(g_request.fileEmpty);
    // With a default extension the system dialog would complete the name by its own rules; the
    // page appends ".wav" or ".mp3" itself, as the cases above expect.
    EXPECT_FALSE(g_request.defaultExtension);
    EXPECT_EQ(g_request.structSize, sizeof(OPENFILENAMEW));
}

TEST_F(SoundPageTest, ClearingTheCaptureBoxStopsTheCapture) {
    filter.captureKind = TELMARIN_CAPTURE_WAV;
    filter.capturePath = "C:\\rec\\a.wav";
    Open();
    ASSERT_TRUE(Checked(IDC_CAPTURE));
    Click(IDC_CAPTURE);
    EXPECT_FALSE(Checked(IDC_CAPTURE));
    // Stopping needs no file, so no dialog may appear.
    EXPECT_EQ(g_request.calls, 0);
    const SoundtransCall call = filter.Last("SetCapture");
    EXPECT_EQ(call.value, 0);
    EXPECT_FALSE(call.pathGiven);
    EXPECT_EQ(filter.captureKind, 0);
}

TEST_F(SoundPageTest, CancelledSaveDialogCapturesNothingAndClearsTheBox) {
    Open();
    g_answer.confirm = FALSE;
    // The click itself checks the box before the dialog opens, so after a cancel the page has to
    // clear it again; the filter is sent kind 0 without a path, the same call as for a stop.
    Click(IDC_CAPTURE);
    EXPECT_EQ(g_request.calls, 1);
    EXPECT_FALSE(Checked(IDC_CAPTURE));
    const SoundtransCall call = filter.Last("SetCapture");
    EXPECT_EQ(call.value, 0);
    EXPECT_FALSE(call.pathGiven);
    EXPECT_EQ(Text(IDC_CAPTURE_PATH), L"");
}

TEST_F(SoundPageTest, ChosenPathWithoutRoomForTheExtensionIsRefused) {
    Open();
    // 255 characters leave room for ".wav" in 260.
    std::wstring fits = L"C:\\" + std::wstring(252, L'a');
    g_answer.name = fits;
    Click(IDC_CAPTURE);
    SoundtransCall call = filter.Last("SetCapture");
    EXPECT_EQ(call.value, 1);
    EXPECT_EQ(call.path.size(), 259u);
    EXPECT_TRUE(Checked(IDC_CAPTURE));

    Click(IDC_CAPTURE);  // clear
    // One character more needs 256 + 4 + 1 = 261 places. The page then behaves as after a cancel
    // and does not capture to a shortened name.
    g_answer.name = fits + L"b";
    Click(IDC_CAPTURE);
    call = filter.Last("SetCapture");
    EXPECT_EQ(call.value, 0);
    EXPECT_FALSE(call.pathGiven);
    EXPECT_FALSE(Checked(IDC_CAPTURE));
    // Two dialogs for three clicks, because the one in the middle only cleared the box.
    EXPECT_EQ(g_request.calls, 2);
}

// --- Dirty flag, apply, no filter, two pages ---

TEST_F(SoundPageTest, EveryCommandMarksThePageDirtyUntilApply) {
    Open();
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
    // A notification that changes nothing still counts.
    SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDC_AUDIO_STREAM, CBN_SETFOCUS),
                 reinterpret_cast<LPARAM>(Item(IDC_AUDIO_STREAM)));
    EXPECT_EQ(page->IsPageDirty(), S_OK);
    EXPECT_EQ(site.statusChanges, std::vector<DWORD>{PROPPAGESTATUS_DIRTY});
    EXPECT_TRUE(filter.calls.empty());

    EXPECT_EQ(page->Apply(), S_OK);
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
    Scroll(kBoost, 50);
    EXPECT_EQ(page->IsPageDirty(), S_OK);
    EXPECT_EQ(site.statusChanges.size(), 2u);
    EXPECT_EQ(page->Apply(), S_OK);
    Click(IDC_EQ_ENABLE);
    EXPECT_EQ(page->IsPageDirty(), S_OK);
    // Apply sends nothing: every change went out already.
    filter.calls.clear();
    EXPECT_EQ(page->Apply(), S_OK);
    EXPECT_TRUE(filter.calls.empty());
}

TEST_F(SoundPageTest, PageWithoutAFilterShowsTheTemplateOnly) {
    PlainObject plain;
    // It offers IUnknown and nothing more, so the page fails to get an ISoundtrans from it. The
    // object is gone before TearDown closes the page, so the refused connection must leave no
    // reference behind.
    Open(&plain, E_NOINTERFACE);
    EXPECT_EQ(plain.refs, 1);
    // The up-down control and the sliders are created at run time only when a filter is connected;
    // the template's own controls are there either way but stay unfilled.
    EXPECT_EQ(Item(IDC_DELAY_SPIN), nullptr);
    for (HWND child = GetWindow(dlg, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        EXPECT_NE(ClassName(child), L"msctls_trackbar32");
    EXPECT_EQ(ComboCount(IDC_EQ_PRESET), 0);
    EXPECT_EQ(ComboCount(IDC_AUDIO_STREAM), 0);
    EXPECT_EQ(Text(IDC_DELAY), L"");

    // These clicks have no filter to act on: no dialog opens and nothing is sent, though the page
    // still counts them as changes and turns dirty.
    Click(IDC_CAPTURE);
    Click(IDC_RESTORE_DEFAULTS);
    EXPECT_EQ(g_request.calls, 0);
    EXPECT_EQ(page->IsPageDirty(), S_OK);
    EXPECT_TRUE(filter.calls.empty());
    EXPECT_EQ(page->SetObjects(0, nullptr), E_UNEXPECTED);
}

TEST_F(SoundPageTest, ConnectAndDisconnectKeepOneReferenceToTheFilter) {
    CUnknown* made = CSoundProperty::CreateInstance(nullptr, nullptr);
    ASSERT_TRUE(made);
    IPropertyPage* p = nullptr;
    ASSERT_EQ(made->NonDelegatingQueryInterface(IID_IPropertyPage, reinterpret_cast<void**>(&p)), S_OK);
    FakeSoundtrans other;
    IUnknown* first[] = {&filter};
    IUnknown* second[] = {&other};
    EXPECT_EQ(p->SetObjects(0, nullptr), E_UNEXPECTED);
    EXPECT_EQ(p->SetObjects(1, first), S_OK);
    EXPECT_EQ(filter.refs, 2);
    // No disconnect comes in between, so the page itself has to release the first filter when it
    // takes the second.
    EXPECT_EQ(p->SetObjects(1, second), S_OK);  // a frame that switches objects
    EXPECT_EQ(filter.refs, 1);
    EXPECT_EQ(other.refs, 2);
    EXPECT_EQ(p->SetObjects(0, nullptr), S_OK);
    EXPECT_EQ(other.refs, 1);
    EXPECT_EQ(p->SetObjects(1, second), S_OK);
    // Released while still connected: the page must drop the filter as it is destroyed, or other
    // would end the test with a count of 2.
    EXPECT_EQ(p->Release(), 0u);  // the last release lets go of it too
    EXPECT_EQ(other.refs, 1);
}

TEST_F(SoundPageTest, TwoPagesOpenAtOnceDriveTheirOwnFilters) {
    Open();
    IPropertyPage* firstPage = page;
    HWND firstDialog = dlg;

    FakeSoundtrans secondFilter;
    HWND secondParent = CreateParentWindow();
    CUnknown* made = CSoundProperty::CreateInstance(nullptr, nullptr);
    IPropertyPage* secondPage = nullptr;
    ASSERT_EQ(made->NonDelegatingQueryInterface(IID_IPropertyPage, reinterpret_cast<void**>(&secondPage)), S_OK);
    IUnknown* objects[] = {&secondFilter};
    ASSERT_EQ(secondPage->SetObjects(1, objects), S_OK);
    const RECT rect = {0, 0, 600, 500};
    ASSERT_EQ(secondPage->Activate(secondParent, &rect, FALSE), S_OK);
    HWND secondDialog = GetWindow(secondParent, GW_CHILD);

    // The first page, opened before, still knows its own sliders.
    Scroll(kBoost, 30);
    Scroll(kBalance, 25);
    EXPECT_EQ(filter.boost, 30);
    EXPECT_EQ(filter.balance, 25);
    EXPECT_EQ(secondFilter.Count("SetVolumeBoost") + secondFilter.Count("SetBalance"), 0);

    // Points the helpers at the second dialog, so the same Scroll calls now reach the other page.
    dlg = secondDialog;
    Scroll(kBoost, 60);
    Scroll(kBalance, -5);
    EXPECT_EQ(secondFilter.boost, 60);
    EXPECT_EQ(secondFilter.balance, -5);
    EXPECT_EQ(filter.boost, 30);
    EXPECT_EQ(filter.balance, 25);

    // Close looks after the fixture's page only, so the second one is taken down by hand, and
    // before secondFilter goes out of scope. It was never given a site, so there is none to take
    // back.
    EXPECT_EQ(secondPage->Deactivate(), S_OK);
    EXPECT_EQ(secondPage->SetObjects(0, nullptr), S_OK);
    EXPECT_EQ(secondPage->Release(), 0u);
    EXPECT_EQ(secondFilter.refs, 1);
    DestroyWindow(secondParent);
    page = firstPage;
    dlg = firstDialog;
}

// Dispatches this thread's messages until done() holds; false if it does
// not within a generous bound (the page re-reads a few times a second).
template <class Done>
bool PumpUntil(Done done) {
    const DWORD begin = GetTickCount();
    while (!done()) {
        // The subtraction is unsigned, so the elapsed time stays right when the tick count wraps
        // around to zero.
        if (GetTickCount() - begin > 20000) return false;
        // Waits for a message or 100 ms, whichever comes first, so done is asked again even when
        // no message arrives and the loop does not spin.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return true;
}

TEST_F(SoundPageTest, OpenPageFollowsChangesMadeElsewhereAndSendsNothingBack) {
    Open();
    // A host, or a second page, changes every setting behind the page.
    filter.channelMode = TELMARIN_CHANNEL_LEFT;
    filter.delay = 7500000;
    filter.boost = 42;
    filter.balance = 33;
    filter.equalizerOn = 1;
    for (int i = 0; i < 10; ++i) filter.gains[i] = telmarin::EqPresetTable[6].Gains[i];
    filter.streamCount = 2;
    filter.currentStream = 2;
    filter.captureKind = TELMARIN_CAPTURE_WAV;
    filter.capturePath = "C:\\rec\\host.wav";

    // The path was empty before, so its appearance proves that a refresh has run. The other
    // controls are then read without more waiting, which requires that one refresh brings all of
    // them up to date.
    ASSERT_TRUE(PumpUntil([&] { return Text(IDC_CAPTURE_PATH) == L"C:\\rec\\host.wav"; }));
    EXPECT_EQ(CheckedChannelButtons(), std::vector<int>{IDC_CHANNEL_LEFT});
    EXPECT_EQ(Text(IDC_DELAY), L"750");
    EXPECT_EQ(Position(kBoost), 42);
    EXPECT_EQ(Text(IDC_BOOST_TEXT), L"4.2x");
    EXPECT_EQ(Position(kBalance), 33);
    EXPECT_EQ(Text(IDC_BALANCE_TEXT), L"33");
    EXPECT_TRUE(Checked(IDC_EQ_ENABLE));
    std::vector<LRESULT> expected;
    for (int i = 0; i < 10; ++i) expected.push_back(200 - telmarin::EqPresetTable[6].Gains[i]);
    EXPECT_EQ(BandPositions(), expected);
    EXPECT_EQ(ComboSelection(IDC_EQ_PRESET), 6);
    // The list itself grew from one entry to two, so the refresh has to refill the box and not
    // just move its selection.
    ASSERT_EQ(ComboCount(IDC_AUDIO_STREAM), 2);
    EXPECT_EQ(ComboSelection(IDC_AUDIO_STREAM), 1);
    EXPECT_TRUE(Checked(IDC_CAPTURE));

    // And back, with the capture stopped: the box clears, the path stays.
    filter.boost = 10;
    filter.captureKind = TELMARIN_CAPTURE_NONE;
    filter.gains[0] = 101;
    ASSERT_TRUE(PumpUntil([&] { return !Checked(IDC_CAPTURE); }));
    EXPECT_EQ(Position(kBoost), 10);
    EXPECT_EQ(Text(IDC_BOOST_TEXT), L"1.0x");
    EXPECT_EQ(ComboSelection(IDC_EQ_PRESET), -1);
    EXPECT_EQ(Text(IDC_CAPTURE_PATH), L"C:\\rec\\host.wav");

    // Following is reading only: nothing went to the filter, nothing is dirty.
    EXPECT_TRUE(filter.SetterCalls().empty());
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
    EXPECT_TRUE(site.statusChanges.empty());
}

TEST_F(SoundPageTest, RefreshLeavesASliderMovedByKeysUntilItsEndTrack) {
    Open();
    HWND boost = Slider(kBoost);
    // A key moved the thumb; its TB_ENDTRACK has not come yet.
    SendMessageW(boost, TBM_SETPOS, TRUE, 20);
    SendMessageW(dlg, WM_HSCROLL, MAKEWPARAM(TB_LINEDOWN, 0), reinterpret_cast<LPARAM>(boost));
    // A marker for the wait below: once the balance text shows 7, a refresh has run. The filter's
    // boost is still 10 at that moment, so a slider at 20 shows that this refresh passed it over.
    filter.balance = 7;
    ASSERT_TRUE(PumpUntil([&] { return Text(IDC_BALANCE_TEXT) == L"7"; }));
    EXPECT_EQ(Position(kBoost), 20);
    // Ends the move. The page now sends the position the user reached, 20, which would have been
    // lost had the refresh pulled the thumb back to 10.
    SendMessageW(dlg, WM_HSCROLL, MAKEWPARAM(TB_ENDTRACK, 0), reinterpret_cast<LPARAM>(boost));
    EXPECT_EQ(filter.Last("SetVolumeBoost").value, 20);
}

}  // namespace
