// The registered filter in real Wine graphs: WAV files of every width and
// channel layout played to the end through the DirectSound Renderer, a sink
// of ours checking bytes and times, float audio from a source of ours, and
// seeking through the filter. Knows the filter only by its public header.
#include <windows.h>
#include <dshow.h>
#include <mmreg.h>
#include <ks.h>
#include <ksmedia.h>

#include <initguid.h>
#include "telmarin/soundtrans.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/peers/pins.h"
#include "support/peers/sink_graph.h"
#include "support/com.h"
#include "support/graph.h"
#include "support/text.h"
#include "support/wavfile.h"

namespace {

// REFERENCE_TIME counts units of 100 ns, so ten million of them make a second.
const REFERENCE_TIME kSecond = 10000000;
// Long enough for the slowest file played to its end.
const DWORD kEndTimeoutMs = 30000;

using support::Graph;
using support::ComPtr;

// The connection type of filter's pin in direction dir.
bool PinType(IBaseFilter* filter, PIN_DIRECTION dir, AM_MEDIA_TYPE& mt) {
    // The first connected pin of the wanted direction wins. On success mt owns a format block of
    // its own, which the caller frees with peers::ClearType. A pin that isn't connected fails
    // ConnectionMediaType, and the search goes on to the next one.
    ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(&pins))) return false;
    support::ComPtr<IPin> p;
    while (pins->Next(1, &p, nullptr) == S_OK) {
        PIN_DIRECTION d;
        // The order of the conditions matters: d is read only once QueryDirection has set it, and
        // mt is filled only for a pin of the right direction.
        bool got = SUCCEEDED(p->QueryDirection(&d)) && d == dir && SUCCEEDED(p->ConnectionMediaType(&mt));
        // Dropped on each round, so that the reference isn't lost when Next writes the next pin
        // into p.
        p.Reset();
        if (got) return true;
    }
    return false;
}

class TelmarinGraph : public ::testing::Test {
protected:
    // Declared first and so destroyed last among the fixture's members.
    support::ComScope com;

    HRESULT CreateTelmarin(IBaseFilter** filter) {
        // COM finds the class through its registration, so the filter must be registered before
        // these tests run. It is loaded into this process, and the callers compare the result with
        // S_OK.
        return CoCreateInstance(CLSID_Telmarin, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(filter));
    }
    support::TempDir temp;
};

// bits, isFloat and channels repeat what format already says, because support::Tones takes them to
// make the samples. They must agree with format, or the file's header would describe other data
// than it holds.
struct WaveCase {
    const char* name;
    std::vector<BYTE> format;
    int bits;
    bool isFloat;
    int channels;
};

std::vector<BYTE> Plain(WORD channels, DWORD rate, WORD bits) {
    return peers::WaveBytes(WAVE_FORMAT_PCM, channels, rate, bits);
}

std::vector<BYTE> Extensible(WORD channels, DWORD rate, WORD bits, DWORD mask) {
    return peers::ExtensibleBytes(channels, rate, bits, mask, KSDATAFORMAT_SUBTYPE_PCM);
}

// Gives one view of both block sizes. At most 40 bytes are copied, and what a shorter block lacks
// stays zero: an 18-byte block comes out with channel mask 0 and a null SubFormat.
WAVEFORMATEXTENSIBLE AsExtensible(const AM_MEDIA_TYPE& mt) {
    WAVEFORMATEXTENSIBLE x = {};
    std::memcpy(&x, mt.pbFormat, mt.cbFormat < sizeof x ? mt.cbFormat : sizeof x);
    return x;
}

