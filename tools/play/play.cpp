// telmarin-play: plays a WAV file through the Telmarin filter in a real
// DirectShow graph, File Source (Async) -> WAVE Parser -> Telmarin ->
// DirectSound Renderer, the way any host would: the filter comes from
// CoCreateInstance by its class identifier and is driven through ISoundtrans.
#include <windows.h>
#include <dshow.h>
#include <mmreg.h>
#include <ks.h>
#include <ksmedia.h>
#include <olectl.h>
#include <wrl/client.h>

#include <initguid.h>
#include "telmarin/soundtrans.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "advanced_options.h"
#include "common/options.h"
#include "processing/equalizer.h"

namespace {

// {D51BD5A1-7548-11CF-A520-0080C77EF58A}, not in the SDK headers.
const CLSID kClsidWaveParser = {0xd51bd5a1, 0x7548, 0x11cf, {0xa5, 0x20, 0x00, 0x80, 0xc7, 0x7e, 0xf5, 0x8a}};

// Documented in --help; a host script can tell each outcome apart.
enum ExitCode {
    kPlayed = 0,
    kFailed = 1,
    kUsage = 2,
    kRefused = 3,
    kNotRegistered = 4,
    kCaptureRefused = 5,
};

using Microsoft::WRL::ComPtr;

struct Options {
    std::string file;
    bool noClock = false;
    bool showPage = false;
    long pageSeconds = 0;  // 0: the frame stays until closed
    bool setChannelMode = false;
    int channelMode = 0;
    bool mute = false;
    bool setDelay = false;
    long long delayMs = 0;
    bool setBoost = false;
    long boost = 0;
    bool setEq = false;
    LONG eq[telmarin::kEqBands] = {};
    int preset = -1;
    bool setBalance = false;
    long balance = 0;
    bool setStream = false;
    long stream = 0;
    long captureKind = 0;
    std::string capturePath;
    AdvancedOptions advanced;
};

void Usage(FILE* to) {
    std::fprintf(to,
                 "usage: telmarin-play [options] FILE.wav\n"
                 "Plays FILE.wav through the Telmarin filter (which must be registered:\n"
                 "regsvr32 telmarin.ax) and reports what played.\n"
                 "  --no-clock          run without a reference clock, as fast as the renderer takes it\n"
                 "  --channel-mode N    0 mix, 1 left, 2 right, 3 stereo, 4 left to all, 5 right to all\n"
                 "  --mute              deliver silence\n"
                 "  --delay-ms N        shift the timestamps by N milliseconds\n"
                 "  --boost N           volume boost in tenths (15 = 1.5x; 10 or less: none)\n"
                 "  --eq G0,...,G9      ten equalizer gains, 100 = flat, step 0.12 dB (switches it on)\n"
                 "  --preset INDEX      equalizer preset 0..%d (switches it on)\n"
                 "  --balance N         left/right balance in dB, -100..100\n"
                 "  --stream N          select audio stream N of the upstream splitter (from 1)\n"
                 "  --capture wav|mp3 PATH   record the processed audio\n"
                 "  --show-page         open the filter's property page while it plays\n"
                 "  --page-seconds N    close the page's frame by itself after N seconds (implies --show-page)\n"
                 "  --help              this text\n"
                 "It prints the settings before and after playback (changes made on the page show\n"
                 "there), and the balance the renderer answers beside the filter's own.\n"
                 "Exit codes: 0 played, 1 failed, 2 bad arguments, 3 the filter refuses the file's\n"
                 "format, 4 the filter is not registered, 5 played but the capture could not start.\n",
                 telmarin::kEqPresetCount - 1);
    std::fputs(kAdvancedUsage, to);
}

static_assert(telmarin::tools::kGainCount == telmarin::kEqBands, "--eq gives one gain per equalizer band");

enum PlayOption {
    kNoClock = 256,
    kShowPage,
    kMute,
    kChannelMode,
    kDelayMs,
    kBoost,
    kPreset,
    kBalance,
    kStream,
    kPageSeconds,
    kEq,
    kCapture,
    kHelp,
};

const std::vector<telmarin::tools::Option> kPlayOptions = {
    {"no-clock", false, kNoClock},  {"show-page", false, kShowPage},   {"mute", false, kMute},
    {"channel-mode", true, kChannelMode}, {"delay-ms", true, kDelayMs}, {"boost", true, kBoost},
    {"preset", true, kPreset},      {"balance", true, kBalance},       {"stream", true, kStream},
    {"page-seconds", true, kPageSeconds}, {"eq", true, kEq},           {"capture", true, kCapture},
    {"help", false, kHelp},
};

// One whole-number option's value into o; false (reported) when bad.
bool TakeNumber(int id, const std::string& text, Options& o) {
    const char* name = nullptr;
    for (const telmarin::tools::Option& option : kPlayOptions)
        if (option.Id == id) name = option.Name;
    int64_t parsed = 0;
    if (!telmarin::tools::ParseInteger(text, INT64_MIN, INT64_MAX, parsed)) {
        std::fprintf(stderr, "telmarin-play: --%s wants a whole number, not '%s'\n", name, text.c_str());
        return false;
    }
    const long long v = parsed;
    switch (id) {
    case kChannelMode:
        o.setChannelMode = true, o.channelMode = static_cast<int>(v);
        break;
    case kDelayMs:
        o.setDelay = true, o.delayMs = v;
        break;
    case kBoost:
        o.setBoost = true, o.boost = static_cast<long>(v);
        break;
    case kBalance:
        o.setBalance = true, o.balance = static_cast<long>(v);
        break;
    case kStream:
        o.setStream = true, o.stream = static_cast<long>(v);
        break;
    case kPageSeconds:
        if (v < 1 || v > 86400) {
            std::fprintf(stderr, "telmarin-play: --page-seconds wants 1 to 86400 seconds, not %lld\n", v);
            return false;
        }
        o.showPage = true;
        o.pageSeconds = static_cast<long>(v);
        break;
    case kPreset:
        if (v < 0 || v >= telmarin::kEqPresetCount) {
            std::fprintf(stderr, "telmarin-play: preset %lld is not between 0 and %d\n", v,
                         telmarin::kEqPresetCount - 1);
            return false;
        }
        o.preset = static_cast<int>(v);
        break;
    }
    return true;
}

// --capture wav|mp3 PATH: the kind is the option's value, the path the
// argument after it.
bool TakeCapture(const std::string& kind, telmarin::tools::OptionReader& reader, Options& o) {
    std::string path;
    if (!reader.TakeArgument(path)) {
        std::fprintf(stderr, "telmarin-play: --capture needs a value\n");
        return false;
    }
    if (kind == "wav")
        o.captureKind = TELMARIN_CAPTURE_WAV;
    else if (kind == "mp3")
        o.captureKind = TELMARIN_CAPTURE_MP3;
    else {
        std::fprintf(stderr, "telmarin-play: --capture wants wav or mp3, not '%s'\n", kind.c_str());
        return false;
    }
    o.capturePath = path;
    return true;
}

// 0 parsed, 1 help shown, 2 bad arguments.
int ParseArgs(const std::vector<std::string>& args, Options& o) {
    std::vector<telmarin::tools::Option> table = kPlayOptions;
    table.insert(table.end(), kAdvancedOptions.begin(), kAdvancedOptions.end());
    telmarin::tools::OptionReader reader(args, table, "h");
    std::string value;
    for (int id; (id = reader.Next(value)) != telmarin::tools::OptionReader::kEnd;) {
        if (id == telmarin::tools::OptionReader::kBad) {
            std::fprintf(stderr, "telmarin-play: %s\n", reader.Problem().c_str());
            return 2;
        }
        if (const int taken = ParseAdvancedOption(id, value, o.advanced)) {
            if (taken < 0) return 2;
            continue;
        }
        bool good = true;
        switch (id) {
        case 'h':
        case kHelp:
            Usage(stdout);
            return 1;
        case kNoClock:
            o.noClock = true;
            break;
        case kShowPage:
            o.showPage = true;
            break;
        case kMute:
            o.mute = true;
            break;
        case kEq: {
            int32_t gains[telmarin::tools::kGainCount];
            good = telmarin::tools::ParseGains(value, gains);
            if (!good) std::fprintf(stderr, "telmarin-play: --eq wants ten whole numbers separated by commas\n");
            for (int b = 0; good && b < telmarin::kEqBands; ++b) o.eq[b] = gains[b];
            o.setEq = good;
            break;
        }
        case kCapture:
            good = TakeCapture(value, reader, o);
            break;
        default:
            good = TakeNumber(id, value, o);
            break;
        }
        if (!good) return 2;
    }
    const std::vector<std::string> files = reader.Operands();
    if (files.size() > 1) {
        std::fprintf(stderr, "telmarin-play: one file at a time\n");
        return 2;
    }
    if (files.empty()) {
        Usage(stderr);
        return 2;
    }
    o.file = files[0];
    return 0;
}

std::wstring Widen(const std::string& s) {
    int n = MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, nullptr, 0);
    std::wstring w(n > 0 ? n : 1, L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, &w[0], n);
    w.resize(w.size() - 1);
    return w;
}

