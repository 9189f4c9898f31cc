// The pass-through transform in real quartz graphs under Wine:
// File Source (Async) -> WAVE Parser -> PassThrough -> renderer, where the
// renderer is the DirectSound Renderer (on a null sound device) or our own
// checking sink.
#include <cstdio>
#include <ostream>
#include <cstring>
#include <cwchar>
#include <string>

#include "com_test.h"
#include "passthrough.h"
#include "support/peers/raw.h"
#include "support/graph.h"
#include "support/watchdog.h"
#include "support/wavfile.h"

namespace support {

// Test names and failure messages show the format, not its bytes.
void PrintTo(const ToneFile& s, std::ostream* os) {
    *os << (s.isFloat ? "float" : "pcm") << s.bits << " x" << s.channels << " @" << s.rate;
}

}  // namespace support

namespace {

using support::WavFile;
using support::WriteWav;
using WavSpec = support::ToneFile;

// REFERENCE_TIME counts units of 100 ns, so 10,000,000 of them make one second. Byte counts become
// times as bytes * kSecond / bytesPerSecond.
const REFERENCE_TIME kSecond = 10000000;

using support::PinOf;

// Joins the two pins with ConnectDirect, so the graph cannot slip a converter in between and a
// type that does not fit shows up as an error. The null media type leaves the choice of format to
// the pins. If either filter has no pin of the wanted direction, the answer is E_FAIL and the
// graph is not asked.
HRESULT ConnectFilters(IGraphBuilder* graph, IBaseFilter* from, IBaseFilter* to) {
    const auto out = support::Adopt(PinOf(from, PINDIR_OUTPUT));
    const auto in = support::Adopt(PinOf(to, PINDIR_INPUT));
    return out && in ? graph->ConnectDirect(out.Get(), in.Get(), nullptr) : E_FAIL;
}

// Test names may hold only letters, digits and underscores, hence a form apart from PrintTo's: {2,
// 16, false, 44100, 11025} gives "pcm16_2ch". The rate is left out, so two entries of kFormats
// must not share type, bits and channels, or their test names would clash.
std::string Name(const WavSpec& s) {
    char text[64];
    std::snprintf(text, sizeof(text), "%s%d_%dch", s.isFloat ? "float" : "pcm", s.bits, s.channels);
    return text;
}

// Chooses the end of the chain in Build. DirectSound tests a real renderer's timing and state
// changes; Sink records what arrives, so bytes and times can be compared.
enum class Renderer { DirectSound, Sink };

// The whole test, set-up to tear-down, within the watchdog's limit.
const DWORD kTestLimitMs = 90000;

// Owns one reference to each part of the graph, and TearDown uses that to check that the graph
// gave back all of its own. Tests call Build first and then drive the graph through Run, Pause,
// Stop, Seek and WaitComplete, which note their step for the watchdog.
class GraphTest : public ComTest {
protected:
    GraphTest() {
        // The description is set before the watchdog is armed, so a timeout finds it in place from
        // the start.
        watchdog.Describe([this] { DescribeHang(); });
        watchdog.Arm(kTestLimitMs);
    }
    // The lambda holds this, and the watchdog outlives the COM pointers declared after it. Without
    // the reset it could call DescribeHang on a fixture that is already half destroyed.
    ~GraphTest() override { watchdog.Describe(nullptr); }

    // Our filter's state and locks, then the renderer's state (asking the
    // renderer may block too: last).
    void DescribeHang() {
        // Read once into a local, so the null test and the uses below see the same pointer even
        // when TearDown clears the member meanwhile.
        if (PassThrough* t = watched) {
            // Neither lock is entered here: the hung thread may own one of them, and waiting for
            // it would hang the report as well. The owner thread numbers show who holds what.
            std::fprintf(stderr,
                         "pass-through: in Receive %d, in EndOfStream %d, in Stop %d; filter lock held by %lu, "
                         "receive lock by %lu; transformed %d\n",
                         t->inReceive.load(), t->inEndOfStream.load(), t->inStop.load(),
                         t->m_csFilter.OwnerThread(), t->m_csReceive.OwnerThread(), t->transformed.load());
            std::fprintf(stderr, "pass-through state %d, started %d, stopped %d\n", static_cast<int>(t->m_State),
                         t->started.load(), t->stopped.load());
        }
        // Flushed now so that the lines above are out even if the renderer's GetState does not
        // return.
        std::fflush(stderr);
        if (IBaseFilter* r = watchedRenderer) {
            // Starts at -1, so a call that fails without writing a state prints a value no real
            // state has.
            FILTER_STATE state = static_cast<FILTER_STATE>(-1);
            HRESULT hr = r->GetState(0, &state);
            std::fprintf(stderr, "renderer state %d (%08lx)\n", static_cast<int>(state), hr);
        }
    }

