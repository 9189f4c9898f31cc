// CMp3_Encoder: the encoder library loaded by name, configured once per
// capture, fed in calls no larger than it asked for.
#include "capture/mp3_encoder.h"

#include "processing/sample_traits.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#ifdef _WIN32
#include <share.h>
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace telmarin {

namespace {

void* LoadModule(const std::string& name) {
#ifdef _WIN32
    // The name is narrow in the ANSI code page; the load is by wide name.
    const int count = MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, nullptr, 0);
    if (count <= 0) return nullptr;
    std::wstring wide(static_cast<size_t>(count), L'\0');
    MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, &wide[0], count);
    return reinterpret_cast<void*>(LoadLibraryW(wide.c_str()));
#else
    return dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
}

void* FindEntry(void* module, const char* name) {
#ifdef _WIN32
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
#else
    return dlsym(module, name);
#endif
}

void UnloadModule(void* module) {
#ifdef _WIN32
    FreeLibrary(static_cast<HMODULE>(module));
#else
    dlclose(module);
#endif
}

// lame_enc.dll reports a file it cannot reopen for update, or whose first
// bytes it cannot read, in a modal message box, which would hold the
// capture's stop (and SettingsLock) until someone clicks it. Such a file has
// nothing to describe: the tag is asked for only when the file opens for
// reading and writing and holds something.
bool FileTakesInfoTag(const std::string& path) {
#ifdef _WIN32
    std::FILE* file = _fsopen(path.c_str(), "rb+", _SH_DENYNO);
#else
    std::FILE* file = std::fopen(path.c_str(), "rb+");
#endif
    if (file == nullptr) return false;
    const bool holdsBytes = std::fseek(file, 0, SEEK_END) == 0 && std::ftell(file) > 0;
    std::fclose(file);
    return holdsBytes;
}

template <typename Fn>
bool Resolve(void* module, const char* name, Fn& entry) {
    entry = reinterpret_cast<Fn>(FindEntry(module, name));
    return entry != nullptr;
}

bool IsUsableLayout(const PcmLayout& layout) {
    if (layout.Channels == 0) return false;
    switch (layout.BitsPerSample) {
    case 8:
    case 16:
    case 24: return !layout.IsFloat;
    case 32: return true;
    default: return false;
    }
}

using Out16 = SampleTraits<SampleFormat::Pcm16>;  // what the library takes

// The sample format of a usable layout.
SampleFormat FormatOfLayout(const PcmLayout& layout) {
    switch (layout.BitsPerSample) {
    case 8: return SampleFormat::Pcm8;
    case 16: return SampleFormat::Pcm16;
    case 24: return SampleFormat::Pcm24;
    default: return layout.IsFloat ? SampleFormat::Float32 : SampleFormat::Pcm32;
    }
}

// One sample of the captured layout on the 16-bit scale, fractions kept
// (for the downmix): the traits' working value times 32768 over its full
// scale, a power of two, so exact. NaN is silence.
double ToScale16(const uint8_t* p, SampleFormat format) {
    return WithTraits(format, [&](auto t) {
        using T = decltype(t);
        const double v = static_cast<double>(T::Load(p));
        return v == v ? v * (Out16::kFullScale / T::kFullScale) : 0.0;
    });
}

// One sample as a 16-bit sample (mono and stereo layouts): 8-bit
// recentred, wider integers by their upper 16 bits (the floor of the
// 16-bit scale), float scaled in single precision, truncated, saturated.
int16_t ToPcm16(const uint8_t* p, SampleFormat format) {
    if (format != SampleFormat::Float32) return static_cast<int16_t>(std::floor(ToScale16(p, format)));
    const float scaled = SampleTraits<SampleFormat::Float32>::Load(p) * static_cast<float>(Out16::kFullScale);
    if (!(scaled > Out16::kMin)) return scaled != scaled ? 0 : Out16::kMin;  // NaN is silence
    if (scaled >= Out16::kMax) return Out16::kMax;
    return static_cast<int16_t>(scaled);
}

// Rounded to the nearest 16-bit value and saturated.
int16_t Round16(double v) {
    const double r = std::floor(v + 0.5);
    if (r >= Out16::kMax) return Out16::kMax;
    if (r <= Out16::kMin) return Out16::kMin;
    return static_cast<int16_t>(r);
}

