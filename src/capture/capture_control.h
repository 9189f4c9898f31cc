// CaptureControl: starts and stops captures into a WAV or MP3 file. A
// running capture is a sink (capture_sink.h) plugged into the processing
// state as its tap, through which the pass hands over each processed
// buffer. Owned by the filter; guarded by the processing state's
// SettingsLock, which every entry point but the destructor takes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "capture/capture_sink.h"
#include "capture/mp3_encoder.h"
#include "processing/processing.h"

namespace telmarin {

constexpr uint32_t kCapturePathSize = 260;  // bytes, terminator included

class CaptureControl final {
public:
    // state.Tap is its running capture's sink, or null.
    explicit CaptureControl(ProcessingState& state);
    // Ends a running capture; no lock, as nobody else can reach the object.
    ~CaptureControl();
    CaptureControl(const CaptureControl&) = delete;
    CaptureControl& operator=(const CaptureControl&) = delete;

    // kind <= 0 stops, 1 starts a WAV capture, above 1 an MP3 capture into
    // path. Returns 0 (S_OK), or 1 (S_FALSE) when a capture cannot start or
    // the path does not fit in 259 bytes.
    int32_t SetCapture(int32_t kind, const char* path);
    // The running kind, and the stored path when path (260 bytes) is given
    // and a path is stored; path is left alone otherwise.
    void GetCapture(int32_t* mode, char* path);
    // The stream stopped: ends a running capture.
    void StopStreaming();

    // As SetCapture, with a UTF-16 path of at most 259 characters, opened
    // by that wide path (capture_wide.cpp).
    int32_t SetCaptureW(int32_t kind, const wchar_t* path);
    // The running kind, and the stored path in UTF-16 (260 characters).
    void GetCaptureW(int32_t* mode, wchar_t* path);
    // The quality of MP3 captures started from now on; an invalid one is
    // taken as the standard quality.
    void SetMp3Quality(const Mp3Quality& quality);
    Mp3Quality GetMp3Quality();

    // The encoder library's name for captures started from now on (tests
    // load a module of their own).
    void SetEncoderLibrary(const char* name);

private:
    bool StartCapture();
    void StopCapture();
    // Copies a path that fits into CapturePath; null clears it.
    void StorePath(const char* path);
    void StorePathW(const wchar_t* path);
    // The start/stop rules both SetCapture forms share, under SettingsLock: a
    // path that does not fit (fits false) is never stored and starts nothing;
    // a stop request still stops. store() keeps the new path.
    template <class Store>
    int32_t ApplyCapture(int32_t kind, bool fits, Store store) {
        SettingsAutoLock lock(m_State.Lock);
        if (kind <= 0) {
            if (fits) store();
            StopCapture();
            m_State.CaptureMode = CaptureNone;
            return fits ? 0 : 1;
        }
        if (!fits) return 1;
        if (m_State.CaptureMode != CaptureNone) StopCapture();
        store();
        m_State.CaptureMode = CaptureModeOfKind(kind);
        if (!StartCapture()) {
            m_State.CaptureMode = CaptureNone;
            return 1;
        }
        return 0;
    }

    ProcessingState& m_State;
    char m_CapturePath[kCapturePathSize] = {};
    // The path of SetCaptureW, empty when the capture was asked for narrowly.
    wchar_t m_CapturePathW[kCapturePathSize] = {};
    Mp3Quality m_Quality;
    std::unique_ptr<CaptureSink> m_Sink;  // the running capture's
    std::string m_EncoderLibrary = kDefaultEncoderLibrary;
};

}  // namespace telmarin