    // Takes the graph apart in an order that lets each final count be checked: streaming stops,
    // the side interfaces go, then the graph, then the sink and our filter. It also runs after a
    // Build that failed half-way, so the parts used directly are tested for null first.
    void TearDown() override {
        watchdog.Step("tear-down");
        if (control) control->Stop();
        // Cleared before the renderer is released, since the watched pointers hold no reference
        // and the watchdog may read them at any moment.
        watchedRenderer = nullptr;
        control.Reset();
        events.Reset();
        seeking.Reset();
        source.Reset();
        parser.Reset();
        renderer.Reset();
        if (graph) {
            // control, events and seeking count on the same graph object, so they have to be
            // released first for the count to reach 0. When the graph goes, it drops its
            // references to the filters, which the two checks below rely on.
            EXPECT_EQ(graph.Reset(), 0u);
        }
        if (sink) {
            // The member renderer held a second reference to this object and was reset above,
            // which leaves this one as the last.
            EXPECT_EQ(sink.Reset(), 0u);
        }
        // The Release below destroys the filter, so the watchdog must lose sight of it first.
        watched = nullptr;
        if (transform) {
            EXPECT_EQ(static_cast<IBaseFilter*>(transform)->Release(), 0u)
                << "the graph let go of every reference to our filter";
        }
        ComTest::TearDown();
    }

    // Builds the graph for file and connects it from end to end.
    void Build(const WavFile& file, Renderer kind) {
        watchdog.Step("building the graph");
        // A failed ASSERT leaves only this function. Callers therefore wrap Build in
        // ASSERT_NO_FATAL_FAILURE, which ends the test too instead of running it on half a graph.
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   &graph),
                  S_OK);
        // The three results are not checked one by one; a refused interface leaves its pointer
        // null, and the single ASSERT below catches it.
        graph->QueryInterface(IID_IMediaControl, &control);
        graph->QueryInterface(IID_IMediaEventEx, &events);
        graph->QueryInterface(IID_IMediaSeeking, &seeking);
        ASSERT_TRUE(control && events && seeking);