// Where a speaker position goes: the share of its signal on the left and on
// the right before scaling.
struct Placement {
    uint32_t bit;
    double left, right;
};
constexpr double kMinus3dB = 0.70710678118654752;
const Placement kPlacements[] = {
    {0x1, 1, 0},                   // front left
    {0x2, 0, 1},                   // front right
    {0x4, kMinus3dB, kMinus3dB},   // front centre
    {0x8, 0, 0},                   // LFE: dropped
    {0x10, kMinus3dB, 0},          // back left
    {0x20, 0, kMinus3dB},          // back right
    {0x40, kMinus3dB, 0},          // front left of centre
    {0x80, 0, kMinus3dB},          // front right of centre
    {0x100, kMinus3dB, kMinus3dB}, // back centre
    {0x200, kMinus3dB, 0},         // side left
    {0x400, 0, kMinus3dB},         // side right
    {0x800, kMinus3dB, kMinus3dB}, // top centre
    {0x1000, kMinus3dB, 0},        // top front left
    {0x2000, kMinus3dB, kMinus3dB},// top front centre
    {0x4000, 0, kMinus3dB},        // top front right
    {0x8000, kMinus3dB, 0},        // top back left
    {0x10000, kMinus3dB, kMinus3dB},// top back centre
    {0x20000, 0, kMinus3dB},       // top back right
};

// The usual positions for a count without a mask.
uint32_t UsualMask(uint16_t channels) {
    switch (channels) {
    case 3: return 0x7;    // L R C
    case 4: return 0x33;   // L R Ls Rs (back)
    case 5: return 0x37;   // L R C Ls Rs
    case 6: return 0x3F;   // 5.1: L R C LFE Ls Rs
    case 7: return 0x70F;  // 6.1: L R C LFE Cs Ls Rs (sides)
    default: return 0x63F; // 7.1: L R C LFE Lb Rb Ls Rs; further channels dropped
    }
}

// The gains for the positions in mask, channel by channel in bit order.
std::vector<double> GainsFor(uint16_t channels, uint32_t mask) {
    std::vector<double> gains(2u * channels, 0.0);
    uint16_t c = 0;
    for (uint32_t bit = 1; bit != 0 && c < channels; bit <<= 1) {
        if ((mask & bit) == 0) continue;
        for (const Placement& p : kPlacements) {
            if (p.bit != bit) continue;
            gains[2u * c] = p.left;
            gains[2u * c + 1] = p.right;
        }
        ++c;
    }
    return gains;
}

}  // namespace

std::vector<double> DownmixGains(const PcmLayout& layout) {
    if (layout.Channels <= 2) return {};
    std::vector<double> gains = GainsFor(layout.Channels, layout.ChannelMask);
    double left = 0, right = 0;
    for (uint16_t c = 0; c < layout.Channels; ++c) {
        left += gains[2u * c];
        right += gains[2u * c + 1];
    }
    // A mask that places nothing on either side says nothing usable.
    if (left == 0 || right == 0) {
        gains = GainsFor(layout.Channels, UsualMask(layout.Channels));
        left = right = 0;
        for (uint16_t c = 0; c < layout.Channels; ++c) {
            left += gains[2u * c];
            right += gains[2u * c + 1];
        }
    }
    const double sum = left > right ? left : right;
    if (sum > 1)
        for (double& g : gains) g /= sum;
    return gains;
}

void FillEncoderConfig(uint32_t sampleRate, uint8_t (&config)[kBeConfigSize]) {
    std::memset(config, 0, sizeof config);
    bytes::StoreU32(config + be_config::Config, 256);  // BE_CONFIG_LAME
    bytes::StoreU32(config + be_config::StructVersion, 1);
    bytes::StoreU32(config + be_config::StructSize, kBeConfigSize);
    bytes::StoreU32(config + be_config::SampleRate, sampleRate);
    bytes::StoreU32(config + be_config::Mode, 1);  // joint stereo
    bytes::StoreU32(config + be_config::Bitrate, 128);
    bytes::StoreU32(config + be_config::Preset, 4);  // LQP_R3MIX
    bytes::StoreU32(config + be_config::MpegVersion, 1);  // MPEG-1
    bytes::StoreU32(config + be_config::Original, 1);
    bytes::StoreU32(config + be_config::WriteVbrHeader, 1);
    bytes::StoreU32(config + be_config::NoRes, 1);  // no bit reservoir
}

