#include "support/wavfile.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace support {

TempDir::TempDir() {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    wchar_t name[64];
    static LONG serial = 0;
    swprintf(name, 64, L"telmarin-test-%lu-%ld", GetCurrentProcessId(), InterlockedIncrement(&serial));
    m_path = std::wstring(base) + name;
    CreateDirectoryW(m_path.c_str(), nullptr);
}

TempDir::~TempDir() {
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((m_path + L"\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileW((m_path + L"\\" + found.cFileName).c_str());
        } while (FindNextFileW(h, &found));
        FindClose(h);
    }
    RemoveDirectoryW(m_path.c_str());
}

namespace {

void Put32(std::vector<BYTE>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}

void PutTag(std::vector<BYTE>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

}  // namespace

bool WriteWav(const std::wstring& path, const std::vector<BYTE>& format, const std::vector<BYTE>& data) {
    std::vector<BYTE> file;
    PutTag(file, "RIFF");
    Put32(file, static_cast<uint32_t>(4 + 8 + format.size() + 8 + data.size() + (data.size() & 1)));
    PutTag(file, "WAVE");
    PutTag(file, "fmt ");
    Put32(file, static_cast<uint32_t>(format.size()));
    file.insert(file.end(), format.begin(), format.end());
    PutTag(file, "data");
    Put32(file, static_cast<uint32_t>(data.size()));
    file.insert(file.end(), data.begin(), data.end());
    if (data.size() & 1) file.push_back(0);
    FILE* f = _wfopen(path.c_str(), L"wb");
    if (!f) return false;
    bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    return std::fclose(f) == 0 && ok;
}

std::vector<BYTE> TestSignal(int bits, bool isFloat, int channels, int frames) {
    std::vector<BYTE> out;
    out.reserve(static_cast<size_t>(frames) * channels * (bits / 8));
    for (int i = 0; i < frames; ++i) {
        for (int ch = 0; ch < channels; ++ch) {
            // A different tone per channel, at half scale.
            double v = 0.5 * std::sin(2 * 3.14159265358979 * (220.0 * (ch + 1)) * i / 44100.0);
            if (isFloat) {
                float f = static_cast<float>(v);
                BYTE b[4];
                std::memcpy(b, &f, 4);
                out.insert(out.end(), b, b + 4);
            } else if (bits == 8) {
                out.push_back(static_cast<BYTE>(128 + static_cast<int>(v * 127)));
            } else {
                int64_t s = static_cast<int64_t>(v * ((int64_t(1) << (bits - 1)) - 1));
                for (int k = 0; k < bits / 8; ++k) out.push_back(static_cast<BYTE>(s >> (8 * k)));
            }
        }
    }
    return out;
}

}  // namespace support