// The first pin of filter in direction dir that is not connected yet.
HRESULT FreePin(IBaseFilter* filter, PIN_DIRECTION dir, ComPtr<IPin>& pin) {
    pin.Reset();
    ComPtr<IEnumPins> pins;
    HRESULT hr = filter->EnumPins(&pins);
    if (FAILED(hr)) return hr;
    ComPtr<IPin> p;
    while (pins->Next(1, &p, nullptr) == S_OK) {
        PIN_DIRECTION d;
        ComPtr<IPin> peer;
        if (SUCCEEDED(p->QueryDirection(&d)) && d == dir && p->ConnectedTo(&peer) == VFW_E_NOT_CONNECTED) {
            pin = p;
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

std::string GuidName(const GUID& g) {
    struct Known {
        const GUID* guid;
        const char* name;
    };
    static const Known known[] = {
        {&MEDIASUBTYPE_PCM, "PCM"},
        {&MEDIASUBTYPE_IEEE_FLOAT, "IEEE float"},
        {&KSDATAFORMAT_SUBTYPE_PCM, "PCM"},
        {&KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, "IEEE float"},
        {&MEDIATYPE_Audio, "audio"},
    };
    for (const Known& k : known)
        if (IsEqualGUID(*k.guid, g)) return k.name;
    wchar_t text[40];
    StringFromGUID2(g, text, 40);
    char narrow[40];
    WideCharToMultiByte(CP_ACP, 0, text, -1, narrow, sizeof narrow, nullptr, nullptr);
    return narrow;
}

// One line describing an audio media type.
std::string Describe(const AM_MEDIA_TYPE& mt) {
    char line[256];
    std::string s = GuidName(mt.majortype) + ", subtype " + GuidName(mt.subtype);
    if (!IsEqualGUID(mt.formattype, FORMAT_WaveFormatEx) || !mt.pbFormat || mt.cbFormat < sizeof(WAVEFORMATEX))
        return s + ", no wave format";
    WAVEFORMATEX w;
    std::memcpy(&w, mt.pbFormat, sizeof w);
    std::snprintf(line, sizeof line, ", tag 0x%04X, %u ch, %lu Hz, %u bits, block %u, %lu bytes/s", w.wFormatTag,
                  w.nChannels, static_cast<unsigned long>(w.nSamplesPerSec), w.wBitsPerSample, w.nBlockAlign,
                  static_cast<unsigned long>(w.nAvgBytesPerSec));
    s += line;
    if (w.wFormatTag == WAVE_FORMAT_EXTENSIBLE && mt.cbFormat >= sizeof(WAVEFORMATEXTENSIBLE)) {
        WAVEFORMATEXTENSIBLE x;
        std::memcpy(&x, mt.pbFormat, sizeof x);
        std::snprintf(line, sizeof line, ", extensible: valid bits %u, mask 0x%lX, sub-format ",
                      x.Samples.wValidBitsPerSample, static_cast<unsigned long>(x.dwChannelMask));
        s += line + GuidName(x.SubFormat);
    }
    return s;
}

void FreeType(AM_MEDIA_TYPE& mt) {
    if (mt.cbFormat) CoTaskMemFree(mt.pbFormat);
    if (mt.pUnk) mt.pUnk->Release();
    mt.pbFormat = nullptr;
    mt.cbFormat = 0;
    mt.pUnk = nullptr;
}

// What the parser offers on its output pin (its first type).
std::string DescribeOffer(IPin* pin) {
    ComPtr<IEnumMediaTypes> types;
    if (FAILED(pin->EnumMediaTypes(&types))) return "unknown";
    AM_MEDIA_TYPE* mt = nullptr;
    if (types->Next(1, &mt, nullptr) != S_OK || !mt) return "unknown";
    std::string s = Describe(*mt);
    FreeType(*mt);
    CoTaskMemFree(mt);
    return s;
}

std::string Hr(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

void Report(const char* what, HRESULT hr) {
    if (FAILED(hr)) std::printf("  %s failed: %s\n", what, Hr(hr).c_str());
}

// Applies the options; false when the capture asked for could not start.
bool ApplySettings(ISoundtrans* st, const Options& o) {
    if (o.setChannelMode) Report("SetChannelMode", st->SetChannelMode(static_cast<signed char>(o.channelMode)));
    if (o.mute) Report("SetMute", st->SetMute(1));
    if (o.setDelay) Report("SetAudioDelay", st->SetAudioDelay(o.delayMs * 10000));
    if (o.setBoost) Report("SetVolumeBoost", st->SetVolumeBoost(o.boost));
    if (o.setEq || o.preset >= 0) Report("EnableEqualizer", st->EnableEqualizer(1));
    if (o.preset >= 0) {
        LONG gains[telmarin::kEqBands];
        for (int b = 0; b < telmarin::kEqBands; ++b) gains[b] = telmarin::EqPresetTable[o.preset].Gains[b];
        std::printf("preset %d: %s\n", o.preset, telmarin::EqPresetTable[o.preset].Name);
        Report("SetEqualizerGains", st->SetEqualizerGains(gains));
    }
    if (o.setEq) Report("SetEqualizerGains", st->SetEqualizerGains(o.eq));
    if (o.setBalance) Report("SetBalance", st->SetBalance(o.balance));
    if (o.setStream) {
        HRESULT hr = st->SelectAudioStream(o.stream);
        if (hr == S_FALSE) std::printf("  audio stream %ld: no such stream, or already playing\n", o.stream);
        Report("SelectAudioStream", hr);
    }
    if (o.captureKind) {
        HRESULT hr = st->SetCapture(o.captureKind, o.capturePath.c_str());
        if (hr != S_OK) {
            std::printf("capture into %s could not start (%s): nothing of it is recorded%s\n", o.capturePath.c_str(),
                        Hr(hr).c_str(),
                        o.captureKind == TELMARIN_CAPTURE_MP3 ? "; MP3 needs lame_enc.dll beside the program" : "");
            return false;
        }
    }
    return true;
}

// What the filter holds, and the balance the renderer answers through the
// graph (IBasicAudio, hundredths of a decibel) when audio is given.
void PrintSettings(const char* label, ISoundtrans* st, IBasicAudio* audio) {
    signed char mode = 0;
    BYTE mute = 0, eqOn = 0;
    LONGLONG delay = 0;
    LONG boost = 0, balance = 0, count = 0, current = 0, kind = 0;
    LONG gains[telmarin::kEqBands] = {};
    char path[TELMARIN_CAPTURE_PATH_SIZE] = "";
    st->GetChannelMode(&mode);
    st->GetMute(&mute);
    st->GetAudioDelay(&delay);
    st->GetVolumeBoost(&boost);
    st->IsEqualizerEnabled(&eqOn);
    st->GetEqualizerGains(gains);
    st->GetBalance(&balance);
    st->GetAudioStreamInfo(&count, &current);
    st->GetCapture(&kind, path);
    std::printf("%s: channel mode %d, mute %u, delay %lld ms (%lld x 100 ns), boost %ld (%ld.%ldx)\n", label, mode,
                mute, static_cast<long long>(delay / 10000), static_cast<long long>(delay), static_cast<long>(boost),
                static_cast<long>(boost / 10), static_cast<long>(boost < 0 ? -boost % 10 : boost % 10));
    std::printf("  equalizer %s, gains", eqOn ? "on" : "off");
    for (int b = 0; b < telmarin::kEqBands; ++b) std::printf("%s%ld", b ? "," : " ", static_cast<long>(gains[b]));
    std::printf("\n  balance %ld dB", static_cast<long>(balance));
    if (audio) {
        long answered = 0;
        const HRESULT hr = audio->get_Balance(&answered);
        if (SUCCEEDED(hr))
            std::printf(", the renderer answers %ld (%.2f dB)", answered, answered / 100.0);
        else
            std::printf(", the renderer answers no balance (%s)", Hr(hr).c_str());
    }
    std::printf(", audio streams %ld (current %ld)\n", static_cast<long>(count), static_cast<long>(current));
    if (kind)
        std::printf("  capture: %s into %s\n", kind == TELMARIN_CAPTURE_WAV ? "WAV" : "MP3", path);
    else
        std::printf("  capture: none\n");
}

// Closes the windows of this thread: the property frame, once its time is up.
BOOL CALLBACK CloseWindowOfThread(HWND hwnd, LPARAM) {
    if (IsWindowVisible(hwnd)) PostMessageW(hwnd, WM_CLOSE, 0, 0);
    return TRUE;
}

void CALLBACK PageTimeUp(HWND, UINT, UINT_PTR, DWORD) {
    EnumThreadWindows(GetCurrentThreadId(), CloseWindowOfThread, 0);
}

// Shows the filter's property frame (modal; the graph keeps playing), for
// seconds if not 0; the frame's own loop delivers the timer.
void ShowPage(IBaseFilter* filter, long seconds) {
    ComPtr<ISpecifyPropertyPages> spp;
    if (FAILED(filter->QueryInterface(IID_ISpecifyPropertyPages, &spp))) return;
    CAUUID pages = {};
    if (FAILED(spp->GetPages(&pages))) return;
    IUnknown* object = filter;
    const UINT_PTR timer = seconds ? SetTimer(nullptr, 0, static_cast<UINT>(seconds * 1000), PageTimeUp) : 0;
    HRESULT hr = OleCreatePropertyFrame(nullptr, 0, 0, L"Telmarin", 1, &object, pages.cElems, pages.pElems, 0, 0,
                                        nullptr);
    if (timer) KillTimer(nullptr, timer);
    Report("OleCreatePropertyFrame", hr);
    std::printf("property page closed\n");
    CoTaskMemFree(pages.pElems);
}

// Waits for the end of the stream through the event handle, pumping
// messages meanwhile (this thread is a single-threaded apartment).
HRESULT WaitForEnd(IMediaEventEx* events, DWORD timeoutMs, long& lastCode) {
    OAEVENT handle = 0;
    HRESULT hr = events->GetEventHandle(&handle);
    if (FAILED(hr)) return hr;
    HANDLE ready = reinterpret_cast<HANDLE>(handle);
    const DWORD begin = GetTickCount();
    for (;;) {
        long code;
        LONG_PTR p1, p2;
        while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
            events->FreeEventParams(code, p1, p2);
            lastCode = code;
            if (code == EC_COMPLETE) return S_OK;
            if (code == EC_ERRORABORT || code == EC_USERABORT || code == EC_ERROR_STILLPLAYING) {
                return static_cast<HRESULT>(p1) != S_OK ? static_cast<HRESULT>(p1) : E_FAIL;
            }
        }
        const DWORD spent = GetTickCount() - begin;
        if (spent >= timeoutMs) return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
        DWORD r = MsgWaitForMultipleObjects(1, &ready, FALSE, timeoutMs - spent, QS_ALLINPUT);
        if (r == WAIT_OBJECT_0 + 1) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
    }
}

HRESULT AddFilter(IGraphBuilder* graph, REFCLSID clsid, LPCWSTR name, IBaseFilter** filter) {
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(filter));
    if (FAILED(hr)) return hr;
    return graph->AddFilter(*filter, name);
}

HRESULT ConnectFilters(IGraphBuilder* graph, IBaseFilter* from, IBaseFilter* to, ComPtr<IPin>* outPin = nullptr) {
    ComPtr<IPin> out, in;
    HRESULT hr = FreePin(from, PINDIR_OUTPUT, out);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = FreePin(to, PINDIR_INPUT, in))) return hr;
    if (outPin) *outPin = out;
    return graph->ConnectDirect(out.Get(), in.Get(), nullptr);
}

