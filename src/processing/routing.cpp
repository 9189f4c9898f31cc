// Stage 1: routing of the two front channels. Channels past the second are
// never read or written; only whole frames are visited.
#include <cstring>

#include "processing/processing.h"
#include "processing/stage_kernels.h"
#include "processing/stages.h"

namespace telmarin {

namespace {

// A silent sample: every byte the format's zero byte.
template <class T>
void Silence(uint8_t* p) {
    std::memset(p, T::kZeroByte, T::kBytes);
}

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
    case ChannelLeft: each([](uint8_t*, uint8_t* r) { Silence<Ops>(r); }); break;
    case ChannelRight: each([](uint8_t* l, uint8_t*) { Silence<Ops>(l); }); break;
    case ChannelLeftToAll: each([](uint8_t* l, uint8_t* r) { std::memcpy(r, l, Ops::kBytes); }); break;
    case ChannelRightToAll: each([](uint8_t* l, uint8_t* r) { std::memcpy(l, r, Ops::kBytes); }); break;
    default: break;
    }
}

template <class Ops>
void RouteMono(int32_t mode, uint8_t* buffer, uint32_t frames) {
    // A mono stream is the left channel: only the right-only modes act.
    if (mode != ChannelRight && mode != ChannelRightToAll) return;
    std::memset(buffer, Ops::kZeroByte, static_cast<size_t>(frames) * Ops::kBytes);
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
    WithTraits(format, [&](auto t) { Route<decltype(t)>(mode, channels, buffer, length); });
}

void RouteChannels(const ProcessingState& state, uint8_t* buffer, uint32_t length) {
    const StreamFormat f = CurrentFormat(state);
    if (!IsSampleWidth(f.Bits)) return;
    RouteBuffer(f.Format, f.Channels, state.ChannelMode, buffer, length);
}

}  // namespace telmarin
