// The audio processing core: sample formats, the processing state, and the
// per-buffer pass (routing, boost, pre-amp, equalizer, mute, limiter,
// capture tap). Knows nothing of COM or DirectShow; builds natively and for
// Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "processing/equalizer.h"
#include "processing/headroom.h"
#include "processing/sample_traits.h"

namespace telmarin {

enum ChannelModeValue : int32_t {
    ChannelMix = 0,
    ChannelLeft = 1,
    ChannelRight = 2,
    ChannelStereo = 3,
    ChannelLeftToAll = 4,
    ChannelRightToAll = 5,
};

enum CaptureModeValue : int32_t { CaptureNone = 0, CaptureWav = 1, CaptureMp3 = 2 };

constexpr uint32_t kInputFormatSize = 40;

// The wave format tags the stages read, and where the extensible form
// keeps its sub-format.
constexpr uint16_t kWaveTagPcm = 1;
constexpr uint16_t kWaveTagIeeeFloat = 3;
constexpr uint16_t kWaveTagExtensible = 0xFFFE;
constexpr uint32_t kWaveSubFormatOffset = 24;

// Reads the WAVEFORMATEX fields out of InputFormat (little-endian bytes).
struct WaveFields {
    uint16_t FormatTag;
    uint16_t Channels;
    uint32_t SamplesPerSec;
    uint32_t AvgBytesPerSec;
    uint16_t BlockAlign;
    uint16_t BitsPerSample;
    uint16_t CbSize;
};
WaveFields ReadWaveFields(const uint8_t (&format)[kInputFormatSize]);

// What the pass, its stages and the capture need of the input format, made
// once when the format is adopted. Audio is false for anything but PCM or
// float of a width the stages read (tag 1, tag 3 at 32 bits, or the
// extensible tag with the PCM or float sub-format): such a stream, a
// compressed bitstream for example, passes through untouched.
struct StreamFormat {
    bool Audio = false;
    // 32-bit float by tag 3 or by the extensible float sub-format; otherwise
    // by width (a width the stages do not read counts as 32-bit).
    SampleFormat Format = SampleFormat::Pcm32;
    uint32_t Bits = 0;         // wBitsPerSample as given
    uint32_t Channels = 0;
    uint32_t SampleBytes = 4;
    // The frame size the stages use: SampleBytes x Channels, never nBlockAlign.
    uint32_t FrameBytes = 0;
    uint32_t BlockAlign = 0;   // nBlockAlign as given
    uint32_t Rate = 0;
    // The speaker positions of an extensible format (dwChannelMask); 0
    // when the format gives none.
    uint32_t ChannelMask = 0;
    uint8_t Silence = 0;  // the byte that fills a silent buffer
};
StreamFormat DescribeFormat(const uint8_t (&format)[kInputFormatSize]);
// The sample format a buffer of this format is read in (DescribeFormat's).
SampleFormat FormatOf(const uint8_t (&format)[kInputFormatSize]);
uint32_t SampleBytesOf(SampleFormat format);
// Only these widths reach the stages: 8, 16, 24 and 32 bits.
bool IsSampleWidth(uint32_t bitsPerSample);
// The frame size the stages use: (bits / 8) x channels, never nBlockAlign.
uint32_t FrameBytes(const WaveFields& fields);
// The two sub-formats of WAVE_FORMAT_EXTENSIBLE the system knows, as they
// lie in the format's bytes 24..39.
extern const uint8_t kSubFormatIeeeFloat[16];
extern const uint8_t kSubFormatPcm[16];

// The seam through which the pass hands each processed buffer to a running
// capture (the write of src/capture's sinks). Called with SettingsLock
// held; must not change the buffer, and throws nothing.
class CaptureTapSink {
public:
    virtual void CaptureTap(const uint8_t* buffer, uint32_t length) = 0;

protected:
    ~CaptureTapSink() = default;
};

// Guards the whole processing state. The innermost lock of the filter: code
// holding it takes no other filter lock and never waits for the streaming
// thread. Recursive, like the critical section it stands for.
using SettingsLock = std::recursive_mutex;
using SettingsAutoLock = std::lock_guard<std::recursive_mutex>;

// The settings a stretch of audio is processed with.
struct PassSettings {
    int32_t ChannelMode;
    int32_t VolumeBoost;
    bool EqEnabled;
    bool Mute;
    int32_t PreampTenths;
    bool AutoPreamp;
    bool Limiter;
};

// Frames the scratch buffers hold; longer stretches go in pieces.
constexpr uint32_t kPassChunkFrames = 256;

// Samples the headroom path holds at a time (as doubles: the stages before
// the limiter keep the full range). A frame of more channels than this
// passes without the headroom stages.
constexpr uint32_t kHeadroomSamples = kPassChunkFrames * 32;
struct HeadroomScratch {
    double Main[kHeadroomSamples];   // the arriving side
    double Side[kHeadroomSamples];   // the leaving side during a transition
    float Levels[kHeadroomSamples];  // what the limiter sees (full scale 1.0)
    uint8_t Bytes[kHeadroomSamples * 4];  // the leaving side's input
};

// The pass's own bookkeeping: what it applies now, the transition that runs
// between two sets of settings, and scratch space sized here so the
// streaming thread never allocates.
struct PassRuntime {
    bool Flowed = false;  // audio passed since start, flush or format change
    uint8_t Format[kInputFormatSize] = {};  // the InputFormat last processed
    PassSettings Now{};   // outside a transition; its target during one
    PassSettings From{};  // what a running transition leaves
    uint32_t Length = 0;  // frames of the running transition, 0 when none
    uint32_t Done = 0;
    bool EqChanged = false;  // the transition leaves OldEq for Eq
    Equalizer OldEq;
    bool GainsPending = false;  // gains wait for the running transition
    int32_t PendingGains[kEqBands] = {};
    bool Headroom = false;   // the running transition goes through the headroom path
    bool FullSides = false;  // ... computing each side whole (the limiter switches)
    LimiterState Limiter{};
    AutoPreampCache AutoPreamp;
    uint8_t Side[kPassChunkFrames * kEqChannels * 4];  // the leaving side's samples
    uint8_t Wide[kPassChunkFrames * kEqChannels * 2];  // 8-bit audio as 16-bit
    std::unique_ptr<HeadroomScratch> Scratch;  // allocated with the state
};

// The processing state the filter owns, with its defaults. The setting
// fields hold what was asked for last; the pass moves to it (Run).
struct ProcessingState {
    int32_t ChannelMode = ChannelStereo;
    uint8_t Mute = 0;  // any byte but 0 mutes; kept as given
    // The adopted format's first bytes (at most 40) and their description,
    // both written by AdoptFormat.
    uint8_t InputFormat[kInputFormatSize] = {};
    StreamFormat Format;
    uint8_t FormatSource[kInputFormatSize] = {};  // the bytes Format describes
    int32_t VolumeBoost = 10;
    Equalizer Eq;          // the design in use; EqInit'ed by the constructor
    bool EqEnabled = false;
    HeadroomSettings Headroom;  // pre-amp, auto pre-amp, limiter
    // The running capture's kind, kept by the capture control for its
    // callers; the pass never reads it.
    int32_t CaptureMode = CaptureNone;
    CaptureTapSink* Tap = nullptr;  // the running capture's sink, or null
    PassRuntime Run;
    SettingsLock Lock;

