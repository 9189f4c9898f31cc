// Where a running capture's bytes go. Each capture format is one sink (the
// WAV file, the MP3 encoder over its file) and one row of the table in
// capture_sinks.cpp; the capture control knows no format by name.
#pragma once

#include <cstdint>
#include <memory>

#include "capture/mp3_quality.h"
#include "processing/processing.h"

namespace telmarin {

// What a sink opens: the file by its narrow path, or by its wide one when
// that is given (non-empty); the encoder library and the MP3 quality for
// the formats that encode.
struct CaptureTarget {
    const char* Path = "";
    const wchar_t* WidePath = L"";
    const char* EncoderLibrary = "";
    Mp3Quality Quality;
};

struct CaptureFile;
// Opens the target's file by its wide path when that is given, else by the
// narrow one.
bool OpenTargetFile(CaptureFile& file, const CaptureTarget& target);

// Open, then Write for each processed buffer (the tap; under SettingsLock),
// then Finish once. No exception leaves any of them.
class CaptureSink : public CaptureTapSink {
public:
    virtual ~CaptureSink() = default;
    // Creates the file for a stream of this format (its description and its
    // InputFormat bytes). False when it cannot: then nothing was created or
    // truncated, unless the file itself was the part that failed.
    virtual bool Open(const CaptureTarget& target, const StreamFormat& format, const uint8_t* formatBytes) noexcept = 0;
    // Completes and closes the file.
    virtual void Finish() noexcept = 0;
};

// The mode a SetCapture kind above 0 starts: its own row's, a kind past
// the table's the last row's.
int32_t CaptureModeOfKind(int32_t kind);
// A new, unopened sink for a mode of the table; null for any other mode or
// when there is no memory.
std::unique_ptr<CaptureSink> MakeCaptureSink(int32_t mode);

// The sinks of the table.
std::unique_ptr<CaptureSink> MakeWavSink();
std::unique_ptr<CaptureSink> MakeMp3Sink();

}  // namespace telmarin
