// The capture file: opening, the 56-byte WAV header, the block writer, the
// process-wide flush counter and the size limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "capture/capture_file.h"
#include "support.h"

using namespace telmarin;
using capture_test::FileSize;
using capture_test::ReadFile;
using capture_test::TempDir;
using capture_test::U16At;
using capture_test::U32At;

namespace {

// 16-bit stereo PCM at 44,100 Hz as the filter keeps it (40 bytes).
struct Format {
    uint8_t bytes[40] = {};
    Format(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint16_t cbSize = 0) {
        const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
        Put16(0, tag);
        Put16(2, channels);
        Put32(4, rate);
        Put32(8, rate * align);
        Put16(12, align);
        Put16(14, bits);
        Put16(16, cbSize);
    }
    void Put16(size_t o, uint16_t v) {
        bytes[o] = static_cast<uint8_t>(v);
        bytes[o + 1] = static_cast<uint8_t>(v >> 8);
    }
    void Put32(size_t o, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[o + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    // WAVE_FORMAT_EXTENSIBLE with the sub-format {tag-0000-0010-8000-00AA00389B71}.
    static Format Extensible(uint16_t channels, uint16_t bits, uint32_t subTag) {
        Format f(0xFFFE, channels, 48000, bits, 22);
        f.Put16(18, bits);
        f.Put32(20, 0x3F);
        static const uint8_t tail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                         0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        f.Put32(24, subTag);
        std::memcpy(f.bytes + 28, tail, sizeof tail);
        return f;
    }
};

// Every writer test starts from a flushed state of the shared counter.
class CaptureFileTest : public ::testing::Test {
protected:
    void SetUp() override { SetUnflushedBytes(0); }
    void TearDown() override {
        CloseCaptureFile(file);
        SetUnflushedBytes(0);
    }
    TempDir dir;
    CaptureFile file;
};

std::string Text(const std::vector<uint8_t>& b, size_t o) { return std::string(b.begin() + o, b.begin() + o + 4); }

}  // namespace

TEST_F(CaptureFileTest, OpenRefusesNullEmptyAndUncreatablePaths) {
    EXPECT_FALSE(OpenCaptureFile(file, nullptr));
    EXPECT_FALSE(OpenCaptureFile(file, ""));
    EXPECT_FALSE(OpenCaptureFile(file, dir.Path("no-such-folder/x.wav").c_str()));
    EXPECT_EQ(file.Stream, nullptr);
}

TEST_F(CaptureFileTest, OpenTruncatesAndWritesBinary) {
    const std::string path = dir.Path("old.wav");
    capture_test::WriteFile(path, std::vector<uint8_t>(1000, 0x55));
    ASSERT_TRUE(OpenCaptureFile(file, path.c_str()));
    EXPECT_EQ(FileSize(path), 0u);
    // Line ends and ^Z pass untranslated.
    const uint8_t bytes[] = {'\n', '\r', '\n', 0x1A, 0};
    WriteCaptureBlock(file, bytes, sizeof bytes);
    CloseCaptureFile(file);
    EXPECT_EQ(ReadFile(path), std::vector<uint8_t>(bytes, bytes + sizeof bytes));
}

TEST_F(CaptureFileTest, OtherOpenersMayReadAndWriteWhileOpen) {
    const std::string path = dir.Path("shared.mp3");
    ASSERT_TRUE(OpenCaptureFile(file, path.c_str()));
    const uint8_t bytes[] = {1, 2, 3, 4};
    WriteCaptureBlock(file, bytes, sizeof bytes);
    FlushCaptureFile(file);
    // The encoder library reopens the file by name to write its tag.
    std::FILE* other = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(other, nullptr);
    uint8_t read[4] = {};
    EXPECT_EQ(std::fread(read, 1, 4, other), 4u);
    EXPECT_EQ(std::memcmp(read, bytes, 4), 0);
    std::fseek(other, 0, SEEK_SET);
    EXPECT_EQ(std::fwrite("T", 1, 1, other), 1u);
    std::fclose(other);
}

TEST_F(CaptureFileTest, HeaderWhileRunningHasPlaceholderSizes) {
    const std::string path = dir.Path("a.wav");
    const Format pcm(1, 2, 44100, 16);
    ASSERT_TRUE(OpenCaptureFile(file, path.c_str()));
    WriteWavHeader(file, pcm.bytes);
    EXPECT_EQ(file.Bytes, 56u);
    EXPECT_EQ(UnflushedBytes(), 0u) << "the header does not count as captured bytes";
    // Flushed at once: another reader sees all 56 bytes.
    const std::vector<uint8_t> h = ReadFile(path);
    const uint8_t expected[56] = {
        'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E',
        'f', 'm', 't', ' ', 16, 0, 0, 0,
        1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0,  // tag 1, 2 ch, 44100, 176400, 4, 16
        'f', 'a', 'c', 't', 4, 0, 0, 0, 'M', 'O', 'R', 'L',
        'd', 'a', 't', 'a', 16, 0, 0, 0};
    ASSERT_EQ(h.size(), 56u);
    EXPECT_EQ(h, std::vector<uint8_t>(expected, expected + 56));

    // Blocks leave the header alone while the capture runs.
    const std::vector<uint8_t> block(5000, 0x7E);
    WriteCaptureBlock(file, block.data(), static_cast<uint32_t>(block.size()));
    FlushCaptureFile(file);
    const std::vector<uint8_t> running = ReadFile(path);
    ASSERT_EQ(running.size(), 5056u);
    EXPECT_EQ(U32At(running, 4), 4u);
    EXPECT_EQ(U32At(running, 52), 16u);
}

TEST_F(CaptureFileTest, FinishedFilesCarryTheirSizes) {
    struct Case {
        std::vector<uint32_t> blocks;
        uint32_t fileSize;
    };
    const Case cases[] = {{{}, 56}, {{4096}, 4152}, {{7056, 0, 3, 1000}, 56 + 8059}};
    const Format pcm(1, 2, 44100, 16);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        const std::string path = dir.Path("f" + std::to_string(n++) + ".wav");
        ASSERT_TRUE(OpenCaptureFile(file, path.c_str()));
        WriteWavHeader(file, pcm.bytes);
        std::vector<uint8_t> data;
        for (uint32_t length : c.blocks) {
            std::vector<uint8_t> block(length);
            for (uint32_t i = 0; i < length; ++i) block[i] = static_cast<uint8_t>(data.size() + i * 7);
            WriteCaptureBlock(file, block.data(), length);
            data.insert(data.end(), block.begin(), block.end());
        }
        FinishWavHeader(file);
        EXPECT_EQ(file.Bytes, 0u);
        CloseCaptureFile(file);
        const std::vector<uint8_t> f = ReadFile(path);
        ASSERT_EQ(f.size(), c.fileSize);
        EXPECT_EQ(Text(f, 0), "RIFF");
        EXPECT_EQ(U32At(f, 4), c.fileSize - 8);
        EXPECT_EQ(Text(f, 36), "fact");
        EXPECT_EQ(U32At(f, 40), 4u);
        EXPECT_EQ(Text(f, 44), "MORL");
        EXPECT_EQ(Text(f, 48), "data");
        EXPECT_EQ(U32At(f, 52), c.fileSize - 56);
        EXPECT_EQ(std::vector<uint8_t>(f.begin() + 56, f.end()), data);
    }
}

TEST_F(CaptureFileTest, FormatChunkIsTheFirstSixteenBytesWithAPlainTag) {
    struct Case {
        const char* name;
        Format format;
        uint16_t tag;
    };
    const Case cases[] = {
        {"pcm 16-bit stereo", Format(1, 2, 44100, 16), 1},
        {"float", Format(3, 2, 48000, 32), 3},
        {"extensible pcm 24-bit 6 channels", Format::Extensible(6, 24, 1), 1},
        {"extensible float", Format::Extensible(2, 32, 3), 3},
        {"extensible, unknown sub-format", Format::Extensible(2, 16, 0x92), 0xFFFE},
        {"AC-3 over S/PDIF keeps its tag", Format(0x0092, 2, 48000, 16), 0x0092},
        {"no format accepted yet", Format(0, 0, 0, 0), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Path("fmt.wav");
        ASSERT_TRUE(OpenCaptureFile(file, path.c_str()));
        WriteWavHeader(file, c.format.bytes);
        CloseCaptureFile(file);
        const std::vector<uint8_t> h = ReadFile(path);
        ASSERT_EQ(h.size(), 56u);
        EXPECT_EQ(U32At(h, 16), 16u);
        EXPECT_EQ(U16At(h, 20), c.tag);
        EXPECT_EQ(std::vector<uint8_t>(h.begin() + 22, h.begin() + 36),
                  std::vector<uint8_t>(c.format.bytes + 2, c.format.bytes + 16));
        EXPECT_EQ(Text(h, 36), "fact");
    }
}

TEST_F(CaptureFileTest, ZeroLengthBlockWritesNothingAndCountsNothing) {
    const std::string path = dir.Path("z.raw");
    ASSERT_TRUE(OpenCaptureFile(file, path.c_str()));
    SetUnflushedBytes(1234);
    const uint8_t byte = 1;
    WriteCaptureBlock(file, &byte, 0);
    EXPECT_EQ(file.Bytes, 0u);
    EXPECT_EQ(UnflushedBytes(), 1234u);
    CloseCaptureFile(file);
    EXPECT_EQ(FileSize(path), 0u);
}

// With a stream buffer larger than the threshold, only an explicit flush
// puts the bytes on disk, so the file's size shows when one happened.
TEST_F(CaptureFileTest, FlushFollowsTheSharedThresholdExactly) {
    TempDir other;
    CaptureFile second;
    const std::string a = dir.Path("a.raw"), b = other.Path("b.raw");
    ASSERT_TRUE(OpenCaptureFile(file, a.c_str()));
    ASSERT_TRUE(OpenCaptureFile(second, b.c_str()));
    std::vector<char> bufA(8 << 20), bufB(8 << 20);
    ASSERT_EQ(std::setvbuf(file.Stream, bufA.data(), _IOFBF, bufA.size()), 0);
    ASSERT_EQ(std::setvbuf(second.Stream, bufB.data(), _IOFBF, bufB.size()), 0);

    const std::vector<uint8_t> block(1000000, 0x11);
    WriteCaptureBlock(file, block.data(), 1000000);
    WriteCaptureBlock(second, block.data(), 1000000);
    WriteCaptureBlock(file, block.data(), 97152);  // 2,097,152 in all: no flush
    EXPECT_EQ(UnflushedBytes(), 2097152u);
    EXPECT_EQ(FileSize(a), 0u);
    EXPECT_EQ(FileSize(b), 0u);

    WriteCaptureBlock(second, block.data(), 1);  // one more: second's file is flushed
    EXPECT_EQ(UnflushedBytes(), 0u);
    EXPECT_EQ(FileSize(b), 1000001u);
    EXPECT_EQ(FileSize(a), 0u);

    // The count starts over: 2,097,152 more without a flush, then one more.
    WriteCaptureBlock(file, block.data(), 1000000);
    WriteCaptureBlock(file, block.data(), 1000000);
    WriteCaptureBlock(file, block.data(), 97152);
    EXPECT_EQ(UnflushedBytes(), 2097152u);
    EXPECT_EQ(FileSize(a), 0u);
    WriteCaptureBlock(file, block.data(), 1);
    EXPECT_EQ(UnflushedBytes(), 0u);
    EXPECT_EQ(FileSize(a), 1097152u + 2097153u);
    CloseCaptureFile(second);
    CloseCaptureFile(file);
}

TEST_F(CaptureFileTest, NewCaptureStartsWithTheCountLeftBefore) {
    SetUnflushedBytes(2097000);
    ASSERT_TRUE(OpenCaptureFile(file, dir.Path("n.wav").c_str()));
    WriteWavHeader(file, Format(1, 2, 44100, 16).bytes);
    EXPECT_EQ(UnflushedBytes(), 2097000u);
    const std::vector<uint8_t> block(153);
    WriteCaptureBlock(file, block.data(), 152);
    EXPECT_EQ(UnflushedBytes(), 2097152u);
    WriteCaptureBlock(file, block.data(), 1);
    EXPECT_EQ(UnflushedBytes(), 0u);
}

TEST_F(CaptureFileTest, CountIsExactWithTwoWritersOnTwoThreads) {
    TempDir other;
    CaptureFile second;
    ASSERT_TRUE(OpenCaptureFile(file, dir.Path("a.raw").c_str()));
    ASSERT_TRUE(OpenCaptureFile(second, other.Path("b.raw").c_str()));
    const uint8_t block[10] = {};
    // 2 x 100,000 x 10 bytes stays under the threshold: no reset may hide a lost update.
    auto writer = [&block](CaptureFile* target) {
        for (int i = 0; i < 100000; ++i) WriteCaptureBlock(*target, block, sizeof block);
    };
    std::thread t1(writer, &file), t2(writer, &second);
    t1.join();
    t2.join();
    EXPECT_EQ(UnflushedBytes(), 2000000u);
    EXPECT_EQ(file.Bytes, 1000000u);
    EXPECT_EQ(second.Bytes, 1000000u);
    CloseCaptureFile(second);
}

TEST_F(CaptureFileTest, WriteWithoutProgressGivesUpTheBlock) {
    const std::string path = dir.Path("ro.wav");
    capture_test::WriteFile(path, {1, 2, 3});
    // A stream that cannot write reports no progress on every write.
    file.Stream = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file.Stream, nullptr);
    file.Bytes = 56;
    file.IsWav = true;
    SetUnflushedBytes(10);
    const std::vector<uint8_t> block(4096, 9);
    WriteCaptureBlock(file, block.data(), 4096);
    WriteCaptureBlock(file, block.data(), 4096);  // the capture goes on
    EXPECT_EQ(file.Bytes, 56u);
    EXPECT_EQ(UnflushedBytes(), 10u);
    CloseCaptureFile(file);
    EXPECT_EQ(ReadFile(path), (std::vector<uint8_t>{1, 2, 3}));
}

#ifndef _WIN32
TEST_F(CaptureFileTest, FullDiskCountsOnlyWhatWasWritten) {
    file.Stream = std::fopen("/dev/full", "wb");
    ASSERT_NE(file.Stream, nullptr);
    std::setvbuf(file.Stream, nullptr, _IONBF, 0);
    const std::vector<uint8_t> block(100000, 3);
    WriteCaptureBlock(file, block.data(), 100000);
    EXPECT_EQ(file.Bytes, 0u);
    EXPECT_EQ(UnflushedBytes(), 0u);
}
#endif

// The byte count is faked near the limit; no 4 GiB file is written.
TEST_F(CaptureFileTest, WavCaptureStopsGrowingAtTheRiffLimit) {
    const std::string path = dir.Path("big.wav");
    ASSERT_TRUE(OpenCaptureFile(file, path.c_str()));
    WriteWavHeader(file, Format(1, 2, 44100, 16).bytes);
    file.Bytes = kWavFileLimit - 100;
    const std::vector<uint8_t> block(101, 0x42);
    WriteCaptureBlock(file, block.data(), 101);  // would pass 4 GiB - 1: dropped
    EXPECT_EQ(file.Bytes, kWavFileLimit - 100);
    WriteCaptureBlock(file, block.data(), 100);  // reaches it exactly
    EXPECT_EQ(file.Bytes, kWavFileLimit);
    WriteCaptureBlock(file, block.data(), 1);
    EXPECT_EQ(file.Bytes, kWavFileLimit);
    FinishWavHeader(file);
    CloseCaptureFile(file);
    const std::vector<uint8_t> f = ReadFile(path);
    ASSERT_EQ(f.size(), 156u);
    EXPECT_EQ(U32At(f, 4), 0xFFFFFFF7u);
    EXPECT_EQ(U32At(f, 52), 0xFFFFFFFFu - 56);
}

TEST_F(CaptureFileTest, SizesPastTwoGibibytesAreUnsigned) {
    const std::string path = dir.Path("3g.wav");
    ASSERT_TRUE(OpenCaptureFile(file, path.c_str()));
    WriteWavHeader(file, Format(1, 2, 44100, 16).bytes);
    file.Bytes = 3000000000u;
    FinishWavHeader(file);
    CloseCaptureFile(file);
    const std::vector<uint8_t> f = ReadFile(path);
    EXPECT_EQ(U32At(f, 4), 3000000000u - 8);
    EXPECT_EQ(U32At(f, 52), 3000000000u - 56);
}

TEST_F(CaptureFileTest, Mp3FileHasNoHeaderAndNoLimit) {
    const std::string path = dir.Path("x.mp3");
    ASSERT_TRUE(OpenCaptureFile(file, path.c_str()));
    file.Bytes = kWavFileLimit;
    const uint8_t bytes[3] = {0xFF, 0xFB, 0x90};
    WriteCaptureBlock(file, bytes, 3);
    EXPECT_EQ(file.Bytes, kWavFileLimit + 3);
    FinishWavHeader(file);  // not a WAV file: nothing is rewritten
    CloseCaptureFile(file);
    EXPECT_EQ(ReadFile(path), std::vector<uint8_t>(bytes, bytes + 3));
}

namespace {

// A disk of the test's own under the capture's buffer: the file may grow
// by Room more bytes, then writes past its end fall short (rewriting bytes
// it holds still works, as on a real full disk). Keeps the size of every
// write it was asked for.
struct SmallDisk {
    uint64_t Room = UINT64_MAX;
    uint64_t End = 0;
    std::vector<size_t> Writes;

