/*
 * Gives the page tests a recording filter and the window helpers they share. Each filter method
 * first logs its call and then reads or writes plain fields, so a test can check both what the
 * page asked for and what state resulted. For the platform's frame, PagesOf fetches the page list
 * and ShowPropertyFrame shows it and blocks, while a second thread drives the windows and ends the
 * wait through CloseFrame. ShowPropertyFrame also frees the list, so a list serves one showing.
 */
#include "page_test_support.h"

#include <commctrl.h>
#include <olectl.h>

#include <gtest/gtest.h>

#include <thread>

#include "support/com.h"

// Searches from the newest call backwards. With no match it records a failure and returns an empty
// call, so the test goes on.
SoundtransCall FakeSoundtrans::Last(const std::string& method) const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
        if (it->method == method) return *it;
    }
    ADD_FAILURE() << "no call of " << method;
    return SoundtransCall();
}

// Lists the state-changing calls in order, leaving out the reads. rfind with position 0 matches
// only at the start of the name; the three names compared in full change state without beginning
// with Set.
std::vector<std::string> FakeSoundtrans::SetterCalls() const {
    std::vector<std::string> names;
    for (const SoundtransCall& call : calls) {
        const std::string& m = call.method;
        if (m.rfind("Set", 0) == 0 || m == "EnableEqualizer" || m == "SelectAudioStream" ||
            m == "ResetAudioStreamInfo")
            names.push_back(m);
    }
    return names;
}

// Stores the value without a range check, as the other simple setters do, so a test sees exactly
// what the page sent.
STDMETHODIMP FakeSoundtrans::SetChannelMode(signed char mode) {
    Record("SetChannelMode", mode);
    channelMode = mode;
    return S_OK;
}

STDMETHODIMP FakeSoundtrans::GetChannelMode(signed char* mode) {
    Record("GetChannelMode");
    // The call is already logged here, so a call with a null pointer still shows in the list.
    if (!mode) return E_POINTER;
    *mode = channelMode;
    return S_OK;
}

STDMETHODIMP FakeSoundtrans::SetMute(BYTE on) {
    Record("SetMute", on);
    mute = on;
    return S_OK;
}

STDMETHODIMP FakeSoundtrans::GetMute(BYTE* on) {
    Record("GetMute");
    if (!on) return E_POINTER;
    *on = mute;
    return S_OK;
}

STDMETHODIMP FakeSoundtrans::SetAudioDelay(LONGLONG value) {
    Record("SetAudioDelay", value);
    delay = value;
    return S_OK;
}

STDMETHODIMP FakeSoundtrans::GetAudioDelay(LONGLONG* value) {
    Record("GetAudioDelay");
    if (!value) return E_POINTER;
    *value = delay;
    return S_OK;
}

STDMETHODIMP FakeSoundtrans::SetVolumeBoost(LONG value) {
    Record("SetVolumeBoost", value);
    boost = value;
    return S_OK;
}

STDMETHODIMP FakeSoundtrans::GetVolumeBoost(LONG* value) {
    Record("GetVolumeBoost");
    if (!value) return E_POINTER;
    *value = boost;
    return S_OK;
}

STDMETHODIMP FakeSoundtrans::SetEqualizerGains(const LONG* values) {
    Record("SetEqualizerGains");
    if (!values) return E_POINTER;
    // Fills in the entry that Record has just added. This comes before the equalizer test, so
    // refused gains can still be seen in the log while the stored gains stay as they were.
    calls.back().gains.assign(values, values + 10);
    if (!equalizerOn) return E_FAIL;
    for (int i = 0; i < 10; ++i) gains[i] = values[i];
    return S_OK;
}

STDMETHODIMP FakeSoundtrans::GetEqualizerGains(LONG* values) {
    Record("GetEqualizerGains");
    if (!values) return E_POINTER;
    for (int i = 0; i < 10; ++i) values[i] = gains[i];
    return S_OK;
}

STDMETHODIMP FakeSoundtrans::EnableEqualizer(BYTE on) {
    Record("EnableEqualizer", on);
    equalizerOn = on;
    return S_OK;
}

STDMETHODIMP FakeSoundtrans::IsEqualizerEnabled(BYTE* on) {
    Record("IsEqualizerEnabled");
    if (!on) return E_POINTER;
    *on = equalizerOn;
    return S_OK;
}

STDMETHODIMP FakeSoundtrans::SetBalance(LONG value) {
    Record("SetBalance", value);
    balance = value;
    return S_OK;
}

STDMETHODIMP FakeSoundtrans::GetBalance(LONG* value) {
    Record("GetBalance");
    if (!value) return E_POINTER;
    *value = balance;
    return S_OK;
}

STDMETHODIMP FakeSoundtrans::SelectAudioStream(LONG number) {
    Record("SelectAudioStream", number);
    // Streams count from 1. With three streams and the second current, 0, 4 and 2 give S_FALSE and
    // change nothing, while 3 is selected. S_FALSE still passes SUCCEEDED.
    if (number < 1 || number > streamCount || number == currentStream) return S_FALSE;
    currentStream = number;
    return S_OK;
}

STDMETHODIMP FakeSoundtrans::GetAudioStreamInfo(LONG* count, LONG* current) {
    Record("GetAudioStreamInfo");
    if (!count || !current) return E_POINTER;
    *count = streamCount;
    *current = currentStream;
    return S_OK;
}

