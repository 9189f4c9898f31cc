// Capture files named by UTF-16 paths: opening by the wide path, and the
// narrow name the encoder library can reopen the same file by.
#pragma once

#include <string>

#include "capture/capture_file.h"

namespace telmarin {

// As OpenCaptureFile, by a wide path (_wfsopen on Windows; UTF-8 elsewhere).
bool OpenCaptureFileW(CaptureFile& file, const wchar_t* path);

// path in the ANSI code page, or empty when a character does not convert
// without loss.
std::string LosslessAnsi(const wchar_t* path);

// A narrow name that reaches the existing file path: its lossless ANSI form,
// else its short (8.3) name when that converts, else empty.
std::string NarrowNameOfFile(const wchar_t* path);

}  // namespace telmarin