        ASSERT_EQ(CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   &source),
                  S_OK);
        support::ComPtr<IFileSourceFilter> load;
        ASSERT_EQ(source->QueryInterface(IID_IFileSourceFilter, &load), S_OK);
        // The file must be loaded before the connections are made: the async reader has no output
        // pin until then, and ConnectFilters would return E_FAIL.
        ASSERT_EQ(load->Load(file.path.c_str(), nullptr), S_OK);
        ASSERT_EQ(CoCreateInstance(support::kWaveParser, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   &parser),
                  S_OK);
        // Create hands over one reference, which stays with the fixture until TearDown releases it
        // by hand.
        transform = PassThrough::Create();
        ASSERT_NE(transform, nullptr);
        watched = transform;
        if (kind == Renderer::DirectSound) {
            ASSERT_EQ(CoCreateInstance(CLSID_DSoundRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                       &renderer),
                      S_OK);
        } else {
            // sink keeps the concrete class for reading the records, while renderer holds the same
            // object as a plain filter, so the rest of Build treats both kinds alike.
            sink = support::Adopt(new peers::RawSink());
            renderer = sink.Get();
        }
        watchedRenderer = renderer.Get();
        ASSERT_EQ(graph->AddFilter(source.Get(), L"source"), S_OK);
        ASSERT_EQ(graph->AddFilter(parser.Get(), L"parser"), S_OK);
        ASSERT_EQ(graph->AddFilter(transform, L"pass-through"), S_OK);
        ASSERT_EQ(graph->AddFilter(renderer.Get(), L"renderer"), S_OK);
        // Connected from the source downwards, because each stage needs its input first: the
        // parser learns the format from the file, and our output pin has no type to offer until
        // its input is connected.
        ASSERT_EQ(ConnectFilters(graph.Get(), source.Get(), parser.Get()), S_OK);
        ASSERT_EQ(ConnectFilters(graph.Get(), parser.Get(), transform), S_OK);
        ASSERT_EQ(ConnectFilters(graph.Get(), transform, renderer.Get()), S_OK);
    }

    // Waits for EC_COMPLETE through the event handle (WaitForCompletion
    // works only on a graph's first run in Wine). False on a timeout or an
    // abort, whose code is kept.
    bool WaitComplete(DWORD ms = 30000) {
        watchdog.Step("waiting for EC_COMPLETE");
        HANDLE handle = nullptr;
        if (FAILED(events->GetEventHandle(reinterpret_cast<OAEVENT*>(&handle)))) return false;
        // The deadline is fixed once, so events that arrive during the wait do not extend the
        // limit.
        DWORD deadline = GetTickCount() + ms;
        for (;;) {
            LONG code = 0;
            LONG_PTR p1 = 0, p2 = 0;
            // The queue is emptied before each wait, because several events may stand behind one
            // signal and EC_COMPLETE need not be the first.
            while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
                // Freed before the code is examined, so both returns below have already given the
                // parameters back. p1 is used afterwards only as a number, not as a pointer.
                events->FreeEventParams(code, p1, p2);
                if (code == EC_COMPLETE) return true;
                if (code == EC_ERRORABORT || code == EC_USERABORT) {
                    abortCode = static_cast<HRESULT>(p1);
                    return false;
                }
            }
            DWORD now = GetTickCount();
            // The signed difference stays right when GetTickCount wraps to 0. With a deadline of
            // 0x10 and now at 0xFFFFFFF0 the difference is 0x20, so 32 ms remain, although now is
            // the larger number.
            if (static_cast<LONG>(deadline - now) <= 0) {
                support::DumpStacks("no EC_COMPLETE in time");
                return false;
            }
            // The result is not needed: after a signal and after a timeout alike the loop drains
            // the queue once more and then tests the deadline. An event that comes at the last
            // moment is therefore still seen.
            WaitForSingleObject(handle, deadline - now);
        }
    }

    // The graph's controls, each noted for the watchdog.
    HRESULT Run() {
        watchdog.Step("Run");
        // A graph may answer S_FALSE while a filter is still changing state, so the tests check
        // Run and Pause with SUCCEEDED and not against S_OK.
        return control->Run();
    }
    HRESULT Pause() {
        watchdog.Step("Pause");
        return control->Pause();
    }
    HRESULT Stop() {
        watchdog.Step("Stop");
        return control->Stop();
    }
    HRESULT Seek(LONGLONG position) {
        watchdog.Step("SetPositions");
        // Only the current position is set; AM_SEEKING_NoPositioning leaves the stop position
        // alone, which is why its pointer can be null.
        return seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    }

    // Drops events left from earlier runs.
    void DrainEvents() {
        // A leftover EC_COMPLETE would satisfy the next WaitComplete at once, before the new run
        // has played anything.
        LONG code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) events->FreeEventParams(code, p1, p2);
    }

    // Asks our filter and not the graph, with a timeout of 0 so that it does not wait. If the call
    // fails, the -1 matches none of the states the tests compare with.
    FILTER_STATE OurState() {
        FILTER_STATE s = static_cast<FILTER_STATE>(-1);
        static_cast<IBaseFilter*>(transform)->GetState(0, &s);
        return s;
    }

    // These two pointers hold no reference. Build sets them, and TearDown clears each before the
    // object behind it is released.
    PassThrough* volatile watched = nullptr;
    IBaseFilter* volatile watchedRenderer = nullptr;
    // Declared ahead of the COM pointers, so it is destroyed after them.
    support::Watchdog watchdog;
    support::TempDir dir;
    support::ComPtr<IGraphBuilder> graph;
    support::ComPtr<IMediaControl> control;
    support::ComPtr<IMediaEventEx> events;
    support::ComPtr<IMediaSeeking> seeking;
    support::ComPtr<IBaseFilter> source;
    support::ComPtr<IBaseFilter> parser;
    support::ComPtr<IBaseFilter> renderer;
    // A plain pointer that owns one reference, so the tests can reach the counters and flags of
    // the class directly.
    PassThrough* transform = nullptr;
    support::ComPtr<peers::RawSink> sink;
    // Stays S_OK on a timeout, so a failure message with abort code 0 means that no abort event
    // came.
    HRESULT abortCode = S_OK;
};