// The graph File Source (Async) -> WAVE Parser -> Telmarin -> DirectSound
// Renderer, connected, with what the host keeps of it.
struct Graph {
    ComPtr<IGraphBuilder> graph;
    ComPtr<IBaseFilter> source, parser, telmarin, renderer;
    ComPtr<ISoundtrans> settings;
    ComPtr<ITelmarinAdvanced> advanced;
    ComPtr<IBasicAudio> audio;
    ComPtr<IPin> parserOut, filterOut;
    LONGLONG duration = 0;
};

// kPlayed when the graph is built and connected, else the exit code.
int BuildGraph(const Options& o, Graph& g) {
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  &g.graph);
    if (FAILED(hr)) {
        std::printf("cannot create the filter graph manager: %s\n", Hr(hr).c_str());
        return kFailed;
    }
    if (FAILED(hr = AddFilter(g.graph.Get(), CLSID_AsyncReader, L"File Source", &g.source))) {
        std::printf("cannot create File Source (Async): %s\n", Hr(hr).c_str());
        return kFailed;
    }
    ComPtr<IFileSourceFilter> load;
    std::wstring wide = Widen(o.file);
    if (FAILED(hr = g.source->QueryInterface(IID_IFileSourceFilter, &load)) ||
        FAILED(hr = load->Load(wide.c_str(), nullptr))) {
        std::printf("cannot open %s: %s\n", o.file.c_str(), Hr(hr).c_str());
        return kFailed;
    }
    if (FAILED(hr = AddFilter(g.graph.Get(), kClsidWaveParser, L"WAVE Parser", &g.parser))) {
        std::printf("cannot create the WAVE Parser: %s\n", Hr(hr).c_str());
        return kFailed;
    }
    if (FAILED(hr = CoCreateInstance(CLSID_Telmarin, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     &g.telmarin))) {
        std::printf("cannot create the Telmarin filter (%s): is telmarin.ax registered? "
                    "Run: wine regsvr32 telmarin.ax\n",
                    Hr(hr).c_str());
        return kNotRegistered;
    }
    if (FAILED(hr = g.telmarin->QueryInterface(IID_ISoundtrans, &g.settings))) {
        std::printf("the filter does not answer ISoundtrans: %s\n", Hr(hr).c_str());
        return kFailed;
    }
    if (FAILED(hr = g.telmarin->QueryInterface(IID_ITelmarinAdvanced, &g.advanced))) {
        std::printf("the filter has no ITelmarinAdvanced: %s\n", Hr(hr).c_str());
        return kFailed;
    }
    if (FAILED(hr = g.graph->AddFilter(g.telmarin.Get(), L"Telmarin")) ||
        FAILED(hr = AddFilter(g.graph.Get(), CLSID_DSoundRender, L"DirectSound Renderer", &g.renderer))) {
        std::printf("cannot build the graph: %s\n", Hr(hr).c_str());
        return kFailed;
    }

    if (FAILED(hr = ConnectFilters(g.graph.Get(), g.source.Get(), g.parser.Get()))) {
        std::printf("the WAVE Parser does not read %s: %s\n", o.file.c_str(), Hr(hr).c_str());
        return kFailed;
    }
    hr = ConnectFilters(g.graph.Get(), g.parser.Get(), g.telmarin.Get(), &g.parserOut);
    if (FAILED(hr)) {
        std::printf("file format: %s\n", g.parserOut ? DescribeOffer(g.parserOut.Get()).c_str() : "unknown");
        std::printf("Telmarin does not take this file's format: connection refused (%s)\n", Hr(hr).c_str());
        return kRefused;
    }
    if (FAILED(hr = ConnectFilters(g.graph.Get(), g.telmarin.Get(), g.renderer.Get(), &g.filterOut))) {
        std::printf("the DirectSound Renderer refused the filter's output: %s\n", Hr(hr).c_str());
        return kFailed;
    }
    // The renderer's own answer to the balance, through the graph.
    g.graph->QueryInterface(IID_IBasicAudio, &g.audio);

    AM_MEDIA_TYPE mt = {};
    if (SUCCEEDED(g.parserOut->ConnectionMediaType(&mt))) {
        std::printf("file format:   %s\n", Describe(mt).c_str());
        FreeType(mt);
    }
    if (SUCCEEDED(g.filterOut->ConnectionMediaType(&mt))) {
        std::printf("filter output: %s\n", Describe(mt).c_str());
        FreeType(mt);
    }
    ComPtr<IMediaSeeking> seeking;
    if (SUCCEEDED(g.graph->QueryInterface(IID_IMediaSeeking, &seeking)) &&
        SUCCEEDED(seeking->GetDuration(&g.duration)))
        std::printf("duration:      %.3f s\n", g.duration / 1e7);
    return kPlayed;
}