// What the filter offers first for an input connection type.
void ExpectOfferedFor(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out) {
    // A failed ASSERT here leaves this function but not the test that called it, so the caller
    // still frees both types.
    EXPECT_TRUE(IsEqualGUID(MEDIATYPE_Audio, out.majortype));
    EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_PCM, out.subtype));
    ASSERT_TRUE(IsEqualGUID(FORMAT_WaveFormatEx, out.formattype));
    WAVEFORMATEXTENSIBLE i = AsExtensible(in), o = AsExtensible(out);
    EXPECT_EQ(i.Format.nChannels, o.Format.nChannels);
    EXPECT_EQ(i.Format.nSamplesPerSec, o.Format.nSamplesPerSec);
    EXPECT_EQ(i.Format.wBitsPerSample, o.Format.wBitsPerSample);
    // Checked against the input's numbers rather than its own nBlockAlign: 6 channels of 24 bits
    // give 6 * 24 / 8 = 18 bytes a frame, and at 44100 Hz the next check then wants 793800 bytes a
    // second.
    EXPECT_EQ(i.Format.nChannels * i.Format.wBitsPerSample / 8, o.Format.nBlockAlign);
    EXPECT_EQ(o.Format.nBlockAlign * o.Format.nSamplesPerSec, o.Format.nAvgBytesPerSec);
    const WORD ch = i.Format.nChannels;
    // Mono, stereo and anything above eight channels are offered as a plain 18-byte block with no
    // extra bytes; three to eight channels need the extensible block checked below.
    if (ch <= 2 || ch > 8) {
        EXPECT_EQ(18u, out.cbFormat);
        EXPECT_EQ(WAVE_FORMAT_PCM, o.Format.wFormatTag);
        EXPECT_EQ(0, o.Format.cbSize);
        return;
    }
    ASSERT_EQ(40u, out.cbFormat);
    EXPECT_EQ(WAVE_FORMAT_EXTENSIBLE, o.Format.wFormatTag);
    EXPECT_EQ(22, o.Format.cbSize);
    if (ch <= 6) {
        // For three to six channels the mask follows from the channel count alone, whatever mask
        // the input had. Six channels take masks[3], which is 0x3F.
        const DWORD masks[] = {0x7, 0x33, 0x37, 0x3F};
        EXPECT_EQ(masks[ch - 3], o.dwChannelMask);
        EXPECT_EQ(o.Format.wBitsPerSample, o.Samples.wValidBitsPerSample);
        EXPECT_TRUE(IsEqualGUID(KSDATAFORMAT_SUBTYPE_PCM, o.SubFormat));
    } else {
        // Seven and eight channels keep the input's own mask, valid bits and SubFormat. The
        // 8-channel case below comes in with 0x63F and must go out with it.
        EXPECT_EQ(i.dwChannelMask, o.dwChannelMask);
        EXPECT_EQ(i.Samples.wValidBitsPerSample, o.Samples.wValidBitsPerSample);
        EXPECT_TRUE(IsEqualGUID(i.SubFormat, o.SubFormat));
    }
}

