// MP3 quality settings written into the LHV1 record's documented fields.
#include "capture/mp3_quality.h"

#include "capture/mp3_encoder.h"

namespace telmarin {

namespace {

void PutI32(uint8_t* p, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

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
    PutI32(config + be_config::Preset, kNoPreset);
    PutI32(config + be_config::NoRes, 0);
    // The capture keeps the stream's rate: low qualities would otherwise
    // be resampled by the encoder.
    PutI32(config + be_config::ReSampleRate, static_cast<int32_t>(sampleRate));
    if (quality.Mode == Mp3Cbr) {
        PutI32(config + be_config::Bitrate, quality.Value);
        return;
    }
    // VBR: dwBitrate would be the lowest rate allowed; 0 leaves it free.
    PutI32(config + be_config::Bitrate, 0);
    PutI32(config + be_config::EnableVbr, 1);
    PutI32(config + be_config::VbrQuality, quality.Value);
    PutI32(config + be_config::VbrMethod, kVbrMethodDefault);
}

void CMp3_Encoder::SetQuality(const Mp3Quality& quality) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Quality = IsValidMp3Quality(quality) ? quality : Mp3Quality();
}

}  // namespace telmarin