// The columns are channels, bits, float or not, rate and number of frames. Each entry lasts about
// a quarter of a second, for example 11025 frames at 44100 Hz, which keeps playback in real time
// short.
const WavSpec kFormats[] = {
    {1, 8, false, 22050, 5512},   {2, 8, false, 22050, 5512},   {1, 16, false, 44100, 11025},
    {2, 16, false, 44100, 11025}, {6, 16, false, 48000, 12000}, {2, 24, false, 48000, 12000},
    {6, 24, false, 48000, 12000}, {2, 32, true, 44100, 11025},  {6, 32, true, 48000, 12000},
};

class FormatTest : public GraphTest, public ::testing::WithParamInterface<WavSpec> {};

TEST_P(FormatTest, PlaysThroughTheDirectSoundRenderer) {
    WavFile wav = WriteWav(dir, L"play.wav", GetParam());
    ASSERT_NO_FATAL_FAILURE(Build(wav, Renderer::DirectSound));
    ASSERT_TRUE(SUCCEEDED(Run()));
    ASSERT_TRUE(WaitComplete()) << "abort code " << std::hex << abortCode;
    // EC_COMPLETE alone would not show that data went through our filter, so the count of
    // transformed samples is checked too.
    EXPECT_GT(transform->transformed, 0);
    EXPECT_EQ(transform->started, 1);
    EXPECT_TRUE(transform->startLocksHeld);
    ASSERT_EQ(Stop(), S_OK);
    EXPECT_EQ(transform->stopped, 1);
    EXPECT_EQ(OurState(), State_Stopped);
}

TEST_P(FormatTest, SinkGetsTheFilesBytesWithMatchingTimes) {
    WavFile wav = WriteWav(dir, L"sink.wav", GetParam());
    ASSERT_NO_FATAL_FAILURE(Build(wav, Renderer::Sink));
    ASSERT_TRUE(SUCCEEDED(Run()));
    ASSERT_TRUE(WaitComplete()) << "abort code " << std::hex << abortCode;
    // The graph is stopped before the samples are read, so no streaming thread adds to the list
    // while the loop walks it without the sink's lock.
    ASSERT_EQ(Stop(), S_OK);

    std::vector<BYTE> all;
    REFERENCE_TIME expectedStart = 0;
    size_t bytes = 0;
    for (auto& s : sink->samples) {
        ASSERT_EQ(s.timeResult, S_OK);
        // Times follow from the byte position in the file.
        REFERENCE_TIME start = static_cast<REFERENCE_TIME>(bytes) * kSecond / wav.bytesPerSecond;
        // Start and stop come from the running byte total, so rounding does not add up over the
        // samples. For 16-bit stereo at 44100 Hz, 176400 bytes make a second, and a first sample
        // of 17640 bytes would run from 0 to 1,000,000.
        bytes += s.bytes.size();
        REFERENCE_TIME stop = static_cast<REFERENCE_TIME>(bytes) * kSecond / wav.bytesPerSecond;
        // The tolerance of 10 units is one microsecond and covers rounding in the parser's own
        // arithmetic. The check for gaps below is exact.
        EXPECT_NEAR(static_cast<double>(s.start), static_cast<double>(start), 10.0) << "at byte " << bytes;
        EXPECT_NEAR(static_cast<double>(s.stop), static_cast<double>(stop), 10.0) << "at byte " << bytes;
        EXPECT_EQ(s.start, expectedStart) << "samples follow each other without a gap";
        expectedStart = s.stop;
        all.insert(all.end(), s.bytes.begin(), s.bytes.end());
    }
    EXPECT_EQ(all.size(), wav.data.size());
    // Compared as a bool, so a mismatch does not print both buffers in full.
    EXPECT_TRUE(all == wav.data) << "the bytes that reached the sink are the file's";
    EXPECT_EQ(sink->eos, 1) << "the end of stream reached the sink";
    // Plain PCM may come without the last field, cbSize, which takes 2 bytes. The 16 bytes that
    // remain still hold the channels and the bits read below.
    ASSERT_TRUE(sink->connectedType.mt.cbFormat >= sizeof(WAVEFORMATEX) - 2);
    auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(sink->connectedType.format.data());
    EXPECT_EQ(wfx->nChannels, GetParam().channels);
    EXPECT_EQ(wfx->wBitsPerSample, GetParam().bits);
}

INSTANTIATE_TEST_SUITE_P(Wav, FormatTest, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<WavSpec>& info) { return Name(info.param); });

}  // namespace

