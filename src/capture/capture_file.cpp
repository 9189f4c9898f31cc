// The capture file writer. Every write goes through the C runtime's file
// stream, whose buffer collects the small blocks of a capture.
#include "capture/capture_file.h"

#include <atomic>
#include <cstring>

#ifdef _WIN32
#include <share.h>
#endif

namespace telmarin {

namespace {

std::atomic<uint64_t> g_UnflushedBytes{0};

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagIeeeFloat = 3;
constexpr uint16_t kTagExtensible = 0xFFFE;
constexpr uint32_t kSubFormatOffset = 24;

// The GUIDs' common tail {xxxxxxxx-0000-0010-8000-00AA00389B71} after the
// first four bytes, which hold the plain format tag.
const uint8_t kSubFormatTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                    0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

void PutU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The tag the format chunk carries: extensible PCM and float become their
// plain tags, since the 16-byte chunk has no room for the extension.
uint16_t HeaderTag(const uint8_t* inputFormat) {
    const uint16_t tag = GetU16(inputFormat);
    if (tag != kTagExtensible) return tag;
    const uint8_t* sub = inputFormat + kSubFormatOffset;
    if (std::memcmp(sub + 4, kSubFormatTail, sizeof kSubFormatTail) != 0) return tag;
    const uint32_t plain = sub[0] | (sub[1] << 8) | (sub[2] << 16) | (static_cast<uint32_t>(sub[3]) << 24);
    if (plain == kTagPcm || plain == kTagIeeeFloat) return static_cast<uint16_t>(plain);
    return tag;
}

// One seek and one 8-byte write of a chunk name and its size.
void RewriteSize(std::FILE* stream, long offset, const char* name, uint32_t size) {
    uint8_t words[8];
    std::memcpy(words, name, 4);
    PutU32(words + 4, size);
    if (std::fseek(stream, offset, SEEK_SET) == 0) std::fwrite(words, 1, sizeof words, stream);
}

}  // namespace

bool OpenCaptureFile(CaptureFile& file, const char* path) {
    if (path == nullptr || path[0] == '\0') return false;
#ifdef _WIN32
    file.Stream = _fsopen(path, "wb", _SH_DENYNO);
#else
    file.Stream = std::fopen(path, "wb");
#endif
    file.Bytes = 0;
    file.IsWav = false;
    return file.Stream != nullptr;
}

void CloseCaptureFile(CaptureFile& file) {
    if (file.Stream != nullptr) std::fclose(file.Stream);
    file.Stream = nullptr;
    file.Bytes = 0;
    file.IsWav = false;
}

void WriteWavHeader(CaptureFile& file, const uint8_t* inputFormat) {
    if (file.Stream == nullptr) return;
    static const uint8_t kFormatChunk[8] = {'f', 'm', 't', ' ', 16, 0, 0, 0};
    static const uint8_t kDataChunk[8] = {'d', 'a', 't', 'a', 16, 0, 0, 0};
    uint8_t format[16];
    std::memcpy(format, inputFormat, sizeof format);
    PutU16(format, HeaderTag(inputFormat));
    std::fwrite(file.RiffWords, 1, sizeof file.RiffWords, file.Stream);
    std::fwrite(kFormatChunk, 1, sizeof kFormatChunk, file.Stream);
    std::fwrite(format, 1, sizeof format, file.Stream);
    std::fwrite(file.FactWords, 1, sizeof file.FactWords, file.Stream);
    std::fwrite(kDataChunk, 1, sizeof kDataChunk, file.Stream);
    file.Bytes = kWavHeaderSize;
    file.IsWav = true;
    std::fflush(file.Stream);
}

void WriteCaptureBlock(CaptureFile& file, const uint8_t* bytes, uint32_t length) {
    if (length == 0 || file.Stream == nullptr || bytes == nullptr) return;
    if (file.IsWav && file.Bytes + length > kWavFileLimit) return;
    uint32_t written = 0;
    while (written < length) {
        const size_t n = std::fwrite(bytes + written, 1, length - written, file.Stream);
        if (n == 0) break;  // full disk or an I/O error: the rest is given up
        written += static_cast<uint32_t>(n);
    }
    file.Bytes += written;
    const uint64_t unflushed = g_UnflushedBytes.fetch_add(written) + written;
    if (unflushed > kFlushThreshold) {
        // Only the writer whose count is still current resets it; a writer
        // that raced past it will see its own total above the threshold.
        uint64_t expected = unflushed;
        if (g_UnflushedBytes.compare_exchange_strong(expected, 0)) std::fflush(file.Stream);
    }
}

void FinishWavHeader(CaptureFile& file) {
    if (file.Stream == nullptr || !file.IsWav || file.Bytes < kWavHeaderSize) return;
    RewriteSize(file.Stream, 0, "RIFF", static_cast<uint32_t>(file.Bytes - 8));
    RewriteSize(file.Stream, 48, "data", static_cast<uint32_t>(file.Bytes - kWavHeaderSize));
    file.Bytes = 0;
}

uint64_t UnflushedBytes() { return g_UnflushedBytes.load(); }

void SetUnflushedBytes(uint64_t value) { g_UnflushedBytes.store(value); }

}  // namespace telmarin
