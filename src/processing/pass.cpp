// The per-buffer pass: the input copied once into the output, then routing,
// boost, pre-amp, equalizer, mute and limiter in that order on the output,
// then the capture tap. A setting changed while audio flows does not jump:
// the pass moves from the old settings to the new ones over one short
// transition.
//
// Without a pre-amp or the limiter the stages work on the buffer's own
// samples, saturating as each one always has. With either, the buffer goes
// through the headroom path: the same arithmetic on doubles, so that while
// the limiter is on nothing saturates before it; with the limiter off that
// path saturates where the byte stages do.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "processing/eq_kernels.h"  // the kernels, and how the float one bounds its input
#include "processing/headroom.h"
#include "processing/processing.h"
#include "processing/stages.h"

namespace telmarin {

ProcessingState::ProcessingState() {
    EqInit(Eq);
    EqInit(Run.OldEq);
    LimiterInit(Run.Limiter, 44100.0);
    // Here, not on the streaming thread, which never allocates. Without it
    // the headroom stages are left out rather than the object not made.
    Run.Scratch.reset(new (std::nothrow) HeadroomScratch);
}

namespace {

// 8 ms: over a 1 kHz tone at -12 dBFS this leaves a 4 kHz high-pass
// residual of -75 to -90 dBFS (a step: -20 to -50 dBFS); much shorter fades
// are heard as clicks again, and a slider drag, which waits one transition
// per position it sends, would lag noticeably past about 10 ms.
constexpr uint32_t kTransitionMs = 8;

uint32_t TransitionFrames(uint32_t rate) {
    const uint64_t frames = static_cast<uint64_t>(rate) * kTransitionMs / 1000;
    return frames == 0 ? 1 : static_cast<uint32_t>(std::min<uint64_t>(frames, 0xFFFFFFFFu));
}

// How far frame done of a transition of length frames has moved, 0..1; the
// last frame is exactly 1. A curve with flat ends (5th-order smoothstep)
// spreads far less energy to high frequencies than a straight line.
double Weight(uint32_t done, uint32_t length) {
    const double t = static_cast<double>(done + 1) / static_cast<double>(length);
    return t * t * t * (t * (t * 6.0 - 15.0) + 10.0);
}

bool AnyGainChanged(const Equalizer& eq) {
    for (int i = 0; i < kEqBands; ++i)
        if (eq.BandGain[i] != 100) return true;
    return false;
}

PassSettings Requested(const ProcessingState& state) {
    return PassSettings{state.ChannelMode,           state.VolumeBoost,          state.EqEnabled,
                        state.Mute != 0,             state.Headroom.PreampTenths, state.Headroom.AutoPreamp,
                        state.Headroom.Limiter};
}

// The headroom path holds whole frames of doubles; a frame wider than its
// scratch (or a state that could not get one) passes without the headroom
// stages.
bool HeadroomFits(const ProcessingState& state, const StreamFormat& f) {
    return state.Run.Scratch != nullptr && f.Channels != 0 && f.Channels <= kHeadroomSamples;
}
uint32_t HeadroomFrames(const StreamFormat& f) { return std::min(kHeadroomSamples / f.Channels, kPassChunkFrames); }

// The gain in front of the equalizer for these settings and this design:
// the pre-amp, and the automatic one only while the equalizer runs.
double PreampOf(ProcessingState& state, const PassSettings& s, const Equalizer& eq, uint32_t rate) {
    double p = PreampFactor(s.PreampTenths);
    if (s.AutoPreamp && s.EqEnabled && AnyGainChanged(eq))
        p *= CachedAutoPreampFactor(state.Run.AutoPreamp, eq, static_cast<double>(rate));
    return p;
}
bool UsesHeadroom(const PassSettings& s, double preamp) { return s.Limiter || preamp != 1.0; }

// Values that sound alike compare alike: a boost of 10 or less is none, a
// mode outside 0..5 routes nothing.
int32_t EffectiveBoost(int32_t boost) { return boost > 10 ? boost : 10; }
int32_t EffectiveMode(int32_t mode) {
    return mode >= ChannelMix && mode <= ChannelRightToAll ? mode : ChannelStereo;
}
// The pre-amps compare as the gains they give with the design in use, so
// switching the automatic one while the equalizer is off changes nothing.
bool SameSound(ProcessingState& state, const StreamFormat& f, const PassSettings& a, const PassSettings& b) {
    if (!(EffectiveMode(a.ChannelMode) == EffectiveMode(b.ChannelMode) &&
          EffectiveBoost(a.VolumeBoost) == EffectiveBoost(b.VolumeBoost) && a.EqEnabled == b.EqEnabled &&
          a.Mute == b.Mute))
        return false;
    if (!HeadroomFits(state, f)) return true;
    return a.Limiter == b.Limiter && PreampOf(state, a, state.Eq, f.Rate) == PreampOf(state, b, state.Eq, f.Rate);
}

bool Flowing(const ProcessingState& state) {
    return state.Run.Flowed && std::memcmp(state.Run.Format, state.InputFormat, kInputFormatSize) == 0;
}

// --- Sample access for the transitions, in the traits' working values ---

double LoadValue(SampleFormat format, const uint8_t* p) {
    return WithTraits(format, [&](auto t) { return static_cast<double>(decltype(t)::Load(p)); });
}

double ClampValue(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Integers rounded to nearest and kept inside the format's range.
void StoreValue(SampleFormat format, uint8_t* p, double v) {
    WithTraits(format, [&](auto t) {
        using T = decltype(t);
        if constexpr (T::kIsFloat)
            T::Store(p, static_cast<typename T::Value>(v));
        else
            T::Store(p, static_cast<typename T::Value>(ClampValue(std::floor(v + 0.5), T::kMin, T::kMax)));
    });
}

// The boost stage's own limits.
void BoostLimits(SampleFormat format, double* lo, double* hi) {
    WithTraits(format, [&](auto t) {
        *lo = decltype(t)::kLow;
        *hi = decltype(t)::kHigh;
    });
}

// --- The equalizer on any width; 8-bit through the 16-bit path ---

// One 8-bit step on the 16-bit scale.
constexpr int32_t kStep8 = static_cast<int32_t>(SampleTraits<SampleFormat::Pcm16>::kFullScale /
                                                SampleTraits<SampleFormat::Pcm8>::kFullScale);

void Equalize8(Equalizer& eq, uint32_t channels, uint32_t frames, uint8_t* buffer, uint8_t* wide) {
    using T8 = SampleTraits<SampleFormat::Pcm8>;
    using T16 = SampleTraits<SampleFormat::Pcm16>;
    // Channels past the equalizer's state stay as they are, as in 16-bit.
    const uint32_t used = std::min<uint32_t>(channels, kEqChannels);
    for (uint32_t at = 0; at < frames;) {
        const uint32_t n = std::min(frames - at, kPassChunkFrames);
        uint8_t* first = buffer + static_cast<size_t>(at) * channels;
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t c = 0; c < used; ++c)
                T16::Store(wide + 2 * (i * used + c), T8::Load(first + static_cast<size_t>(i) * channels + c) * kStep8);
        EqRunKernel(eq, SampleFormat::Pcm16, static_cast<int>(used), n, wide);
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t c = 0; c < used; ++c) {
                const int32_t y = T16::Load(wide + 2 * (i * used + c));
                const int32_t v = (y + kStep8 / 2) >> 8;  // arithmetic shift: to the nearest step
                T8::Store(first + static_cast<size_t>(i) * channels + c, v < T8::kMin ? T8::kMin : (v > T8::kMax ? T8::kMax : v));
            }
        at += n;
    }
}

void Equalize(Equalizer& eq, SampleFormat format, uint32_t channels, uint32_t frames, uint8_t* buffer, uint8_t* wide) {
    if (format == SampleFormat::Pcm8)
        Equalize8(eq, channels, frames, buffer, wide);
    else
        EqRunKernel(eq, format, static_cast<int>(channels), frames, buffer);
}

// --- Transitions: the leaving side is computed on a copy of the channels a
// stage can change (the first eight at most) and blended into the output ---

uint32_t SideChannels(const StreamFormat& f) { return std::min<uint32_t>(f.Channels, kEqChannels); }

void Gather(const StreamFormat& f, uint32_t frames, const uint8_t* buffer, uint8_t* side) {
    const uint32_t bytes = SideChannels(f) * f.SampleBytes;
    for (uint32_t i = 0; i < frames; ++i)
        std::memcpy(side + static_cast<size_t>(i) * bytes, buffer + static_cast<size_t>(i) * f.FrameBytes, bytes);
}

// buffer = side + (buffer - side) * w: where both sides agree, exactly that.
void Blend(const StreamFormat& f, uint32_t frames, uint8_t* buffer, const uint8_t* side, const double* w) {
    const uint32_t used = SideChannels(f);
    for (uint32_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < used; ++c) {
            uint8_t* to = buffer + static_cast<size_t>(i) * f.FrameBytes + c * f.SampleBytes;
            const uint8_t* from = side + (static_cast<size_t>(i) * used + c) * f.SampleBytes;
            const double a = LoadValue(f.Format, from);
            const double b = LoadValue(f.Format, to);
            if (a != b) StoreValue(f.Format, to, a + (b - a) * w[i]);
        }
}

// The boost factor moves from one setting to the other; saturation as ever.
void RampBoost(const StreamFormat& f, uint32_t frames, uint8_t* buffer, int32_t from, int32_t to, const double* w) {
    double lo, hi;
    BoostLimits(f.Format, &lo, &hi);
    for (uint32_t i = 0; i < frames; ++i) {
        const double factor = (from + (to - from) * w[i]) / 10.0;
        uint8_t* p = buffer + static_cast<size_t>(i) * f.FrameBytes;
        for (uint32_t c = 0; c < f.Channels; ++c, p += f.SampleBytes) {
            const double x = LoadValue(f.Format, p);
            if (f.Format == SampleFormat::Float32)
                SampleTraits<SampleFormat::Float32>::Store(p, LimitUnit(static_cast<float>(x * factor)));
            else
                StoreValue(f.Format, p, ClampValue(std::trunc(x * factor), lo, hi));
        }
    }
}

// Fades between sound (1) and silence (0); zero is the exact zero level.
void RampMute(const StreamFormat& f, uint32_t frames, uint8_t* buffer, double from, double to, const double* w) {
    for (uint32_t i = 0; i < frames; ++i) {
        const double gain = from + (to - from) * w[i];
        uint8_t* p = buffer + static_cast<size_t>(i) * f.FrameBytes;
        if (gain == 0.0) {
            std::memset(p, f.Silence, f.FrameBytes);
            continue;
        }
        for (uint32_t c = 0; c < f.Channels; ++c, p += f.SampleBytes)
            StoreValue(f.Format, p, LoadValue(f.Format, p) * gain);
    }
}

// --- The headroom path: frames of doubles in the format's own units (8-bit
// centred on zero). Each stage repeats the byte stage's arithmetic; clip
// says whether it also saturates as the byte stage does (limiter off) ---

// What the limiter calls 1.0.
double FullScale(SampleFormat format) {
    return WithTraits(format, [](auto t) { return decltype(t)::kFullScale; });
}

double Saturated(SampleFormat format, double v) {
    if (format == SampleFormat::Float32) return LimitUnit(v);
    double lo, hi;
    BoostLimits(format, &lo, &hi);
    return ClampValue(v, lo, hi);
}

// An integer result as the byte stages store it: truncated toward zero.
double Truncated(double v) { return v != v ? 0.0 : std::trunc(v); }

void LoadWide(const StreamFormat& f, uint32_t frames, const uint8_t* bytes, double* v) {
    const uint32_t count = frames * f.Channels;
    for (uint32_t k = 0; k < count; ++k) v[k] = LoadValue(f.Format, bytes + static_cast<size_t>(k) * f.SampleBytes);
}

// Integers rounded to nearest and kept to the stages' limits, floats to
// full scale. What the byte stages would make is whole already and stays
// as it is; only the pre-amp's and the limiter's own products are rounded
// (truncating them would add distortion the size of a step).
void StoreWide(const StreamFormat& f, uint32_t frames, const double* v, uint8_t* bytes) {
    const uint32_t count = frames * f.Channels;
    for (uint32_t k = 0; k < count; ++k) {
        uint8_t* p = bytes + static_cast<size_t>(k) * f.SampleBytes;
        const double x = Saturated(f.Format, f.Format == SampleFormat::Float32 ? v[k] : Truncated(std::floor(v[k] + 0.5)));
        WithTraits(f.Format, [&](auto t) { decltype(t)::Store(p, static_cast<typename decltype(t)::Value>(x)); });
    }
}

// The boost on whole-number samples (as loaded): (x * boost) / 10 in 64 bits.
void BoostWide(const StreamFormat& f, uint32_t count, double* v, int32_t boost, bool clip) {
    if (boost <= 10) return;
    const double factor = static_cast<double>(boost) / 10.0;
    for (uint32_t k = 0; k < count; ++k) {
        double x;
        if (f.Format == SampleFormat::Float32)
            x = static_cast<float>(v[k] * factor);
        else
            x = static_cast<double>(static_cast<int64_t>(v[k]) * boost / 10);
        v[k] = clip ? Saturated(f.Format, x) : x;
    }
}

void RampBoostWide(const StreamFormat& f, uint32_t frames, double* v, int32_t from, int32_t to, const double* w,
                   bool clip) {
    for (uint32_t i = 0; i < frames; ++i) {
        const double factor = (from + (to - from) * w[i]) / 10.0;
        double* frame = v + static_cast<size_t>(i) * f.Channels;
        for (uint32_t c = 0; c < f.Channels; ++c) {
            const double x = f.Format == SampleFormat::Float32 ? static_cast<float>(frame[c] * factor)
                                                                : std::trunc(frame[c] * factor);
            frame[c] = clip ? Saturated(f.Format, x) : x;
        }
    }
}

// The pre-amp keeps its product unrounded: the equalizer takes it as is.
void PreampWide(uint32_t count, double* v, double factor) {
    if (factor == 1.0) return;
    for (uint32_t k = 0; k < count; ++k) v[k] *= factor;
}

void RampPreampWide(const StreamFormat& f, uint32_t frames, double* v, double from, double to, const double* w) {
    for (uint32_t i = 0; i < frames; ++i) {
        const double factor = from + (to - from) * w[i];
        double* frame = v + static_cast<size_t>(i) * f.Channels;
        for (uint32_t c = 0; c < f.Channels; ++c) frame[c] *= factor;
    }
}

// The equalizer's own recurrence on each sample, entered and left as its
// buffer kernels do (8-bit through the 16-bit path), limited only with clip.
void EqualizeWide(Equalizer& eq, const StreamFormat& f, uint32_t frames, double* v, bool clip) {
    const uint32_t used = std::min<uint32_t>(f.Channels, kEqChannels);
    for (uint32_t c = 0; c < used; ++c) {
        const int channel = static_cast<int>(c);
        for (uint32_t i = 0; i < frames; ++i) {
            double& x = v[static_cast<size_t>(i) * f.Channels + c];
            if (f.Format == SampleFormat::Pcm8) {
                double y = Truncated(EqFilterSample(eq, channel, static_cast<float>(x * kStep8)));
                if (clip) y = Saturated(SampleFormat::Pcm16, y);
                x = std::floor((y + kStep8 / 2) / kStep8);  // the 16-bit path's (y + step / 2) >> 8
                if (clip) x = Saturated(SampleFormat::Pcm8, x);
            } else if (f.Format == SampleFormat::Float32) {
                // Bounded as the float kernel bounds its input.
                const double in = x != x ? 0.0 : ClampValue(x, -kEqFloatInputLimit, kEqFloatInputLimit);
                const double y = EqFilterSample(eq, channel, static_cast<float>(in));
                x = clip ? Saturated(f.Format, y) : y;
            } else {
                const double y = Truncated(EqFilterSample(eq, channel, static_cast<float>(x)));
                x = clip ? Saturated(f.Format, y) : y;
            }
        }
    }
}

void RampMuteWide(const StreamFormat& f, uint32_t frames, double* v, double from, double to, const double* w) {
    for (uint32_t i = 0; i < frames; ++i) {
        const double gain = from + (to - from) * w[i];
        double* frame = v + static_cast<size_t>(i) * f.Channels;
        for (uint32_t c = 0; c < f.Channels; ++c) frame[c] = gain == 0.0 ? 0.0 : frame[c] * gain;
    }
}

// The limiter on the samples as fractions of full scale. A sample it leaves
// alone keeps its exact value, so below the threshold nothing changes.
void LimitWide(LimiterState& limiter, const StreamFormat& f, uint32_t frames, double* v, float* levels) {
    const double scale = FullScale(f.Format);
    const uint32_t count = frames * f.Channels;
    for (uint32_t k = 0; k < count; ++k) levels[k] = static_cast<float>(v[k] / scale);
    LimiterProcess(limiter, static_cast<int>(f.Channels), frames, levels);
    for (uint32_t k = 0; k < count; ++k)
        if (!(levels[k] == static_cast<float>(v[k] / scale))) v[k] = static_cast<double>(levels[k]) * scale;
}

void BlendWide(const StreamFormat& f, uint32_t frames, double* v, const double* side, const double* w) {
    for (uint32_t i = 0; i < frames; ++i) {
        const size_t at = static_cast<size_t>(i) * f.Channels;
        for (uint32_t c = 0; c < f.Channels; ++c) {
            const double a = side[at + c], b = v[at + c];
            if (a != b) v[at + c] = a + (b - a) * w[i];
        }
    }
}

// One side's whole chain on frames of bytes (routed in place), its result
// in v: silence when muted.
void ChainWide(ProcessingState& state, const StreamFormat& f, const PassSettings& s, Equalizer& eq, double preamp,
               uint32_t frames, uint8_t* bytes, double* v) {
    const uint32_t count = frames * f.Channels;
    if (s.Mute) {
        std::fill(v, v + count, 0.0);
        return;
    }
    RouteBuffer(f.Format, f.Channels, s.ChannelMode, bytes, frames * f.FrameBytes);
    LoadWide(f, frames, bytes, v);
    const bool clip = !s.Limiter;
    BoostWide(f, count, v, s.VolumeBoost, clip);
    PreampWide(count, v, preamp);
    if (s.EqEnabled && AnyGainChanged(eq)) EqualizeWide(eq, f, frames, v, clip);
    if (s.Limiter) LimitWide(state.Run.Limiter, f, frames, v, state.Run.Scratch->Levels);
}

// Steady settings through the headroom path; a trailing partial frame is
// routed and boosted as the byte stages do.
void ProcessSteadyWide(ProcessingState& state, const StreamFormat& f, double preamp, uint8_t* buffer,
                       uint32_t length) {
    const uint32_t frames = length / f.FrameBytes;
    const uint32_t step = HeadroomFrames(f);
    double* v = state.Run.Scratch->Main;
    for (uint32_t at = 0; at < frames;) {
        const uint32_t n = std::min(frames - at, step);
        uint8_t* bytes = buffer + static_cast<size_t>(at) * f.FrameBytes;
        ChainWide(state, f, state.Run.Now, state.Eq, preamp, n, bytes, v);
        StoreWide(f, n, v, bytes);
        at += n;
    }
    const size_t whole = static_cast<size_t>(frames) * f.FrameBytes;
    RouteBuffer(f.Format, f.Channels, state.Run.Now.ChannelMode, buffer + whole, static_cast<uint32_t>(length - whole));
    BoostBuffer(f.Format, state.Run.Now.VolumeBoost, buffer + whole, static_cast<uint32_t>(length - whole));
}

// Settings that no longer move, from buffer to the end of length. False
// when the result is silence.
bool ProcessSteady(ProcessingState& state, const StreamFormat& f, uint8_t* buffer, uint32_t length) {
    const PassSettings& now = state.Run.Now;
    if (now.Mute) {
        std::memset(buffer, f.Silence, length);
        return false;
    }
    if (HeadroomFits(state, f)) {
        const double preamp = PreampOf(state, now, state.Eq, f.Rate);
        if (UsesHeadroom(now, preamp)) {
            ProcessSteadyWide(state, f, preamp, buffer, length);
            return true;
        }
    }
    RouteBuffer(f.Format, f.Channels, now.ChannelMode, buffer, length);
    BoostBuffer(f.Format, now.VolumeBoost, buffer, length);
    if (now.EqEnabled && AnyGainChanged(state.Eq))
        Equalize(state.Eq, f.Format, f.Channels, length / f.FrameBytes, buffer, state.Run.Wide);
    return true;
}

// The routing of a transition's frames: both modes blended when they differ.
void RouteTransition(ProcessingState& state, const StreamFormat& f, uint8_t* buffer, uint32_t frames, const double* w) {
    PassRuntime& run = state.Run;
    const PassSettings& a = run.From;
    const PassSettings& b = run.Now;
    const uint32_t bytes = frames * f.FrameBytes;
    if (EffectiveMode(a.ChannelMode) != EffectiveMode(b.ChannelMode)) {
        Gather(f, frames, buffer, run.Side);
        RouteBuffer(f.Format, SideChannels(f), a.ChannelMode, run.Side, frames * SideChannels(f) * f.SampleBytes);
        RouteBuffer(f.Format, f.Channels, b.ChannelMode, buffer, bytes);
        Blend(f, frames, buffer, run.Side, w);
    } else {
        RouteBuffer(f.Format, f.Channels, b.ChannelMode, buffer, bytes);
    }
}

// A transition through the headroom path. With the limiter on one side
// only, each side is computed whole (the leaving one with its own copy of
// the equalizer) and the results blended; otherwise stage by stage as in
// the byte transition, the pre-amp ramping its factor.
void ProcessTransitionWide(ProcessingState& state, const StreamFormat& f, uint8_t* buffer, uint32_t frames,
                           const double* w) {
    PassRuntime& run = state.Run;
    const PassSettings& a = run.From;
    const PassSettings& b = run.Now;
    HeadroomScratch& scratch = *run.Scratch;
    double* v = scratch.Main;
    double* side = scratch.Side;
    const uint32_t count = frames * f.Channels;
    Equalizer& leaving = run.EqChanged ? run.OldEq : state.Eq;
    const double preampFrom = PreampOf(state, a, leaving, f.Rate);
    const double preampTo = PreampOf(state, b, state.Eq, f.Rate);

    if (run.FullSides) {
        std::memcpy(scratch.Bytes, buffer, static_cast<size_t>(frames) * f.FrameBytes);
        ChainWide(state, f, a, leaving, preampFrom, frames, scratch.Bytes, side);
        ChainWide(state, f, b, state.Eq, preampTo, frames, buffer, v);
        BlendWide(f, frames, v, side, w);
        StoreWide(f, frames, v, buffer);
        return;
    }

    const bool clip = !b.Limiter;  // the same on both sides here
    RouteTransition(state, f, buffer, frames, w);
    LoadWide(f, frames, buffer, v);
    const int32_t boostFrom = EffectiveBoost(a.VolumeBoost), boostTo = EffectiveBoost(b.VolumeBoost);
    if (boostFrom != boostTo)
        RampBoostWide(f, frames, v, boostFrom, boostTo, w, clip);
    else
        BoostWide(f, count, v, b.VolumeBoost, clip);

    const bool eqFrom = a.EqEnabled && AnyGainChanged(leaving);
    const bool eqTo = b.EqEnabled && AnyGainChanged(state.Eq);
    if ((eqFrom && eqTo && !run.EqChanged) || (!eqFrom && !eqTo)) {
        if (preampFrom != preampTo)
            RampPreampWide(f, frames, v, preampFrom, preampTo, w);
        else
            PreampWide(count, v, preampTo);
        if (eqTo) EqualizeWide(state.Eq, f, frames, v, clip);
    } else {
        // Each side's own pre-amp in front of its own design.
        std::copy(v, v + count, side);
        PreampWide(count, side, preampFrom);
        if (eqFrom) EqualizeWide(leaving, f, frames, side, clip);
        PreampWide(count, v, preampTo);
        if (eqTo) EqualizeWide(state.Eq, f, frames, v, clip);
        BlendWide(f, frames, v, side, w);
    }

    if (a.Mute != b.Mute) RampMuteWide(f, frames, v, a.Mute ? 0.0 : 1.0, b.Mute ? 0.0 : 1.0, w);
    if (b.Limiter) LimitWide(run.Limiter, f, frames, v, scratch.Levels);
    StoreWide(f, frames, v, buffer);
}

// Frames of the running transition, at most kPassChunkFrames (and what the
// headroom path holds when it runs). Each stage whose settings differ
// computes both sides and blends them (the boost and the mute ramp their
// factor instead).
void ProcessTransition(ProcessingState& state, const StreamFormat& f, uint8_t* buffer, uint32_t frames) {
    PassRuntime& run = state.Run;
    const PassSettings& a = run.From;
    const PassSettings& b = run.Now;
    double w[kPassChunkFrames];
    for (uint32_t i = 0; i < frames; ++i) w[i] = Weight(run.Done + i, run.Length);
    const uint32_t bytes = frames * f.FrameBytes;
    if (run.Headroom) {
        ProcessTransitionWide(state, f, buffer, frames, w);
        return;
    }

    RouteTransition(state, f, buffer, frames, w);

    const int32_t boostFrom = EffectiveBoost(a.VolumeBoost), boostTo = EffectiveBoost(b.VolumeBoost);
    if (boostFrom != boostTo)
        RampBoost(f, frames, buffer, boostFrom, boostTo, w);
    else
        BoostBuffer(f.Format, b.VolumeBoost, buffer, bytes);

    // The old design goes on from its own history; the new one started from
    // a copy of it.
    Equalizer& leaving = run.EqChanged ? run.OldEq : state.Eq;
    const bool eqFrom = a.EqEnabled && AnyGainChanged(leaving);
    const bool eqTo = b.EqEnabled && AnyGainChanged(state.Eq);
    if (eqFrom && eqTo && !run.EqChanged) {
        Equalize(state.Eq, f.Format, f.Channels, frames, buffer, run.Wide);
    } else if (eqFrom || eqTo) {
        Gather(f, frames, buffer, run.Side);
        if (eqFrom) Equalize(leaving, f.Format, SideChannels(f), frames, run.Side, run.Wide);
        if (eqTo) Equalize(state.Eq, f.Format, f.Channels, frames, buffer, run.Wide);
        Blend(f, frames, buffer, run.Side, w);
    }

    if (a.Mute != b.Mute) RampMute(f, frames, buffer, a.Mute ? 0.0 : 1.0, b.Mute ? 0.0 : 1.0, w);
}

// Everything as asked, with no transition: nothing has flowed yet.
void ApplyAtOnce(ProcessingState& state, const StreamFormat& f) {
    PassRuntime& run = state.Run;
    run.Now = Requested(state);
    run.Length = run.Done = 0;
    run.EqChanged = run.Headroom = run.FullSides = false;
    if (run.GainsPending) EqRedesign(state.Eq, static_cast<double>(f.Rate), run.PendingGains);
    run.GainsPending = false;
    LimiterInit(run.Limiter, static_cast<double>(f.Rate));
}

// The limiter starts from rest whenever it is switched on.
void TakeSettings(PassRuntime& run, const PassSettings& want) {
    if (want.Limiter && !run.Now.Limiter) LimiterReset(run.Limiter);
    run.Now = want;
}

// Between transitions: starts one when what is asked sounds different from
// what is applied. Whatever arrived meanwhile is the newest of each setting.
void StartTransitionIfChanged(ProcessingState& state, const StreamFormat& f) {
    PassRuntime& run = state.Run;
    const PassSettings want = Requested(state);
    bool gains = run.GainsPending && std::memcmp(run.PendingGains, state.Eq.BandGain, sizeof run.PendingGains) != 0;
    run.GainsPending = false;
    // Gains of a switched-off equalizer, or any change under silence, are
    // heard by no one: taken at once.
    const bool silent = run.Now.Mute && want.Mute;
    if (gains && (silent || (!run.Now.EqEnabled && !want.EqEnabled))) {
        EqRedesign(state.Eq, static_cast<double>(f.Rate), run.PendingGains);
        gains = false;
    }
    if (!gains && (silent || SameSound(state, f, want, run.Now))) {
        TakeSettings(run, want);
        return;
    }
    run.From = run.Now;
    TakeSettings(run, want);
    run.EqChanged = gains;
    if (gains) {
        run.OldEq = state.Eq;
        EqRedesign(state.Eq, static_cast<double>(f.Rate), run.PendingGains);
    }
    const double preampFrom = PreampOf(state, run.From, gains ? run.OldEq : state.Eq, f.Rate);
    const double preampTo = PreampOf(state, run.Now, state.Eq, f.Rate);
    run.Headroom = HeadroomFits(state, f) && (UsesHeadroom(run.From, preampFrom) || UsesHeadroom(run.Now, preampTo));
    run.FullSides = run.Headroom && run.From.Limiter != run.Now.Limiter;
    if (run.FullSides && !run.EqChanged) {
        // The two sides feed the equalizer differently: each needs its own.
        run.OldEq = state.Eq;
        run.EqChanged = true;
    }
    run.Length = TransitionFrames(f.Rate);
    run.Done = 0;
}

}  // namespace

