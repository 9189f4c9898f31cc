// MP3 quality settings written into the LHV1 record's documented fields.
#include "capture/mp3_quality.h"

#include "capture/mp3_encoder.h"
#include "processing/bytes.h"

namespace telmarin {

namespace {

using bytes::Store32;

constexpr int32_t kNoPreset = -1;        // LQP_NOPRESET
constexpr int32_t kVbrMethodDefault = 0;  // VBR_METHOD_DEFAULT

}  // namespace

bool IsValidMp3Quality(const Mp3Quality& quality) {
    switch (quality.Mode) {
    case Mp3Standard: return quality.Value == 0;
    case Mp3Cbr:
        return quality.Value == 128 || quality.Value == 192 || quality.Value == 256 || quality.Value == 320;
    case Mp3Vbr: return quality.Value >= 0 && quality.Value <= 9;
    default: return false;
    }
}

void FillEncoderConfig(uint32_t sampleRate, const Mp3Quality& quality, uint8_t (&config)[kBeConfigSize]) {
    FillEncoderConfig(sampleRate, config);
    if (!IsValidMp3Quality(quality) || quality.Mode == Mp3Standard) return;
    // A preset would override the rate and the VBR choice, so none is used;
    // the bit reservoir, off in the standard record, helps both modes.
    Store32(config + be_config::Preset, kNoPreset);
    Store32(config + be_config::NoRes, 0);
    // The capture keeps the stream's rate: low qualities would otherwise
    // be resampled by the encoder.
    Store32(config + be_config::ReSampleRate, static_cast<int32_t>(sampleRate));
    if (quality.Mode == Mp3Cbr) {
        Store32(config + be_config::Bitrate, quality.Value);
        return;
    }
    // VBR: dwBitrate would be the lowest rate allowed; 0 leaves it free.
    Store32(config + be_config::Bitrate, 0);
    Store32(config + be_config::EnableVbr, 1);
    Store32(config + be_config::VbrQuality, quality.Value);
    Store32(config + be_config::VbrMethod, kVbrMethodDefault);
}

void CMp3_Encoder::SetQuality(const Mp3Quality& quality) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Quality = IsValidMp3Quality(quality) ? quality : Mp3Quality();
}

}  // namespace telmarin
