/*
 * Assembles the chain one step at a time and reads back what reached its far end. Build must have
 * succeeded before Capture or Delivered is used, since they go through settings and sink.
 */
#include "support/peers/sink_graph.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace peers {

SinkGraph::~SinkGraph() {
    // The description callback captures this and reads sink, so it is removed before anything it
    // uses goes away.
    g.Watch().Describe(nullptr);
    g.Stop();
    settings.Reset();
    telmarin.Reset();
    if (sink) sink->Release();
}

void SinkGraph::Build(const std::wstring& path) {
    ASSERT_EQ(S_OK, g.AddWaveFile(path, &source, &parser));
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Telmarin, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     &telmarin));
    ASSERT_EQ(S_OK, g.Add(telmarin.Get(), L"Telmarin"));
    sink = new SinkFilter();
    g.Watch().Describe([this] {
        std::fprintf(stderr, "sink: %d samples, %d ends of stream\n", sink->pin->SampleCount(),
                     sink->pin->endOfStreams.load());
    });
    ASSERT_EQ(S_OK, g.Add(sink, L"Sink"));
    ASSERT_EQ(S_OK, g.Connect(parser.Get(), telmarin.Get()));
    ASSERT_EQ(S_OK, g.Connect(telmarin.Get(), sink));
    ASSERT_EQ(S_OK, telmarin->QueryInterface(IID_ISoundtrans, &settings));
    ASSERT_EQ(S_OK, g.NoClock());
}

void SinkGraph::Build(const support::TempDir& temp, const std::vector<BYTE>& format,
                      const std::vector<BYTE>& data) {
    const std::wstring wav = temp.Path(L"source.wav");
    ASSERT_TRUE(support::WriteWav(wav, format, data));
    Build(wav);
}

std::pair<LONG, std::string> SinkGraph::Capture() {
    char path[TELMARIN_CAPTURE_PATH_SIZE];
    // The fill marks the buffer as unwritten. If GetCapture leaves it alone, the first byte is
    // still 0xCC and the result is an empty path, with kind still 0x5A5A unless that was written.
    std::memset(path, 0xCC, sizeof path);
    LONG kind = 0x5A5A;
    EXPECT_EQ(S_OK, settings->GetCapture(&kind, path));
    return {kind, static_cast<unsigned char>(path[0]) == 0xCC ? std::string() : std::string(path)};
}

std::vector<BYTE> Concatenated(const std::vector<Received>& samples) {
    std::vector<BYTE> all;
    for (const Received& r : samples) all.insert(all.end(), r.bytes.begin(), r.bytes.end());
    return all;
}

std::vector<BYTE> SinkGraph::Delivered() const { return Concatenated(sink->pin->Samples()); }

}  // namespace peers