int32_t ProcessingPass(ProcessingState& state, uint8_t* output, const uint8_t* input, uint32_t length) {
    SettingsAutoLock lock(state.Lock);
    if (output == nullptr || input == nullptr) return 0;
    PassRuntime& run = state.Run;
    const StreamFormat f = FormatInUse(state);
    if (std::memcmp(run.Format, state.InputFormat, kInputFormatSize) != 0) {
        // A new format starts afresh: its design has a cleared history.
        std::memcpy(run.Format, state.InputFormat, kInputFormatSize);
        run.Flowed = false;
    }
    if (length != 0 && output != input) std::memmove(output, input, length);

    bool audible = false;
    if (!f.Audio) {
        // Not samples the stages can read (a compressed bitstream, say):
        // passed on untouched, or silenced when muted.
        ApplyAtOnce(state, f);
        audible = !run.Now.Mute;
        if (!audible) std::memset(output, f.Silence, length);
    } else {
        if (!run.Flowed) ApplyAtOnce(state, f);
        const uint32_t frames = length / f.FrameBytes;
        uint32_t n = 0;
        while (n < frames) {
            if (run.Length == 0) StartTransitionIfChanged(state, f);
            if (run.Length == 0) break;
            const uint32_t k = std::min({frames - n, run.Length - run.Done,
                                         run.Headroom ? HeadroomFrames(f) : kPassChunkFrames});
            ProcessTransition(state, f, output + static_cast<size_t>(n) * f.FrameBytes, k);
            audible = true;
            n += k;
            run.Done += k;
            if (run.Done == run.Length) {
                run.Length = run.Done = 0;
                run.EqChanged = run.Headroom = run.FullSides = false;
            }
        }
        // The rest of the frames, and any partial frame, under settings that
        // do not move now.
        const size_t at = static_cast<size_t>(n) * f.FrameBytes;
        if (ProcessSteady(state, f, output + at, static_cast<uint32_t>(length - at))) audible = true;
        if (frames != 0) run.Flowed = true;
    }

    // Nothing is captured once the output is silent; fades are, as delivered.
    if (audible && state.Tap != nullptr) state.Tap->CaptureTap(output, length);
    return 0;
}