// What the filter was capturing when playback ended.
struct CaptureAtEnd {
    LONG kind = TELMARIN_CAPTURE_NONE;
    char path[TELMARIN_CAPTURE_PATH_SIZE] = "";
};

// Runs the graph to its end (showing the page meanwhile if asked), reads
// the settings and the capture the filter holds at the end, then stops it.
int RunGraph(const Options& o, Graph& g, CaptureAtEnd& capture) {
    HRESULT hr;
    if (o.noClock) {
        ComPtr<IMediaFilter> mf;
        if (FAILED(hr = g.graph->QueryInterface(IID_IMediaFilter, &mf)) ||
            FAILED(hr = mf->SetSyncSource(nullptr)))
            std::printf("cannot run without a clock: %s\n", Hr(hr).c_str());
    }
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEventEx> events;
    if (FAILED(hr = g.graph->QueryInterface(IID_IMediaControl, &control)) ||
        FAILED(hr = g.graph->QueryInterface(IID_IMediaEventEx, &events))) {
        std::printf("the graph has no control interfaces: %s\n", Hr(hr).c_str());
        return kFailed;
    }
    const DWORD began = GetTickCount();
    if (FAILED(hr = control->Run())) {
        std::printf("the graph does not run: %s\n", Hr(hr).c_str());
        return kFailed;
    }
    if (o.showPage) ShowPage(g.telmarin.Get(), o.pageSeconds);
    // Generous: real time plus the renderer's start-up, or a stuck graph.
    const DWORD timeout = static_cast<DWORD>(g.duration / 10000) * 2 + 20000;
    long lastCode = 0;
    hr = WaitForEnd(events.Get(), timeout, lastCode);
    const DWORD spent = GetTickCount() - began;
    // Before Stop, which ends a running capture.
    PrintSettings("final settings", g.settings.Get(), g.audio.Get());
    PrintAdvanced(g.advanced.Get());
    g.settings->GetCapture(&capture.kind, capture.path);
    capture.path[TELMARIN_CAPTURE_PATH_SIZE - 1] = '\0';
    control->Stop();
    if (FAILED(hr)) {
        std::printf("playback did not finish: %s (last event 0x%lX)\n", Hr(hr).c_str(), lastCode);
        return kFailed;
    }
    std::printf("played to the end (EC_COMPLETE) in %.3f s\n", spent / 1e3);
    return kPlayed;
}

