// The capture file writer. Blocks collect in the capture's own buffer and
// reach the file in large writes through an unbuffered stream, so the
// writer always knows how many bytes the file really holds (a stream buffer
// of the C runtime would take bytes it may never manage to write).
#include "capture/capture_file.h"
#include "processing/processing.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#ifdef _WIN32
#include <io.h>
#include <share.h>
#else
#include <unistd.h>
#endif

namespace telmarin {

namespace {

std::atomic<uint64_t> g_UnflushedBytes{0};

using bytes::LoadU16;
using bytes::LoadU32;
using bytes::StoreU16;
using bytes::StoreU32;

// The buffer's writes end on a page of the file where they can: the system
// then fills whole pages and never comes back to a partly written one
// (measured on ext4: a fifth less time in the system's write).
constexpr uint32_t kPageBytes = 4096;
static_assert(kCaptureBufferSize >= kDirectWriteSize + kPageBytes, "a buffered block fits after a drain to a page");

// The tag the format chunk carries: extensible PCM and float become their
// plain tags, since the 16-byte chunk has no room for the extension.
uint16_t HeaderTag(const uint8_t* inputFormat) {
    const uint16_t tag = LoadU16(inputFormat);
    if (tag != kWaveTagExtensible) return tag;
    // The GUIDs {xxxxxxxx-0000-0010-8000-00AA00389B71} share all but their
    // first four bytes, which hold the plain format tag.
    const uint8_t* sub = inputFormat + kWaveSubFormatOffset;
    if (std::memcmp(sub + 4, kSubFormatPcm + 4, 12) != 0) return tag;
    const uint32_t plain = LoadU32(sub);
    if (plain == kWaveTagPcm || plain == kWaveTagIeeeFloat) return static_cast<uint16_t>(plain);
    return tag;
}

size_t WriteRaw(CaptureFile& file, const uint8_t* bytes, size_t length) {
    size_t written = 0;
    while (written < length) {
        const size_t n = file.Write != nullptr
                             ? file.Write(file.WriteContext, file.Stream, bytes + written, length - written)
                             : std::fwrite(bytes + written, 1, length - written, file.Stream);
        if (n == 0) break;  // full disk or an I/O error: the rest is given up
        written += n;
    }
    return written;
}

bool SeekTo(std::FILE* stream, uint64_t offset) {
#ifdef _WIN32
    return _fseeki64(stream, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
    return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// After a write that fell short: a WAV file goes on from its last whole
// frame, so that later blocks stay aligned and the header can be true.
void AfterShortWrite(CaptureFile& file) {
    if (!file.IsWav || file.Bytes < kWavHeaderSize) return;
    file.Resync = true;
    const uint64_t data = file.Bytes - kWavHeaderSize;
    const uint64_t partial = data % file.FrameBytes;
    if (partial == 0) return;
    file.Bytes -= partial;
    file.HasTail = true;
    // Where the position cannot be moved back the file takes nothing more.
    if (!SeekTo(file.Stream, file.Bytes)) file.Halted = true;
}

// Writes length bytes straight to the file; Bytes grows by what arrived.
// False when not all of it did.
bool WriteThrough(CaptureFile& file, const uint8_t* bytes, size_t length) {
    const size_t n = WriteRaw(file, bytes, length);
    file.Bytes += n;
    if (n == length) return true;
    // The stream's error mark is not kept: the next block tries again, as
    // space may come back.
    std::clearerr(file.Stream);
    AfterShortWrite(file);
    return false;
}

// Writes out what waits in the buffer; what does not arrive is given up.
bool Drain(CaptureFile& file) {
    if (file.Pending == 0) return true;
    const uint32_t pending = file.Pending;
    file.Pending = 0;
    file.Bytes -= pending;
    return WriteThrough(file, file.Buffer.get(), pending);
}

// Drain up to the file's last page boundary; the rest (under a page) stays
// at the front of the buffer. A write that falls short gives that up too,
// as it follows what was given up.
void DrainToPage(CaptureFile& file) {
    const uint32_t keep = static_cast<uint32_t>(file.Bytes % kPageBytes);
    if (keep >= file.Pending) {
        Drain(file);
        return;
    }
    file.Pending -= keep;
    file.Bytes -= keep;
    const uint32_t written = file.Pending;
    if (!Drain(file)) return;
    std::memmove(file.Buffer.get(), file.Buffer.get() + written, keep);
    file.Pending = keep;
    file.Bytes += keep;
}

// Appends to the buffer, which has room.
void AppendToBuffer(CaptureFile& file, const uint8_t* bytes, uint32_t length) {
    std::memcpy(file.Buffer.get() + file.Pending, bytes, length);
    file.Pending += length;
    file.Bytes += length;
}

// A large block: its head fills the file's page and goes out with what
// waits, the whole pages that follow are written straight from the block,
// and its last part page waits in the buffer. What a write gives up takes
// the rest of the block with it.
void WriteLarge(CaptureFile& file, const uint8_t* bytes, uint32_t length) {
    const uint32_t head = std::min(length, static_cast<uint32_t>((kPageBytes - file.Bytes % kPageBytes) % kPageBytes));
    AppendToBuffer(file, bytes, head);
    bytes += head;
    length -= head;
    if (!Drain(file)) return;
    const uint32_t pages = length / kPageBytes * kPageBytes;
    if (pages != 0 && !WriteThrough(file, bytes, pages)) return;
    AppendToBuffer(file, bytes + pages, length - pages);
}

bool CutFile(std::FILE* stream, uint64_t size) {
    std::fflush(stream);
#ifdef _WIN32
    return _chsize_s(_fileno(stream), static_cast<__int64>(size)) == 0;
#else
    return ftruncate(fileno(stream), static_cast<off_t>(size)) == 0;
#endif
}

// One seek and one 8-byte write of a chunk name and its size.
void RewriteSize(CaptureFile& file, uint64_t offset, const char* name, uint32_t size) {
    uint8_t words[8];
    std::memcpy(words, name, 4);
    StoreU32(words + 4, size);
    if (SeekTo(file.Stream, offset)) WriteRaw(file, words, sizeof words);
}

void Reset(CaptureFile& file) {
    file.Stream = nullptr;
    file.Bytes = 0;
    file.IsWav = false;
    file.FrameBytes = 1;
    file.HasTail = false;
    file.Halted = false;
    file.Phase = 0;
    file.Resync = false;
    file.Pending = 0;
}

}  // namespace

bool AttachCaptureStream(CaptureFile& file, std::FILE* stream) {
    Reset(file);
    file.Stream = stream;
    if (file.Stream == nullptr) return false;
    std::setvbuf(file.Stream, nullptr, _IONBF, 0);
    // Without the buffer every block is written as it comes: slower, as true.
    file.Buffer.reset(new (std::nothrow) uint8_t[kCaptureBufferSize]);
    return true;
}

bool OpenCaptureFile(CaptureFile& file, const char* path) {
    if (path == nullptr || path[0] == '\0') return false;
#ifdef _WIN32
    return AttachCaptureStream(file, _fsopen(path, "wb", _SH_DENYNO));
#else
    return AttachCaptureStream(file, std::fopen(path, "wb"));
#endif
}

void CloseCaptureFile(CaptureFile& file) {
    if (file.Stream != nullptr) {
        Drain(file);
        std::fclose(file.Stream);
    }
    Reset(file);
    file.Buffer.reset();
}

void FlushCaptureFile(CaptureFile& file) {
    if (file.Stream == nullptr) return;
    Drain(file);
    std::fflush(file.Stream);
}

void WriteWavHeader(CaptureFile& file, const uint8_t* inputFormat) {
    if (file.Stream == nullptr) return;
    static const uint8_t kFormatChunk[8] = {'f', 'm', 't', ' ', 16, 0, 0, 0};
    static const uint8_t kDataChunk[8] = {'d', 'a', 't', 'a', 16, 0, 0, 0};
    Drain(file);
    uint8_t header[kWavHeaderSize];
    std::memcpy(header, file.RiffWords, 12);
    std::memcpy(header + 12, kFormatChunk, 8);
    std::memcpy(header + 20, inputFormat, 16);
    StoreU16(header + 20, HeaderTag(inputFormat));
    std::memcpy(header + 36, file.FactWords, 12);
    std::memcpy(header + 48, kDataChunk, 8);
    file.Bytes = WriteRaw(file, header, sizeof header);
    file.IsWav = true;
    const uint16_t blockAlign = LoadU16(inputFormat + 12);
    file.FrameBytes = blockAlign != 0 ? blockAlign : 1;
    std::fflush(file.Stream);
}

void WriteCaptureBlock(CaptureFile& file, const uint8_t* bytes, uint32_t length) {
    if (length == 0 || file.Stream == nullptr || bytes == nullptr || file.Halted) return;
    // A WAV file whose header never reached the disk takes no data.
    if (file.IsWav && file.Bytes < kWavHeaderSize) return;
    // Where this block starts within a frame of the delivered stream.
    const uint32_t phase = file.Phase;
    file.Phase = static_cast<uint32_t>((phase + length % file.FrameBytes) % file.FrameBytes);
    if (file.IsWav && file.Bytes + length > kWavFileLimit) return;
    const uint64_t before = file.Bytes;
    const bool large = length >= kDirectWriteSize;
    if (!file.Buffer) Drain(file);
    else if (file.Pending + (large ? kPageBytes : length) > kCaptureBufferSize) DrainToPage(file);
    if (file.Halted) return;
    if (file.Resync) {
        // Bytes were given up: what follows starts at the next frame of the
        // stream, so that the file's frames stay the stream's frames.
        const uint32_t skip = (file.FrameBytes - phase) % file.FrameBytes;
        if (skip >= length) return;
        bytes += skip;
        length -= skip;
        file.Resync = false;
    }
    if (!file.Buffer) WriteThrough(file, bytes, length);
    else if (large) WriteLarge(file, bytes, length);
    else AppendToBuffer(file, bytes, length);
    const uint64_t appended = file.Bytes > before ? file.Bytes - before : 0;
    if (appended == 0) return;
    const uint64_t unflushed = g_UnflushedBytes.fetch_add(appended) + appended;
    if (unflushed > kFlushThreshold) {
        // Only the writer whose count is still current resets it; a writer
        // that raced past it will see its own total above the threshold.
        uint64_t expected = unflushed;
        if (g_UnflushedBytes.compare_exchange_strong(expected, 0)) FlushCaptureFile(file);
    }
}

void WriteCaptureTail(CaptureFile& file, const uint8_t* bytes, uint32_t length) {
    if (length == 0 || file.Stream == nullptr || bytes == nullptr) return;
    Drain(file);
    WriteThrough(file, bytes, length);
}

void FinishWavHeader(CaptureFile& file) {
    if (file.Stream == nullptr || !file.IsWav) return;
    Drain(file);
    if (file.Bytes < kWavHeaderSize) return;
    // A partial frame that a full disk left behind is cut off; where that
    // fails the sizes still name only whole frames.
    if (file.HasTail && CutFile(file.Stream, file.Bytes)) file.HasTail = false;
    RewriteSize(file, 0, "RIFF", static_cast<uint32_t>(file.Bytes - 8));
    RewriteSize(file, 48, "data", static_cast<uint32_t>(file.Bytes - kWavHeaderSize));
    std::fflush(file.Stream);
    file.Bytes = 0;
}

uint64_t UnflushedBytes() { return g_UnflushedBytes.load(); }

void SetUnflushedBytes(uint64_t value) { g_UnflushedBytes.store(value); }

}  // namespace telmarin
