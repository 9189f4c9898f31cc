// Audio stream selection through ISoundtrans: counting and enabling the
// audio streams of splitters of ours in our own graph and in Wine's.
#include <windows.h>
#include <dshow.h>

#include <climits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "support/com.h"
#include "support/peers/splitter.h"
#include "telmarin_dll.h"

namespace {

using control_test::TelmarinTest;
using peers::EnableCall;
using peers::FakeGraph;
using peers::PlainFilter;
using peers::StreamEntry;
using peers::StreamSelectFilter;

const StreamEntry kVideo = {MEDIATYPE_Video};
const StreamEntry kAudio = {MEDIATYPE_Audio};
const StreamEntry kText = {MEDIATYPE_Text};

// video, audio, audio, subtitle, audio
std::vector<StreamEntry> MovieStreams() { return {kVideo, kAudio, kAudio, kText, kAudio}; }

class StreamSelection : public TelmarinTest {
protected:
    void TearDown() override {
        for (auto& graph : m_graphs) {
            graph->Clear();
            EXPECT_EQ(1, graph->Refs());
        }
        for (auto& splitter : m_splitters) {
            EXPECT_EQ(1, splitter->Refs());
            // Every media type handed out by Info was freed with its pUnk.
            EXPECT_EQ(1, splitter->TypeUnknown().Refs());
        }
        TelmarinTest::TearDown();
    }

    // Our own graph, holding filters in the order given; the filter under
    // test is put where telmarinAt says.
    FakeGraph* Graph(std::vector<IBaseFilter*> filters, size_t telmarinAt, bool enumFails = false) {
        m_graphs.push_back(std::make_unique<FakeGraph>(enumFails, false));
        FakeGraph* graph = m_graphs.back().get();
        filters.insert(filters.begin() + telmarinAt, m_filter.Get());
        for (IBaseFilter* filter : filters) EXPECT_EQ(S_OK, graph->AddFilter(filter, nullptr));
        return graph;
    }
    StreamSelectFilter* Splitter(std::vector<StreamEntry> streams) {
        m_splitters.push_back(std::make_unique<StreamSelectFilter>(std::move(streams), false));
        return m_splitters.back().get();
    }
    LONG Count() {
        LONG count = -1, current = -1;
        EXPECT_EQ(S_OK, m_settings->GetAudioStreamInfo(&count, &current));
        return count;
    }
    LONG Current() {
        LONG count = -1, current = -1;
        EXPECT_EQ(S_OK, m_settings->GetAudioStreamInfo(&count, &current));
        return current;
    }

