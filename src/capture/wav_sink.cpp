// The WAV capture: the processed bytes as they are, after the 56-byte
// header, through the capture file's buffered writer.
#include "capture/capture_file.h"
#include "capture/capture_sink.h"

#include <new>

namespace telmarin {

namespace {

class WavSink final : public CaptureSink {
public:
    ~WavSink() override { CloseCaptureFile(m_File); }

    bool Open(const CaptureTarget& target, const StreamFormat&, const uint8_t* formatBytes) noexcept override {
        if (!OpenTargetFile(m_File, target)) return false;
        WriteWavHeader(m_File, formatBytes);
        return true;
    }

    void CaptureTap(const uint8_t* buffer, uint32_t length) noexcept override {
        WriteCaptureBlock(m_File, buffer, length);
    }

    void Finish() noexcept override {
        FinishWavHeader(m_File);
        CloseCaptureFile(m_File);
    }

private:
    CaptureFile m_File;
};

}  // namespace

std::unique_ptr<CaptureSink> MakeWavSink() { return std::unique_ptr<CaptureSink>(new (std::nothrow) WavSink); }

}  // namespace telmarin
