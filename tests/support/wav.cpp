/*
 * Produces WAV files and repeatable sample data in memory, and gives tests a folder and a writer
 * to put them on disk. FmtChunk makes the format body that WavBytes wraps, with the data, into a
 * RIFF file. Sweep, Tones and Ramp16 produce the interleaved little-endian data, so the same
 * arguments describe the same signal. The caller keeps the format and the data in step, as
 * WavBytes does not compare them.
 */
#include "support/wav.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "support/bytes.h"

namespace support {

namespace {

// KSDATAFORMAT_SUBTYPE_PCM and _IEEE_FLOAT as stored: the tag, then a fixed tail.
const uint8_t kSubFormatTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The size field leaves out the pad byte: a 5-byte body is stored with size 5 but takes 14 bytes,
// 8 of header, 5 of body and 1 of padding.
void AppendChunk(std::vector<uint8_t>& file, const char* id, const std::vector<uint8_t>& body) {
    file.insert(file.end(), id, id + 4);
    Append32(file, uint32_t(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    if (body.size() & 1) file.push_back(0);
}

// Sets apart the folders of one process, as the process id sets apart those of different
// processes; atomic, so threads may create them at once.
std::atomic<int> g_tempSerial{0};

}  // namespace

TempDir::TempDir() {
#ifdef _WIN32
    const unsigned long pid = GetCurrentProcessId();
#else
    const unsigned long pid = static_cast<unsigned long>(getpid());
#endif
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    // Only a folder this call made is ours: one of the same name may belong
    // to another test program or be left by an earlier one.
    do {
        // create_directory returns false without an error when the folder already exists, which
        // leads to the next serial number. A real error ends the loop.
        m_root = base / ("telmarin-test-" + std::to_string(pid) + "-" + std::to_string(++g_tempSerial));
    } while (!std::filesystem::create_directory(m_root, error) && !error);
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The overload taking an error code is used so that a failed removal does not throw from the
    // destructor.
    std::filesystem::remove_all(m_root, ignored);
}

std::vector<uint8_t> FmtChunk(const WavSpec& s) {
    std::vector<uint8_t> f;
    // Bytes per frame: 24 bits and six channels give 18, so 48000 Hz gives 864000 bytes per
    // second.
    const uint32_t block = (s.bits / 8u) * s.channels;
    Append16(f, s.tag);
    Append16(f, s.channels);
    Append32(f, s.rate);
    Append32(f, s.rate * block);
    Append16(f, block);
    Append16(f, s.bits);
    if (s.tag == 0xFFFE) {
        // Counts the bytes that follow this field: 2 for valid bits, 4 for the mask and 16 for the
        // sub-format.
        Append16(f, 22);
        Append16(f, s.bits);
        Append32(f, s.channelMask);
        Append32(f, s.floatSubFormat ? 3 : 1);
        f.insert(f.end(), kSubFormatTail, kSubFormatTail + 12);
    }
    return f;
}

std::vector<uint8_t> WavBytes(const std::vector<uint8_t>& fmt, const std::vector<uint8_t>& data,
                              const std::vector<uint8_t>& listBeforeData) {
    std::vector<uint8_t> file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    AppendChunk(file, "fmt ", fmt);
    if (!listBeforeData.empty()) AppendChunk(file, "LIST", listBeforeData);
    AppendChunk(file, "data", data);
    // Filled in last, when the length is known; it excludes the first 8 bytes. A 16-byte fmt and 4
    // data bytes make a 48-byte file and a value of 40.
    Put32(&file[4], uint32_t(file.size() - 8));
    return file;
}

std::vector<uint8_t> Sweep(const WavSpec& s, uint32_t frames, uint32_t seed, uint32_t extraBytes) {
    const bool isFloat = s.tag == 3 || (s.tag == 0xFFFE && s.floatSubFormat);
    const uint32_t width = s.bits / 8u;
    std::vector<uint8_t> data;
    // A zero state would stay zero through the shifts and xors below, so seed 0 acts as seed 1.
    uint32_t r = seed ? seed : 1;
    for (uint32_t n = 0; n < frames; ++n) {
        for (uint32_t c = 0; c < s.channels; ++c) {
            r ^= r << 13;
            r ^= r >> 17;
            r ^= r << 5;
            const double t = double(n) / s.rate;
            const double sweep = 40.0 + 12000.0 * n / (frames + 1.0);
            // The three weights add up to 1.15, so peaks can pass full scale. Float samples keep
            // them; integer ones are clamped below.
            double v = 0.55 * std::sin(6.283185307179586 * sweep * t * (1 + 0.1 * c)) +
                       0.35 * std::sin(6.283185307179586 * 97.0 * t) +
                       0.25 * (double(int32_t(r)) / 2147483648.0);
            if (isFloat) {
                float f = float(v);
                uint32_t u;
                std::memcpy(&u, &f, 4);
                Append32(data, u);
                continue;
            }
            if (v > 1) v = 1;
            if (v < -1) v = -1;
            if (width == 1) {
                // 8-bit samples are unsigned: -1 becomes 0, silence 128 and 1 becomes 255.
                data.push_back(uint8_t(std::lround(127.5 + v * 127.5)));
            } else {
                const double scale = std::ldexp(1.0, int(s.bits) - 1);
                int64_t q = std::llround(v * scale);
                // At 16 bits the scale is 32768, so 1.0 would give one step too many and is held
                // to 32767, while -1.0 fits as -32768.
                if (q >= int64_t(scale)) q = int64_t(scale) - 1;
                for (uint32_t b = 0; b < width; ++b) data.push_back(uint8_t(uint64_t(q) >> (8 * b)));
            }
        }
    }
    for (uint32_t i = 0; i < extraBytes; ++i) data.push_back(uint8_t(0x40 + i));
    return data;
}

std::vector<uint8_t> Tones(const ToneSpec& s, uint32_t frames) {
    std::vector<uint8_t> out;
    out.reserve(size_t(frames) * s.channels * (s.bits / 8));
    for (uint32_t i = 0; i < frames; ++i) {
        for (int ch = 0; ch < s.channels; ++ch) {
            // Channels beyond the end of either list fall back to the default, so a short list
            // changes only the first channels.
            const double hz = size_t(ch) < s.hz.size() ? s.hz[ch] : 220.0 * (ch + 1);
            const double amplitude = size_t(ch) < s.amplitudes.size() ? s.amplitudes[ch] : s.amplitude;
            const double v = amplitude * std::sin(2 * 3.14159265358979 * hz * i / s.rate);
            if (s.isFloat) {
                const float f = static_cast<float>(v);
                uint32_t u;
                std::memcpy(&u, &f, 4);
                Append32(out, u);
            } else if (s.bits == 8) {
                out.push_back(uint8_t(128 + (s.round ? int(std::lround(v * 127)) : int(v * 127))));
            } else {
                // Scaling by 32767 at 16 bits keeps both signs symmetric without clamping up to
                // amplitude 1. A value of 0.5 gives 16383.5, stored as 16384 when rounding and
                // 16383 otherwise.
                const double scale = double((int64_t(1) << (s.bits - 1)) - 1);
                const int64_t q = s.round ? int64_t(std::llround(v * scale)) : int64_t(v * scale);
                for (int k = 0; k < s.bits / 8; ++k) out.push_back(uint8_t(q >> (8 * k)));
            }
        }
    }
    return out;
}

std::vector<uint8_t> Ramp16(uint32_t frames, int16_t start) {
    std::vector<uint8_t> bytes;
    bytes.reserve(frames * 4u);
    int16_t value = start;
    // The ramp runs on across channels: start 1 gives frames (1, 2), (3, 4).
    for (uint32_t i = 0; i < frames * 2u; ++i, ++value) Append16(bytes, uint16_t(value));
    return bytes;
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
#ifdef _WIN32
    std::wstring wide(MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, &wide[0], int(wide.size()));
    std::FILE* f = _wfopen(wide.c_str(), L"wb");
#else
    std::FILE* f = std::fopen(path.c_str(), "wb");
#endif
    if (!f) return false;
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so the file is closed even after a short write; its result also reveals
    // buffered bytes that could not be written.
    return std::fclose(f) == 0 && ok;
}

}  // namespace support
