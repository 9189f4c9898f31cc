// The capture formats: one row each, the mode SetCapture's kind selects and
// the sink that writes it.
#include "capture/capture_sink.h"
#include "capture/capture_file.h"
#include "capture/capture_wide.h"

namespace telmarin {

namespace {

struct CaptureFormatRow {
    int32_t Mode;
    std::unique_ptr<CaptureSink> (*Make)();
};

const CaptureFormatRow kCaptureFormats[] = {
    {CaptureWav, MakeWavSink},
    {CaptureMp3, MakeMp3Sink},
};

}  // namespace

bool OpenTargetFile(CaptureFile& file, const CaptureTarget& target) {
    return target.WidePath[0] != L'\0' ? OpenCaptureFileW(file, target.WidePath) : OpenCaptureFile(file, target.Path);
}

int32_t CaptureModeOfKind(int32_t kind) {
    for (const CaptureFormatRow& row : kCaptureFormats)
        if (row.Mode == kind) return row.Mode;
    return kCaptureFormats[sizeof kCaptureFormats / sizeof kCaptureFormats[0] - 1].Mode;
}

std::unique_ptr<CaptureSink> MakeCaptureSink(int32_t mode) {
    for (const CaptureFormatRow& row : kCaptureFormats)
        if (row.Mode == mode) return row.Make();
    return nullptr;
}

}  // namespace telmarin
