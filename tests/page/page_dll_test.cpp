// The page and the filter as a host gets them from telmarin.ax: the filter
// names the page, the DLL's class factory makes it, and every control of the
// page changes the real filter, read back through ISoundtrans. The capture
// box goes through the real save dialog, answered from a second thread.
#include <windows.h>
#include <commctrl.h>
#include <dlgs.h>
#include <dshow.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "page_dialog.h"
#include "page_test_support.h"
#include "support/com.h"
#include "support/dll.h"
#include "support/graph.h"
#include "support/text.h"
#include "support/wavfile.h"
#include "telmarin/soundtrans.h"

namespace {

using support::CreateFromDll;

std::vector<LONG> Gains(ISoundtrans* settings) {
    LONG gains[10];
    // No test sets this value, so a band that the filter fails to write stands out in the
    // comparison.
    for (LONG& g : gains) g = -12345;
    EXPECT_EQ(settings->GetEqualizerGains(gains), S_OK);
    return std::vector<LONG>(gains, gains + 10);
}

// A folder of our own for capture files.
std::wstring NewTempFolder() {
    WCHAR base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    // GetTempPathW ends its result with a backslash, so the name can follow directly. The process
    // id keeps two runs at the same time apart, while each call within one run gives the same
    // folder.
    std::wstring folder = std::wstring(base) + L"telmarin-page-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

using support::Narrow;

// Inheriting from PageDialog lets tests call Click, Scroll or Text directly on the open page.
// Those work on dlg, which Open sets and Close clears. The filter outlives each page, so a test
// can close the page, change settings and open a new page on them.
class DllPageTest : public ::testing::Test, public PageDialog {
protected:
    void SetUp() override {
        // The page owns windows, so its thread is a single-threaded apartment that also has to
        // pump messages.
        ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        ASSERT_EQ(CreateFromDll(CLSID_Telmarin, IID_IBaseFilter, &filter), S_OK);
        ASSERT_EQ(filter->QueryInterface(IID_ISoundtrans, &settings), S_OK);
        parent = CreateParentWindow();
        ASSERT_TRUE(parent);
    }
    void TearDown() override {
        // The order matters: the page is connected to the filter and settings is one more
        // reference to it, so both must go before the filter's last Reset can give 0. COM is
        // closed after every interface is gone.
        Close();
        if (settings) settings.Reset();
        if (filter) {
            EXPECT_EQ(filter.Reset(), 0u);
        }
        DestroyWindow(parent);
        EXPECT_EQ(site.refs, 1);
        CoUninitialize();
    }

    // Follows a property frame's order: site, then objects, then Activate. The filter has to be
    // known before the dialog opens, because the controls show its settings from the start.
    void Open() {
        ASSERT_EQ(CreateFromDll(CLSID_TelmarinPropertyPage, IID_IPropertyPage, &page), S_OK);
        ASSERT_EQ(page->SetPageSite(&site), S_OK);
        IUnknown* objects[] = {filter.Get()};
        ASSERT_EQ(page->SetObjects(1, objects), S_OK);
        const RECT rect = {0, 0, 600, 500};
        ASSERT_EQ(page->Activate(parent, &rect, FALSE), S_OK);
        dlg = GetWindow(parent, GW_CHILD);
        ASSERT_TRUE(dlg);
    }
    void Close() {
        // Tests that reopen the page close it themselves, so TearDown may find nothing left to do.
        if (!page) return;
        EXPECT_EQ(page->Deactivate(), S_OK);
        EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
        EXPECT_EQ(page->SetPageSite(nullptr), S_OK);
        // The page must have no other references left once its site and objects are taken back.
        EXPECT_EQ(page.Reset(), 0u);
        dlg = nullptr;
    }

    support::ComPtr<IBaseFilter> filter;
    support::ComPtr<ISoundtrans> settings;
    support::ComPtr<IPropertyPage> page;
    TestPageSite site;
    HWND parent = nullptr;
};

TEST_F(DllPageTest, FilterNamesThePageWhichTheDllServes) {
    support::ComPtr<ISpecifyPropertyPages> specify;
    ASSERT_EQ(filter->QueryInterface(IID_ISpecifyPropertyPages, &specify), S_OK);
    // A junk count, so the check for 2 also shows that GetPages wrote the field.
    CAUUID pages = {0xdeadbeef, nullptr};
    ASSERT_EQ(specify->GetPages(&pages), S_OK);
    // The order counts too: a property frame shows its tabs in the order of this array.
    ASSERT_EQ(pages.cElems, 2u);
    EXPECT_TRUE(IsEqualCLSID(pages.pElems[0], CLSID_TelmarinPropertyPage));
    EXPECT_TRUE(IsEqualCLSID(pages.pElems[1], CLSID_TelmarinAdvancedPage));
    // The array comes from the task allocator and is the caller's to free.
    CoTaskMemFree(pages.pElems);
    specify.Reset();

    Open();
    PROPPAGEINFO info = {};
    ASSERT_EQ(page->GetPageInfo(&info), S_OK);
    EXPECT_EQ(std::wstring(info.pszTitle), L"声音设置");
    CoTaskMemFree(info.pszTitle);
    // The size of dialog 105 as the dialog manager lays it out.
    HWND fresh = CreateDialogParamW(GetModuleHandleW(L"telmarin.ax"), MAKEINTRESOURCEW(105), parent, nullptr, 0);
    ASSERT_TRUE(fresh);
    RECT real;
    GetWindowRect(fresh, &real);
    DestroyWindow(fresh);
    EXPECT_EQ(info.size.cx, real.right - real.left);
    EXPECT_EQ(info.size.cy, real.bottom - real.top);
}

TEST_F(DllPageTest, OpeningShowsTheRealFiltersSettings) {
    Open();
    EXPECT_EQ(CheckedChannelButtons(), std::vector<int>{IDC_CHANNEL_STEREO});
    // The slider counts in tenths: position 10 is shown as 1.0x.
    EXPECT_EQ(Position(kBoost), 10);
    EXPECT_EQ(Text(IDC_BOOST_TEXT), L"1.0x");
    EXPECT_EQ(Position(kBalance), 0);
    EXPECT_EQ(Text(IDC_BALANCE_TEXT), L"0");
    EXPECT_FALSE(Checked(IDC_EQ_ENABLE));
    // A vertical trackbar has its minimum at the top, so the page shows 200 minus the gain and a
    // higher thumb means a higher gain. The flat gain of 100 sits at 100, the middle.
    EXPECT_EQ(BandPositions(), std::vector<LRESULT>(10, 100));
    EXPECT_EQ(ComboSelection(IDC_EQ_PRESET), 19);  // the flat gains are its row
    EXPECT_EQ(ComboEntry(IDC_EQ_PRESET, 19), L"默认值");
    EXPECT_EQ(ComboCount(IDC_AUDIO_STREAM), 1);
    EXPECT_EQ(ComboEntry(IDC_AUDIO_STREAM, 0), L"音频流 1");
    EXPECT_FALSE(Checked(IDC_CAPTURE));
    EXPECT_EQ(Text(IDC_CAPTURE_PATH), L"");
    EXPECT_EQ(Text(IDC_DELAY), L"0");
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
    Close();

    // The equalizer on with band 5 at 150, and a capture running.
    ASSERT_EQ(settings->EnableEqualizer(1), S_OK);
    LONG gains[10] = {100, 100, 100, 100, 100, 150, 100, 100, 100, 100};
    ASSERT_EQ(settings->SetEqualizerGains(gains), S_OK);
    const std::string path = Narrow(NewTempFolder() + L"\\opening.wav");
    ASSERT_EQ(settings->SetCapture(TELMARIN_CAPTURE_WAV, path.c_str()), S_OK);
    ASSERT_EQ(settings->SetAudioDelay(-12345678), S_OK);
    Open();
    EXPECT_TRUE(Checked(IDC_EQ_ENABLE));
    std::vector<LRESULT> expected(10, 100);
    // The gain of 150 stands at 200 - 150 = 50.
    expected[5] = 50;
    EXPECT_EQ(BandPositions(), expected);
    EXPECT_TRUE(Checked(IDC_CAPTURE));
    EXPECT_EQ(NarrowWindowText(Item(IDC_CAPTURE_PATH)), path);
    // The filter counts in units of 100 ns, 10000 to the millisecond. -12345678 / 10000 is
    // -1234.5678, and the box shows it cut towards zero, not rounded to -1235.
    EXPECT_EQ(Text(IDC_DELAY), L"-1234");
    LONGLONG delay = 0;
    settings->GetAudioDelay(&delay);
    EXPECT_EQ(delay, -12345678);  // opening rounds nothing
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
    Close();
    // Stopped first, so that the capture has let go of its file before the file is deleted.
    settings->SetCapture(0, nullptr);
    DeleteFileA(path.c_str());
}

TEST_F(DllPageTest, OpeningOnAPresetABoostAndABalanceReadsEveryControlBack) {
    // The row of "Techno 电子乐".
    LONG gains[10] = {142, 93, 71, 107, 114, 114, 100, 100, 136, 136};
    ASSERT_EQ(settings->EnableEqualizer(1), S_OK);
    ASSERT_EQ(settings->SetEqualizerGains(gains), S_OK);
    ASSERT_EQ(settings->SetVolumeBoost(15), S_OK);
    ASSERT_EQ(settings->SetBalance(-20), S_OK);
    ASSERT_EQ(settings->SetChannelMode(TELMARIN_CHANNEL_LEFT), S_OK);
    ASSERT_EQ(settings->SetAudioDelay(2500000), S_OK);
    Open();
    // The filter was given ten gains and no preset name, so the page can only find the row by
    // comparing the gains.
    EXPECT_EQ(ComboSelection(IDC_EQ_PRESET), 4);
    EXPECT_EQ(ComboEntry(IDC_EQ_PRESET, 4), L"Techno 电子乐");
    EXPECT_TRUE(Checked(IDC_EQ_ENABLE));
    // Each position is 200 minus its gain: 142 gives 58, 93 gives 107 and 71 gives 129.
    EXPECT_EQ(BandPositions(), (std::vector<LRESULT>{58, 107, 129, 93, 86, 86, 100, 100, 64, 64}));
    EXPECT_EQ(Position(kBoost), 15);
    EXPECT_EQ(Text(IDC_BOOST_TEXT), L"1.5x");
    EXPECT_EQ(Position(kBalance), -20);
    EXPECT_EQ(Text(IDC_BALANCE_TEXT), L"-20");
    EXPECT_EQ(CheckedChannelButtons(), std::vector<int>{IDC_CHANNEL_LEFT});
    EXPECT_EQ(Text(IDC_DELAY), L"250");
    EXPECT_FALSE(Checked(IDC_CAPTURE));
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
    Close();

    // Gains of no preset, with the equalizer off: the stored gains, no preset.
    gains[0] = 143;
    ASSERT_EQ(settings->SetEqualizerGains(gains), S_OK);
    ASSERT_EQ(settings->EnableEqualizer(0), S_OK);
    Open();
    EXPECT_FALSE(Checked(IDC_EQ_ENABLE));
    EXPECT_EQ(ComboSelection(IDC_EQ_PRESET), -1);
    EXPECT_EQ(Position(Band(0)), 57);
    Close();
}

TEST_F(DllPageTest, EveryControlChangesTheRealFilter) {
    // The equalizer has to be on first: while it is off the filter refuses new gains, and the
    // preset and slider checks below would see no change.
    ASSERT_EQ(settings->EnableEqualizer(1), S_OK);
    Open();

    // The mode that each button must set in the filter. It is read back after every click, so a
    // button tied to its neighbour's mode fails under its own id.
    const struct {
        int id;
        signed char mode;
    } buttons[] = {{IDC_CHANNEL_MIX, 0},    {IDC_CHANNEL_LEFT, 1},        {IDC_CHANNEL_RIGHT, 2},
                   {IDC_CHANNEL_STEREO, 3}, {IDC_CHANNEL_LEFT_TO_ALL, 4}, {IDC_CHANNEL_RIGHT_TO_ALL, 5}};
    for (const auto& b : buttons) {
        Click(b.id);
        // Not a valid mode, so a getter that writes nothing fails the comparison.
        signed char mode = 99;
        settings->GetChannelMode(&mode);
        EXPECT_EQ(mode, b.mode) << b.id;
    }

    // The text is in milliseconds and the filter's value in units of 100 ns: 1500 * 10000 =
    // 15000000. The keys arrive one by one; the letters in 12ab do not count, which leaves 12, and
    // an empty box means 0.
    const struct {
        const wchar_t* text;
        LONGLONG delay;
    } delays[] = {{L"1500", 15000000}, {L"-250", -2500000}, {L"12ab", 120000}, {L"", 0}};
    for (const auto& d : delays) {
        Type(d.text);
        LONGLONG delay = 777;
        settings->GetAudioDelay(&delay);
        EXPECT_EQ(delay, d.delay) << testing::PrintToString(std::wstring(d.text));
    }

    Scroll(kBoost, 35);
    LONG value = 0;
    settings->GetVolumeBoost(&value);
    EXPECT_EQ(value, 35);
    EXPECT_EQ(Text(IDC_BOOST_TEXT), L"3.5x");
    // TB_THUMBTRACK arrives while the thumb is still being dragged, and the filter must follow at
    // once. The boost above uses the code for a released thumb and the bands below the one that
    // ends a move, so all three are covered.
    Scroll(kBalance, -40, TB_THUMBTRACK);
    settings->GetBalance(&value);
    EXPECT_EQ(value, -40);
    EXPECT_EQ(Text(IDC_BALANCE_TEXT), L"-40");

    // Techno, then every band slider on top of it.
    const LRESULT techno = SendMessageW(Item(IDC_EQ_PRESET), CB_FINDSTRINGEXACT, -1,
                                        reinterpret_cast<LPARAM>(L"Techno 电子乐"));
    ASSERT_NE(techno, CB_ERR);
    Choose(IDC_EQ_PRESET, static_cast<int>(techno));
    std::vector<LONG> expected = {142, 93, 71, 107, 114, 114, 100, 100, 136, 136};
    EXPECT_EQ(Gains(settings.Get()), expected);
    EXPECT_EQ(BandPositions(), (std::vector<LRESULT>{58, 107, 129, 93, 86, 86, 100, 100, 64, 64}));
    for (int band = 0; band < 10; ++band) {
        Scroll(Band(band), band * 20, TB_ENDTRACK);
        // Each step moves one band and the others must keep their gain, from the preset or from an
        // earlier step. Band 3 at position 60, for example, goes from 107 to 200 - 60 = 140.
        expected[band] = 200 - band * 20;
        EXPECT_EQ(Gains(settings.Get()), expected) << band;
    }

    Click(IDC_EQ_ENABLE);
    BYTE on = 99;
    settings->IsEqualizerEnabled(&on);
    EXPECT_EQ(on, 0);
    // Refused by the filter while off: the gains stay.
    Click(IDC_RESTORE_DEFAULTS);
    EXPECT_EQ(Gains(settings.Get()), expected);
    Click(IDC_EQ_ENABLE);
    settings->IsEqualizerEnabled(&on);
    EXPECT_EQ(on, 1);
    Click(IDC_RESTORE_DEFAULTS);
    EXPECT_EQ(Gains(settings.Get()), std::vector<LONG>(10, 100));
    settings->GetBalance(&value);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(Text(IDC_BALANCE_TEXT), L"0");
    settings->GetVolumeBoost(&value);
    EXPECT_EQ(value, 35);  // untouched by the defaults

    // Not counted (no splitter): a single entry, and the filter refuses it.
    Choose(IDC_AUDIO_STREAM, 0);
    LONG count = -1, current = -1;
    settings->GetAudioStreamInfo(&count, &current);
    EXPECT_EQ(current, 0);

    EXPECT_EQ(page->IsPageDirty(), S_OK);
    // The filter already has the changes, as the reads above show. What is left for Apply is to
    // succeed and clear the flag.
    EXPECT_EQ(page->Apply(), S_OK);
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
}

// Answers the save dialog of this process: types a name, picks a file type
// entry (0 "wav", 1 "mp3") and saves; or cancels.
class SaveDialogAnswer {
public:
    // The thread starts at once, so make this object before the click that opens the dialog: the
    // click does not return until the dialog closes. The arguments are captured by copy and may go
    // away meanwhile.
    SaveDialogAnswer(std::wstring name, int entry, bool save)
        : m_thread([=] { m_answered = Answer(name, entry, save); }) {}
    // Destroying a thread that is still joinable would end the program, so a test that stops early
    // still waits here.
    ~SaveDialogAnswer() {
        if (m_thread.joinable()) m_thread.join();
    }
    // Waits for the thread to finish, so its results are read only after they have been written.
    // It may be called again, as the join happens once.
    bool Answered() {
        if (m_thread.joinable()) m_thread.join();
        return m_answered;
    }
    std::wstring Title() {
        // Called for its wait: m_title is written by the thread.
        Answered();
        return m_title;
    }

private:
    static BOOL CALLBACK FindBox(HWND window, LPARAM found) {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        // #32770 is the window class of system dialogs. The process check keeps out a dialog that
        // another program has open, and the visibility check one that is not shown yet.
        if (process != GetCurrentProcessId() || ClassName(window) != L"#32770" || !IsWindowVisible(window))
            return TRUE;
        *reinterpret_cast<HWND*>(found) = window;
        // Stops the enumeration at the first match.
        return FALSE;
    }
    bool Answer(const std::wstring& name, int entry, bool save) {
        HWND box = nullptr;
        // The thread usually starts before the dialog exists, so it looks again every 50 ms, 200
        // times, which gives the dialog about 10 seconds to appear.
        for (int i = 0; i < 200 && !box; ++i) {
            Sleep(50);
            EnumWindows(FindBox, reinterpret_cast<LPARAM>(&box));
        }
        if (!box) return false;
        // Ready once its file type list is filled.
        for (int i = 0; i < 200 && SendDlgItemMessageW(box, cmb1, CB_GETCOUNT, 0, 0) < 2; ++i) Sleep(50);
        // Read now, because the dialog goes away once it has handled the message posted below.
        m_title = WindowText(box);
        if (!save) {
            // Posted and not sent, so this thread does not wait while the dialog closes on its own
            // thread.
            PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
            return true;
        }
        // The file type list, moved with the arrow keys as a user would.
        HWND types = GetDlgItem(box, cmb1);
        // Home goes to the first entry whatever was selected before, and each Down moves one
        // further, so entry 1 ends on mp3. CB_SETCURSEL would send no change notification, and the
        // dialog would not learn of the new type.
        SendMessageW(types, WM_KEYDOWN, VK_HOME, 0);
        for (int i = 0; i < entry; ++i) SendMessageW(types, WM_KEYDOWN, VK_DOWN, 0);
        // Depending on its style, the dialog has an edit control or a combo box for the name, so
        // both ids are tried.
        HWND file = GetDlgItem(box, edt1);
        if (!file) file = GetDlgItem(box, cmb13);
        SetWindowTextW(file, name.c_str());
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        return true;
    }

    bool m_answered = false;
    std::wstring m_title;
    // Must stay the last member. Members are initialised in the order of declaration, and the
    // thread may write to the two above as soon as it starts.
    std::thread m_thread;
};

TEST_F(DllPageTest, CaptureBoxThroughTheRealSaveDialog) {
    const std::wstring folder = NewTempFolder();
    // Decides which result the two mp3 cases expect below.
    const bool encoderPresent = LoadLibraryW(L"lame_enc.dll") != nullptr;
    Open();
    const struct {
        std::wstring typed;
        int entry;
        LONG kind;
        // The name after the chosen type's extension has been added: first becomes first.wav, and
        // second.wav saved as mp3 becomes second.wav.mp3, not second.mp3.
        std::wstring file;
    } cases[] = {
        {folder + L"\\first", 0, TELMARIN_CAPTURE_WAV, folder + L"\\first.wav"},
        {folder + L"\\third", 1, TELMARIN_CAPTURE_MP3, folder + L"\\third.mp3"},
        {folder + L"\\second.wav", 1, TELMARIN_CAPTURE_MP3, folder + L"\\second.wav.mp3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.file));
        // A click on a marked box stops the capture and opens no dialog, so the mark of the round
        // before is cleared first.
        if (Checked(IDC_CAPTURE)) Click(IDC_CAPTURE);
        SaveDialogAnswer answer(c.typed, c.entry, true);
        Click(IDC_CAPTURE);  // modal until answered
        ASSERT_TRUE(answer.Answered());
        EXPECT_EQ(answer.Title(), L"保存wav");
        EXPECT_EQ(Text(IDC_CAPTURE_PATH), c.file);
        LONG kind = -1;
        char path[TELMARIN_CAPTURE_PATH_SIZE] = {};
        settings->GetCapture(&kind, path);
        // MP3 needs lame_enc.dll; without it the capture does not start,
        // and the box keeps its mark all the same.
        const bool starts = c.kind == TELMARIN_CAPTURE_WAV || encoderPresent;
        EXPECT_EQ(kind, starts ? c.kind : 0);
        if (starts) {
            EXPECT_EQ(std::string(path), Narrow(c.file));
        }
        EXPECT_TRUE(Checked(IDC_CAPTURE));
    }

    Click(IDC_CAPTURE);  // cleared: the capture stops
    LONG kind = -1;
    settings->GetCapture(&kind, nullptr);
    EXPECT_EQ(kind, 0);
    // Stopping the capture leaves the finished file on the disk.
    EXPECT_NE(GetFileAttributesW(cases[0].file.c_str()), INVALID_FILE_ATTRIBUTES);

    SaveDialogAnswer cancel(L"", 0, false);
    Click(IDC_CAPTURE);
    ASSERT_TRUE(cancel.Answered());
    // The click sets the mark before the dialog opens; after a cancel it must be gone again, with
    // no capture running.
    EXPECT_FALSE(Checked(IDC_CAPTURE));
    settings->GetCapture(&kind, nullptr);
    EXPECT_EQ(kind, 0);

    for (const auto& c : cases) DeleteFileW(c.file.c_str());
    RemoveDirectoryW(folder.c_str());
}

// --- A playing graph ---

// seconds of a quiet 440 Hz tone, 16-bit stereo at 44.1 kHz.
bool WriteTone(const std::wstring& path, int seconds) {
    support::ToneSpec tones;
    // About 9 percent of the full scale of a 16-bit sample.
    tones.amplitude = 3000 / 32767.0;
    tones.hz = {440, 440};
    // 44100 sample frames for each second, so three seconds make 132300.
    return support::WriteWav(path, support::FmtChunk({}), support::Tones(tones, 44100 * seconds));
}

// Every user action sent from a second thread with a time limit: the page
// runs on this thread, which keeps pumping messages, so an action that
// waits for the streaming thread shows up as a timeout, not as a hung run.
TEST_F(DllPageTest, PageDrivesAPlayingGraphWithoutStalling) {
    // Declared before the graph: its files go once the graph has let them go.
    support::TempDir temp;
    const std::wstring tone = temp.Path(L"tone.wav");
    ASSERT_TRUE(WriteTone(tone, 3));

    support::Graph graph;
    support::ComPtr<IBaseFilter> source, parser, renderer;
    ASSERT_EQ(graph.AddWaveFile(tone, &source, &parser), S_OK);
    ASSERT_EQ(graph.Add(filter.Get(), L"Telmarin"), S_OK);
    ASSERT_EQ(graph.AddNew(CLSID_DSoundRender, L"DirectSound Renderer", &renderer), S_OK);
    ASSERT_EQ(graph.Connect(parser.Get(), filter.Get()), S_OK);
    ASSERT_EQ(graph.Connect(filter.Get(), renderer.Get()), S_OK);
    ASSERT_EQ(settings->EnableEqualizer(1), S_OK);

    // The graph runs before the page opens, so that filling the dialog also happens next to a live
    // streaming thread.
    ASSERT_TRUE(SUCCEEDED(graph.Run()));
    Open();

    std::atomic<int> timeouts{0};
    std::atomic<bool> done{false};
    // This local hides the fixture's page member. The second thread works with window handles
    // alone and leaves the COM pointer to the apartment that owns it.
    const HWND page = dlg;
    std::thread user([&] {
        auto send = [&](HWND window, UINT msg, WPARAM w, LPARAM l) {
            DWORD_PTR result = 0;
            // A result of 0 means that the message failed or was not handled within 5 seconds. It
            // is counted and the run goes on, so one stall does not hide later ones.
            if (!SendMessageTimeoutW(window, msg, w, l, SMTO_NORMAL, 5000, &result)) ++timeouts;
        };
        auto scroll = [&](HWND slider, int position, UINT msg) {
            // TBM_SETPOS moves the thumb but tells the parent nothing, so the scroll message has
            // to be sent separately.
            send(slider, TBM_SETPOS, TRUE, position);
            send(page, msg, MAKEWPARAM(TB_THUMBTRACK, position), reinterpret_cast<LPARAM>(slider));
        };
        PageDialog ui;
        ui.dlg = page;
        // Over 20 rounds the boost goes from 10 to 29 and the balance from 0 to -19, each band is
        // moved twice, and the preset list is walked from row 0 to row 19.
        for (int round = 0; round < 20; ++round) {
            scroll(ui.Slider(kBoost), 10 + round, WM_HSCROLL);
            scroll(ui.Slider(kBalance), -round, WM_HSCROLL);
            scroll(ui.Slider(Band(round % 10)), 100 + round, WM_VSCROLL);
            send(ui.Item(round % 2 ? IDC_CHANNEL_LEFT : IDC_CHANNEL_STEREO), BM_CLICK, 0, 0);
            send(ui.Item(IDC_EQ_PRESET), CB_SETCURSEL, round % 20, 0);
            send(page, WM_COMMAND, MAKEWPARAM(IDC_EQ_PRESET, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(ui.Item(IDC_EQ_PRESET)));
            Sleep(20);
        }
        done = true;
    });
    // Messages sent from the other thread are handled inside PeekMessageW, so this loop must never
    // block for long. The wait ends on new input or after 10 ms, and then done is looked at again.
    while (!done) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    // The thread uses this function's locals by reference, so it must have ended before they are
    // read or go away.
    user.join();
    EXPECT_EQ(timeouts.load(), 0);

    LONG boost = 0, balance = 99;
    settings->GetVolumeBoost(&boost);
    settings->GetBalance(&balance);
    // From the last round, number 19: 10 + 19 = 29 for the boost and -19 for the balance.
    EXPECT_EQ(boost, 29);
    EXPECT_EQ(balance, -19);
    // The renderer got the balance through the graph, in hundredths of a dB.
    support::ComPtr<IBasicAudio> audio;
    ASSERT_EQ(graph.Get()->QueryInterface(IID_IBasicAudio, &audio), S_OK);
    long rendered = 1;
    EXPECT_EQ(audio->get_Balance(&rendered), S_OK);
    // -19 times 100, as one balance step of the page is a whole decibel.
    EXPECT_EQ(rendered, -1900);
    Click(IDC_RESTORE_DEFAULTS);
    // Restoring the defaults must reach the renderer as well, not only the filter's own setting.
    EXPECT_EQ(audio->get_Balance(&rendered), S_OK);
    EXPECT_EQ(rendered, 0);
    EXPECT_EQ(Gains(settings.Get()), std::vector<LONG>(10, 100));
    audio.Reset();

    Close();
    graph.Stop();
    // The graph holds a reference to the filter while the filter is in it. Pins can be
    // disconnected only in a stopped graph, so the stop comes first, and TearDown can then see the
    // filter's count reach 0.
    graph.Get()->RemoveFilter(filter.Get());
}

}  // namespace
