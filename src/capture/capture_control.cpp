// The capture's start and stop. Every step runs under SettingsLock, so
// a buffer is never written into a file that is being finished or closed.
#include "capture/capture_control.h"

#include <cstring>
#include <new>

namespace telmarin {

namespace {

// Whether path, terminator included, fits in the 260 bytes of CapturePath.
// Reads no further than that.
bool FitsCapturePath(const char* path) {
    for (uint32_t i = 0; i < kCapturePathSize; ++i)
        if (path[i] == '\0') return true;
    return false;
}

}  // namespace

CaptureControl::CaptureControl(ProcessingState& state) : m_State(state) {}

CaptureControl::~CaptureControl() {
    StopCapture();
    m_State.CaptureMode = CaptureNone;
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

bool CaptureControl::StartCapture() {
    const bool wide = m_CapturePathW[0] != L'\0';
    if (!wide && m_CapturePath[0] == '\0') return false;
    CaptureTarget target;
    target.Path = m_CapturePath;
    target.WidePath = m_CapturePathW;
    target.EncoderLibrary = m_EncoderLibrary.c_str();
    target.Quality = m_Quality;
    m_Sink = MakeCaptureSink(m_State.CaptureMode);
    if (!m_Sink || !m_Sink->Open(target, CurrentFormat(m_State), m_State.InputFormat)) {
        m_Sink.reset();
        return false;
    }
    m_State.Tap = m_Sink.get();
    return true;
}

void CaptureControl::StopCapture() {
    if (m_State.CaptureMode == CaptureNone) return;
    // Unplugged first: the pass never hands a buffer to a finished file.
    m_State.Tap = nullptr;
    if (m_Sink) m_Sink->Finish();
    m_Sink.reset();
    std::memset(m_CapturePath, 0, sizeof m_CapturePath);
    m_CapturePathW[0] = L'\0';
}

}  // namespace telmarin
