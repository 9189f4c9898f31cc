// The reference kernel: each channel, frame after frame, through the
// one-sample recurrence.
#include <cstddef>

#include "processing/eq_kernels.h"

namespace telmarin {

namespace {

// Filters in place, one channel at a time. The channels may go in any order because EqFilterSample
// keeps a separate history for each, but the frames of one channel must go forward, as each sample
// builds on the state left by the one before.
template <class Fmt>
void Run(Equalizer& eq, int channels, uint32_t frames, uint8_t* buffer) {
    // The stride spans every channel, filtered or not: ten 16-bit channels step 20 bytes, and j =
    // 7 starts at byte 14.
    const size_t frameBytes = static_cast<size_t>(Fmt::kBytes) * static_cast<size_t>(channels);
    const int filtered = channels < kEqChannels ? channels : kEqChannels;
    for (int j = filtered - 1; j >= 0; --j) {
        uint8_t* p = buffer + static_cast<size_t>(j) * Fmt::kBytes;
        for (uint32_t n = 0; n < frames; ++n, p += frameBytes)
            Fmt::Store(p, EqFilterSample(eq, j, Fmt::Load(p)));
    }
}

}  // namespace

void EqReferenceKernel(Equalizer& eq, SampleFormat type, int channels, uint32_t frames,
                       uint8_t* buffer) {
    if (channels <= 0 || frames == 0 || buffer == nullptr) return;
    switch (type) {
    case SampleFormat::Pcm16: Run<eqfmt::Pcm16>(eq, channels, frames, buffer); break;
    case SampleFormat::Pcm24: Run<eqfmt::Pcm24>(eq, channels, frames, buffer); break;
    case SampleFormat::Pcm32: Run<eqfmt::Pcm32>(eq, channels, frames, buffer); break;
    case SampleFormat::Float32: Run<eqfmt::Float32>(eq, channels, frames, buffer); break;
    case SampleFormat::Pcm8: break;  // enters through the 16-bit path
    }
}

}  // namespace telmarin
