// The processing pass with every stage on: routing (mix), boost, the
// equalizer with all its bands, and a capture tap that takes the bytes.
// Reports channel-samples per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "processing/equalizer.h"
#include "processing/processing.h"

namespace {

using namespace telmarin;

struct CountingTap : CaptureTapSink {
    uint64_t bytes = 0;
    void CaptureTap(const uint8_t*, uint32_t length) override { bytes += length; }
};

void SetFormat(ProcessingState& s, uint16_t bits, uint16_t channels, uint32_t rate) {
    uint8_t* b = s.InputFormat;
    const uint32_t block = bits / 8u * channels;
    const uint32_t fields[][2] = {{0, 1}, {2, channels}, {4, rate}, {8, rate * block}, {12, block}, {14, bits}};
    for (const auto& f : fields) {
        const int size = (f[0] == 4 || f[0] == 8) ? 4 : 2;
        for (int i = 0; i < size; ++i) b[f[0] + i] = uint8_t(f[1] >> (8 * i));
    }
}

// A tone with noise at about -6 dBFS in the sample width given.
std::vector<uint8_t> Signal(uint16_t bits, uint16_t channels, uint32_t frames) {
    const uint32_t width = bits / 8u;
    std::vector<uint8_t> out(size_t(frames) * channels * width);
    uint32_t r = 1;
    for (uint32_t n = 0; n < frames; ++n)
        for (uint32_t c = 0; c < channels; ++c) {
            r = r * 1664525u + 1013904223u;
            const double v = 0.4 * std::sin(0.031 * n + c) + 0.1 * (int32_t(r) / 2147483648.0);
            const int64_t q = std::llround(v * std::ldexp(1.0, bits - 1));
            uint8_t* p = &out[(size_t(n) * channels + c) * width];
            for (uint32_t i = 0; i < width; ++i) p[i] = uint8_t(uint64_t(q) >> (8 * i));
        }
    return out;
}

void BM_ProcessingPass(benchmark::State& st, uint16_t bits, uint16_t channels, uint32_t rate) {
    const uint32_t frames = uint32_t(st.range(0));
    const EqKernel kernel = EqKernel(st.range(1));
    if (!EqUseKernel(kernel)) {
        st.SkipWithError("kernel not available on this processor");
        return;
    }
    st.SetLabel(EqKernelName(kernel));
    auto state = std::make_unique<ProcessingState>();
    CountingTap tap;
    SetFormat(*state, bits, channels, rate);
    state->ChannelMode = ChannelMix;
    state->VolumeBoost = 20;
    state->EqEnabled = true;
    const int32_t gains[kEqBands] = {142, 93, 71, 107, 114, 114, 100, 100, 136, 136};
    EqDesign(state->Eq, rate, gains);
    state->Tap = &tap;

    const std::vector<uint8_t> source = Signal(bits, channels, frames);
    std::vector<uint8_t> work(source.size()), output(source.size());
    for (auto _ : st) {
        // Fresh input every time, or the boost would drive it all to the limits.
        std::memcpy(work.data(), source.data(), source.size());
        ProcessingPass(*state, output.data(), work.data(), uint32_t(work.size()));
        benchmark::DoNotOptimize(output.data());
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * frames * channels);
    st.counters["bands"] = state->Eq.ActiveBands;
}

// Arguments: frames per buffer, kernel (0 reference, 1 SSE2, 2 AVX2).
#define TELMARIN_PASS_ARGS ->ArgsProduct({{1024, 16384}, {0, 1, 2}})->ArgNames({"frames", "kernel"})
BENCHMARK_CAPTURE(BM_ProcessingPass, pcm16_stereo_48k, 16, 2, 48000) TELMARIN_PASS_ARGS;
BENCHMARK_CAPTURE(BM_ProcessingPass, pcm24_6ch_48k, 24, 6, 48000) TELMARIN_PASS_ARGS;
BENCHMARK_CAPTURE(BM_ProcessingPass, pcm32_8ch_48k, 32, 8, 48000) TELMARIN_PASS_ARGS;

}  // namespace

BENCHMARK_MAIN();