CMp3_Encoder::CMp3_Encoder(const char* libraryName)
    : m_LibraryName(libraryName != nullptr ? libraryName : kDefaultEncoderLibrary) {}

CMp3_Encoder::~CMp3_Encoder() { CloseEncoder(); }

bool CMp3_Encoder::IsOpen() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Stream != 0;
}

void CMp3_Encoder::ClearEntries() {
    m_InitStream = nullptr;
    m_EncodeChunk = nullptr;
    m_DeinitStream = nullptr;
    m_CloseStream = nullptr;
    m_Version = nullptr;
    m_WriteVbrHeader = nullptr;
    m_WriteInfoTag = nullptr;
}

bool CMp3_Encoder::OpenEncoder(uint32_t sampleRate, bool writeInfoTag, const char* fileName,
                               const PcmLayout& layout) {
    CloseEncoder();
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Library = LoadModule(m_LibraryName);
    if (m_Library == nullptr) return false;
    // All seven must be there, beVersion and beWriteVBRHeader included,
    // or the library is not the one this code was written against.
    const bool complete = Resolve(m_Library, "beInitStream", m_InitStream) &&
                          Resolve(m_Library, "beEncodeChunk", m_EncodeChunk) &&
                          Resolve(m_Library, "beDeinitStream", m_DeinitStream) &&
                          Resolve(m_Library, "beCloseStream", m_CloseStream) &&
                          Resolve(m_Library, "beVersion", m_Version) &&
                          Resolve(m_Library, "beWriteVBRHeader", m_WriteVbrHeader) &&
                          Resolve(m_Library, "beWriteInfoTag", m_WriteInfoTag);
    if (!complete) {
        CloseLocked();
        return false;
    }
    uint8_t config[kBeConfigSize];
    FillEncoderConfig(sampleRate, m_Quality, config);
    uint32_t samplesPerCall = 0;
    uint32_t outputSize = 0;
    BeStream stream = 0;
    if (m_InitStream(config, &samplesPerCall, &outputSize, &stream) != kBeSuccess) {
        CloseLocked();
        return false;
    }
    m_Stream = stream;
    // A library that takes fewer than one stereo pair per call, or has no
    // room for its output, cannot be fed.
    if (m_Stream == 0 || samplesPerCall < 2 || outputSize == 0) {
        CloseLocked();
        return false;
    }
    m_Layout = IsUsableLayout(layout) ? layout : PcmLayout();
    m_NeedsConversion = m_Layout.Channels != 2 || m_Layout.BitsPerSample != 16;
    // Whole stereo pairs per call, so that no call splits a frame.
    m_SamplesPerCall = samplesPerCall & ~1u;
    m_Encoded = false;
    try {
        m_Gains = DownmixGains(m_Layout);
        m_Output.assign(outputSize, 0);
        if (m_NeedsConversion) m_Converted.assign(m_SamplesPerCall, 0);
        m_WriteInfoTagFlag = writeInfoTag;
        if (writeInfoTag && fileName != nullptr) m_FileName = fileName;
    } catch (const std::bad_alloc&) {
        CloseLocked();
        return false;
    }
    return true;
}

void CMp3_Encoder::Convert(const uint8_t* frames, uint32_t count) {
    const SampleFormat format = FormatOfLayout(m_Layout);
    const uint32_t sampleBytes = m_Layout.BitsPerSample / 8u;
    const uint32_t frameBytes = sampleBytes * m_Layout.Channels;
    int16_t* out = m_Converted.data();
    if (!m_Gains.empty()) {
        const double* gains = m_Gains.data();
        for (uint32_t i = 0; i < count; ++i, frames += frameBytes) {
            double left = 0, right = 0;
            for (uint32_t c = 0; c < m_Layout.Channels; ++c) {
                const double v = ToScale16(frames + c * sampleBytes, format);
                left += gains[2 * c] * v;
                right += gains[2 * c + 1] * v;
            }
            *out++ = Round16(left);
            *out++ = Round16(right);
        }
        return;
    }
    // Mono goes to both channels.
    const uint32_t rightOffset = m_Layout.Channels >= 2 ? sampleBytes : 0;
    for (uint32_t i = 0; i < count; ++i, frames += frameBytes) {
        *out++ = ToPcm16(frames, format);
        *out++ = ToPcm16(frames + rightOffset, format);
    }
}