    std::vector<std::unique_ptr<FakeGraph>> m_graphs;
    std::vector<std::unique_ptr<StreamSelectFilter>> m_splitters;
};

void ExpectEnabled(StreamSelectFilter* splitter, std::vector<LONG> indices) {
    std::vector<EnableCall> calls = splitter->EnableCalls();
    ASSERT_EQ(indices.size(), calls.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(indices[i], calls[i].index);
        EXPECT_EQ(static_cast<DWORD>(AMSTREAMSELECTENABLE_ENABLE), calls[i].flags);
    }
}

TEST_F(StreamSelection, CountsOnlyTheAudioStreams) {
    StreamSelectFilter* splitter = Splitter(MovieStreams());
    Graph({splitter}, 1);
    LONG count = -1, current = -1;
    EXPECT_EQ(S_OK, m_settings->GetAudioStreamInfo(&count, &current));
    EXPECT_EQ(3, count);
    EXPECT_EQ(0, current);
    EXPECT_EQ(1, splitter->CountCalls());
    EXPECT_EQ(5, splitter->InfoCalls());

    // Counted once: later questions do not walk again.
    EXPECT_EQ(3, Count());
    EXPECT_EQ(1, splitter->CountCalls());
}

TEST_F(StreamSelection, NumbersSkipTheOtherStreams) {
    StreamSelectFilter* splitter = Splitter(MovieStreams());
    Graph({splitter}, 0);
    ASSERT_EQ(3, Count());

    // Audio stream n is the n-th audio entry: indices 1, 2 and 4.
    const struct {
        LONG number;
        LONG index;
    } cases[] = {{3, 4}, {1, 1}, {2, 2}, {3, 4}};
    std::vector<LONG> expected;
    for (const auto& c : cases) {
        EXPECT_EQ(S_OK, m_settings->SelectAudioStream(c.number));
        expected.push_back(c.index);
        ExpectEnabled(splitter, expected);
        EXPECT_EQ(c.number, Current());
    }
}

TEST_F(StreamSelection, TheCurrentStreamIsNotSelectedAgain) {
    StreamSelectFilter* splitter = Splitter(MovieStreams());
    Graph({splitter}, 1);
    ASSERT_EQ(3, Count());
    ASSERT_EQ(S_OK, m_settings->SelectAudioStream(2));
    const LONG infoCalls = splitter->InfoCalls();
    EXPECT_EQ(S_FALSE, m_settings->SelectAudioStream(2));
    ExpectEnabled(splitter, {2});
    EXPECT_EQ(infoCalls, splitter->InfoCalls());  // no filter was called
    EXPECT_EQ(2, Current());
}

TEST_F(StreamSelection, NumbersOutsideTheCountAreRefused) {
    StreamSelectFilter* splitter = Splitter(MovieStreams());
    Graph({splitter}, 1);
    ASSERT_EQ(3, Count());
    ASSERT_EQ(S_OK, m_settings->SelectAudioStream(1));
    const LONG countCalls = splitter->CountCalls();
    for (LONG number : {0L, -1L, 4L, 5L, static_cast<LONG>(LONG_MIN), static_cast<LONG>(LONG_MAX)}) {
        EXPECT_EQ(S_FALSE, m_settings->SelectAudioStream(number)) << number;
    }
    ExpectEnabled(splitter, {1});
    EXPECT_EQ(countCalls, splitter->CountCalls());
    EXPECT_EQ(1, Current());
}

TEST_F(StreamSelection, NothingIsSelectedBeforeTheStreamsAreCounted) {
    StreamSelectFilter* splitter = Splitter(MovieStreams());
    Graph({splitter}, 1);
    // SelectAudioStream trusts the count and does not count itself.
    EXPECT_EQ(S_FALSE, m_settings->SelectAudioStream(1));
    EXPECT_EQ(0, splitter->CountCalls());
    ExpectEnabled(splitter, {});
}

TEST_F(StreamSelection, TheLastAnsweringFilterDecidesTheCount) {
    // Filters without IAMStreamSelect leave the count alone; every filter
    // with it overwrites it, audio-less ones with 0.
    const struct {
        std::vector<std::vector<StreamEntry>> splitters;  // in graph order, plain filters between
        LONG count;
    } cases[] = {
        {{{kAudio, kAudio}, {kVideo}}, 0},
        {{{kVideo}, {kAudio, kAudio}}, 2},
        {{{kAudio}, {kAudio, kVideo, kAudio, kAudio}}, 3},
        {{{kAudio, kAudio, kAudio}, {}}, 0},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        const auto& c = cases[i];
        support::ComPtr<IBaseFilter> telmarin;
        support::ComPtr<ISoundtrans> settings;
        ASSERT_EQ(S_OK, control_test::CreateTelmarin(&telmarin));
        ASSERT_EQ(S_OK, telmarin->QueryInterface(IID_ISoundtrans, &settings));
        PlainFilter plain;
        FakeGraph graph(false, false);
        std::vector<std::unique_ptr<StreamSelectFilter>> splitters;
        ASSERT_EQ(S_OK, graph.AddFilter(telmarin.Get(), nullptr));
        for (const auto& streams : c.splitters) {
            splitters.push_back(std::make_unique<StreamSelectFilter>(streams, false));
            ASSERT_EQ(S_OK, graph.AddFilter(splitters.back().get(), nullptr));
        }
        ASSERT_EQ(S_OK, graph.AddFilter(&plain, nullptr));

        LONG count = -1, current = -1;
        EXPECT_EQ(S_OK, settings->GetAudioStreamInfo(&count, &current));
        EXPECT_EQ(c.count, count) << "case " << i;
        for (auto& splitter : splitters) EXPECT_EQ(1, splitter->CountCalls()) << "case " << i;
        // A count of 0 counts again at the next question.
        EXPECT_EQ(S_OK, settings->GetAudioStreamInfo(&count, &current));
        EXPECT_EQ(c.count == 0 ? 2 : 1, graph.EnumCalls()) << "case " << i;
        EXPECT_EQ(c.count == 0 ? 2 : 1, splitters.front()->CountCalls()) << "case " << i;

        settings.Reset();
        graph.Clear();
        EXPECT_EQ(0u, telmarin.Reset());
        for (auto& splitter : splitters) {
            EXPECT_EQ(1, splitter->Refs());
            EXPECT_EQ(1, splitter->TypeUnknown().Refs());
        }
        EXPECT_EQ(1, plain.Refs());
    }
}

TEST_F(StreamSelection, EveryFilterEnablesItsOwnStreamOfThatNumber) {
    // The numbering restarts at each filter; a filter without that number
    // is left alone, and the selection succeeds even then.
    StreamSelectFilter* first = Splitter({kAudio, kVideo, kAudio});
    StreamSelectFilter* second = Splitter({kText, kAudio, kAudio, kAudio});
    StreamSelectFilter* third = Splitter({kAudio});
    Graph({first, second, third}, 0);
    ASSERT_EQ(1, Count());  // the last one decides
    ASSERT_EQ(S_OK, m_settings->SelectAudioStream(1));
    ExpectEnabled(first, {0});
    ExpectEnabled(second, {1});
    ExpectEnabled(third, {0});
}

TEST_F(StreamSelection, AStreamWhoseInfoFailsIsNeitherCountedNorEnabled) {
    StreamEntry broken = kAudio;
    broken.infoFails = true;
    StreamSelectFilter* splitter = Splitter({kAudio, broken, kVideo, kAudio});
    Graph({splitter}, 1);
    ASSERT_EQ(2, Count());
    ASSERT_EQ(S_OK, m_settings->SelectAudioStream(2));
    ExpectEnabled(splitter, {3});
}

TEST_F(StreamSelection, WithoutAnyStreamSelectFilterNothingIsCounted) {
    PlainFilter decoder, renderer;
    FakeGraph* graph = Graph({&decoder, &renderer}, 1);
    for (int question = 1; question <= 3; ++question) {
        EXPECT_EQ(0, Count());
        EXPECT_EQ(question, graph->EnumCalls());
    }
    EXPECT_GT(decoder.QueryInterfaceCalls.load(), 0);
    for (LONG number : {0L, 1L, 2L}) EXPECT_EQ(S_FALSE, m_settings->SelectAudioStream(number));
    EXPECT_EQ(3, graph->EnumCalls());  // refusals call nobody
    graph->Clear();
    EXPECT_EQ(1, decoder.Refs());
    EXPECT_EQ(1, renderer.Refs());
}

TEST_F(StreamSelection, AGraphThatCannotListItsFiltersCountsNothing) {
    StreamSelectFilter* splitter = Splitter(MovieStreams());
    FakeGraph* graph = Graph({splitter}, 1, true);
    EXPECT_EQ(0, Count());
    EXPECT_EQ(0, Count());
    EXPECT_EQ(2, graph->EnumCalls());
    EXPECT_EQ(0, splitter->CountCalls());
    EXPECT_EQ(S_FALSE, m_settings->SelectAudioStream(1));
}

TEST_F(StreamSelection, OutsideAGraphNothingIsCounted) {
    LONG count = -1, current = -1;
    EXPECT_EQ(S_OK, m_settings->GetAudioStreamInfo(&count, &current));
    EXPECT_EQ(0, count);
    EXPECT_EQ(0, current);
    EXPECT_EQ(S_FALSE, m_settings->SelectAudioStream(1));
}

TEST_F(StreamSelection, ResetForgetsTheCountAndTheCurrentStream) {
    StreamSelectFilter* splitter = Splitter(MovieStreams());
    Graph({splitter}, 1);
    ASSERT_EQ(3, Count());
    ASSERT_EQ(S_OK, m_settings->SelectAudioStream(2));
    const LONG countCalls = splitter->CountCalls();

    EXPECT_EQ(S_OK, m_settings->ResetAudioStreamInfo());
    // Refused until counted again: the count is 0 now.
    EXPECT_EQ(S_FALSE, m_settings->SelectAudioStream(2));
    ExpectEnabled(splitter, {2});
    EXPECT_EQ(countCalls, splitter->CountCalls());

    LONG count = -1, current = -1;
    EXPECT_EQ(S_OK, m_settings->GetAudioStreamInfo(&count, &current));
    EXPECT_EQ(3, count);
    EXPECT_EQ(0, current);
    EXPECT_EQ(countCalls + 1, splitter->CountCalls());
    // The same number is no longer the current one.
    EXPECT_EQ(S_OK, m_settings->SelectAudioStream(2));
    ExpectEnabled(splitter, {2, 2});
}

TEST_F(StreamSelection, ACountDoesNotFollowTheGraphUntilReset) {
    StreamSelectFilter* before = Splitter(MovieStreams());
    StreamSelectFilter* after = Splitter({kAudio});
    FakeGraph* graph = Graph({before}, 1);
    ASSERT_EQ(3, Count());
    // Another source opened in the same graph.
    ASSERT_EQ(S_OK, graph->RemoveFilter(before));
    ASSERT_EQ(S_OK, graph->AddFilter(after, nullptr));
    EXPECT_EQ(3, Count());
    EXPECT_EQ(0, after->CountCalls());
    ASSERT_EQ(S_OK, m_settings->ResetAudioStreamInfo());
    EXPECT_EQ(1, Count());
}

TEST_F(StreamSelection, SplittersAreCalledWithoutTheSettingsLockHeld) {
    StreamSelectFilter* splitter = Splitter(MovieStreams());
    Graph({splitter}, 1);
    // GetAudioDelay takes the settings lock: from another thread it only
    // finishes if the splitter's caller does not hold it.
    std::atomic<int> calls{0}, held{0};
    ISoundtrans* settings = m_settings.Get();
    splitter->OnCall = [&calls, &held, settings] {
        ++calls;
        if (held) return;  // one stuck probe is enough
        // The probe may outlive this frame if it gets stuck: it owns its output.
        auto delay = std::make_shared<LONGLONG>();
        if (!peers::FinishesWithin(5000, [settings, delay] { settings->GetAudioDelay(delay.get()); })) ++held;
    };
    ASSERT_EQ(3, Count());
    ASSERT_EQ(S_OK, m_settings->SelectAudioStream(3));
    splitter->OnCall = nullptr;
    EXPECT_EQ(1 + 5 + 1 + 5 + 1, calls.load());  // Count, Info x5, twice, and Enable
    EXPECT_EQ(0, held.load());
}

// --- In Wine's filter graph ---

// {C1F400A4-3F08-11D3-9F0B-006008039E37}
const CLSID kNullRenderer = {0xc1f400a4, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};

class StreamSelectionInWineGraph : public TelmarinTest {};

TEST_F(StreamSelectionInWineGraph, CountsAndSelectsThroughTheGraphsFilterList) {
    StreamSelectFilter splitter(MovieStreams(), false);
    PlainFilter other;
    IFilterGraph* graph = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph,
                                     reinterpret_cast<void**>(&graph)));
    ASSERT_EQ(S_OK, graph->AddFilter(&splitter, L"Splitter"));
    ASSERT_EQ(S_OK, graph->AddFilter(m_filter.Get(), L"Telmarin"));
    ASSERT_EQ(S_OK, graph->AddFilter(&other, L"Other"));

    LONG count = -1, current = -1;
    EXPECT_EQ(S_OK, m_settings->GetAudioStreamInfo(&count, &current));
    EXPECT_EQ(3, count);
    EXPECT_EQ(0, current);
    EXPECT_EQ(S_OK, m_settings->SelectAudioStream(3));
    ExpectEnabled(&splitter, {4});
    EXPECT_EQ(S_FALSE, m_settings->SelectAudioStream(3));
    ExpectEnabled(&splitter, {4});

    EXPECT_EQ(0u, graph->Release());
    EXPECT_EQ(1, splitter.Refs());
    EXPECT_EQ(1, splitter.TypeUnknown().Refs());
    EXPECT_EQ(1, other.Refs());
}

