// Test peers for the property page tests: a recording ISoundtrans written
// straight against the interface, a page site that counts status changes,
// a parent window to activate pages on, and the platform's property frame
// shown modally while another thread drives it.
#pragma once

#include <windows.h>
#include <ocidl.h>

#include <functional>
#include <string>
#include <vector>

#include "telmarin/soundtrans.h"

// One call the page made, with its arguments.
struct SoundtransCall {
    std::string method;
    LONGLONG value = 0;          // the scalar argument (mode, delay, boost, ...)
    std::vector<LONG> gains;     // SetEqualizerGains
    bool pathGiven = false;      // SetCapture
    std::string path;
};

// Keeps the settings the way the filter does (SetEqualizerGains refused while
// the equalizer is off) and records every call.
class FakeSoundtrans : public ISoundtrans {
public:
    FakeSoundtrans() {
        for (LONG& gain : gains) gain = 100;
    }

    signed char channelMode = 3;
    BYTE mute = 0;
    LONGLONG delay = 0;
    LONG boost = 10;
    LONG gains[10];
    BYTE equalizerOn = 0;
    LONG balance = 0;
    LONG streamCount = 0;
    LONG currentStream = 0;
    LONG captureKind = 0;
    std::string capturePath;

    std::vector<SoundtransCall> calls;
    LONG refs = 1;

    int Count(const std::string& method) const {
        int n = 0;
        for (const SoundtransCall& call : calls) n += call.method == method;
        return n;
    }
    // The last call of method; fails the test (and answers an empty call) when none.
    SoundtransCall Last(const std::string& method) const;
    // Names of the calls that change something, in order.
    std::vector<std::string> SetterCalls() const;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ISoundtrans)) {
            *ppv = static_cast<ISoundtrans*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs); }
    STDMETHODIMP_(ULONG) Release() override { return InterlockedDecrement(&refs); }

    STDMETHODIMP SetChannelMode(signed char mode) override;
    STDMETHODIMP GetChannelMode(signed char* mode) override;
    STDMETHODIMP SetMute(BYTE on) override;
    STDMETHODIMP GetMute(BYTE* on) override;
    STDMETHODIMP SetAudioDelay(LONGLONG value) override;
    STDMETHODIMP GetAudioDelay(LONGLONG* value) override;
    STDMETHODIMP SetVolumeBoost(LONG value) override;
    STDMETHODIMP GetVolumeBoost(LONG* value) override;
    STDMETHODIMP SetEqualizerGains(const LONG* values) override;
    STDMETHODIMP GetEqualizerGains(LONG* values) override;
    STDMETHODIMP EnableEqualizer(BYTE on) override;
    STDMETHODIMP IsEqualizerEnabled(BYTE* on) override;
    STDMETHODIMP SetBalance(LONG value) override;
    STDMETHODIMP GetBalance(LONG* value) override;
    STDMETHODIMP SelectAudioStream(LONG number) override;
    STDMETHODIMP GetAudioStreamInfo(LONG* count, LONG* current) override;
    STDMETHODIMP SetCapture(LONG kind, const char* path) override;
    STDMETHODIMP GetCapture(LONG* kind, char* path) override;
    STDMETHODIMP ResetAudioStreamInfo() override;

private:
    void Record(const char* method, LONGLONG value = 0) {
        SoundtransCall call;
        call.method = method;
        call.value = value;
        calls.push_back(call);
    }
};

// An object with IUnknown only.
class PlainObject : public IUnknown {
public:
    LONG refs = 1;
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs); }
    STDMETHODIMP_(ULONG) Release() override { return InterlockedDecrement(&refs); }
};

class TestPageSite : public IPropertyPageSite {
public:
    LONG refs = 1;
    std::vector<DWORD> statusChanges;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPropertyPageSite)) {
            *ppv = static_cast<IPropertyPageSite*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs); }
    STDMETHODIMP_(ULONG) Release() override { return InterlockedDecrement(&refs); }
    STDMETHODIMP OnStatusChange(DWORD flags) override {
        statusChanges.push_back(flags);
        return S_OK;
    }
    STDMETHODIMP GetLocaleID(LCID* locale) override {
        if (!locale) return E_POINTER;
        *locale = MAKELCID(MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED), SORT_DEFAULT);
        return S_OK;
    }
    STDMETHODIMP GetPageContainer(IUnknown** container) override {
        if (container) *container = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }
};

// A hidden top-level window of a class of our own.
HWND CreateParentWindow();

// A window's rectangle in the client coordinates of another.
RECT RectIn(HWND window, HWND reference);

std::wstring WindowText(HWND window);
std::string NarrowWindowText(HWND window);
std::wstring ClassName(HWND window);

// The top-level windows of a thread.
std::vector<HWND> WindowsOf(DWORD thread);

// The texts of a property frame's tabs, in order.
std::vector<std::wstring> TabTexts(HWND frame);

// Asks the frame to close as OK would; without a frame, every window of its
// thread, so that the modal frame never outlives the test.
void CloseFrame(HWND frame, DWORD frameThread);

// The pages an object names through ISpecifyPropertyPages.
void PagesOf(IUnknown* object, CAUUID* pages);

// Shows the platform's property frame for object and pages (freed here)
// modally on this thread while drive runs on another with this thread's id;
// the frame's result.
HRESULT ShowPropertyFrame(IUnknown* object, CAUUID& pages, const std::function<void(DWORD frameThread)>& drive);