bool CMp3_Encoder::EncodeBuffer(uint32_t length, const uint8_t* samples, EncodedWriter writer,
                                void* context) {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_Stream == 0) return false;
    if (length != 0 && samples == nullptr) return false;
    const uint32_t frameBytes = m_NeedsConversion ? m_Layout.BitsPerSample / 8u * m_Layout.Channels : 4u;
    const uint32_t framesPerCall = m_SamplesPerCall / 2;
    uint32_t frames = length / frameBytes;  // a trailing partial frame is not encoded
    const uint8_t* next = samples;
    while (frames > 0) {
        const uint32_t count = frames < framesPerCall ? frames : framesPerCall;
        int16_t* pcm;
        if (m_NeedsConversion) {
            Convert(next, count);
            pcm = m_Converted.data();
        } else {
            // The library reads the samples and leaves them alone.
            pcm = reinterpret_cast<int16_t*>(const_cast<uint8_t*>(next));
        }
        uint32_t produced = 0;
        if (m_EncodeChunk(m_Stream, count * 2, pcm, m_Output.data(), &produced) != kBeSuccess)
            return false;
        m_Encoded = true;
        if (produced > m_Output.size()) produced = static_cast<uint32_t>(m_Output.size());
        if (produced != 0 && writer != nullptr) writer(context, m_Output.data(), produced);
        next += static_cast<size_t>(count) * frameBytes;
        frames -= count;
    }
    return true;
}

bool CMp3_Encoder::FlushEncoder(const uint8_t** bytes, uint32_t* length) {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_Stream == 0 || m_DeinitStream == nullptr) return false;
    uint32_t produced = 0;
    if (m_DeinitStream(m_Stream, m_Output.data(), &produced) != kBeSuccess) return false;
    if (produced > m_Output.size()) produced = static_cast<uint32_t>(m_Output.size());
    if (bytes != nullptr) *bytes = m_Output.data();
    if (length != nullptr) *length = produced;
    return true;
}

bool CMp3_Encoder::EncodeSilenceIfEmpty(EncodedWriter writer, void* context) {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_Stream == 0 || m_Encoded) return false;
    int16_t silence[2] = {0, 0};
    uint32_t produced = 0;
    if (m_EncodeChunk(m_Stream, 2, silence, m_Output.data(), &produced) != kBeSuccess) return false;
    m_Encoded = true;
    if (produced > m_Output.size()) produced = static_cast<uint32_t>(m_Output.size());
    if (produced != 0 && writer != nullptr) writer(context, m_Output.data(), produced);
    return true;
}

void CMp3_Encoder::AbandonEncoder() {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_WriteInfoTagFlag = false;
    CloseLocked();
}

void CMp3_Encoder::SetInfoTagName(const char* fileName) {
    std::lock_guard<std::mutex> lock(m_Lock);
    try {
        m_FileName = fileName != nullptr ? fileName : "";
    } catch (const std::bad_alloc&) {
        m_FileName.clear();
    }
    m_WriteInfoTagFlag = !m_FileName.empty();
}

void CMp3_Encoder::CloseEncoder() {
    std::lock_guard<std::mutex> lock(m_Lock);
    CloseLocked();
}

void CMp3_Encoder::CloseLocked() {
    if (m_Stream != 0 && m_CloseStream != nullptr) m_CloseStream(m_Stream);
    // After beCloseStream, with the same handle: the library finishes the
    // stream by writing its tag into the file.
    if (m_WriteInfoTagFlag && m_WriteInfoTag != nullptr && m_Stream != 0 && !m_FileName.empty() &&
        FileTakesInfoTag(m_FileName))
        m_WriteInfoTag(m_Stream, m_FileName.c_str());
    m_Stream = 0;
    ClearEntries();
    if (m_Library != nullptr) UnloadModule(m_Library);
    m_Library = nullptr;
    std::string().swap(m_FileName);
    std::vector<uint8_t>().swap(m_Output);
    std::vector<int16_t>().swap(m_Converted);
    std::vector<double>().swap(m_Gains);
    m_Encoded = false;
    m_SamplesPerCall = 0;
    m_WriteInfoTagFlag = false;
    m_NeedsConversion = false;
    m_Layout = PcmLayout();
}

}  // namespace telmarin
