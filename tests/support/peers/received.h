// What a test sink saw of one sample (the raw sink's and the recording
// pin's records).
#pragma once

#include <windows.h>
#include <dshow.h>

#include <vector>

#include "support/peers/media_type.h"

namespace peers {

struct Received {
    IMediaSample* object = nullptr;  // identity only, not referenced
    std::vector<BYTE> bytes;
    LONG size = 0;  // GetSize (the recording pin asks)
    HRESULT timeResult = E_FAIL;
    REFERENCE_TIME start = 0, stop = 0;
    HRESULT mediaTimeResult = E_FAIL;
    LONGLONG mediaStart = 0, mediaStop = 0;
    bool hasType = false;
    Type type;                     // the type the sample carried
    std::vector<BYTE> typeFormat;  // and its format block
    DWORD streamId = AM_STREAM_MEDIA;  // from IMediaSample2 (the recording pin asks)
    bool syncPoint = false, discontinuity = false, preroll = false;
    int endFlushesBefore = 0;  // flushes the raw sink had seen end when it came
};

}  // namespace peers