TEST_F(TelmarinGraph, WavFilesOfEveryWidthAndLayoutPlayToTheEnd) {
    // The cases reach both branches of ExpectOfferedFor: mono and stereo for the plain block, six
    // channels for the mask table and eight for the mask carried over. Each mask has as many bits
    // set as there are channels.
    const WaveCase cases[] = {
        {"8-bit mono", Plain(1, 22050, 8), 8, false, 1},
        {"16-bit stereo", Plain(2, 44100, 16), 16, false, 2},
        {"24-bit stereo", Plain(2, 48000, 24), 24, false, 2},
        {"32-bit stereo", Plain(2, 44100, 32), 32, false, 2},
        {"16-bit 6 channels", Extensible(6, 48000, 16, 0x3F), 16, false, 6},
        {"24-bit 6 channels", Extensible(6, 44100, 24, 0x3F), 24, false, 6},
        {"16-bit 8 channels", Extensible(8, 48000, 16, 0x63F), 16, false, 8},
    };
    for (const WaveCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round writes over the same file. The graph and filters of the round before went out
        // of scope at the end of the loop body.
        const std::wstring path = temp.Path(L"play.wav");
        ASSERT_TRUE(support::WriteWav(path, c.format, support::Tones({c.bits, c.isFloat, c.channels}, 8000)));
        Graph g;
        ComPtr<IBaseFilter> source, parser, telmarin, renderer;
        ASSERT_EQ(S_OK, g.AddWaveFile(path, &source, &parser));
        ASSERT_EQ(S_OK, CreateTelmarin(&telmarin));
        ASSERT_EQ(S_OK, g.Add(telmarin.Get(), L"Telmarin"));
        ASSERT_EQ(S_OK, g.AddNew(CLSID_DSoundRender, L"DirectSound Renderer", &renderer));
        // The input goes first, since the type offered to the renderer depends on the type the
        // parser connected with.
        ASSERT_EQ(S_OK, g.Connect(parser.Get(), telmarin.Get()));
        ASSERT_EQ(S_OK, g.Connect(telmarin.Get(), renderer.Get()));
        AM_MEDIA_TYPE in = {}, out = {};
        ASSERT_TRUE(PinType(telmarin.Get(), PINDIR_INPUT, in));
        ASSERT_TRUE(PinType(telmarin.Get(), PINDIR_OUTPUT, out));
        ExpectOfferedFor(in, out);
        // PinType handed over copies, so both format blocks are freed here and not by the filter.
        peers::ClearType(in);
        peers::ClearType(out);
        // Without a reference clock there are no presentation times to wait for, which keeps the
        // run short.
        ASSERT_EQ(S_OK, g.NoClock());
        EXPECT_EQ(S_OK, g.RunToEnd(kEndTimeoutMs));
    }
}

TEST_F(TelmarinGraph, FloatWavFromTheWaveParserPlaysDirectlyAndIsCapturedProcessed) {
    // The parser calls float audio MEDIASUBTYPE_IEEE_FLOAT; the filter takes
    // it and hands the renderer the same subtype.
    const int frames = 8820;
    // 8820 stereo frames of 8 bytes are 70560 bytes, a fifth of a second at 44100 Hz. They are
    // kept to build the expected capture from.
    const std::vector<BYTE> data = support::Tones({32, true, 2}, frames);
    const std::wstring path = temp.Path(L"float.wav");
    ASSERT_TRUE(support::WriteWav(path, peers::WaveBytes(WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 32), data));
    // SetCapture takes a narrow string, so the wide temporary path is converted once and used
    // again for reading and deleting.
    const std::string capture = support::Narrow(temp.Path(L"float-capture.wav"));
    {
        // The graph lives in a block of its own, so that it is stopped and its filters are let go
        // before the capture file is opened below.
        Graph g;
        ComPtr<IBaseFilter> source, parser, telmarin, renderer;
        ASSERT_EQ(S_OK, g.AddWaveFile(path, &source, &parser));
        ASSERT_EQ(S_OK, CreateTelmarin(&telmarin));
        ASSERT_EQ(S_OK, g.Add(telmarin.Get(), L"Telmarin"));
        ASSERT_EQ(S_OK, g.AddNew(CLSID_DSoundRender, L"DirectSound Renderer", &renderer));
        ASSERT_EQ(S_OK, g.Connect(parser.Get(), telmarin.Get()));
        ASSERT_EQ(S_OK, g.Connect(telmarin.Get(), renderer.Get()));
        AM_MEDIA_TYPE in = {}, out = {};
        ASSERT_TRUE(PinType(telmarin.Get(), PINDIR_INPUT, in));
        ASSERT_TRUE(PinType(telmarin.Get(), PINDIR_OUTPUT, out));
        EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_IEEE_FLOAT, in.subtype));
        EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_IEEE_FLOAT, out.subtype));
        EXPECT_EQ(WAVE_FORMAT_IEEE_FLOAT, AsExtensible(out).Format.wFormatTag);
        EXPECT_EQ(2, AsExtensible(out).Format.nChannels);
        EXPECT_EQ(44100u, AsExtensible(out).Format.nSamplesPerSec);
        peers::ClearType(in);
        peers::ClearType(out);

        ComPtr<ISoundtrans> settings;
        ASSERT_EQ(S_OK, telmarin->QueryInterface(IID_ISoundtrans, &settings));
        // Channel mode and capture are both set before the graph runs, so that they hold from the
        // first sample and the capture can be compared whole.
        ASSERT_EQ(S_OK, settings->SetChannelMode(TELMARIN_CHANNEL_LEFT));
        ASSERT_EQ(S_OK, settings->SetCapture(TELMARIN_CAPTURE_WAV, capture.c_str()));
        ASSERT_EQ(S_OK, g.NoClock());
        EXPECT_EQ(S_OK, g.RunToEnd(kEndTimeoutMs));
        g.Stop();
    }
    // The capture holds the processed floats: left as it came, right silent.
    std::vector<BYTE> expected = data;
    // A frame is four bytes of left and four of right, so the right channel starts at bytes 4, 12,
    // 20 and so on. Four zero bytes are the float 0.0.
    for (size_t i = 4; i < expected.size(); i += 8) std::memset(&expected[i], 0, 4);
    FILE* f = std::fopen(capture.c_str(), "rb");
    ASSERT_NE(nullptr, f);
    std::vector<BYTE> file;
    BYTE chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) file.insert(file.end(), chunk, chunk + n);
    std::fclose(f);
    // 56 bytes stand before the samples, 70616 in all. This must be an ASSERT: the reads at offset
    // 20 and from offset 56 on rely on the length.
    ASSERT_EQ(56u + expected.size(), file.size());
    uint16_t tag = 0;
    // In a WAV file the format tag follows 12 bytes of RIFF header and 8 bytes of chunk header,
    // hence offset 20.
    std::memcpy(&tag, &file[20], 2);
    EXPECT_EQ(WAVE_FORMAT_IEEE_FLOAT, tag);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file.begin() + 56));
    DeleteFileA(capture.c_str());
}