namespace {

// 44100 frames of 4 bytes are 176400 bytes and last exactly kSecond, so durations and seek targets
// can be compared without rounding.
const WavSpec kStereo16 = {2, 16, false, 44100, 44100};  // one second

TEST_F(GraphTest, PauseRunStopCycles) {
    WavFile wav = WriteWav(dir, L"cycles.wav", kStereo16);
    ASSERT_NO_FATAL_FAILURE(Build(wav, Renderer::DirectSound));
    for (int cycle = 1; cycle <= 3; ++cycle) {
        LONGLONG zero = 0;
        // Goes back to the start, so each cycle plays the whole file and ends with an EC_COMPLETE
        // of its own.
        ASSERT_EQ(Seek(zero), S_OK);
        DrainEvents();
        ASSERT_TRUE(SUCCEEDED(Pause()));
        OAFilterState state = -1;
        // Pause may return before the graph has finished pausing, as the renderer waits for its
        // first sample. GetState gives it up to 5 seconds.
        control->GetState(5000, &state);
        EXPECT_EQ(state, State_Paused);
        EXPECT_EQ(OurState(), State_Paused);
        ASSERT_TRUE(SUCCEEDED(Run()));
        EXPECT_EQ(OurState(), State_Running);
        ASSERT_TRUE(SUCCEEDED(Pause()));
        EXPECT_EQ(OurState(), State_Paused);
        ASSERT_TRUE(SUCCEEDED(Run()));
        ASSERT_TRUE(WaitComplete()) << "cycle " << cycle << ", abort code " << std::hex << abortCode;
        ASSERT_EQ(Stop(), S_OK);
        EXPECT_EQ(OurState(), State_Stopped);
        // One start and one stop per cycle: the step from running to paused and back must not
        // count as a new start.
        EXPECT_EQ(transform->started, cycle);
        EXPECT_EQ(transform->stopped, cycle);
    }
    EXPECT_TRUE(transform->startLocksHeld);
    EXPECT_TRUE(transform->stopLocksHeld);
}

// A short file can reach its end while the graph is still paused, before
// Run: the sink, as a renderer, reports EC_COMPLETE once it runs.
TEST_F(GraphTest, EndReachedWhilePausedCompletesOnceRunning) {
    WavFile wav = WriteWav(dir, L"early.wav", WavSpec{2, 16, false, 44100, 4410});
    ASSERT_NO_FATAL_FAILURE(Build(wav, Renderer::Sink));
    ASSERT_TRUE(SUCCEEDED(Pause()));
    ASSERT_EQ(WaitForSingleObject(sink->eosEvent, 30000), WAIT_OBJECT_0) << "the stream ended while paused";
    // 4410 frames of 4 bytes are 17640 bytes, all delivered before Run.
    EXPECT_EQ(sink->ReceivedBytes(), wav.data.size());
    ASSERT_TRUE(SUCCEEDED(Run()));
    ASSERT_TRUE(WaitComplete()) << "abort code " << std::hex << abortCode;
    ASSERT_EQ(Stop(), S_OK);
    // Run must not cause a second end of stream; the one received while paused has to serve.
    EXPECT_EQ(sink->eos, 1);
}

TEST_F(GraphTest, DurationRateAndPositionThroughTheFilter) {
    WavFile wav = WriteWav(dir, L"seek.wav", kStereo16);
    ASSERT_NO_FATAL_FAILURE(Build(wav, Renderer::DirectSound));
    // The renderer asks upstream through our output pin.
    LONGLONG duration = 0;
    ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, kSecond);
    DWORD caps = 0;
    ASSERT_EQ(seeking->GetCapabilities(&caps), S_OK);
    EXPECT_TRUE(caps & AM_SEEKING_CanSeekAbsolute);
    // A rate set on the renderer travels upstream through our output pin
    // to the parser (Wine 8's graph keeps a rate of its own and does not
    // pass it on, so the renderer is asked directly).
    support::ComPtr<IMediaSeeking> rendererSeeking;
    ASSERT_EQ(renderer->QueryInterface(IID_IMediaSeeking, &rendererSeeking), S_OK);
    support::ComPtr<IMediaSeeking> parserSeeking;
    // The parser offers seeking on its output pin, not on the filter. That is the interface our
    // input pin's peer provides to calls from the renderer.
    ASSERT_EQ(support::Adopt(PinOf(parser.Get(), PINDIR_OUTPUT))->QueryInterface(IID_IMediaSeeking, &parserSeeking),
              S_OK);
    ASSERT_EQ(rendererSeeking->SetRate(2.0), S_OK);
    // Cleared before each read, so a value left from an earlier call cannot pass for the answer.
    double rate = 0;
    ASSERT_EQ(parserSeeking->GetRate(&rate), S_OK);
    EXPECT_EQ(rate, 2.0);
    ASSERT_EQ(parserSeeking->SetRate(0.5), S_OK);
    rate = 0;
    ASSERT_EQ(rendererSeeking->GetRate(&rate), S_OK);
    EXPECT_EQ(rate, 0.5) << "and the parser's answer comes back";
    ASSERT_EQ(rendererSeeking->SetRate(1.0), S_OK);