STDMETHODIMP FakeSoundtrans::SetCapture(LONG kind, const char* path) {
    Record("SetCapture", kind);
    // Kept apart from the path text, so a null path can be told from an empty one.
    calls.back().pathGiven = path != nullptr;
    if (path) calls.back().path = path;
    // Stopping needs no path and leaves the stored one, which GetCapture then still reports along
    // with kind 0.
    if (kind <= 0) {
        captureKind = 0;
        return S_OK;
    }
    if (!path || !*path) return S_FALSE;
    // Any kind above 1 is stored as 2, so 5 reads back as 2.
    captureKind = kind > 1 ? 2 : 1;
    capturePath = path;
    return S_OK;
}

STDMETHODIMP FakeSoundtrans::GetCapture(LONG* kind, char* path) {
    Record("GetCapture");
    if (!kind) return E_POINTER;
    *kind = captureKind;
    // The path is optional, and the caller's buffer is left untouched when none is stored.
    // lstrcpynA counts the terminator in the size, so the buffer must hold
    // TELMARIN_CAPTURE_PATH_SIZE characters.
    if (path && !capturePath.empty()) lstrcpynA(path, capturePath.c_str(), TELMARIN_CAPTURE_PATH_SIZE);
    return S_OK;
}

STDMETHODIMP FakeSoundtrans::ResetAudioStreamInfo() {
    Record("ResetAudioStreamInfo");
    // With a count of zero, SelectAudioStream refuses every number afterwards.
    streamCount = currentStream = 0;
    return S_OK;
}

HWND CreateParentWindow() {
    // The static initialiser registers the class once per process; registering the same name again
    // would fail.
    static ATOM atom = [] {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"TelmarinPageTestParent";
        return RegisterClassW(&wc);
    }();
    EXPECT_NE(atom, 0);
    return CreateWindowExW(0, L"TelmarinPageTestParent", L"page test", WS_OVERLAPPEDWINDOW, 0, 0, 700, 600,
                           nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

RECT RectIn(HWND window, HWND reference) {
    RECT rect;
    GetWindowRect(window, &rect);
    // Two points are the rectangle's two corners, converted from screen to the reference window's
    // client coordinates.
    MapWindowPoints(nullptr, reference, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

std::wstring WindowText(HWND window) {
    WCHAR text[512] = {};
    GetWindowTextW(window, text, 512);
    return text;
}

std::string NarrowWindowText(HWND window) {
    char text[512] = {};
    GetWindowTextA(window, text, 512);
    return text;
}

std::wstring ClassName(HWND window) {
    WCHAR name[128] = {};
    GetClassNameW(window, name, 128);
    return name;
}

namespace {
BOOL CALLBACK CollectWindow(HWND window, LPARAM context) {
    reinterpret_cast<std::vector<HWND>*>(context)->push_back(window);
    return TRUE;
}
}  // namespace

std::vector<HWND> WindowsOf(DWORD thread) {
    std::vector<HWND> found;
    // Finds only the thread's top-level windows; children have to be enumerated from these.
    EnumThreadWindows(thread, CollectWindow, reinterpret_cast<LPARAM>(&found));
    return found;
}

std::vector<std::wstring> TabTexts(HWND frame) {
    std::vector<std::wstring> texts;
    HWND tabs = FindWindowExW(frame, nullptr, WC_TABCONTROLW, nullptr);
    const LRESULT count = tabs ? SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0) : 0;
    for (LRESULT i = 0; i < count; ++i) {
        WCHAR text[128] = {};
        TCITEMW item = {};
        item.mask = TCIF_TEXT;
        item.pszText = text;
        item.cchTextMax = 128;
        // The control writes into text through the pointer in item, which works because the frame
        // is in the same process. SendMessageW returns only after the text is filled in, even from
        // another thread.
        SendMessageW(tabs, TCM_GETITEMW, i, reinterpret_cast<LPARAM>(&item));
        texts.push_back(text);
    }
    return texts;
}

void CloseFrame(HWND frame, DWORD frameThread) {
    if (frame) {
        // Posting returns at once and leaves the work to the frame's own message loop. IDOK acts
        // as the OK button, so pending changes are applied.
        PostMessageW(frame, WM_COMMAND, IDOK, 0);
        return;
    }
    // Without a known frame, every top-level window of the thread is asked to close, so that a
    // modal call there can return.
    for (HWND window : WindowsOf(frameThread)) PostMessageW(window, WM_CLOSE, 0, 0);
}

// Returns void because the ASSERT macros need it. On success the caller owns the pElems array.
void PagesOf(IUnknown* object, CAUUID* pages) {
    support::ComPtr<ISpecifyPropertyPages> specify;
    ASSERT_EQ(object->QueryInterface(IID_ISpecifyPropertyPages, &specify), S_OK);
    ASSERT_EQ(specify->GetPages(pages), S_OK);
}

HRESULT ShowPropertyFrame(IUnknown* object, CAUUID& pages, const std::function<void(DWORD frameThread)>& drive) {
    // The driver starts first because OleCreatePropertyFrame returns only once the frame is
    // closed. It gets this thread's identifier to find the frame's windows.
    std::thread driver(drive, GetCurrentThreadId());
    IUnknown* objects[] = {object};
    const HRESULT hr = OleCreatePropertyFrame(nullptr, 0, 0, L"Telmarin", 1, objects, pages.cElems, pages.pElems,
                                              0, 0, nullptr);
    // Waits even if the frame failed to open, so drive has to end by itself. After this, whatever
    // it wrote can be read.
    driver.join();
    CoTaskMemFree(pages.pElems);
    // Cleared so that the caller is not left with a pointer to the freed array.
    pages = CAUUID{};
    return hr;
}