// Source -> parser -> Telmarin -> our sink, for a 16-bit stereo file.
class TelmarinSinkGraph : public TelmarinGraph, protected peers::SinkGraph {
protected:
    // Hides the base's Build, which is why that one is called by its qualified name. The bytes
    // written stay in data as the reference for what the sink receives. A frame is 4 bytes, so
    // Build(44100) makes 176400 bytes.
    void Build(int frames) {
        path = temp.Path(L"sink.wav");
        data = support::Tones({16, false, 2}, frames);
        ASSERT_TRUE(support::WriteWav(path, peers::WaveBytes(WAVE_FORMAT_PCM, 2, 44100, 16), data));
        SinkGraph::Build(path);
    }

    std::wstring path;
    std::vector<BYTE> data;
};

TEST_F(TelmarinSinkGraph, DeliversTheProcessedFileWithShiftedContinuousTimes) {
    Build(44100);  // one second
    // The settings go in before the run, so that one rule describes the stream from its first
    // frame to its last.
    ASSERT_EQ(S_OK, settings->SetChannelMode(TELMARIN_CHANNEL_LEFT));
    ASSERT_EQ(S_OK, settings->SetVolumeBoost(20));
    const LONGLONG delay = 2500000;
    ASSERT_EQ(S_OK, settings->SetAudioDelay(delay));
    ASSERT_EQ(S_OK, g.RunToEnd(kEndTimeoutMs));

    // Starts out as zeros, and the loop writes only the left half of each frame, so the right
    // channel is expected silent.
    std::vector<BYTE> expected(data.size());
    for (size_t i = 0; i + 4 <= data.size(); i += 4) {
        int16_t left;
        std::memcpy(&left, &data[i], 2);
        // Boost 20 doubles the sample. The product is held in an int because it can leave 16 bits:
        // 10000 becomes 20000, while 20000 becomes 40000 and is cut to 32760 on the next line.
        int v = left * 2;
        int16_t boosted = static_cast<int16_t>(v > 32760 ? 32760 : v < -32760 ? -32760 : v);  // 16-bit limits
        std::memcpy(&expected[i], &boosted, 2);
    }
    EXPECT_EQ(expected, Delivered());

    std::vector<peers::Received> samples = sink->pin->Samples();
    ASSERT_FALSE(samples.empty());
    // The delay moves the time stamps and adds no silence: the bytes above match the file from its
    // first frame, yet the first sample starts at 2500000, a quarter of a second.
    EXPECT_EQ(delay, samples.front().start);
    for (size_t k = 0; k < samples.size(); ++k) {
        EXPECT_TRUE(SUCCEEDED(samples[k].timeResult)) << k;
        if (k > 0) {
            // Each sample starts exactly where the one before stopped, with neither gap nor
            // overlap.
            EXPECT_EQ(samples[k - 1].stop, samples[k].start) << k;
        }
        // The frame count is widened to 64 bits before it is multiplied: 4410 frames times kSecond
        // is 44100000000, too much for 32 bits, and gives a length of 1000000 after the division.
        EXPECT_EQ(static_cast<REFERENCE_TIME>(samples[k].bytes.size() / 4) * kSecond / 44100,
                  samples[k].stop - samples[k].start)
            << k;
    }
    // One second of audio moved by the delay ends at 12500000, so no rounding may add up over the
    // samples.
    EXPECT_EQ(kSecond + delay, samples.back().stop);
    EXPECT_EQ(1, sink->pin->endOfStreams.load());
}

