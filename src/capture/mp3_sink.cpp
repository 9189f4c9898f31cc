// The MP3 capture: the processed bytes through the encoder library, its
// output through the capture file's buffered writer.
#include "capture/capture_file.h"
#include "capture/capture_sink.h"
#include "capture/capture_wide.h"
#include "capture/mp3_encoder.h"

#include <new>
#include <string>

namespace telmarin {

namespace {

// The encoded bytes go through the same block writer as raw samples, so
// they count towards the periodic flush.
void WriteEncoded(void* context, const uint8_t* bytes, uint32_t length) {
    WriteCaptureBlock(*static_cast<CaptureFile*>(context), bytes, length);
}

PcmLayout LayoutOf(const StreamFormat& format) {
    PcmLayout layout;
    layout.Channels = static_cast<uint16_t>(format.Channels);
    layout.BitsPerSample = static_cast<uint16_t>(format.Bits);
    layout.IsFloat = format.Bits == 32 && format.Format == SampleFormat::Float32;
    layout.ChannelMask = format.ChannelMask;
    return layout;
}

class Mp3Sink final : public CaptureSink {
public:
    ~Mp3Sink() override {
        m_Encoder.reset();
        CloseCaptureFile(m_File);
    }

    // Nothing is created or truncated before the encoder is loaded and open.
    bool Open(const CaptureTarget& target, const StreamFormat& format, const uint8_t*) noexcept override {
        const bool wide = target.WidePath[0] != L'\0';
        try {
            m_Encoder.reset(new CMp3_Encoder(target.EncoderLibrary));
        } catch (const std::bad_alloc&) {
            m_Encoder.reset();
        }
        if (m_Encoder) m_Encoder->SetQuality(target.Quality);
        // A wide path's narrow name for the info tag is known only once the
        // file exists; it is set below.
        if (!m_Encoder || !m_Encoder->OpenEncoder(format.Rate, true, wide ? nullptr : target.Path, LayoutOf(format))) {
            m_Encoder.reset();
            return false;
        }
        if (!OpenTargetFile(m_File, target)) {
            // The file named by the path is someone else's: no tag goes into it.
            m_Encoder->AbandonEncoder();
            m_Encoder.reset();
            return false;
        }
        if (wide) {
            // The library writes its info tag by a narrow name; a wide path
            // that has none goes without the tag.
            std::string tagName;
            try {
                tagName = NarrowNameOfFile(target.WidePath);
            } catch (const std::bad_alloc&) {
                tagName.clear();
            }
            m_Encoder->SetInfoTagName(tagName.c_str());
        }
        return true;
    }

    void CaptureTap(const uint8_t* buffer, uint32_t length) noexcept override {
        if (m_Encoder) m_Encoder->EncodeBuffer(length, buffer, WriteEncoded, &m_File);
    }

    void Finish() noexcept override {
        if (m_Encoder) {
            // The library ends a stream that was given nothing with a frame
            // decoders refuse; one silent frame makes the file a playable one.
            m_Encoder->EncodeSilenceIfEmpty(WriteEncoded, &m_File);
            const uint8_t* last = nullptr;
            uint32_t length = 0;
            if (m_Encoder->FlushEncoder(&last, &length)) WriteCaptureTail(m_File, last, length);
            // The library rewrites the file's start by name: everything still
            // waiting in the buffer must be on disk before it looks.
            FlushCaptureFile(m_File);
            m_Encoder.reset();
        }
        CloseCaptureFile(m_File);
    }

private:
    CaptureFile m_File;
    std::unique_ptr<CMp3_Encoder> m_Encoder;
};

}  // namespace

std::unique_ptr<CaptureSink> MakeMp3Sink() { return std::unique_ptr<CaptureSink>(new (std::nothrow) Mp3Sink); }

}  // namespace telmarin
