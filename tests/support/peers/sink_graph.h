// File Source -> WAVE Parser -> the registered Telmarin -> a SinkFilter of
// ours, in a graph without a clock: the chain the graph tests play files
// through and read back.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <string>
#include <utility>
#include <vector>

#include "support/peers/pins.h"
#include "support/graph.h"
#include "support/wavfile.h"
#include "telmarin/soundtrans.h"

namespace peers {

// The bytes of the samples, one after another.
std::vector<BYTE> Concatenated(const std::vector<Received>& samples);

struct SinkGraph {
    SinkGraph() = default;
    // Stops the graph before letting go of the filters.
    ~SinkGraph();
    SinkGraph(const SinkGraph&) = delete;
    SinkGraph& operator=(const SinkGraph&) = delete;

    // Builds the chain for the WAV file at path; a failing step is a test
    // failure. The caller holds COM for the object's lifetime.
    void Build(const std::wstring& path);
    // Writes format and data to source.wav in temp and builds the chain for it.
    void Build(const support::TempDir& temp, const std::vector<BYTE>& format, const std::vector<BYTE>& data);
    // The mode and path GetCapture reports; path empty when left untouched.
    std::pair<LONG, std::string> Capture();
    // The bytes of every sample the sink received, in order.
    std::vector<BYTE> Delivered() const;

    support::Graph g;
    support::ComPtr<IBaseFilter> source, parser, telmarin;
    support::ComPtr<ISoundtrans> settings;
    SinkFilter* sink = nullptr;
};

}  // namespace peers
