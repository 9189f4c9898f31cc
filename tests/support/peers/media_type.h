// Media types for the raw-COM test peers: copies on the task allocator and
// their release, WAVEFORMATEX(TENSIBLE) bytes, and audio types that own
// their format block (in three shapes the tests use: a block held beside
// the AM_MEDIA_TYPE, a type copied from another, and a wave type summed up
// by the fields the format-change tests compare).
#pragma once

#include <windows.h>
#include <dshow.h>

#include <vector>

namespace peers {

// A heap AM_MEDIA_TYPE copy and its release.
AM_MEDIA_TYPE* CopyType(const AM_MEDIA_TYPE& type);
void FreeType(AM_MEDIA_TYPE* type);
// Frees the format block (and pUnk) of a type, as filled by ConnectionMediaType.
void ClearType(AM_MEDIA_TYPE& type);

// WAVEFORMATEX bytes (18) for tag, channels, rate, bits; cbSize as given.
std::vector<BYTE> WaveBytes(WORD tag, WORD channels, DWORD rate, WORD bits, WORD cbSize = 0);
// WAVEFORMATEXTENSIBLE bytes (40).
std::vector<BYTE> ExtensibleBytes(WORD channels, DWORD rate, WORD bits, DWORD mask, const GUID& sub,
                                  WORD validBits = 0);

// An audio type with a WAVEFORMATEX block of exactly block.size() bytes.
struct AudioType {
    AM_MEDIA_TYPE mt = {};
    std::vector<BYTE> block;
    AudioType(const GUID& major, const GUID& sub, const GUID& format, std::vector<BYTE> bytes);
    AudioType(const AudioType& other);
    AudioType& operator=(const AudioType&) = delete;
    const AM_MEDIA_TYPE* get() const { return &mt; }
};
AudioType PcmType(WORD channels, DWORD rate, WORD bits);
AudioType FloatPcmType(WORD channels, DWORD rate);  // tag 3, subtype MEDIASUBTYPE_PCM
AudioType ExtensibleType(WORD channels, DWORD rate, WORD bits, DWORD mask, const GUID& sub);

// A media type with its format block, in plain storage.
struct Type {
    AM_MEDIA_TYPE mt{};
    std::vector<BYTE> format;
    Type() = default;
    explicit Type(const AM_MEDIA_TYPE& from);
    // A PCM audio type with a WAVEFORMATEX block.
    static Type Audio(WORD channels, DWORD rate, WORD bits, WORD tag = WAVE_FORMAT_PCM);
    // A copy allocated with CoTaskMemAlloc, for enumerators.
    AM_MEDIA_TYPE* Allocate() const;
    // The view with pbFormat pointing into format (valid while this lives).
    const AM_MEDIA_TYPE* Get();
    bool SameAs(const AM_MEDIA_TYPE& other) const;
};

// The fields of a wave format that tests compare.
struct WaveSummary {
    WORD Tag = 0;
    WORD Channels = 0;
    DWORD Rate = 0;
    WORD Bits = 0;
    bool operator==(const WaveSummary& o) const {
        return Tag == o.Tag && Channels == o.Channels && Rate == o.Rate && Bits == o.Bits;
    }
};
// Summary of a media type's WAVEFORMATEX; all zero for no type or no block.
WaveSummary Summarize(const AM_MEDIA_TYPE* type);

// An audio media type that owns its format block.
class WaveType {
public:
    // Plain WAVEFORMATEX with tag 1 (or the given tag).
    static WaveType Pcm(WORD channels, DWORD rate, WORD bits, WORD tag = WAVE_FORMAT_PCM);
    // WAVEFORMATEXTENSIBLE, integer PCM sub-format.
    static WaveType Extensible(WORD channels, DWORD rate, WORD bits, DWORD mask);

    const AM_MEDIA_TYPE* Get() { type_.pbFormat = format_.data(); return &type_; }
    WaveSummary Summary() { return Summarize(Get()); }
    WORD BlockAlign() const;
    const std::vector<BYTE>& Format() const { return format_; }

private:
    AM_MEDIA_TYPE type_{};
    std::vector<BYTE> format_;
};

}  // namespace peers
