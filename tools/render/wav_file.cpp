/*
 * Reads and checks the structure of a RIFF/WAVE file, builds the header for a rewritten one, and
 * wraps the file calls that differ between Windows and POSIX. ReadWavInfo walks the chunks, keeps
 * the raw fmt bytes and the place of the data, then has CheckFormat decode and vet the format.
 * MakeWavHeader takes those raw bytes back, so an extensible format survives unchanged while other
 * chunks are dropped. Paths are UTF-8 and become wide strings on Windows.
 */
#include "wav_file.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include "processing/processing.h"

namespace telmarin {
namespace render {

namespace {

using bytes::LoadU16;
using bytes::LoadU32;

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t word[4];
    bytes::StoreU32(word, v);
    out.insert(out.end(), word, word + 4);
}
// Copies exactly four characters without a terminator, so shorter ids carry their padding space,
// as in "fmt ".
void PutId(std::vector<uint8_t>& out, const char* id) { out.insert(out.end(), id, id + 4); }

// Uses the 64-bit call on Windows, where long has 32 bits and plain fseek could not reach the far
// part of a WAV file near 4 GiB.
bool Seek(std::FILE* f, uint64_t pos) {
#ifdef _WIN32
    return _fseeki64(f, static_cast<int64_t>(pos), SEEK_SET) == 0;
#else
    return fseeko(f, static_cast<off_t>(pos), SEEK_SET) == 0;
#endif
}

// Measures by seeking to the end, so the input must be seekable; a pipe fails here. The position
// is back at 0 on success.
bool FileSize(std::FILE* f, uint64_t& size) {
#ifdef _WIN32
    if (_fseeki64(f, 0, SEEK_END) != 0) return false;
    const int64_t end = _ftelli64(f);
#else
    if (fseeko(f, 0, SEEK_END) != 0) return false;
    const int64_t end = ftello(f);
#endif
    if (end < 0) return false;
    size = static_cast<uint64_t>(end);
    return Seek(f, 0);
}

// Moves the file position, and treats a short read as failure.
bool ReadAt(std::FILE* f, uint64_t pos, void* buf, size_t n) {
    return Seek(f, pos) && std::fread(buf, 1, n, f) == n;
}

// For error messages: bytes outside printable ASCII become '?' and trailing spaces go, so "fmt "
// is shown as "fmt".
std::string ChunkName(const uint8_t* id) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += (id[i] >= 0x20 && id[i] < 0x7F) ? char(id[i]) : '?';
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Decodes info.fmt into the other fields and refuses what the processing can't take. The fields
// are filled before they are checked, so after a false return they may hold rejected values.
bool CheckFormat(WavInfo& info, std::string& problem) {
    const std::vector<uint8_t>& fmt = info.fmt;
    if (fmt.size() < 16) {
        problem = "fmt chunk too short (" + std::to_string(fmt.size()) + " bytes)";
        return false;
    }
    info.formatTag = LoadU16(&fmt[0]);
    info.channels = LoadU16(&fmt[2]);
    info.sampleRate = LoadU32(&fmt[4]);
    info.blockAlign = LoadU16(&fmt[12]);
    info.bitsPerSample = LoadU16(&fmt[14]);
    bool isFloat = info.formatTag == kWaveTagIeeeFloat;
    if (info.formatTag == kWaveTagExtensible) {
        // 40 bytes are the 18-byte base plus the 22-byte extension whose length is stored at
        // offset 16. The size is tested first, which keeps that read inside the vector, and the
        // sub-format comparison below depends on it as well.
        if (fmt.size() < 40 || LoadU16(&fmt[16]) < 22) {
            problem = "extensible fmt chunk too short";
            return false;
        }
        if (std::memcmp(&fmt[kWaveSubFormatOffset], kSubFormatIeeeFloat, 16) == 0) {
            isFloat = true;
        } else if (std::memcmp(&fmt[kWaveSubFormatOffset], kSubFormatPcm, 16) != 0) {
            problem = "unsupported extensible sub-format";
            return false;
        }
    } else if (info.formatTag != kWaveTagPcm && info.formatTag != kWaveTagIeeeFloat) {
        // Room for "0x", four hex digits and the terminator, which is the most a 16-bit tag needs.
        char tag[8];
        std::snprintf(tag, sizeof tag, "0x%04X", info.formatTag);
        problem = std::string("unsupported format tag ") + tag;
        return false;
    }
    if (info.channels == 0) {
        problem = "zero channels";
        return false;
    }
    // Float is accepted at 32 bits alone; integer widths are left to IsSampleWidth.
    if (isFloat ? info.bitsPerSample != 32 : !IsSampleWidth(info.bitsPerSample)) {
        problem = std::string("unsupported sample width: ") + std::to_string(info.bitsPerSample) +
                  (isFloat ? "-bit float" : "-bit integer");
        return false;
    }
    if (info.sampleRate == 0) {
        problem = "zero sample rate";
        return false;
    }
    // Computed in 32 bits because the product can exceed the 16-bit blockAlign, and such a format
    // then fails the comparison. 24-bit stereo gives 3 * 2 = 6. RenderMain relies on the match:
    // its frame size is at least 1 and at most 65535.
    const uint32_t frame = static_cast<uint32_t>(info.bitsPerSample / 8) * info.channels;
    if (info.blockAlign != frame) {
        problem = "block align " + std::to_string(info.blockAlign) + " does not match " +
                  std::to_string(info.channels) + " channels of " + std::to_string(info.bitsPerSample) +
                  " bits";
        return false;
    }
    return true;
}

}  // namespace

// The size field in the RIFF header is not consulted; the bounds come from the real file size. On
// false, problem holds the reason and info may be partly filled.
bool ReadWavInfo(std::FILE* file, WavInfo& info, std::string& problem) {
    uint64_t size = 0;
    if (!FileSize(file, size)) {
        problem = "cannot determine the file size";
        return false;
    }
    uint8_t riff[12];
    if (size < 12 || !ReadAt(file, 0, riff, 12) || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0) {
        problem = "not a WAV file (no RIFF/WAVE header)";
        return false;
    }
    bool haveFmt = false, haveData = false;
    uint64_t pos = 12;
    // The walk goes on to the end of the file even after fmt and data are found, so a truncated
    // later chunk is an error too. With a 16-byte fmt chunk first, pos goes from 12 to 36. It can
    // end one past size when the last pad byte is absent, hence the less-than test.
    while (pos < size) {
        uint8_t head[8];
        if (size - pos < 8 || !ReadAt(file, pos, head, 8)) {
            problem = "truncated chunk header at byte " + std::to_string(pos);
            return false;
        }
        const uint32_t chunkSize = LoadU32(head + 4);
        const uint64_t body = pos + 8;
        // Subtracting instead of adding avoids overflow, and body can't exceed size because 8
        // header bytes were just found. This also limits the fmt allocation below to what the file
        // really holds.
        if (chunkSize > size - body) {
            problem = "truncated " + ChunkName(head) + " chunk (" + std::to_string(size - body) + " of " +
                      std::to_string(chunkSize) + " bytes)";
            return false;
        }
        // The first fmt and the first data chunk count; repeats and unknown chunks are stepped
        // over.
        if (std::memcmp(head, "fmt ", 4) == 0 && !haveFmt) {
            info.fmt.resize(chunkSize);
            if (chunkSize != 0 && !ReadAt(file, body, info.fmt.data(), chunkSize)) {
                problem = "cannot read the fmt chunk";
                return false;
            }
            haveFmt = true;
        } else if (std::memcmp(head, "data", 4) == 0 && !haveData) {
            info.dataOffset = body;
            info.dataSize = chunkSize;
            haveData = true;
        }
        // Chunks are word aligned; a missing pad byte at the very end is tolerated.
        pos = body + chunkSize + (chunkSize & 1u);
    }
    if (!haveFmt) {
        problem = "no fmt chunk";
        return false;
    }
    if (!haveData) {
        problem = "no data chunk";
        return false;
    }
    // Checked after the walk, so a fmt chunk that follows the data is accepted.
    if (!CheckFormat(info, problem)) return false;
    // The walk left the position elsewhere, and the caller reads the samples from here without
    // seeking.
    if (!Seek(file, info.dataOffset)) {
        problem = "cannot seek to the data";
        return false;
    }
    return true;
}

// Everything up to the first sample. The caller must append dataSize bytes and, if that is odd,
// one pad byte.
bool MakeWavHeader(const std::vector<uint8_t>& fmt, uint32_t dataSize, std::vector<uint8_t>& header) {
    const uint64_t fmtPadded = fmt.size() + (fmt.size() & 1u);
    // Counts what follows the first 8 bytes of the file: "WAVE", two chunk headers and both padded
    // bodies. A 16-byte fmt and 1001 data bytes give 4 + 8 + 16 + 8 + 1001 + 1 = 1038. The sum is
    // 64-bit so that a total too big for the 32-bit field is noticed, and header is then left
    // untouched.
    const uint64_t riffSize = 4 + 8 + fmtPadded + 8 + uint64_t(dataSize) + (dataSize & 1u);
    if (riffSize > 0xFFFFFFFFull) return false;
    header.clear();
    PutId(header, "RIFF");
    Put32(header, static_cast<uint32_t>(riffSize));
    PutId(header, "WAVE");
    PutId(header, "fmt ");
    // The chunk sizes are the unpadded lengths, unlike the total above.
    Put32(header, static_cast<uint32_t>(fmt.size()));
    header.insert(header.end(), fmt.begin(), fmt.end());
    if (fmt.size() & 1u) header.push_back(0);
    PutId(header, "data");
    Put32(header, dataSize);
    return true;
}

#ifdef _WIN32
namespace {
// The length -1 makes n include the terminator, which the final resize drops: "a.wav" gives n = 6
// and a string of 5. A failed conversion gives an empty string.
std::wstring Wide(const std::string& s) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
    std::wstring w(n > 0 ? n : 1, L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &w[0], n);
    w.resize(w.size() - 1);
    return w;
}
}  // namespace

std::FILE* OpenFile(const std::string& path, const char* mode) {
    return _wfopen(Wide(path).c_str(), Wide(mode).c_str());
}
// The flag makes an existing target be replaced, as rename does on POSIX.
bool RenameFile(const std::string& from, const std::string& to) {
    return MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}
void RemoveFile(const std::string& path) { _wremove(Wide(path).c_str()); }
bool FileExists(const std::string& path) {
    return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}
bool IsSpecialFile(const std::string& path) {
    // Asks for no read or write access, as the handle serves just to query the type. Backup
    // semantics let a directory be opened too, which then counts as not special.
    const HANDLE h = CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const DWORD type = GetFileType(h);
    CloseHandle(h);
    return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}
#else
std::FILE* OpenFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }
bool RenameFile(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}
void RemoveFile(const std::string& path) { std::remove(path.c_str()); }
bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}
// False for a path that doesn't exist, so a new output goes through the temporary file. stat
// follows symbolic links, so a link to a device counts as the device.
bool IsSpecialFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}
#endif

}  // namespace render
}  // namespace telmarin
