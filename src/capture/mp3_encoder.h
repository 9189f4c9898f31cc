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
// interleaved 16-bit stereo; anything else is converted to it: mono goes to
// both sides, more than two channels are mixed down (see DownmixGains).
struct PcmLayout {
    uint16_t Channels = 2;
    uint16_t BitsPerSample = 16;
    bool IsFloat = false;
    // The speaker positions (dwChannelMask of an extensible format), one bit
    // per channel in the order of the bits; 0 when the format gives none.
    uint32_t ChannelMask = 0;
};

// The gains that mix channel c of a layout with more than two channels into
// left (gains[2c]) and right (gains[2c + 1]): front left and right as they
// are, centre, side and back channels at -3 dB into their side (a centred
// one into both), the LFE and channels without a position dropped, all
// scaled so that full scale on every channel gives at most full scale.
// Positions come from ChannelMask, or else from the usual layout for the
// count: 3 L R C, 4 L R Ls Rs, 5 L R C Ls Rs, 6 5.1, 7 6.1, 8 7.1.
// Example: 5.1 gives centre 0.7071 / 2.4142 = 0.2929 on each side.
std::vector<double> DownmixGains(const PcmLayout& layout);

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
    // A stream that has encoded no audio yet is given one silent sample
    // pair, since the library ends an empty stream with a frame decoders
    // refuse. Nothing when audio was encoded or the encoder is closed.
    bool EncodeSilenceIfEmpty(EncodedWriter writer, void* context);
    // Closes the stream without any info tag (a capture that could not
    // open its file) and unloads the library.
    void AbandonEncoder();
    // The narrow name the info tag is written by, once the file exists;
    // empty or null: no tag.
    void SetInfoTagName(const char* fileName);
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
    // Per channel, its gains into left and right, for more than two channels.
    std::vector<double> m_Gains;
    // Whether any sample reached the library since the stream was opened.
    bool m_Encoded = false;
    // Room for one call's samples, allocated at open when input is converted.
    std::vector<int16_t> m_Converted;
    std::string m_LibraryName;
    Mp3Quality m_Quality;
    mutable std::mutex m_Lock;
};

}  // namespace telmarin