    // IMediaPosition counts in seconds as a double, so the 10,000,000 units seen above become 1.0
    // here.
    support::ComPtr<IMediaPosition> position;
    ASSERT_EQ(graph->QueryInterface(IID_IMediaPosition, &position), S_OK);
    REFTIME seconds = 0;
    EXPECT_EQ(position->get_Duration(&seconds), S_OK);
    EXPECT_DOUBLE_EQ(seconds, 1.0);
}

TEST_F(GraphTest, SeekWhilePausedFlushesAndRestartsAtTheNewPosition) {
    WavFile wav = WriteWav(dir, L"pseek.wav", kStereo16);
    ASSERT_NO_FATAL_FAILURE(Build(wav, Renderer::Sink));
    ASSERT_TRUE(SUCCEEDED(Pause()));
    OAFilterState state = -1;
    control->GetState(5000, &state);
    // The sink never blocks: the whole file is there already.
    for (int i = 0; i < 100 && sink->ReceivedBytes() < wav.data.size(); ++i) Sleep(20);
    // The poll allows 100 rounds of 20 ms, two seconds. The full count matters: it shows that the
    // first pass had ended before the seek, which the final count of two ends of stream depends
    // on.
    ASSERT_EQ(sink->ReceivedBytes(), wav.data.size());

    LONGLONG half = kSecond / 2;
    ASSERT_EQ(Seek(half), S_OK);
    // How many flushes the graph sends for one seek is left open; what must hold is that each one
    // reached the sink, as compared below.
    EXPECT_GE(transform->beginFlushes, 1) << "the seek flushed through the filter";
    EXPECT_GE(transform->endFlushes, 1);
    {
        // The parser's thread may be delivering again by now, so the sink's counters are read
        // under its lock.
        std::lock_guard<std::mutex> hold(sink->Lock());
        EXPECT_EQ(sink->beginFlush, transform->beginFlushes);
        EXPECT_EQ(sink->endFlush, transform->endFlushes);
    }
    // The renderer's position comes from the parser through our output pin.
    // (Wine 8's graph answers GetCurrentPosition from its own clock, which
    // says 0 while paused, so the renderer is asked.)
    LONGLONG current = -1, stop = -1;
    ASSERT_EQ(sink->GetPositions(&current, &stop), S_OK);
    EXPECT_EQ(current, half);
    EXPECT_EQ(stop, kSecond);
    current = -1;
    ASSERT_EQ(sink->GetCurrentPosition(&current), S_OK);
    EXPECT_EQ(current, half);

    // Leaves WaitComplete only the completion of the run that follows.
    DrainEvents();
    ASSERT_TRUE(SUCCEEDED(Run()));
    ASSERT_TRUE(WaitComplete()) << "abort code " << std::hex << abortCode;
    ASSERT_EQ(Stop(), S_OK);
    // What came after the seek is the second half of the file, timed from
    // the new segment's start. The parser goes on delivering while paused as
    // soon as the flush ends, so the samples after the last flush are picked
    // by when they came, not by clearing the list at some moment.
    std::vector<peers::Received> kept;
    for (auto& s : sink->samples)
        if (s.endFlushesBefore == sink->endFlush) kept.push_back(s);
    sink->samples = std::move(kept);
    std::vector<BYTE> after;
    for (auto& s : sink->samples) after.insert(after.end(), s.bytes.begin(), s.bytes.end());
    // 5,000,000 * 176400 / 10,000,000 gives byte 88200, half of the data and a whole number of
    // 4-byte frames.
    size_t offset = static_cast<size_t>(half * wav.bytesPerSecond / kSecond);
    ASSERT_EQ(after.size(), wav.data.size() - offset);
    EXPECT_TRUE(std::equal(after.begin(), after.end(), wav.data.begin() + offset));
    ASSERT_FALSE(sink->samples.empty());
    // Sample times count from the start of the segment, so the first one after the seek is 0 and
    // the half second appears only in segStart.
    EXPECT_EQ(sink->samples.front().start, 0);
    EXPECT_EQ(sink->segStart, half) << "the new segment reached the sink";
    EXPECT_EQ(sink->eos, 2) << "one end of stream per pass over the file";
}

