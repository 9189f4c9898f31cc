// CMp3_Encoder: drives an MP3 encoder library loaded at run time. It owns
// the loaded library, the encoding stream and the output buffer; the encoded
// bytes go to a writer of the caller's.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "capture/encoder_api.h"
#include "capture/mp3_quality.h"

namespace telmarin {

// The library loaded when no other name is given.
#ifdef _WIN32
constexpr const char* kDefaultEncoderLibrary = "lame_enc.dll";
#else
constexpr const char* kDefaultEncoderLibrary = "liblame_enc.so";
#endif

// The configuration OpenEncoder hands to beInitStream: constant 128 kbit/s
// joint stereo MPEG-1 at sampleRate, all other bytes zero.
void FillEncoderConfig(uint32_t sampleRate, uint8_t (&config)[kBeConfigSize]);

// How the bytes of the captured buffers are laid out. The library takes
// interleaved 16-bit stereo; anything else is converted to it.
struct PcmLayout {
    uint16_t Channels = 2;
    uint16_t BitsPerSample = 16;
    bool IsFloat = false;
};

// Receives each piece of encoded bytes; bytes are valid until it returns.
using EncodedWriter = void (*)(void* context, const uint8_t* bytes, uint32_t length);

class CMp3_Encoder {
public:
    explicit CMp3_Encoder(const char* libraryName = kDefaultEncoderLibrary);
    virtual ~CMp3_Encoder();
    CMp3_Encoder(const CMp3_Encoder&) = delete;
    CMp3_Encoder& operator=(const CMp3_Encoder&) = delete;

    // Loads the library, resolves its seven entry points and opens a stream
    // for sampleRate. With writeInfoTag, closing asks the library to write
    // its info tag into fileName. False leaves the object closed.
    bool OpenEncoder(uint32_t sampleRate, bool writeInfoTag, const char* fileName,
                     const PcmLayout& layout = PcmLayout());
    // Encodes the whole frames of length bytes in calls of at most the
    // library's samples per call, handing each call's output to writer.
    // False when the encoder is closed or a call fails (the rest of the
    // buffer is then not encoded).
    bool EncodeBuffer(uint32_t length, const uint8_t* samples, EncodedWriter writer, void* context);
    // The last encoded bytes of the stream, valid until the next call.
    bool FlushEncoder(const uint8_t** bytes, uint32_t* length);
    // Closes the stream, has the library write its info tag into the file
    // (unless it cannot be reopened or is empty), unloads it.
    void CloseEncoder();

    bool IsOpen() const;
    // The quality the next OpenEncoder configures (mp3_quality.cpp); an
    // invalid one gives the standard record.
    void SetQuality(const Mp3Quality& quality);

private:
    void CloseLocked();
    void ClearEntries();
    // Converts frames of the captured layout into m_Converted as 16-bit stereo.
    void Convert(const uint8_t* frames, uint32_t count);

    BeInitStreamFn m_InitStream = nullptr;
    BeEncodeChunkFn m_EncodeChunk = nullptr;
    BeDeinitStreamFn m_DeinitStream = nullptr;
    BeCloseStreamFn m_CloseStream = nullptr;
    BeVersionFn m_Version = nullptr;
    BeWriteVbrHeaderFn m_WriteVbrHeader = nullptr;
    BeWriteInfoTagFn m_WriteInfoTag = nullptr;
    BeStream m_Stream = 0;
    void* m_Library = nullptr;
    std::vector<uint8_t> m_Output;
    uint32_t m_SamplesPerCall = 0;
    bool m_WriteInfoTagFlag = false;
    std::string m_FileName;
    PcmLayout m_Layout;
    bool m_NeedsConversion = false;
    // Room for one call's samples, allocated at open when input is converted.
    std::vector<int16_t> m_Converted;
    std::string m_LibraryName;
    Mp3Quality m_Quality;
    mutable std::mutex m_Lock;
};

}  // namespace telmarin
