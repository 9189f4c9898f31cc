// The WAV container as telmarin-render reads and writes it: RIFF chunks, a
// fmt chunk kept byte for byte, one data chunk.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace telmarin {
namespace render {

struct WavInfo {
    std::vector<uint8_t> fmt;  // the whole fmt chunk body, as read
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    uint64_t dataOffset = 0;
    uint32_t dataSize = 0;
};

// Walks the chunks of an open file and checks the format is one the filter
// takes. On failure gives false and a short description of the problem.
bool ReadWavInfo(std::FILE* file, WavInfo& info, std::string& problem);

// The header of a file holding fmt and dataSize bytes of data; false if the
// sizes do not fit a RIFF file.
bool MakeWavHeader(const std::vector<uint8_t>& fmt, uint32_t dataSize, std::vector<uint8_t>& header);

// Files by UTF-8 name on every platform.
std::FILE* OpenFile(const std::string& path, const char* mode);
bool RenameFile(const std::string& from, const std::string& to);
void RemoveFile(const std::string& path);
bool FileExists(const std::string& path);
// True when path names something other than a plain file (a device such as
// /dev/null or NUL, a pipe): it is written in place, never replaced.
bool IsSpecialFile(const std::string& path);

}  // namespace render
}  // namespace telmarin