// The splitter streams PCM through the filter into Wine's Null Renderer; its
// Enable holds the streaming thread between two samples while it switches.
// A selection that held the settings lock across Enable would leave the
// streaming thread stuck in the filter and Enable waiting for it.
TEST_F(StreamSelectionInWineGraph, SelectingWhileSamplesFlowDoesNotDeadlock) {
    StreamSelectFilter splitter(MovieStreams(), true);
    peers::SplitterGraph g;
    ASSERT_NO_FATAL_FAILURE(g.Build(splitter, L"Splitter", m_filter.Get(), kNullRenderer, true));
    ASSERT_HRESULT_SUCCEEDED(g.control->Run());
    ASSERT_TRUE(peers::WaitUntil(10000, [&] { return splitter.Delivered() >= 20; }));

    // Starting the stream counted the audio streams already.
    EXPECT_EQ(1, splitter.CountCalls());
    LONG count = -1, current = -1;
    EXPECT_EQ(S_OK, m_settings->GetAudioStreamInfo(&count, &current));
    EXPECT_EQ(3, count);

    auto selected = std::make_shared<HRESULT>(E_UNEXPECTED);
    ISoundtrans* settings = m_settings.Get();
    const bool finished = peers::FinishesWithin(3 * StreamSelectFilter::kDrainWaitMs,
                                                [settings, selected] { *selected = settings->SelectAudioStream(3); });
    ASSERT_TRUE(finished) << "SelectAudioStream did not come back";
    EXPECT_EQ(S_OK, *selected);
    EXPECT_EQ(1, splitter.Drains());
    EXPECT_EQ(0, splitter.DrainTimeouts());
    ExpectEnabled(&splitter, {4});

    // And the stream goes on.
    const LONG delivered = splitter.Delivered();
    EXPECT_TRUE(peers::WaitUntil(10000, [&] { return splitter.Delivered() >= delivered + 10; }));

    EXPECT_EQ(S_OK, g.control->Stop());
    g.Release();
    EXPECT_EQ(1, splitter.Refs());
    EXPECT_EQ(1, splitter.TypeUnknown().Refs());
}

}  // namespace
