// The capture file: opening it, the 56-byte WAV header, the block writer
// shared by WAV and MP3 captures, and the process-wide flush counter.
// Independent of any media framework.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

namespace telmarin {

constexpr uint32_t kWavHeaderSize = 56;
// The largest file a RIFF header can describe; blocks that would carry a WAV
// capture past it are not appended, so the header stays true.
constexpr uint64_t kWavFileLimit = 0xFFFFFFFFull;
// Appending more than this since the last flush flushes the file.
constexpr uint64_t kFlushThreshold = 0x200000;

// What the capture keeps in memory before it writes: large enough that the
// file sees one write for dozens of delivered buffers (a DirectShow graph
// delivers a few KiB at a time, and every write costs a system call), small
// enough to stay in the processor's second-level cache, where copying into
// it and the system's copying out of it cost least.
constexpr uint32_t kCaptureBufferSize = 256 * 1024;
// A block at least this large is written straight from where it lies, after
// what waits (only its part pages at either end go through the buffer):
// copying it would cost more than its own write.
constexpr uint32_t kDirectWriteSize = 64 * 1024;

// The file layer under the capture's buffer: writes up to length bytes at
// the stream's position and answers how many reached the file. Left null,
// the capture writes with fwrite on its unbuffered stream; tests put a
// failing disk in its place.
using CaptureWriteFn = size_t (*)(void* context, std::FILE* stream, const uint8_t* bytes, size_t length);

// One capture's file and counters.
struct CaptureFile {
    std::FILE* Stream = nullptr;
    // Bytes in the file, header included, counting those still waiting in
    // Buffer. Kept in 64 bits so that a capture past 2 GiB still gets
    // correct unsigned 32-bit sizes in its header. After a write that fell
    // short it is what reached the file, cut back to whole frames.
    uint64_t Bytes = 0;
    // Set by WriteWavHeader: the file is a WAV file and must stay within
    // kWavFileLimit.
    bool IsWav = false;
    // A WAV capture's block align (1 for anything else): the data chunk only
    // ever holds whole frames of it.
    uint32_t FrameBytes = 1;
    // A write fell short inside a frame: the file holds bytes past Bytes,
    // cut off when the header is finished.
    bool HasTail = false;
    // Set when the position could not be moved back after such a write:
    // the file takes no more blocks.
    bool Halted = false;
    // Where the delivered stream stands within a frame, and whether bytes
    // were given up since, so the next block must start at a frame.
    uint32_t Phase = 0;
    bool Resync = false;
    // Written blocks collect here (kCaptureBufferSize bytes, allocated by
    // OpenCaptureFile and released by CloseCaptureFile; without it every
    // block is written as it comes).
    std::unique_ptr<uint8_t[]> Buffer;
    uint32_t Pending = 0;
    CaptureWriteFn Write = nullptr;
    void* WriteContext = nullptr;
    // The first 12 bytes of the file and the fact chunk, fixed.
    uint8_t RiffWords[12] = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'};
    uint8_t FactWords[12] = {'f', 'a', 'c', 't', 4, 0, 0, 0, 'M', 'O', 'R', 'L'};
};

// Creates or truncates path for binary writing, without denying other
// openers read or write access (the encoder library reopens the file by
// name). False when it cannot be opened; a null or empty path cannot. The
// stream itself is unbuffered: what it answers is what reached the file.
bool OpenCaptureFile(CaptureFile& file, const char* path);
// Takes an opened stream (or null: false) as OpenCaptureFile does its own.
bool AttachCaptureStream(CaptureFile& file, std::FILE* stream);
// Closes the stream (writing out what waits in the buffer first) and resets
// the counters.
void CloseCaptureFile(CaptureFile& file);
// Writes out what waits in the buffer and flushes the stream, so that
// another opener of the file sees everything appended so far.
void FlushCaptureFile(CaptureFile& file);

// Writes the header with the placeholder sizes 4 and 16, the format chunk
// taken from the first 16 bytes of inputFormat, and flushes.
void WriteWavHeader(CaptureFile& file, const uint8_t* inputFormat);
// Appends length bytes and keeps the counters; flushes once more than
// kFlushThreshold bytes were appended process-wide since the last flush.
// A write that falls short gives up what it could not write; a WAV file
// then goes on from its last whole frame.
void WriteCaptureBlock(CaptureFile& file, const uint8_t* bytes, uint32_t length);
// After what waits in the buffer, one plain write of length bytes: no flush
// counter and no size limit (an MP3 capture's last encoded bytes).
void WriteCaptureTail(CaptureFile& file, const uint8_t* bytes, uint32_t length);
// Writes out the buffer, cuts the file back to its last whole frame if a
// write fell short, and rewrites the RIFF and data sizes from the byte
// count; nothing when the count is 0.
void FinishWavHeader(CaptureFile& file);

// The bytes appended to capture files by every writer of the process since
// the last flush. Updated atomically.
uint64_t UnflushedBytes();
// For tests: puts the counter where a test needs it.
void SetUnflushedBytes(uint64_t value);

}  // namespace telmarin
