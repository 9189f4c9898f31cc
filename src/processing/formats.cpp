// Reading the accepted wave format, once: the fields, the description the
// pass and its stages read, and the adoption of a new format.
#include "processing/processing.h"
#include "processing/stages.h"

#include <algorithm>
#include <cstring>

namespace telmarin {

namespace {

using bytes::LoadU16;
using bytes::LoadU32;

constexpr uint32_t kChannelMaskOffset = 20;
// The extension is 2 bytes of valid bits, 4 of channel mask and 16 of sub-format: 22 in all.
constexpr uint16_t kExtensionSize = 22;
constexpr size_t kPlainSize = 18;     // WAVEFORMATEX
constexpr size_t kMinimumSize = 16;   // a wave file's fmt chunk without cbSize

}  // namespace

// KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, {00000003-0000-0010-8000-00AA00389B71},
// in its little-endian byte order.
const uint8_t kSubFormatIeeeFloat[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                         0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// KSDATAFORMAT_SUBTYPE_PCM, {00000001-0000-0010-8000-00AA00389B71}.
const uint8_t kSubFormatPcm[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                   0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

WaveFields ReadWaveFields(const uint8_t (&format)[kInputFormatSize]) {
    WaveFields f;
    f.FormatTag = LoadU16(format + 0);
    f.Channels = LoadU16(format + 2);
    f.SamplesPerSec = LoadU32(format + 4);
    f.AvgBytesPerSec = LoadU32(format + 8);
    f.BlockAlign = LoadU16(format + 12);
    f.BitsPerSample = LoadU16(format + 14);
    f.CbSize = LoadU16(format + 16);
    return f;
}

// Sample layout and acceptance are decided separately: Format is filled in for any input, and
// Audio tells whether the block really describes playable samples.
StreamFormat DescribeFormat(const uint8_t (&format)[kInputFormatSize]) {
    const WaveFields f = ReadWaveFields(format);
    // An extensible block too short for its sub-format says nothing of it.
    const bool extended = f.FormatTag == kWaveTagExtensible && f.CbSize >= kExtensionSize;
    const uint8_t* sub = format + kWaveSubFormatOffset;
    StreamFormat d;
    switch (f.BitsPerSample) {
    case 8: d.Format = SampleFormat::Pcm8; break;
    case 16: d.Format = SampleFormat::Pcm16; break;
    case 24: d.Format = SampleFormat::Pcm24; break;
    // Every width but 8, 16 and 24 lands here, so a 20-bit block is laid out as Pcm32 while its
    // Audio stays false.
    default:
        d.Format = f.FormatTag == kWaveTagIeeeFloat ||
                           (f.FormatTag == kWaveTagExtensible && std::memcmp(sub, kSubFormatIeeeFloat, 16) == 0)
                       ? SampleFormat::Float32
                       : SampleFormat::Pcm32;
        break;
    }
    d.Bits = f.BitsPerSample;
    d.Channels = f.Channels;
    d.SampleBytes = SampleBytesOf(d.Format);
    d.FrameBytes = d.SampleBytes * f.Channels;
    d.BlockAlign = f.BlockAlign;
    d.Rate = f.SamplesPerSec;
    d.ChannelMask = extended ? LoadU32(format + kChannelMaskOffset) : 0;
    // Only 8-bit has its own silence byte; all other widths, float included, share the 16-bit one.
    d.Silence = WithTraits(f.BitsPerSample == 8 ? SampleFormat::Pcm8 : SampleFormat::Pcm16,
                           [](auto t) { return decltype(t)::kZeroByte; });
    bool known = f.FormatTag == kWaveTagPcm || (f.FormatTag == kWaveTagIeeeFloat && f.BitsPerSample == 32);
    // For a complete extensible block the sub-format alone decides; one with a short extension
    // keeps known false from the tag test above.
    if (extended)
        known = std::memcmp(sub, kSubFormatPcm, 16) == 0 ||
                (std::memcmp(sub, kSubFormatIeeeFloat, 16) == 0 && f.BitsPerSample == 32);
    d.Audio = known && IsSampleWidth(f.BitsPerSample) && f.Channels != 0;
    return d;
}

SampleFormat FormatOf(const uint8_t (&format)[kInputFormatSize]) { return DescribeFormat(format).Format; }

uint32_t SampleBytesOf(SampleFormat format) {
    return WithTraits(format, [](auto t) { return decltype(t)::kBytes; });
}

bool IsSampleWidth(uint32_t bitsPerSample) {
    return bitsPerSample == 8 || bitsPerSample == 16 || bitsPerSample == 24 ||
           bitsPerSample == 32;
}

// The division drops odd bits: 24-bit stereo gives 3 * 2 = 6, and 12-bit stereo 1 * 2 = 2.
uint32_t FrameBytes(const WaveFields& fields) {
    return static_cast<uint32_t>(fields.BitsPerSample / 8) * fields.Channels;
}

// A refused block returns before the lock and leaves the state as it was. Otherwise the order
// matters: the description is made from the copied bytes, and the equalizer design needs the rate
// in that description.
bool AdoptFormat(ProcessingState& state, const uint8_t* format, size_t length) {
    if (format == nullptr || length < kMinimumSize) return false;
    // With 18 bytes or more the block states its own size, such as 18 + 22 = 40 for extensible; a
    // shorter one has no complete size field, so its length stands.
    const size_t declared = length >= kPlainSize ? kPlainSize + LoadU16(format + 16) : length;
    // The smallest of the three keeps the copy inside both the caller's block and InputFormat,
    // even when the stated size is too large.
    const size_t copy = std::min({declared, length, static_cast<size_t>(kInputFormatSize)});
    SettingsAutoLock lock(state.Lock);
    std::memcpy(state.InputFormat, format, copy);
    state.Format = DescribeFormat(state.InputFormat);
    // Records the bytes Format was made from, which CurrentFormat and FormatInUse compare to
    // notice a changed InputFormat.
    std::memcpy(state.FormatSource, state.InputFormat, kInputFormatSize);
    // Null gains keep the band gains already set; the filter history is cleared.
    EqDesign(state.Eq, static_cast<double>(state.Format.Rate), nullptr);
    return true;
}

// The state is const here, so a stale description is worked out afresh on each call and returned
// without being stored.
StreamFormat CurrentFormat(const ProcessingState& state) {
    if (std::memcmp(state.FormatSource, state.InputFormat, kInputFormatSize) == 0) return state.Format;
    return DescribeFormat(state.InputFormat);
}

// Stores the refreshed description, so later calls cost one comparison. The reference points into
// state, and its contents change with the next refresh or adoption; no lock is taken here.
const StreamFormat& FormatInUse(ProcessingState& state) {
    if (std::memcmp(state.FormatSource, state.InputFormat, kInputFormatSize) != 0) {
        state.Format = DescribeFormat(state.InputFormat);
        std::memcpy(state.FormatSource, state.InputFormat, kInputFormatSize);
    }
    return state.Format;
}

}  // namespace telmarin
