// The entry points of a BladeEnc-style MP3 encoder library (lame_enc.dll),
// as this system calls them: C calling convention, 32-bit results where 0
// means success, a pointer-sized stream handle.
#pragma once

#include <cstdint>

#ifdef _WIN32
#define TELMARIN_CDECL __cdecl
#else
#define TELMARIN_CDECL
#endif

namespace telmarin {

using BeStream = uintptr_t;
using BeErr = uint32_t;
constexpr BeErr kBeSuccess = 0;

// The LHV1 configuration record: 331 bytes, packed, little-endian.
constexpr uint32_t kBeConfigSize = 331;
namespace be_config {
constexpr uint32_t Config = 0, StructVersion = 4, StructSize = 8, SampleRate = 12,
                   ReSampleRate = 16, Mode = 20, Bitrate = 24, MaxBitrate = 28, Preset = 32,
                   MpegVersion = 36, PsyModel = 40, Emphasis = 44, Private = 48, Crc = 52,
                   Copyright = 56, Original = 60, WriteVbrHeader = 64, EnableVbr = 68,
                   VbrQuality = 72, VbrAbrBps = 76, VbrMethod = 80, NoRes = 84, StrictIso = 88,
                   Quality = 92;  // 16 bits; every other field is 32 bits
}  // namespace be_config

extern "C" {
typedef BeErr(TELMARIN_CDECL* BeInitStreamFn)(void* config, uint32_t* samplesPerCall,
                                               uint32_t* outputBufferSize, BeStream* stream);
typedef BeErr(TELMARIN_CDECL* BeEncodeChunkFn)(BeStream stream, uint32_t samples, int16_t* pcm,
                                                uint8_t* output, uint32_t* outputBytes);
typedef BeErr(TELMARIN_CDECL* BeDeinitStreamFn)(BeStream stream, uint8_t* output,
                                                 uint32_t* outputBytes);
typedef BeErr(TELMARIN_CDECL* BeCloseStreamFn)(BeStream stream);
typedef void(TELMARIN_CDECL* BeVersionFn)(void* version);
typedef BeErr(TELMARIN_CDECL* BeWriteVbrHeaderFn)(const char* path);
typedef BeErr(TELMARIN_CDECL* BeWriteInfoTagFn)(BeStream stream, const char* path);
}

}  // namespace telmarin