TEST_F(TelmarinSinkGraph, SeeksThroughTheFilter) {
    Build(88200);  // two seconds
    ComPtr<IMediaSeeking> seeking;
    // The seek is asked of the graph, not of a filter, so it has to travel from the sink upstream
    // through the filter to reach the parser.
    ASSERT_EQ(S_OK, g.Get()->QueryInterface(IID_IMediaSeeking, &seeking));
    LONGLONG duration = 0;
    ASSERT_EQ(S_OK, seeking->GetDuration(&duration));
    EXPECT_EQ(2 * kSecond, duration);

    LONGLONG position = kSecond;
    // A null stop time with AM_SEEKING_NoPositioning leaves the end of playback where it is.
    ASSERT_EQ(S_OK, seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr,
                                          AM_SEEKING_NoPositioning));
    ASSERT_EQ(S_OK, g.RunToEnd(kEndTimeoutMs));
    // One second is 44100 frames of 4 bytes, so what remains starts at byte 176400.
    EXPECT_EQ(std::vector<BYTE>(data.begin() + 176400, data.end()), Delivered());
    EXPECT_EQ(kSecond, sink->pin->segmentStart);

    // Again from half a second, after a stop.
    ASSERT_EQ(S_OK, g.Stop());
    // The sink keeps what it received in the first run, so the length so far marks where the
    // second run's bytes begin.
    const size_t before = Delivered().size();
    position = kSecond / 2;
    ASSERT_EQ(S_OK, seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr,
                                          AM_SEEKING_NoPositioning));
    ASSERT_EQ(S_OK, g.RunToEnd(kEndTimeoutMs));
    std::vector<BYTE> all = Delivered();
    // Half a second is 22050 frames, or 88200 bytes. Here the number counts bytes, while in
    // Build(88200) it counts frames.
    EXPECT_EQ(std::vector<BYTE>(data.begin() + 88200, data.end()), std::vector<BYTE>(all.begin() + before, all.end()));
    EXPECT_EQ(kSecond / 2, sink->pin->segmentStart);
    LONGLONG current = 0;
    ASSERT_EQ(S_OK, seeking->GetCurrentPosition(&current));
    // Only a lower bound is checked, as the exact position reported after the end isn't pinned
    // down here.
    EXPECT_GE(current, kSecond / 2);
}

