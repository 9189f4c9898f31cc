#include "support/wavfile.h"

#include <cstdio>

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

bool WriteWav(const std::wstring& path, const std::vector<BYTE>& format, const std::vector<BYTE>& data) {
    const std::vector<uint8_t> file = WavBytes(format, data);
    FILE* f = _wfopen(path.c_str(), L"wb");
    if (!f) return false;
    bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    return std::fclose(f) == 0 && ok;
}

WavFile WriteWav(const TempDir& dir, const std::wstring& name, const ToneFile& spec) {
    WavFile wav;
    wav.path = dir.Path(name.c_str());
    wav.blockAlign = static_cast<WORD>(spec.channels * spec.bits / 8);
    wav.bytesPerSecond = spec.rate * wav.blockAlign;
    ToneSpec tones;
    tones.bits = spec.bits;
    tones.isFloat = spec.isFloat;
    tones.channels = spec.channels;
    tones.rate = spec.rate;
    tones.amplitude = 0.6;
    tones.round = true;
    wav.data = Tones(tones, spec.frames);

    WavSpec format;
    format.channels = spec.channels;
    format.rate = spec.rate;
    format.bits = spec.bits;
    format.tag = spec.isFloat ? 3 : 1;
    if (spec.channels > 2) {
        format.tag = 0xFFFE;
        format.floatSubFormat = spec.isFloat;
        format.channelMask = spec.channels == 6 ? 0x3F : (1u << spec.channels) - 1;
    }
    WriteWav(wav.path, FmtChunk(format), wav.data);
    return wav;
}

}  // namespace support
