// WAV captures made by the registered filter in real Wine graphs: the file
// holds exactly what went downstream, with the stages on, for several
// layouts and for float input; a capture ends with the stream and a later
// run does not resume it; and captures and settings may change from other
// threads while the graph streams, losing and doubling nothing.
#include <windows.h>
#include <dshow.h>
#include <mmreg.h>
#include <ks.h>
#include <ksmedia.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "graph_support.h"
#include "support/peers/pins.h"
#include "support/peers/sink_graph.h"
#include "support/wavfile.h"

using namespace capture_graph;

namespace {

using peers::Concatenated;

// Deterministic noise at a quarter of full scale: no stretch of it repeats,
// so a piece of a capture can be found in the stream at one place only.
std::vector<BYTE> Noise16(int channels, int frames) {
    std::vector<BYTE> out;
    uint32_t state = 12345;
    for (int i = 0; i < frames * channels; ++i) {
        state = state * 1664525u + 1013904223u;
        const int16_t v = static_cast<int16_t>(static_cast<int32_t>(state >> 16) / 4 - 8192);
        out.push_back(static_cast<BYTE>(v & 0xFF));
        out.push_back(static_cast<BYTE>((v >> 8) & 0xFF));
    }
    return out;
}

class WavGraph : public ::testing::Test {
protected:
    std::string CapturePath(const std::wstring& name) { return Narrow(temp.Path(name.c_str())); }
    ComScope com;
    support::TempDir temp;
};

// The header of a finished capture and its data.
void ExpectFinishedWav(const std::vector<uint8_t>& f, WORD tag, WORD channels, DWORD rate, WORD bits) {
    ASSERT_GE(f.size(), 56u);
    EXPECT_EQ(0, std::memcmp(f.data(), "RIFF", 4));
    EXPECT_EQ(f.size() - 8, U32At(f, 4));
    EXPECT_EQ(0, std::memcmp(f.data() + 8, "WAVEfmt ", 8));
    EXPECT_EQ(16u, U32At(f, 16));
    EXPECT_EQ(tag, U16At(f, 20));
    EXPECT_EQ(channels, U16At(f, 22));
    EXPECT_EQ(rate, U32At(f, 24));
    EXPECT_EQ(rate * channels * bits / 8, U32At(f, 28));
    EXPECT_EQ(channels * bits / 8, U16At(f, 32));
    EXPECT_EQ(bits, U16At(f, 34));
    EXPECT_EQ(0, std::memcmp(f.data() + 36, "fact\x04\0\0\0MORLdata", 16));
    EXPECT_EQ(f.size() - 56, U32At(f, 52));
}

}  // namespace