TEST_F(TelmarinSinkGraph, SeekWhileRunningFlushesAndPlaysOn) {
    Build(88200);
    ComPtr<IMediaSeeking> seeking;
    ASSERT_EQ(S_OK, g.Get()->QueryInterface(IID_IMediaSeeking, &seeking));
    // The graph is running when the seek arrives, unlike in the test before, so data already under
    // way has to be flushed.
    ASSERT_EQ(S_OK, g.Run());
    LONGLONG position = kSecond;
    ASSERT_EQ(S_OK, seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr,
                                          AM_SEEKING_NoPositioning));
    EXPECT_EQ(S_OK, g.WaitForEnd(30000));
    EXPECT_GE(sink->pin->beginFlushes.load(), 1);
    // Each BeginFlush needs its EndFlush, because a pin left flushing goes on refusing samples.
    EXPECT_EQ(sink->pin->beginFlushes.load(), sink->pin->endFlushes.load());
    EXPECT_EQ(kSecond, sink->pin->segmentStart);
    // The tail after the seek arrived complete.
    std::vector<BYTE> all = Delivered();
    const std::vector<BYTE> tail(data.begin() + 176400, data.end());
    // How much arrived before the seek depends on timing, so only the last 176400 bytes are
    // compared. The ASSERT keeps all.end() - tail.size() inside the vector.
    ASSERT_GE(all.size(), tail.size());
    EXPECT_EQ(tail, std::vector<BYTE>(all.end() - tail.size(), all.end()));
}

// Float audio described as MEDIASUBTYPE_PCM with tag 3, from a source of ours.
TEST_F(TelmarinGraph, FloatFromASourceOfOursPlaysThroughAsFloat) {
    const std::vector<BYTE> data = support::Tones({32, true, 2}, 22050);
    peers::AudioType type = peers::FloatPcmType(2, 44100);
    // The same source feeds the real renderer and then our sink: the first shows that the type is
    // taken and plays, the second lets the bytes be compared.
    for (bool toRenderer : {true, false}) {
        SCOPED_TRACE(toRenderer ? "DirectSound Renderer" : "sink");
        Graph g;
        // A second of stereo float is 44100 frames of 8 bytes, which is the last argument.
        const auto source = support::Adopt(new peers::PushSource(*type.get(), data, 8820, 44100 * 8));
        ASSERT_EQ(S_OK, g.Add(source.Get(), L"Float Source"));
        ComPtr<IBaseFilter> telmarin, renderer;
        ASSERT_EQ(S_OK, CreateTelmarin(&telmarin));
        ASSERT_EQ(S_OK, g.Add(telmarin.Get(), L"Telmarin"));
        ComPtr<peers::SinkFilter> sink;
        if (toRenderer) {
            ASSERT_EQ(S_OK, g.AddNew(CLSID_DSoundRender, L"DirectSound Renderer", &renderer));
        } else {
            sink = support::Adopt(new peers::SinkFilter());
            ASSERT_EQ(S_OK, g.Add(sink.Get(), L"Sink"));
        }
        ASSERT_EQ(S_OK, g.Connect(source.Get(), telmarin.Get()));
        ASSERT_EQ(S_OK, g.Connect(telmarin.Get(), toRenderer ? renderer.Get() : sink.Get()));
        AM_MEDIA_TYPE out = {};
        ASSERT_TRUE(PinType(telmarin.Get(), PINDIR_OUTPUT, out));
        // The tag has to stay float although the source's subtype says PCM; with an integer tag
        // the same 32 bits would be played as noise.
        EXPECT_EQ(WAVE_FORMAT_IEEE_FLOAT, AsExtensible(out).Format.wFormatTag);
        peers::ClearType(out);
        ASSERT_EQ(S_OK, g.NoClock());
        EXPECT_EQ(S_OK, g.RunToEnd(kEndTimeoutMs));
        // sink is null in the renderer round, where there are no bytes to look at. No setting was
        // touched, so the floats must come through bit for bit.
        if (sink) {
            std::vector<BYTE> all;
            for (const peers::Received& r : sink->pin->Samples()) all.insert(all.end(), r.bytes.begin(), r.bytes.end());
            EXPECT_EQ(data, all);
        }
        g.Stop();
    }
}

}  // namespace
