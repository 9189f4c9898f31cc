// The quality of an MP3 capture: the encoder's earlier standard preset, a
// constant bit rate or a variable-bit-rate quality, and how each one is
// written into the encoder's configuration record.
#pragma once

#include <cstdint>

#include "capture/encoder_api.h"

namespace telmarin {

enum Mp3Mode : int32_t { Mp3Standard = 0, Mp3Cbr = 1, Mp3Vbr = 2 };

struct Mp3Quality {
    int32_t Mode = Mp3Standard;
    int32_t Value = 0;  // Cbr: kbit/s (128, 192, 256, 320); Vbr: 0 (best) .. 9
};

// Standard with 0, Cbr with one of the four rates, Vbr with 0..9.
bool IsValidMp3Quality(const Mp3Quality& quality);

// The record for quality: Standard gives exactly the record of
// FillEncoderConfig(sampleRate, config); Cbr and Vbr leave the preset out
// (LQP_NOPRESET), keep the sample rate, and set the bit rate or switch VBR
// on with its quality.
// An invalid quality gives the Standard record.
void FillEncoderConfig(uint32_t sampleRate, const Mp3Quality& quality, uint8_t (&config)[kBeConfigSize]);

}  // namespace telmarin
