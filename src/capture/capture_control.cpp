// The capture's start, stop and tap. Every step runs under SettingsLock, so
// a buffer is never written into a file that is being finished or closed.
#include "capture/capture_control.h"
#include "capture/capture_wide.h"

#include <cstring>
#include <new>

namespace telmarin {

namespace {

// The encoded bytes of an MP3 capture go through the same block writer as
// raw samples, so they count towards the periodic flush.
void WriteEncoded(void* context, const uint8_t* bytes, uint32_t length) {
    WriteCaptureBlock(*static_cast<CaptureFile*>(context), bytes, length);
}

// Whether path, terminator included, fits in the 260 bytes of CapturePath.
// Reads no further than that.
bool FitsCapturePath(const char* path) {
    for (uint32_t i = 0; i < kCapturePathSize; ++i)
        if (path[i] == '\0') return true;
    return false;
}

PcmLayout LayoutOf(const uint8_t (&format)[kInputFormatSize]) {
    const WaveFields f = ReadWaveFields(format);
    PcmLayout layout;
    layout.Channels = f.Channels;
    layout.BitsPerSample = f.BitsPerSample;
    layout.IsFloat = f.BitsPerSample == 32 && FormatOf(format) == SampleFormat::Float32;
    // The speaker positions of an extensible format (dwChannelMask).
    constexpr uint16_t kTagExtensible = 0xFFFE;
    constexpr uint16_t kExtensionSize = 22;
    if (f.FormatTag == kTagExtensible && f.CbSize >= kExtensionSize)
        layout.ChannelMask = format[20] | (format[21] << 8) | (format[22] << 16) |
                             (static_cast<uint32_t>(format[23]) << 24);
    return layout;
}

}  // namespace

CaptureControl::CaptureControl(ProcessingState& state) : m_State(state) { m_State.Tap = this; }

CaptureControl::~CaptureControl() {
    StopCapture();
    m_State.CaptureMode = CaptureNone;
    if (m_State.Tap == this) m_State.Tap = nullptr;
}

void CaptureControl::SetEncoderLibrary(const char* name) {
    SettingsAutoLock lock(m_State.Lock);
    try {
        m_EncoderLibrary = name != nullptr ? name : kDefaultEncoderLibrary;
    } catch (const std::bad_alloc&) {
        m_EncoderLibrary.clear();  // then no encoder loads, which is all that can fail
    }
}

int32_t CaptureControl::SetCapture(int32_t kind, const char* path) {
    return ApplyCapture(kind, path == nullptr || FitsCapturePath(path), [&] { StorePath(path); });
}

void CaptureControl::StorePath(const char* path) {
    m_CapturePathW[0] = L'\0';
    if (path != nullptr)
        std::strcpy(m_CapturePath, path);
    else
        std::memset(m_CapturePath, 0, sizeof m_CapturePath);
}

void CaptureControl::GetCapture(int32_t* mode, char* path) {
    SettingsAutoLock lock(m_State.Lock);
    if (mode != nullptr) *mode = m_State.CaptureMode;
    if (path != nullptr && m_CapturePath[0] != '\0') std::strcpy(path, m_CapturePath);
}

void CaptureControl::StopStreaming() {
    SettingsAutoLock lock(m_State.Lock);
    StopCapture();
    m_State.CaptureMode = CaptureNone;
}

void CaptureControl::CaptureTap(const uint8_t* buffer, uint32_t length) {
    if (m_State.CaptureMode == CaptureWav) {
        WriteCaptureBlock(m_File, buffer, length);
    } else if (m_State.CaptureMode == CaptureMp3 && m_Encoder) {
        m_Encoder->EncodeBuffer(length, buffer, WriteEncoded, &m_File);
    }
}

bool CaptureControl::StartCapture() {
    // Nothing is created or truncated before everything else is ready: an
    // MP3 capture loads and opens its encoder first.
    const bool wide = m_CapturePathW[0] != L'\0';
    if (!wide && m_CapturePath[0] == '\0') return false;
    if (m_State.CaptureMode == CaptureMp3) {
        try {
            m_Encoder.reset(new CMp3_Encoder(m_EncoderLibrary.c_str()));
        } catch (const std::bad_alloc&) {
            m_Encoder.reset();
        }
        const WaveFields f = ReadWaveFields(m_State.InputFormat);
        if (m_Encoder) m_Encoder->SetQuality(m_Quality);
        // A wide path's narrow name for the info tag is known only once the
        // file exists; it is set below.
        if (!m_Encoder || !m_Encoder->OpenEncoder(f.SamplesPerSec, true, wide ? nullptr : m_CapturePath,
                                                  LayoutOf(m_State.InputFormat))) {
            m_Encoder.reset();
            return false;
        }
    }
    if (!(wide ? OpenCaptureFileW(m_File, m_CapturePathW) : OpenCaptureFile(m_File, m_CapturePath))) {
        // The file named by the path is someone else's: no tag goes into it.
        if (m_Encoder) m_Encoder->AbandonEncoder();
        m_Encoder.reset();
        return false;
    }
    if (m_State.CaptureMode == CaptureWav) WriteWavHeader(m_File, m_State.InputFormat);
    if (m_Encoder && wide) {
        // The library writes its info tag by a narrow name; a wide path that
        // has none goes without the tag.
        std::string tagName;
        try {
            tagName = NarrowNameOfFile(m_CapturePathW);
        } catch (const std::bad_alloc&) {
            tagName.clear();
        }
        m_Encoder->SetInfoTagName(tagName.c_str());
    }
    return true;
}

void CaptureControl::StopCapture() {
    if (m_State.CaptureMode == CaptureNone) return;
    if (m_State.CaptureMode == CaptureWav) FinishWavHeader(m_File);
    if (m_State.CaptureMode == CaptureMp3 && m_Encoder) {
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
    std::memset(m_CapturePath, 0, sizeof m_CapturePath);
    m_CapturePathW[0] = L'\0';
}

}  // namespace telmarin
