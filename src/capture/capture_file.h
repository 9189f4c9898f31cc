// The capture file: opening it, the 56-byte WAV header, the block writer
// shared by WAV and MP3 captures, and the process-wide flush counter.
// Independent of any media framework.
#pragma once

#include <cstdint>
#include <cstdio>

namespace telmarin {

constexpr uint32_t kWavHeaderSize = 56;
// The largest file a RIFF header can describe; blocks that would carry a WAV
// capture past it are not appended, so the header stays true.
constexpr uint64_t kWavFileLimit = 0xFFFFFFFFull;
// Appending more than this since the last flush flushes the file.
constexpr uint64_t kFlushThreshold = 0x200000;

// One capture's file and counters.
struct CaptureFile {
    std::FILE* Stream = nullptr;
    // Bytes in the file, header included. Kept in 64 bits so that a capture
    // past 2 GiB still gets correct unsigned 32-bit sizes in its header.
    uint64_t Bytes = 0;
    // Set by WriteWavHeader: the file is a WAV file and must stay within
    // kWavFileLimit.
    bool IsWav = false;
    // The first 12 bytes of the file and the fact chunk, fixed.
    uint8_t RiffWords[12] = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'};
    uint8_t FactWords[12] = {'f', 'a', 'c', 't', 4, 0, 0, 0, 'M', 'O', 'R', 'L'};
};

// Creates or truncates path for binary writing, without denying other
// openers read or write access (the encoder library reopens the file by
// name). False when it cannot be opened; a null or empty path cannot.
bool OpenCaptureFile(CaptureFile& file, const char* path);
// Closes the stream (writing out what it buffers) and resets the counters.
void CloseCaptureFile(CaptureFile& file);

// Writes the header with the placeholder sizes 4 and 16, the format chunk
// taken from the first 16 bytes of inputFormat, and flushes.
void WriteWavHeader(CaptureFile& file, const uint8_t* inputFormat);
// Appends length bytes and keeps the counters; flushes once more than
// kFlushThreshold bytes were appended process-wide since the last flush.
// A write that makes no progress gives up the rest of the block.
void WriteCaptureBlock(CaptureFile& file, const uint8_t* bytes, uint32_t length);
// Rewrites the RIFF and data sizes from the byte count; nothing when the
// count is 0.
void FinishWavHeader(CaptureFile& file);

// The bytes appended to capture files by every writer of the process since
// the last flush. Updated atomically.
uint64_t UnflushedBytes();
// For tests: puts the counter where a test needs it.
void SetUnflushedBytes(uint64_t value);

}  // namespace telmarin