void ResetTransitions(ProcessingState& state) {
    SettingsAutoLock lock(state.Lock);
    state.Run.Flowed = false;
    PrepareAutoPreamp(state);
}

void RequestEqGains(ProcessingState& state, const int32_t* gains) {
    if (gains == nullptr) return;
    SettingsAutoLock lock(state.Lock);
    PassRuntime& run = state.Run;
    if (!Flowing(state)) {
        EqRedesign(state.Eq, static_cast<double>(FormatInUse(state).Rate), gains);
        run.GainsPending = false;
    } else {
        std::memcpy(run.PendingGains, gains, sizeof run.PendingGains);
        run.GainsPending = true;
    }
    PrepareAutoPreamp(state);
}

void PrepareAutoPreamp(ProcessingState& state) {
    SettingsAutoLock lock(state.Lock);
    if (!state.Headroom.AutoPreamp) return;
    PassRuntime& run = state.Run;
    const double rate = static_cast<double>(FormatInUse(state).Rate);
    if (AnyGainChanged(state.Eq)) CachedAutoPreampFactor(run.AutoPreamp, state.Eq, rate);
    if (run.GainsPending) {
        // The design the pass will make of the waiting gains, made here.
        Equalizer next = state.Eq;
        EqRedesign(next, rate, run.PendingGains);
        if (AnyGainChanged(next)) CachedAutoPreampFactor(run.AutoPreamp, next, rate);
    }
}

void RequestedEqGains(const ProcessingState& state, int32_t* gains) {
    if (gains == nullptr) return;
    const PassRuntime& run = state.Run;
    std::memcpy(gains, run.GainsPending ? run.PendingGains : state.Eq.BandGain, sizeof run.PendingGains);
}

}  // namespace telmarin