    ProcessingState();
    ProcessingState(const ProcessingState&) = delete;
    ProcessingState& operator=(const ProcessingState&) = delete;
};

// Takes a wave format block of length bytes as the stream's format: its
// first 18 + cbSize bytes (at most 40, and no more than the block has; a
// 16-byte block without cbSize counts as cbSize 0) go into InputFormat,
// the bytes past them stay as they were, the description is made, and the
// equalizer is designed for its rate (history cleared, gains kept). False,
// changing nothing, for a null block or one under 16 bytes. Takes the lock.
// The filter and the render tool both adopt their formats through it.
bool AdoptFormat(ProcessingState& state, const uint8_t* format, size_t length);
// The description of InputFormat: the one AdoptFormat made, or, where the
// bytes were written into InputFormat directly, one made from them now.
StreamFormat CurrentFormat(const ProcessingState& state);

// Stage 1: routes the two front channels in place by state.ChannelMode.
void RouteChannels(const ProcessingState& state, uint8_t* buffer, uint32_t length);
// Stage 2: multiplies every whole sample by VolumeBoost tenths: integers as
// (x * boost) / 10 truncated toward zero (8-bit as x - 128), then saturated;
// floats by boost / 10.0 and limited to [-1, +1]. Boost <= 10 does nothing.
void ApplyVolumeBoost(const ProcessingState& state, uint8_t* buffer, uint32_t length);

// The per-buffer pass: takes state.Lock for the whole pass, reads input
// (never writing it), writes length bytes of processed audio to output and
// hands them to the capture tap when a capture runs and the output is not
// silent. Changes of settings while audio flows move over a short
// transition. Always returns 0 (S_OK).
int32_t ProcessingPass(ProcessingState& state, uint8_t* output, const uint8_t* input, uint32_t length);

// The stream starts or was flushed: nothing has flowed, so the next buffer
// takes every setting at once.
void ResetTransitions(ProcessingState& state);
// New equalizer gains: designed at once, keeping the history, while no audio
// has flowed; otherwise kept until the pass can cross over to them.
void RequestEqGains(ProcessingState& state, const int32_t* gains);
// The gains asked for last (waiting ones included).
void RequestedEqGains(const ProcessingState& state, int32_t* gains);
// Works out the automatic pre-amp of the design in use and of waiting gains
// now, on the caller's thread, so the pass finds it ready. Takes the lock.
void PrepareAutoPreamp(ProcessingState& state);

}  // namespace telmarin