TEST_F(GraphTest, SeekWhileRunningFlushesAndCompletes) {
    WavFile wav = WriteWav(dir, L"rseek.wav", kStereo16);
    ASSERT_NO_FATAL_FAILURE(Build(wav, Renderer::DirectSound));
    ASSERT_TRUE(SUCCEEDED(Run()));
    LONGLONG current = 0;
    // Waits up to 250 rounds of 20 ms, five seconds, until the position has moved, so that the
    // seek hits a stream that is really playing.
    for (int i = 0; i < 250 && current == 0; ++i) {
        Sleep(20);
        seeking->GetCurrentPosition(&current);
    }
    ASSERT_GT(current, 0) << "playback started";
    // Taken just before the seek, so flushes from starting up do not count towards the single one
    // expected.
    int flushesBefore = transform->beginFlushes;
    LONGLONG later = kSecond * 8 / 10;
    ASSERT_EQ(Seek(later), S_OK);
    EXPECT_EQ(transform->beginFlushes, flushesBefore + 1);
    EXPECT_EQ(transform->endFlushes, transform->beginFlushes);
    EXPECT_EQ(OurState(), State_Running);
    ASSERT_TRUE(WaitComplete()) << "abort code " << std::hex << abortCode;
    EXPECT_EQ(transform->lastSegmentStart, later) << "the new segment passed through";
    ASSERT_EQ(seeking->GetCurrentPosition(&current), S_OK);
    EXPECT_GE(current, later);
}

TEST_F(GraphTest, DisconnectAndReconnectWhileStopped) {
    WavFile wav = WriteWav(dir, L"reconnect.wav", WavSpec{2, 16, false, 44100, 4410});
    ASSERT_NO_FATAL_FAILURE(Build(wav, Renderer::Sink));
    // GetPin adds no reference, so these two pointers are not released here.
    IPin* in = transform->GetPin(0);
    IPin* out = transform->GetPin(1);

    ASSERT_TRUE(SUCCEEDED(Pause()));
    EXPECT_EQ(in->Disconnect(), VFW_E_NOT_STOPPED);
    EXPECT_EQ(out->Disconnect(), VFW_E_NOT_STOPPED);
    ASSERT_EQ(Stop(), S_OK);

    // Disconnect breaks only the end it is called on, so both pins of each connection are taken
    // apart.
    ASSERT_EQ(graph->Disconnect(out), S_OK);
    ASSERT_EQ(graph->Disconnect(sink->Pin()), S_OK);
    ASSERT_EQ(graph->Disconnect(in), S_OK);
    const auto parserOut = support::Adopt(PinOf(parser.Get(), PINDIR_OUTPUT));
    ASSERT_EQ(graph->Disconnect(parserOut.Get()), S_OK);
    EXPECT_FALSE(transform->InputPin()->IsConnected());
    EXPECT_FALSE(transform->OutputPin()->IsConnected());

    // The input comes first again: without it our output pin has no type to offer.
    ASSERT_EQ(graph->ConnectDirect(parserOut.Get(), in, nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(out, sink->Pin(), nullptr), S_OK);
    {
        std::lock_guard<std::mutex> hold(sink->Lock());
        sink->samples.clear();
    }
    LONGLONG zero = 0;
    // The pause earlier in the test may already have run through the file. Rewinding and clearing
    // the list let the final count stand for exactly one pass over the new connections.
    Seek(zero);
    DrainEvents();
    ASSERT_TRUE(SUCCEEDED(Run()));
    ASSERT_TRUE(WaitComplete()) << "abort code " << std::hex << abortCode;
    ASSERT_EQ(Stop(), S_OK);
    EXPECT_EQ(sink->ReceivedBytes(), wav.data.size());
}

}  // namespace