// Sets the filter up from the options and shows what it holds then; true
// unless the capture asked for could not start.
bool ApplyOptions(const Options& o, Graph& g) {
    // The second interface first: the MP3 quality must be set before
    // ApplySettings starts a capture; saving comes after everything.
    ApplyAdvanced(g.advanced.Get(), o.advanced);
    const bool captureStarted = ApplySettings(g.settings.Get(), o);
    if (o.advanced.saveDefaults) Report("SaveDefaults", g.advanced->SaveDefaults());
    PrintSettings("settings", g.settings.Get(), g.audio.Get());
    PrintAdvanced(g.advanced.Get());
    return captureStarted;
}

// Says which file holds the capture: the one running at the end (stopping
// the graph completed it), which the page may have chosen instead. Gives
// the exit code of a graph that played.
int ReportCapture(const Options& o, bool started, const CaptureAtEnd& capture) {
    const bool running = capture.kind == TELMARIN_CAPTURE_WAV || capture.kind == TELMARIN_CAPTURE_MP3;
    if (running) {
        std::printf("capture written to %s\n", capture.path);
        if (o.captureKind && o.capturePath != capture.path)
            std::printf("  (the page replaced %s with it)\n", o.capturePath.c_str());
    } else if (o.captureKind && started) {
        std::printf("capture into %s was stopped before the end (last file: %s)\n", o.capturePath.c_str(),
                    capture.path[0] ? capture.path : o.capturePath.c_str());
    }
    return o.captureKind && !started ? kCaptureRefused : kPlayed;
}

// Build the graph, apply the options, run it to the end, report.
int Play(const Options& o) {
    Graph g;
    const int built = BuildGraph(o, g);
    if (built != kPlayed) return built;
    const bool captureStarted = ApplyOptions(o, g);
    CaptureAtEnd capture;
    const int ran = RunGraph(o, g, capture);
    if (ran != kPlayed) return ran;
    return ReportCapture(o, captureStarted, capture);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    int parsed = ParseArgs(std::vector<std::string>(argv + 1, argv + argc), options);
    if (parsed == 1) return kPlayed;
    if (parsed == 2) return kUsage;
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        std::printf("COM does not start\n");
        return kFailed;
    }
    int rc = Play(options);
    CoUninitialize();
    std::fflush(stdout);
    return rc;
}