TEST_F(WavGraph, CaptureHoldsExactlyWhatWentDownstream) {
    struct Case {
        const char* name;
        std::vector<BYTE> format;
        WORD channels, bits;
        DWORD rate;
        int frames;
    };
    const Case cases[] = {
        {"16-bit stereo", peers::WaveBytes(WAVE_FORMAT_PCM, 2, 44100, 16), 2, 16, 44100, 44100},
        {"24-bit 6 channels", peers::ExtensibleBytes(6, 48000, 24, 0x3F, KSDATAFORMAT_SUBTYPE_PCM), 6, 24, 48000,
         24000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<BYTE> data = support::Tones({c.bits, false, c.channels}, c.frames);
        peers::SinkGraph chain;
        chain.Build(temp, c.format, data);
        if (HasFatalFailure()) return;
        ISoundtrans* settings = chain.settings.Get();
        Graph& g = chain.g;
        ASSERT_EQ(S_OK, settings->SetChannelMode(TELMARIN_CHANNEL_MIX));
        ASSERT_EQ(S_OK, settings->SetVolumeBoost(25));
        const LONG gains[10] = {100, 150, 100, 60, 100, 180, 100, 100, 40, 100};
        ASSERT_EQ(S_OK, settings->EnableEqualizer(1));  // gains are taken only while on
        ASSERT_EQ(S_OK, settings->SetEqualizerGains(gains));
        const std::string path = CapturePath(L"capture.wav");
        // Started before the graph runs; the file exists at once.
        ASSERT_EQ(S_OK, settings->SetCapture(TELMARIN_CAPTURE_WAV, path.c_str()));
        EXPECT_EQ(56u, ReadFile(path).size());
        EXPECT_EQ(std::make_pair(LONG(1), path), chain.Capture());

        ASSERT_EQ(S_OK, g.RunToEnd(kEndTimeoutMs));
        ASSERT_EQ(S_OK, g.Stop());
        EXPECT_EQ(std::make_pair(LONG(0), std::string()), chain.Capture());

        const std::vector<BYTE> downstream = Concatenated(chain.sink->pin->Samples());
        EXPECT_EQ(data.size(), downstream.size());
        EXPECT_NE(data, downstream) << "the stages changed the audio";
        const std::vector<uint8_t> f = ReadFile(path);
        ExpectFinishedWav(f, WAVE_FORMAT_PCM, c.channels, c.rate, c.bits);
        EXPECT_TRUE(std::vector<uint8_t>(f.begin() + 56, f.end()) == downstream) << "captured bytes differ";

        // A later run is not captured.
        ASSERT_EQ(S_OK, g.SeekToStart());
        ASSERT_EQ(S_OK, g.RunToEnd(kEndTimeoutMs));
        ASSERT_EQ(S_OK, g.Stop());
        EXPECT_EQ(2 * data.size(), Concatenated(chain.sink->pin->Samples()).size());
        EXPECT_EQ(f, ReadFile(path));
        EXPECT_EQ(LONG(0), chain.Capture().first);
    }
}

TEST_F(WavGraph, ReleasingTheFilterDuringACaptureFinishesTheFile) {
    const std::string path = CapturePath(L"orphan.wav");
    {
        ComPtr<IBaseFilter> filter;
        ASSERT_EQ(S_OK, CreateTelmarin(&filter));
        ComPtr<ISoundtrans> own;
        ASSERT_EQ(S_OK, filter->QueryInterface(IID_ISoundtrans, &own));
        ASSERT_EQ(S_OK, own->SetCapture(TELMARIN_CAPTURE_WAV, path.c_str()));
    }
    const std::vector<uint8_t> f = ReadFile(path);
    ASSERT_EQ(56u, f.size());
    EXPECT_EQ(48u, U32At(f, 4));
    EXPECT_EQ(0u, U32At(f, 52));
    EXPECT_EQ(0, std::remove(path.c_str())) << "the file is closed";
}

// Float audio described as MEDIASUBTYPE_PCM with tag 3, from a source of ours.
TEST(FloatGraph, FloatCaptureHoldsTheDownstreamFloats) {
    ComScope com;
    support::TempDir temp;
    const std::vector<BYTE> data = support::Tones({32, true, 2}, 22050);
    peers::AudioType type = peers::FloatPcmType(2, 44100);
    Graph g;
    const ComPtr<peers::PushSource> source = support::Adopt(new peers::PushSource(*type.get(), data, 8820, 44100 * 8));
    const ComPtr<peers::SinkFilter> sink = support::Adopt(new peers::SinkFilter());
    ComPtr<IBaseFilter> telmarin;
    ComPtr<ISoundtrans> settings;
    ASSERT_EQ(S_OK, g.Add(source.Get(), L"Float Source"));
    ASSERT_EQ(S_OK, CreateTelmarin(&telmarin));
    ASSERT_EQ(S_OK, g.Add(telmarin.Get(), L"Telmarin"));
    ASSERT_EQ(S_OK, g.Add(sink.Get(), L"Sink"));
    ASSERT_EQ(S_OK, g.Connect(source.Get(), telmarin.Get()));
    ASSERT_EQ(S_OK, g.Connect(telmarin.Get(), sink.Get()));
    ASSERT_EQ(S_OK, telmarin->QueryInterface(IID_ISoundtrans, &settings));
    ASSERT_EQ(S_OK, g.NoClock());
    ASSERT_EQ(S_OK, settings->SetChannelMode(TELMARIN_CHANNEL_RIGHT_TO_ALL));
    const std::string path = Narrow(temp.Path(L"float.wav"));
    ASSERT_EQ(S_OK, settings->SetCapture(TELMARIN_CAPTURE_WAV, path.c_str()));
    EXPECT_EQ(S_OK, g.RunToEnd(kEndTimeoutMs));
    EXPECT_EQ(S_OK, g.Stop());
    const std::vector<BYTE> downstream = Concatenated(sink->pin->Samples());
    EXPECT_EQ(data.size(), downstream.size());
    const std::vector<uint8_t> f = ReadFile(path);
    ExpectFinishedWav(f, WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 32);
    EXPECT_TRUE(std::vector<uint8_t>(f.begin() + 56, f.end()) == downstream);
    // Right copied over left: the captured floats are the routed ones.
    ASSERT_GE(f.size(), 64u);
    EXPECT_EQ(0, std::memcmp(f.data() + 56, data.data() + 4, 4));
    EXPECT_EQ(0, std::memcmp(f.data() + 60, data.data() + 4, 4));
}

// One thread keeps starting captures into new files, another keeps changing
// settings, while the graph streams. Every file must hold a run of whole
// consecutive downstream buffers; a capture started while another ran must
// begin exactly where that one ended.
TEST_F(WavGraph, CapturesAndSettingsChangingWhileStreamingLoseNothing) {
    const int frames = 44100 * 40;
    peers::SinkGraph chain;
    chain.Build(temp, peers::WaveBytes(WAVE_FORMAT_PCM, 2, 44100, 16), Noise16(2, frames));
    if (HasFatalFailure()) return;
    Graph& g = chain.g;

    struct Started {
        std::string path;
        bool afterStop;  // a stop came between the previous capture and this one
    };
    std::vector<Started> files;
    std::atomic<bool> done{false};
    ISoundtrans* control = chain.settings.Get();
    auto captures = std::async(std::launch::async, [&] {
        for (int i = 0; !done; ++i) {
            const bool stopFirst = i % 5 == 4;
            if (stopFirst) control->SetCapture(TELMARIN_CAPTURE_NONE, nullptr);
            const std::string path = CapturePath(L"stress" + std::to_wstring(i) + L".wav");
            if (control->SetCapture(TELMARIN_CAPTURE_WAV, path.c_str()) == S_OK) files.push_back({path, stopFirst || i == 0});
            Sleep(i % 3);
        }
    });
    auto changes = std::async(std::launch::async, [&] {
        for (int i = 0; !done; ++i) {
            control->SetVolumeBoost(10 + (i % 3) * 10);
            control->SetChannelMode(static_cast<signed char>(i % 6));
            LONG gains[10];
            for (int b = 0; b < 10; ++b) gains[b] = 100 + ((i + b) % 5) * 10;
            control->EnableEqualizer(static_cast<BYTE>(i % 3 != 0));
            control->SetEqualizerGains(gains);
            LONG kind = 0;
            char path[TELMARIN_CAPTURE_PATH_SIZE];
            control->GetCapture(&kind, path);
            Sleep(i % 2);
        }
    });

    const HRESULT ended = g.RunToEnd(120000);
    done = true;
    // Deadlock probe: both threads must come back.
    const bool back = captures.wait_for(std::chrono::seconds(30)) == std::future_status::ready &&
                      changes.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!back) {
        std::fprintf(stderr, "a capture or settings call did not return: deadlock\n");
        std::fflush(stderr);
        TerminateProcess(GetCurrentProcess(), 3);
    }
    ASSERT_EQ(S_OK, ended);
    ASSERT_EQ(S_OK, g.Stop());
    EXPECT_EQ(LONG(0), chain.Capture().first);

    const std::vector<peers::Received> samples = chain.sink->pin->Samples();
    std::vector<size_t> boundaries{0};
    for (const peers::Received& r : samples) boundaries.push_back(boundaries.back() + r.bytes.size());
    const std::vector<BYTE> downstream = Concatenated(samples);
    ASSERT_EQ(static_cast<size_t>(frames) * 4, downstream.size());
    ASSERT_GE(files.size(), 5u) << "too few captures to mean anything";

    size_t previousEnd = 0, captured = 0;
    size_t at = 0;  // index into boundaries where the search resumes
    bool gap = false;  // a stop came since the last file that holds data
    for (size_t k = 0; k < files.size(); ++k) {
        SCOPED_TRACE(files[k].path);
        const std::vector<uint8_t> f = ReadFile(files[k].path);
        ExpectFinishedWav(f, WAVE_FORMAT_PCM, 2, 44100, 16);
        const size_t length = f.size() - 56;
        captured += length;
        gap = gap || files[k].afterStop;
        if (length == 0) continue;  // started and ended between two buffers
        // Where does this file's data sit in the stream?
        size_t start = SIZE_MAX;
        if (!gap) {
            start = previousEnd;
        } else {
            for (size_t b = at; b < boundaries.size(); ++b) {
                if (boundaries[b] + length <= downstream.size() &&
                    std::memcmp(downstream.data() + boundaries[b], f.data() + 56, length) == 0) {
                    start = boundaries[b];
                    break;
                }
            }
        }
        ASSERT_NE(SIZE_MAX, start) << "not found in the stream";
        ASSERT_LE(start + length, downstream.size());
        EXPECT_EQ(0, std::memcmp(downstream.data() + start, f.data() + 56, length))
            << "not the bytes that went downstream from " << start;
        // Begins and ends on buffer boundaries: whole buffers only.
        size_t b = at;
        while (b < boundaries.size() && boundaries[b] < start) ++b;
        ASSERT_LT(b, boundaries.size());
        EXPECT_EQ(start, boundaries[b]);
        size_t e = b;
        while (e < boundaries.size() && boundaries[e] < start + length) ++e;
        ASSERT_LT(e, boundaries.size());
        EXPECT_EQ(start + length, boundaries[e]);
        previousEnd = start + length;
        at = e;
        gap = false;
    }
    EXPECT_LE(captured, downstream.size()) << "bytes were captured twice";
}