    static size_t Write(void* context, std::FILE* stream, const uint8_t* bytes, size_t length) {
        SmallDisk& disk = *static_cast<SmallDisk*>(context);
        disk.Writes.push_back(length);
        const uint64_t at = static_cast<uint64_t>(std::ftell(stream));
        const uint64_t inside = at < disk.End ? disk.End - at : 0;
        const uint64_t allowed = inside + disk.Room;
        const size_t n = static_cast<size_t>(length < allowed ? length : allowed);
        const size_t written = n != 0 ? std::fwrite(bytes, 1, n, stream) : 0;
        if (at + written > disk.End) {
            disk.Room -= at + written - disk.End;
            disk.End = at + written;
        }
        return written;
    }
    void Attach(CaptureFile& file) {
        file.Write = &SmallDisk::Write;
        file.WriteContext = this;
    }
};

// Bytes whose every frame-sized piece names its own place, so a file can
// show that it holds whole frames in order.
std::vector<uint8_t> NumberedFrames(uint32_t first, uint32_t frames, uint32_t frameBytes) {
    std::vector<uint8_t> bytes(static_cast<size_t>(frames) * frameBytes);
    for (uint32_t f = 0; f < frames; ++f)
        for (uint32_t b = 0; b < frameBytes; ++b)
            bytes[static_cast<size_t>(f) * frameBytes + b] = static_cast<uint8_t>((first + f) >> (8 * (b % 4)));
    return bytes;
}

}  // namespace

// A disk that fills up part-way: the finished file names exactly the whole
// frames it holds, and they are the first ones delivered.
TEST_F(CaptureFileTest, FullDiskLeavesHeadersThatMatchTheFile) {
    struct Case {
        const char* name;
        Format format;
        uint64_t room;
        uint64_t fileSize;  // 0 when the header itself did not fit
    };
    const Case cases[] = {
        {"room for everything", Format(1, 2, 44100, 16), UINT64_MAX, 56 + 40 * 4096},
        {"full after 64 KiB less a byte", Format(1, 2, 44100, 16), 65535, 56 + 65476},
        {"full at a frame boundary", Format(1, 2, 44100, 16), 56 + 4 * 5000, 56 + 4 * 5000},
        {"one data byte fits", Format(1, 2, 44100, 16), 57, 56},
        {"24-bit 6 channels, inside a frame", Format(1, 6, 48000, 24), 56 + 18 * 100 + 7, 56 + 18 * 100},
        {"8-bit mono", Format(1, 1, 8000, 8), 56 + 333, 56 + 333},
        {"header cut short", Format(1, 2, 44100, 16), 30, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t frameBytes = U16At(std::vector<uint8_t>(c.format.bytes, c.format.bytes + 40), 12);
        const std::string path = dir.Path("full.wav");
        SmallDisk disk;
        disk.Room = c.room;
        ASSERT_TRUE(OpenCaptureFile(file, path.c_str()));
        disk.Attach(file);
        WriteWavHeader(file, c.format.bytes);
        std::vector<uint8_t> delivered;
        for (uint32_t i = 0; delivered.size() < 40 * 4096; ++i) {
            const uint32_t frames = 4096 / frameBytes;
            const std::vector<uint8_t> block = NumberedFrames(i * frames, frames, frameBytes);
            WriteCaptureBlock(file, block.data(), static_cast<uint32_t>(block.size()));
            delivered.insert(delivered.end(), block.begin(), block.end());
        }
        FinishWavHeader(file);
        CloseCaptureFile(file);
        const std::vector<uint8_t> f = ReadFile(path);
        if (c.fileSize == 0) {
            EXPECT_EQ(f.size(), c.room) << "nothing follows a header that did not fit";
            continue;
        }
        ASSERT_EQ(f.size(), c.fileSize);
        EXPECT_EQ(U32At(f, 4), f.size() - 8);
        EXPECT_EQ(U32At(f, 52), f.size() - 56);
        EXPECT_EQ(std::vector<uint8_t>(f.begin() + 56, f.end()),
                  std::vector<uint8_t>(delivered.begin(), delivered.begin() + (f.size() - 56)));
    }
}

// Space comes back after the disk was full: the capture goes on from its
// last whole frame, so every frame in the file is whole and in order.
TEST_F(CaptureFileTest, CaptureGoesOnAlignedWhenSpaceComesBack) {
    const Format format(1, 6, 48000, 24);  // 18-byte frames: 4096 is not a multiple
    const uint32_t frameBytes = 18;
    const std::string path = dir.Path("back.wav");
    SmallDisk disk;
    disk.Room = 56 + 100000 + 5;
    ASSERT_TRUE(OpenCaptureFile(file, path.c_str()));
    disk.Attach(file);
    WriteWavHeader(file, format.bytes);
    // 204,800 frames: 900 blocks of 4096 bytes, the last frame whole, and
    // more than three buffers' worth.
    const uint32_t frames = 204800;
    std::vector<uint8_t> stream = NumberedFrames(0, frames, frameBytes);
    size_t sent = 0;
    for (int i = 0; sent + 4096 <= stream.size(); ++i, sent += 4096) {
        // Space is freed after two buffers were refused.
        if (i == static_cast<int>(2 * kCaptureBufferSize / 4096 + 10)) disk.Room = UINT64_MAX / 2;
        WriteCaptureBlock(file, stream.data() + sent, 4096);
    }
    FinishWavHeader(file);
    CloseCaptureFile(file);
    const std::vector<uint8_t> f = ReadFile(path);
    ASSERT_GT(f.size(), 56u + 100000);
    EXPECT_EQ(U32At(f, 4), f.size() - 8);
    EXPECT_EQ(U32At(f, 52), f.size() - 56);
    ASSERT_EQ((f.size() - 56) % frameBytes, 0u);
    // Each frame of the file is one delivered frame, whole; their numbers
    // only grow (a gap where the disk was full).
    int64_t last = -1;
    bool gap = false;
    for (size_t at = 56; at < f.size(); at += frameBytes) {
        const uint32_t n = f[at] | (f[at + 1] << 8) | (f[at + 2] << 16) | (static_cast<uint32_t>(f[at + 3]) << 24);
        ASSERT_LT(n, frames);
        ASSERT_EQ(std::vector<uint8_t>(f.begin() + at, f.begin() + at + frameBytes),
                  NumberedFrames(n, 1, frameBytes));
        ASSERT_GT(static_cast<int64_t>(n), last);
        gap = gap || static_cast<int64_t>(n) != last + 1;
        last = n;
    }
    EXPECT_TRUE(gap) << "the frames the full disk refused are missing";
    EXPECT_EQ(last, frames - 1) << "the capture went on to the end";
}

// Delivered buffers of a few KiB reach the file in writes of the capture's
// buffer size (up to the file's last page boundary), not one write per
// buffer.
TEST_F(CaptureFileTest, SmallBlocksReachTheFileInLargeWrites) {
    const std::string path = dir.Path("large.wav");
    SmallDisk disk;
    ASSERT_TRUE(OpenCaptureFile(file, path.c_str()));
    disk.Attach(file);
    WriteWavHeader(file, Format(1, 2, 44100, 16).bytes);
    const std::vector<uint8_t> block(4096, 0x5C);
    // Fewer than the periodic flush's threshold, which would write out a
    // part of the buffer.
    const uint32_t blocks = kCaptureBufferSize / 4096 + 3;
    static_assert(kCaptureBufferSize + 4 * 4096 < kFlushThreshold, "one buffer stays below the flush");
    for (uint32_t i = 0; i < blocks; ++i) WriteCaptureBlock(file, block.data(), 4096);
    // The 56 bytes past the last page boundary wait for the next write.
    EXPECT_EQ(disk.Writes, (std::vector<size_t>{56, kCaptureBufferSize - 56}));
    // A block larger than the buffer goes straight from the block in whole
    // pages, after what waits and its own head, which fill the page.
    const std::vector<uint8_t> large(kCaptureBufferSize + 1, 0x11);
    WriteCaptureBlock(file, large.data(), static_cast<uint32_t>(large.size()));
    FinishWavHeader(file);
    CloseCaptureFile(file);
    EXPECT_EQ(disk.Writes,
              (std::vector<size_t>{56, kCaptureBufferSize - 56, 4 * 4096, kCaptureBufferSize - 4096, 57, 8, 8}));
    const std::vector<uint8_t> f = ReadFile(path);
    ASSERT_EQ(f.size(), 56 + blocks * 4096 + large.size());
    EXPECT_EQ(U32At(f, 52), blocks * 4096 + large.size());
    EXPECT_EQ(f[56 + blocks * 4096 - 1], 0x5C);
    EXPECT_EQ(f[56 + blocks * 4096], 0x11);
}

// Blocks of every size, small and large, odd and whole: until the capture
// finishes, every write of data ends on a page boundary of the file (the
// system then never comes back to a partly written page), and the file
// holds exactly what was delivered, in order.
TEST_F(CaptureFileTest, DataWritesEndOnPagesOfTheFile) {
    const std::string path = dir.Path("pages.wav");
    SmallDisk disk;
    ASSERT_TRUE(OpenCaptureFile(file, path.c_str()));
    disk.Attach(file);
    WriteWavHeader(file, Format(1, 1, 8000, 8).bytes);  // one-byte frames: any block is whole
    struct Run {
        uint32_t count, size;
    };
    const Run runs[] = {{100, 4096}, {7, 4104},     {1, 70001}, {30, 3600},
                        {1, 300000}, {1, 65536},    {5, 1000},  {1, kCaptureBufferSize + 4097}};
    std::vector<uint8_t> delivered;
    for (const Run& r : runs)
        for (uint32_t i = 0; i < r.count; ++i) {
            std::vector<uint8_t> block(r.size);
            for (uint32_t b = 0; b < r.size; ++b) block[b] = static_cast<uint8_t>((delivered.size() + b) * 131 % 251);
            WriteCaptureBlock(file, block.data(), r.size);
            delivered.insert(delivered.end(), block.begin(), block.end());
        }
    ASSERT_LT(delivered.size() + 4096, kFlushThreshold) << "no periodic flush, which writes out everything";
    const size_t before = disk.Writes.size();
    ASSERT_GT(before, 2u);
    uint64_t end = 0;
    for (size_t i = 0; i < before; ++i) {
        end += disk.Writes[i];
        if (i == 0) continue;  // the header
        EXPECT_EQ(end % 4096, 0u) << "write " << i << " of " << disk.Writes[i] << " bytes ends at " << end;
    }
    FinishWavHeader(file);
    CloseCaptureFile(file);
    const std::vector<uint8_t> f = ReadFile(path);
    ASSERT_EQ(f.size(), 56 + delivered.size());
    EXPECT_EQ(U32At(f, 4), f.size() - 8);
    EXPECT_EQ(U32At(f, 52), delivered.size());
    EXPECT_TRUE(std::equal(delivered.begin(), delivered.end(), f.begin() + 56)) << "the data as delivered";
}
