// Wide capture paths: the file opened by its UTF-16 name, and the capture
// control's wide start, read-back and MP3 quality.
#include "capture/capture_wide.h"

#include <cstring>
#include <cwchar>
#include <new>

#include "capture/capture_control.h"

#ifdef _WIN32
#include <share.h>
#include <windows.h>
#endif

namespace telmarin {

namespace {

#ifndef _WIN32
// Encodes each wchar_t as one whole code point, the lead byte carrying the top bits and each later
// byte six more. U+20AC takes the three-byte branch: 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C give E2 82
// AC. Growing the string can throw bad_alloc, which OpenCaptureFileW catches.
std::string Utf8(const wchar_t* path) {
    std::string out;
    for (; *path; ++path) {
        const uint32_t c = static_cast<uint32_t>(*path);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}
#endif

// The terminator must lie within the first kCapturePathSize units, so the longest path accepted
// has kCapturePathSize - 1 characters. StorePathW copies with no bound of its own and relies on
// this.
bool FitsWidePath(const wchar_t* path) {
    for (uint32_t i = 0; i < kCapturePathSize; ++i)
        if (path[i] == L'\0') return true;
    return false;
}

}  // namespace

bool OpenCaptureFileW(CaptureFile& file, const wchar_t* path) {
    if (path == nullptr || path[0] == L'\0') return false;
#ifdef _WIN32
    return AttachCaptureStream(file, _wfsopen(path, L"wb", _SH_DENYNO));
#else
    std::FILE* stream = nullptr;
    // Running out of memory for the UTF-8 name ends as a null stream, just like a failed open, and
    // AttachCaptureStream answers false for both.
    try {
        stream = std::fopen(Utf8(path).c_str(), "wb");
    } catch (const std::bad_alloc&) {
        stream = nullptr;
    }
    return AttachCaptureStream(file, stream);
#endif
}

std::string LosslessAnsi(const wchar_t* path) {
    if (path == nullptr) return std::string();
    try {
#ifdef _WIN32
        BOOL lossy = FALSE;
        // Without WC_NO_BEST_FIT_CHARS a character could turn into a look-alike without setting
        // lossy, and the name would then mean another file. The length -1 makes count include the
        // terminator: "abc" gives 4, and the resize below brings it back to 3.
        const int count = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path, -1, nullptr, 0, nullptr, &lossy);
        if (count <= 0 || lossy) return std::string();
        std::string narrow(static_cast<size_t>(count), '\0');
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path, -1, &narrow[0], count, nullptr, &lossy);
        narrow.resize(static_cast<size_t>(count) - 1);
        return lossy ? std::string() : narrow;
#else
        std::string narrow;
        for (; *path; ++path) {
            // Outside Windows only ASCII counts as lossless; a single character from 0x80 up
            // empties the whole result.
            if (static_cast<uint32_t>(*path) >= 0x80) return std::string();
            narrow += static_cast<char>(*path);
        }
        return narrow;
#endif
    } catch (const std::bad_alloc&) {
        return std::string();
    }
}

std::string NarrowNameOfFile(const wchar_t* path) {
    std::string narrow = LosslessAnsi(path);
    if (!narrow.empty() || path == nullptr) return narrow;
#ifdef _WIN32
    wchar_t shortName[kCapturePathSize];
    // The file must already exist for this to succeed. A result of kCapturePathSize or more is the
    // size needed, with shortName not filled. The answer can still hold characters outside the
    // code page, so it goes through LosslessAnsi too.
    const DWORD length = GetShortPathNameW(path, shortName, kCapturePathSize);
    if (length == 0 || length >= kCapturePathSize) return std::string();
    return LosslessAnsi(shortName);
#else
    return std::string();
#endif
}

int32_t CaptureControl::SetCaptureW(int32_t kind, const wchar_t* path) {
    return ApplyCapture(kind, path == nullptr || FitsWidePath(path), [&] { StorePathW(path); });
}

void CaptureControl::StorePathW(const wchar_t* path) {
    // The narrow twin is kept only when it converts without loss, so that
    // GetCapture never reports a path naming another file.
    std::string narrow = path != nullptr ? LosslessAnsi(path) : std::string();
    // A double-byte code page can make the narrow form longer than the wide one, so a path that
    // passed FitsWidePath may still not fit here.
    if (narrow.size() >= kCapturePathSize) narrow.clear();
    StorePath(path != nullptr ? narrow.c_str() : nullptr);
    if (path != nullptr) std::wcscpy(m_CapturePathW, path);
}

void CaptureControl::GetCaptureW(int32_t* mode, wchar_t* path) {
    SettingsAutoLock lock(m_State.Lock);
    if (mode != nullptr) *mode = m_State.CaptureMode;
    if (path == nullptr) return;
    // The wide path wins because the narrow one may be empty for the same file. With neither
    // stored, the caller's buffer is left untouched.
    if (m_CapturePathW[0] != L'\0') {
        std::wcscpy(path, m_CapturePathW);
        return;
    }
    if (m_CapturePath[0] == '\0') return;
#ifdef _WIN32
    wchar_t wide[kCapturePathSize];
    if (MultiByteToWideChar(CP_ACP, 0, m_CapturePath, -1, wide, kCapturePathSize) > 0) std::wcscpy(path, wide);
#else
    size_t i = 0;
    // Going through unsigned char keeps bytes from 0x80 up positive: 0xE9 becomes U+00E9 instead
    // of a sign-extended value.
    for (; m_CapturePath[i] != '\0'; ++i) path[i] = static_cast<unsigned char>(m_CapturePath[i]);
    path[i] = L'\0';
#endif
}

void CaptureControl::SetMp3Quality(const Mp3Quality& quality) {
    SettingsAutoLock lock(m_State.Lock);
    // An invalid quality is replaced as a whole by the default; no field of it is kept.
    m_Quality = IsValidMp3Quality(quality) ? quality : Mp3Quality();
}

Mp3Quality CaptureControl::GetMp3Quality() {
    SettingsAutoLock lock(m_State.Lock);
    return m_Quality;
}

}  // namespace telmarin
