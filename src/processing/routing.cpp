// Stage 1: routing of the two front channels. Channels past the second are
// never read or written; only whole frames are visited.
#include <cstring>

#include "processing/processing.h"
#include "processing/samples.h"
#include "processing/stage_kernels.h"
#include "processing/stages.h"

namespace telmarin {

namespace {

using namespace samples;

// Per format: the zero level and the floored average of two samples.
struct Pcm8Ops {
    static constexpr uint32_t kBytes = 1;
    static constexpr SampleFormat kFormat = SampleFormat::Pcm8;
    static void Silence(uint8_t* p) { p[0] = 128; }
    static void Average(uint8_t* l, uint8_t* r) {
        uint8_t v = static_cast<uint8_t>((static_cast<uint32_t>(*l) + *r) >> 1);
        *l = v;
        *r = v;
    }
};

struct Pcm16Ops {
    static constexpr uint32_t kBytes = 2;
    static constexpr SampleFormat kFormat = SampleFormat::Pcm16;
    static void Silence(uint8_t* p) { std::memset(p, 0, kBytes); }
    static void Average(uint8_t* l, uint8_t* r) {
        int32_t v = (Load16(l) + Load16(r)) >> 1;  // arithmetic: floors
        Store16(l, v);
        Store16(r, v);
    }
};

struct Pcm24Ops {
    static constexpr uint32_t kBytes = 3;
    static constexpr SampleFormat kFormat = SampleFormat::Pcm24;
    static void Silence(uint8_t* p) { std::memset(p, 0, kBytes); }
    static void Average(uint8_t* l, uint8_t* r) {
        int32_t v = (Load24(l) + Load24(r)) >> 1;
        Store24(l, v);
        Store24(r, v);
    }
};

struct Pcm32Ops {
    static constexpr uint32_t kBytes = 4;
    static constexpr SampleFormat kFormat = SampleFormat::Pcm32;
    static void Silence(uint8_t* p) { std::memset(p, 0, kBytes); }
    static void Average(uint8_t* l, uint8_t* r) {
        int64_t sum = static_cast<int64_t>(Load32(l)) + Load32(r);
        int32_t v = static_cast<int32_t>(sum >> 1);  // always in range
        Store32(l, v);
        Store32(r, v);
    }
};

struct FloatOps {
    static constexpr uint32_t kBytes = 4;
    static constexpr SampleFormat kFormat = SampleFormat::Float32;
    static void Silence(uint8_t* p) { StoreFloat(p, 0.0f); }
    static void Average(uint8_t* l, uint8_t* r) {
        const double half = 0.5;
        const double a = LoadFloat(l), b = LoadFloat(r);
        // Of two NaNs the left one's, whichever way round the sum is issued.
        const double sum = a != a ? a : a + b;
        float v = static_cast<float>(sum * half);
        StoreFloat(l, v);
        StoreFloat(r, v);
    }
};

template <class Ops>
void RouteFrames(int32_t mode, uint8_t* buffer, uint32_t frames, uint32_t frameBytes) {
    // One loop per mode: the choice is made once per buffer, not per frame.
    auto each = [&](auto step) {
        for (uint32_t n = 0; n < frames; ++n) {
            uint8_t* left = buffer + static_cast<size_t>(n) * frameBytes;
            step(left, left + Ops::kBytes);
        }
    };
    switch (mode) {
    case ChannelMix: each([](uint8_t* l, uint8_t* r) { Ops::Average(l, r); }); break;
    case ChannelLeft: each([](uint8_t*, uint8_t* r) { Ops::Silence(r); }); break;
    case ChannelRight: each([](uint8_t* l, uint8_t*) { Ops::Silence(l); }); break;
    case ChannelLeftToAll: each([](uint8_t* l, uint8_t* r) { std::memcpy(r, l, Ops::kBytes); }); break;
    case ChannelRightToAll: each([](uint8_t* l, uint8_t* r) { std::memcpy(l, r, Ops::kBytes); }); break;
    default: break;
    }
}

template <class Ops>
void RouteMono(int32_t mode, uint8_t* buffer, uint32_t frames) {
    // A mono stream is the left channel: only the right-only modes act.
    if (mode != ChannelRight && mode != ChannelRightToAll) return;
    uint8_t zero[Ops::kBytes];
    Ops::Silence(zero);  // one byte value throughout for every format
    std::memset(buffer, zero[0], static_cast<size_t>(frames) * Ops::kBytes);
}

template <class Ops>
void Route(int32_t mode, uint32_t channels, uint8_t* buffer, uint32_t length) {
    const uint32_t frameBytes = Ops::kBytes * channels;
    const uint32_t frames = length / frameBytes;
    if (channels == 1) {
        RouteMono<Ops>(mode, buffer, frames);
        return;
    }
    uint32_t done = 0;
    const StageVectorOps* ops = StageOpsInUse();
    if (channels == 2 && ops != nullptr && mode >= ChannelMix && mode <= ChannelRightToAll && mode != ChannelStereo)
        done = ops->RouteStereo(Ops::kFormat, mode, buffer, frames);
    RouteFrames<Ops>(mode, buffer + static_cast<size_t>(done) * frameBytes, frames - done, frameBytes);
}

}  // namespace

void RouteBuffer(SampleFormat format, uint32_t channels, int32_t mode, uint8_t* buffer, uint32_t length) {
    if (channels == 0 || buffer == nullptr || mode == ChannelStereo) return;
    switch (format) {
    case SampleFormat::Pcm8: Route<Pcm8Ops>(mode, channels, buffer, length); break;
    case SampleFormat::Pcm16: Route<Pcm16Ops>(mode, channels, buffer, length); break;
    case SampleFormat::Pcm24: Route<Pcm24Ops>(mode, channels, buffer, length); break;
    case SampleFormat::Pcm32: Route<Pcm32Ops>(mode, channels, buffer, length); break;
    case SampleFormat::Float32: Route<FloatOps>(mode, channels, buffer, length); break;
    }
}

void RouteChannels(const ProcessingState& state, uint8_t* buffer, uint32_t length) {
    const WaveFields f = ReadWaveFields(state.InputFormat);
    if (!IsSampleWidth(f.BitsPerSample)) return;
    RouteBuffer(FormatOf(state.InputFormat), f.Channels, state.ChannelMode, buffer, length);
}

}  // namespace telmarin
