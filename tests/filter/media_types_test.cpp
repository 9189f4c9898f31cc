// Media type negotiation: which input types the filter takes and with what
// code it refuses, what it keeps of an accepted format, the output offers,
// and the output buffer size.
#include "harness.h"
#include "support/com.h"

#include <mmreg.h>
#include <ks.h>
#include <ksmedia.h>

#include <string>
#include <vector>

namespace {

using harness::Chain;
using harness::FilterObject;
using peers::AudioType;

// Stands for a format type other than FORMAT_WaveFormatEx on a block that is a good wave format,
// so a refusal can come only from the format type and not from the bytes.
const GUID kNone = GUID_NULL;

// Takes the block by value and moves it on. A case can pass a temporary, a braced list such as {1,
// 0} or a named vector, which is copied and stays usable.
AudioType Type(const GUID& major, const GUID& sub, const GUID& format, std::vector<BYTE> block) {
    return AudioType(major, sub, format, std::move(block));
}

// Shortens a block without touching its header fields, so cbSize may then claim more than is
// there. Cutting to 17 leaves one byte less than the 18 of a WAVEFORMATEX. An n above the current
// size would append zeros instead.
std::vector<BYTE> Truncated(std::vector<BYTE> bytes, size_t n) {
    bytes.resize(n);
    return bytes;
}

// Asks the filter and stops there, without telling the input pin. The tests that separate asking
// from adopting depend on this difference from Adopt.
HRESULT Check(FilterObject& f, const AudioType& t) {
    CMediaType mt(*t.get());
    return f.Trans->CheckInputType(&mt);
}

// Checks t and, when accepted, makes it the input's type as a connection does.
HRESULT Adopt(FilterObject& f, const AudioType& t) {
    CMediaType mt(*t.get());
    HRESULT hr = f.Trans->CheckInputType(&mt);
    // Only an exact S_OK goes on to the pin. Any other answer is returned as it came, so a caller
    // sees the refusing code and the pin's type stays as it was.
    if (hr == S_OK) hr = f.In()->SetMediaType(&mt);
    return hr;
}

struct InputCase {
    const char* name;
    AudioType type;
    HRESULT expected;
};

// The code tells a caller why a type was refused, so the order of the filter's tests matters when
// a type has two faults. A plain 3-channel format with 20-bit samples must give
// VFW_E_INVALIDMEDIATYPE for its channels, not the VFW_E_TYPE_NOT_ACCEPTED that 20 bits earn in
// stereo.
TEST(CheckInputType, AcceptsAndRefusesWithTheCodeOfTheFirstFailingTest) {
    const GUID pcm = MEDIASUBTYPE_PCM, wfx = FORMAT_WaveFormatEx, audio = MEDIATYPE_Audio;
    // Rows with two faults fix the order: the major type comes before the block length (video with
    // a 2-byte block), and the format type before the channel count (6 plain channels under the
    // null format type). More than two channels need the extensible form, and float samples need
    // 32 bits under either subtype.
    const InputCase cases[] = {
        {"16-bit stereo PCM", peers::PcmType(2, 44100, 16), S_OK},
        {"8-bit mono PCM", peers::PcmType(1, 8000, 8), S_OK},
        {"24-bit stereo PCM", peers::PcmType(2, 48000, 24), S_OK},
        {"32-bit stereo PCM", peers::PcmType(2, 48000, 32), S_OK},
        {"float stereo, subtype PCM", peers::FloatPcmType(2, 44100), S_OK},
        {"AC-3 over S/PDIF tag", Type(audio, pcm, wfx, peers::WaveBytes(WAVE_FORMAT_DOLBY_AC3_SPDIF, 2, 48000, 16)),
         S_OK},
        {"6 channels extensible", peers::ExtensibleType(6, 48000, 16, 0x3F, KSDATAFORMAT_SUBTYPE_PCM), S_OK},
        {"12 channels extensible", peers::ExtensibleType(12, 48000, 16, 0, KSDATAFORMAT_SUBTYPE_PCM), S_OK},
        {"extensible sub-format not looked at", peers::ExtensibleType(2, 44100, 16, 3, GUID_NULL), S_OK},
        {"video major type", Type(MEDIATYPE_Video, pcm, wfx, peers::WaveBytes(1, 2, 44100, 16)),
         VFW_E_TYPE_NOT_ACCEPTED},
        {"major type before a short block", Type(MEDIATYPE_Video, pcm, wfx, {1, 0}), VFW_E_TYPE_NOT_ACCEPTED},
        {"float subtype, tag 3", Type(audio, MEDIASUBTYPE_IEEE_FLOAT, wfx, peers::WaveBytes(3, 2, 44100, 32)),
         S_OK},
        {"float subtype, extensible float",
         Type(audio, MEDIASUBTYPE_IEEE_FLOAT, wfx,
              peers::ExtensibleBytes(6, 48000, 32, 0x3F, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT)),
         S_OK},
        {"float subtype, integer samples", Type(audio, MEDIASUBTYPE_IEEE_FLOAT, wfx, peers::WaveBytes(1, 2, 44100, 16)),
         VFW_E_TYPE_NOT_ACCEPTED},
        {"float subtype, extensible integer",
         Type(audio, MEDIASUBTYPE_IEEE_FLOAT, wfx, peers::ExtensibleBytes(2, 48000, 32, 3, KSDATAFORMAT_SUBTYPE_PCM)),
         VFW_E_TYPE_NOT_ACCEPTED},
        {"float tag, 16 bits", Type(audio, pcm, wfx, peers::WaveBytes(3, 2, 44100, 16)), VFW_E_TYPE_NOT_ACCEPTED},
        {"float tag, 8 bits", Type(audio, pcm, wfx, peers::WaveBytes(3, 1, 44100, 8)), VFW_E_TYPE_NOT_ACCEPTED},
        {"extensible float, 24 bits", peers::ExtensibleType(2, 48000, 24, 3, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT),
         VFW_E_TYPE_NOT_ACCEPTED},
        {"extensible tag, 18-byte block", Type(audio, pcm, wfx, peers::WaveBytes(0xFFFE, 2, 44100, 32, 22)),
         VFW_E_INVALIDMEDIATYPE},
        {"extensible tag, cbSize 21", Type(audio, pcm, wfx, [] {
             std::vector<BYTE> b = peers::ExtensibleBytes(2, 44100, 16, 3, KSDATAFORMAT_SUBTYPE_PCM);
             // Byte 16 is the low byte of cbSize. An extensible format has 22 bytes after the
             // first 18, so 21 is one too few by its own account, although the block itself is
             // long enough.
             b[16] = 21;
             return b;
         }()),
         VFW_E_INVALIDMEDIATYPE},
        {"6 channels plain", peers::PcmType(6, 48000, 16), VFW_E_INVALIDMEDIATYPE},
        {"3 channels plain, channels before bits", peers::PcmType(3, 48000, 20), VFW_E_INVALIDMEDIATYPE},
        {"6 channels, other format type", Type(audio, pcm, kNone, peers::WaveBytes(1, 6, 48000, 16)),
         VFW_E_TYPE_NOT_ACCEPTED},
        {"no format type", Type(audio, pcm, FORMAT_None, {}), VFW_E_TYPE_NOT_ACCEPTED},
        {"20-bit samples", peers::PcmType(2, 44100, 20), VFW_E_TYPE_NOT_ACCEPTED},
        {"0-bit samples", peers::PcmType(2, 44100, 0), VFW_E_TYPE_NOT_ACCEPTED},
        {"format tag 2", Type(audio, pcm, wfx, peers::WaveBytes(2, 2, 44100, 16)), VFW_E_TYPE_NOT_ACCEPTED},
        {"bits before tag", Type(audio, pcm, wfx, peers::WaveBytes(2, 2, 44100, 12)), VFW_E_TYPE_NOT_ACCEPTED},
        {"0 channels", peers::PcmType(0, 44100, 16), VFW_E_TYPE_NOT_ACCEPTED},
        {"rate 0", peers::PcmType(2, 0, 16), VFW_E_TYPE_NOT_ACCEPTED},
        {"no format block", Type(audio, pcm, wfx, {}), VFW_E_INVALIDMEDIATYPE},
        {"17-byte format block", Type(audio, pcm, wfx, Truncated(peers::WaveBytes(1, 2, 44100, 16), 17)),
         VFW_E_INVALIDMEDIATYPE},
    };
    for (const InputCase& c : cases) {
        // A new filter for each row keeps a type accepted earlier from influencing the next
        // answer.
        FilterObject f;
        EXPECT_EQ(c.expected, Check(f, c.type)) << c.name;
    }
}

TEST(CheckInputType, RefusedTypeChangesNothing) {
    FilterObject f;
    telmarin::ProcessingState& state = f.Trans->State();
    ASSERT_EQ(S_OK, Check(f, peers::PcmType(2, 44100, 16)));
    // InputFormat is a raw byte array inside the state, so it is copied out here. A pointer would
    // show the later bytes and the comparison would prove nothing.
    std::vector<uint8_t> before(state.InputFormat, state.InputFormat + telmarin::kInputFormatSize);
    // This is a marker in the equalizer's history. Adopting a format clears the history, so
    // finding 0.5 afterwards shows that no redesign ran on the way to the refusal.
    state.Eq.BandHistory[0][0][0] = 0.5f;
    const int bands = state.Eq.ActiveBands;

    // One type fails on its 20 bits, the other on six channels in a plain format. Both have a rate
    // other than the 44100 accepted before, so work done for the new rate ahead of the refusal
    // would leave a trace in the state.
    EXPECT_NE(S_OK, Check(f, peers::PcmType(2, 8000, 20)));
    EXPECT_NE(S_OK, Check(f, peers::PcmType(6, 8000, 16)));
    EXPECT_EQ(before, std::vector<uint8_t>(state.InputFormat, state.InputFormat + telmarin::kInputFormatSize));
    EXPECT_EQ(0.5f, state.Eq.BandHistory[0][0][0]);
    EXPECT_EQ(bands, state.Eq.ActiveBands);
}

// The count kept is the smallest of 18 + cbSize, the block's length and 40. With cbSize 50 that is
// 68 cut to 40; with cbSize 22 in a 30-byte block it is 30; with cbSize 4 in a 60-byte block it is
// 22.
TEST(CheckInputType, CopiesTheRecordedBytesOfTheFormatAtMostForty) {
    struct Case {
        const char* name;
        std::vector<BYTE> block;
        size_t copied;
    };
    std::vector<BYTE> big = peers::WaveBytes(1, 2, 44100, 16, 50);
    // Makes room for the 50 bytes that cbSize announces. The loop then gives each extra byte its
    // own offset as its value, so a copy taken from the wrong place does not match.
    big.resize(18 + 50);
    for (size_t i = 18; i < big.size(); ++i) big[i] = static_cast<BYTE>(i);
    std::vector<BYTE> cb4 = Truncated(big, 60);
    cb4[16] = 4;  // cbSize
    cb4[17] = 0;
    const Case cases[] = {
        {"plain stereo", peers::WaveBytes(1, 2, 44100, 16), 18},
        {"extensible", peers::ExtensibleBytes(6, 48000, 24, 0x3F, KSDATAFORMAT_SUBTYPE_PCM), 40},
        {"cbSize 50", big, 40},
        // cbSize says 22 more bytes, the block holds only 12 of them.
        {"block shorter than cbSize says", Truncated(peers::WaveBytes(1, 2, 48000, 16, 22), 30), 30},
        {"cbSize 4 in a longer block", cb4, 22},
    };
    for (const Case& c : cases) {
        FilterObject f;
        // A known pattern shows where the copy ends. Bytes past it must still be 0xcc, which means
        // that the filter neither clears the rest of the record nor writes beyond the count.
        std::memset(f.Trans->State().InputFormat, 0xcc, telmarin::kInputFormatSize);
        // Adopt is needed here because a mere check leaves InputFormat alone; the bytes are
        // recorded when the pin is given the type.
        ASSERT_EQ(S_OK, Adopt(f, Type(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, c.block))) << c.name;
        const uint8_t* kept = f.Trans->State().InputFormat;
        for (size_t i = 0; i < telmarin::kInputFormatSize; ++i) {
            if (i < c.copied)
                EXPECT_EQ(c.block[i], kept[i]) << c.name << " byte " << i;
            else
                EXPECT_EQ(0xcc, kept[i]) << c.name << " byte " << i << " past the copy";
        }
    }
}

TEST(CheckInputType, EveryAdoptionRedesignsTheEqualizerForItsRate) {
    FilterObject f;
    telmarin::Equalizer& eq = f.Trans->State().Eq;
    // Uneven gains make a swapped or reset band visible; ten equal values would hide both.
    const int32_t gains[telmarin::kEqBands] = {150, 90, 100, 100, 120, 100, 100, 80, 100, 60};
    // Puts the gains in place before the first adoption. A media type carries no gains, so the
    // values compared further down must have been kept from here through each redesign.
    telmarin::EqDesign(eq, 44100.0, gains);
    ASSERT_EQ(S_OK, Adopt(f, peers::PcmType(2, 44100, 16)));
    EXPECT_EQ(10, eq.ActiveBands);
    // Kept for an exact comparison after a detour over 32000 Hz. The top band is used because it
    // is the one that drops out at the lower rate.
    const float factor44 = eq.BandFactor[0][9];

    eq.BandHistory[1][2][1] = 0.25f;
    ASSERT_EQ(S_OK, Adopt(f, peers::PcmType(2, 32000, 16)));
    EXPECT_EQ(9, eq.ActiveBands);
    // Old history belongs to filters designed for the previous rate, so the redesign has to clear
    // it.
    EXPECT_EQ(0.0f, eq.BandHistory[1][2][1]);
    // Nine bands are active now, yet the tenth gain must survive too; otherwise band 9 would come
    // back at 44100 Hz with a different setting.
    for (int b = 0; b < telmarin::kEqBands; ++b) EXPECT_EQ(gains[b], eq.BandGain[b]) << "band " << b;

    ASSERT_EQ(S_OK, Adopt(f, peers::PcmType(2, 44100, 16)));
    EXPECT_EQ(10, eq.ActiveBands);
    // Equality to the last bit shows that a design depends on the rate and the gains alone, not on
    // the design it replaces.
    EXPECT_EQ(factor44, eq.BandFactor[0][9]);
}

TEST(CheckInputType, CheckingATypeChangesNothing) {
    FilterObject f;
    telmarin::ProcessingState& state = f.Trans->State();
    ASSERT_EQ(S_OK, Adopt(f, peers::PcmType(2, 44100, 16)));
    std::vector<uint8_t> before(state.InputFormat, state.InputFormat + telmarin::kInputFormatSize);
    state.Eq.BandHistory[0][0][0] = 0.5f;
    const int bands = state.Eq.ActiveBands;
    // Differs from the adopted type in channels, rate and width, so a record or a redesign made by
    // mistake would have something to change.
    AudioType t = peers::PcmType(1, 22050, 8);
    EXPECT_EQ(S_OK, Check(f, t));
    // The same question by the route another filter uses, through the pin instead of the filter's
    // own method. It must be just as free of side effects.
    EXPECT_EQ(S_OK, f.In()->QueryAccept(t.get()));
    EXPECT_EQ(before, std::vector<uint8_t>(state.InputFormat, state.InputFormat + telmarin::kInputFormatSize));
    EXPECT_EQ(0.5f, state.Eq.BandHistory[0][0][0]);
    EXPECT_EQ(bands, state.Eq.ActiveBands);
    // The counterpart to the acceptance above: the pin passes on a refusal, so its S_OK really is
    // the filter's judgement of the type.
    AudioType refused = peers::PcmType(2, 22050, 20);
    EXPECT_NE(S_OK, f.In()->QueryAccept(refused.get()));
}

// Channels, rate, width, block align, bytes per second, subtype and the kind of sample must agree.
// The kind is read through the extensible form, so a plain PCM input matches an extensible PCM
// output. The cbSize, the channel mask and trailing bytes do not count.
TEST(CheckTransform, AcceptsOnlyTheInputsOwnFormat) {
    FilterObject f;
    const GUID audio = MEDIATYPE_Audio, pcm = MEDIASUBTYPE_PCM, wfx = FORMAT_WaveFormatEx;
    const AudioType stereo = peers::PcmType(2, 44100, 16);
    const AudioType six = peers::ExtensibleType(6, 48000, 24, 0x3F, KSDATAFORMAT_SUBTYPE_PCM);
    const AudioType floats = Type(audio, MEDIASUBTYPE_IEEE_FLOAT, wfx, peers::WaveBytes(3, 2, 44100, 32));
    // Both 0x60F and the input's 0x3F name six speakers, in different places. The row that uses
    // this expects the difference in mask to be ignored.
    std::vector<BYTE> otherMask = peers::ExtensibleBytes(6, 48000, 24, 0x60F, KSDATAFORMAT_SUBTYPE_PCM);
    otherMask.resize(48, 0);  // and a longer block
    std::vector<BYTE> cbSize4 = peers::WaveBytes(1, 2, 44100, 16, 4);
    cbSize4.resize(22, 0);
    std::vector<BYTE> blockAlign8 = peers::WaveBytes(1, 2, 44100, 16);
    // Byte 12 is the low byte of nBlockAlign. 16-bit stereo has 2 * 16 / 8 = 4, so 8 contradicts
    // the other fields and must be refused.
    blockAlign8[12] = 8;
    struct Case {
        const char* name;
        // Refers to one of the three local inputs above instead of copying it, so those have to
        // outlive the table. The output type is the row's own.
        const AudioType& in;
        AudioType out;
        HRESULT expected;
    } cases[] = {
        {"the same type", stereo, peers::PcmType(2, 44100, 16), S_OK},
        {"other cbSize", stereo, Type(audio, pcm, wfx, cbSize4), S_OK},
        {"mono", stereo, peers::PcmType(1, 44100, 16), VFW_E_TYPE_NOT_ACCEPTED},
        {"16 kHz", stereo, peers::PcmType(2, 16000, 16), VFW_E_TYPE_NOT_ACCEPTED},
        {"mono 16 kHz", stereo, peers::PcmType(1, 16000, 16), VFW_E_TYPE_NOT_ACCEPTED},
        {"8 bits", stereo, peers::PcmType(2, 44100, 8), VFW_E_TYPE_NOT_ACCEPTED},
        {"other block align", stereo, Type(audio, pcm, wfx, blockAlign8), VFW_E_TYPE_NOT_ACCEPTED},
        {"other bytes per second", stereo, Type(audio, pcm, wfx, [] {
             std::vector<BYTE> b = peers::WaveBytes(1, 2, 44100, 16);
             // Byte 8 is the low byte of nAvgBytesPerSec. Flipping its lowest bit moves the value
             // by one, and even that small difference must be refused.
             b[8] ^= 1;
             return b;
         }()),
         VFW_E_TYPE_NOT_ACCEPTED},
        {"float tag", stereo, Type(audio, pcm, wfx, peers::WaveBytes(3, 2, 44100, 16)), VFW_E_TYPE_NOT_ACCEPTED},
        {"AC-3 tag", stereo, Type(audio, pcm, wfx, peers::WaveBytes(0x92, 2, 44100, 16)), VFW_E_TYPE_NOT_ACCEPTED},
        {"extensible PCM", stereo, peers::ExtensibleType(2, 44100, 16, 3, KSDATAFORMAT_SUBTYPE_PCM), S_OK},
        {"extensible float", stereo, peers::ExtensibleType(2, 44100, 16, 3, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT),
         VFW_E_TYPE_NOT_ACCEPTED},
        {"extensible, short block", stereo, Type(audio, pcm, wfx, peers::WaveBytes(0xFFFE, 2, 44100, 16, 22)),
         VFW_E_TYPE_NOT_ACCEPTED},
        {"no format", stereo, Type(audio, pcm, FORMAT_None, {}), VFW_E_TYPE_NOT_ACCEPTED},
        {"17-byte block", stereo, Type(audio, pcm, wfx, Truncated(peers::WaveBytes(1, 2, 44100, 16), 17)),
         VFW_E_TYPE_NOT_ACCEPTED},
        {"other format type", stereo, Type(audio, pcm, kNone, peers::WaveBytes(1, 2, 44100, 16)),
         VFW_E_TYPE_NOT_ACCEPTED},
        {"float subtype", stereo, Type(audio, MEDIASUBTYPE_IEEE_FLOAT, wfx, peers::WaveBytes(1, 2, 44100, 16)),
         VFW_E_TYPE_NOT_ACCEPTED},
        {"video", stereo, Type(MEDIATYPE_Video, pcm, wfx, peers::WaveBytes(1, 2, 44100, 16)),
         VFW_E_TYPE_NOT_ACCEPTED},
        {"six channels, other mask", six, Type(audio, pcm, wfx, otherMask), S_OK},
        {"six channels plain", six, Type(audio, pcm, wfx, peers::WaveBytes(1, 6, 48000, 24)), S_OK},
        {"six channels, float sub-format", six,
         peers::ExtensibleType(6, 48000, 24, 0x3F, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT), VFW_E_TYPE_NOT_ACCEPTED},
        {"six channels as five", six, peers::ExtensibleType(5, 48000, 24, 0x37, KSDATAFORMAT_SUBTYPE_PCM),
         VFW_E_TYPE_NOT_ACCEPTED},
        {"float with its subtype", floats, Type(audio, MEDIASUBTYPE_IEEE_FLOAT, wfx, peers::WaveBytes(3, 2, 44100, 32)),
         S_OK},
        {"float as extensible float", floats,
         AudioType(audio, MEDIASUBTYPE_IEEE_FLOAT, wfx,
                   peers::ExtensibleBytes(2, 44100, 32, 3, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT)),
         S_OK},
        {"float under the PCM subtype", floats, peers::FloatPcmType(2, 44100), VFW_E_TYPE_NOT_ACCEPTED},
        {"float as integers", floats, Type(audio, MEDIASUBTYPE_IEEE_FLOAT, wfx, peers::WaveBytes(1, 2, 44100, 32)),
         VFW_E_TYPE_NOT_ACCEPTED},
    };
    // One unconnected filter serves every row, since CheckTransform is handed both types and needs
    // no connection to compare them.
    for (const Case& c : cases) {
        CMediaType in(*c.in.get());
        CMediaType out(*c.out.get());
        EXPECT_EQ(c.expected, f.Trans->CheckTransform(&in, &out)) << c.name;
    }
}

TEST(CheckTransform, OutputPinRefusesWhatTheFilterDoesNotProduce) {
    Chain c;
    AudioType stereo = peers::PcmType(2, 32000, 16);
    // The input is connected first because the output pin judges a type against the input's.
    // Without an input type it accepts nothing.
    ASSERT_EQ(S_OK, c.source->ConnectTo(c.In(), stereo.get()));
    AudioType mono16k = peers::PcmType(1, 16000, 16);
    AudioType none = Type(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_None, {});
    // A pin's refusal is S_FALSE, which SUCCEEDED would take for success, so the exact value is
    // compared.
    EXPECT_EQ(S_FALSE, c.Out()->QueryAccept(mono16k.get()));
    EXPECT_EQ(S_FALSE, c.Out()->QueryAccept(none.get()));
    EXPECT_EQ(S_OK, c.Out()->QueryAccept(stereo.get()));
    // A downstream pin offered the wrong type refuses the connection.
    EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, c.Out()->Connect(c.sink.Get(), mono16k.get()));
    EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, c.Out()->Connect(c.sink.Get(), none.get()));
    // The two failed attempts must leave no half-made connection behind; the same two pins are
    // connected with the right type just below.
    EXPECT_EQ(nullptr, c.sink->peer);
    ASSERT_EQ(S_OK, c.Out()->Connect(c.sink.Get(), stereo.get()));
}

// ------------------------------------------------------------ output offers

struct Offer {
    // Plain values copied out of a media type, which can then be deleted. For a format without the
    // full extensible part, validBits, mask and sub stay zero.
    WORD tag, channels, bits, blockAlign, cbSize, validBits;
    DWORD rate, avgBytes, mask;
    GUID sub;
    ULONG length;
};

Offer Read(const AM_MEDIA_TYPE& mt) {
    Offer o = {};
    WAVEFORMATEXTENSIBLE x = {};
    // Copies no more than the block holds into a zeroed structure. An 18-byte block fills only the
    // Format part, and reading a whole extensible structure from it would run past its end.
    std::memcpy(&x, mt.pbFormat, mt.cbFormat < sizeof x ? mt.cbFormat : sizeof x);
    o.tag = x.Format.wFormatTag;
    o.channels = x.Format.nChannels;
    o.bits = x.Format.wBitsPerSample;
    o.blockAlign = x.Format.nBlockAlign;
    o.cbSize = x.Format.cbSize;
    o.rate = x.Format.nSamplesPerSec;
    o.avgBytes = x.Format.nAvgBytesPerSec;
    o.length = mt.cbFormat;
    // The three extensible fields are taken only when all 40 bytes are present, so a few extra
    // bytes after a plain format are not mistaken for valid bits.
    if (mt.cbFormat >= sizeof x) {
        o.validBits = x.Samples.wValidBitsPerSample;
        o.mask = x.dwChannelMask;
        o.sub = x.SubFormat;
    }
    return o;
}

// The offers of the output pin once the input is connected with `input`.
std::vector<Offer> Offers(const AudioType& input) {
    Chain c;
    // This function returns a value, and the ASSERT macros of the test framework need a void
    // function. A failure here is therefore recorded and the function goes on.
    EXPECT_EQ(S_OK, c.source->ConnectTo(c.In(), input.get()));
    std::vector<Offer> offers;
    support::ComPtr<IEnumMediaTypes> types;
    EXPECT_EQ(S_OK, c.Out()->EnumMediaTypes(&types));
    AM_MEDIA_TYPE* mt = nullptr;
    // Asks for one type at a time, in which case the count pointer may be null. The enumerator
    // hands over ownership of the structure and its format block, hence the DeleteMediaType at the
    // end of each round.
    while (types->Next(1, &mt, nullptr) == S_OK) {
        EXPECT_TRUE(IsEqualGUID(MEDIATYPE_Audio, mt->majortype));
        EXPECT_TRUE(IsEqualGUID(input.mt.subtype, mt->subtype));
        EXPECT_TRUE(IsEqualGUID(FORMAT_WaveFormatEx, mt->formattype));
        offers.push_back(Read(*mt));
        DeleteMediaType(mt);
    }
    types.Reset();
    CMediaType scratch;
    // Positions run from 0. A negative one is an error, while the one just past the last offer
    // gives VFW_S_NO_MORE_ITEMS. That is a success code, so only an exact comparison tells it from
    // a real offer.
    EXPECT_EQ(E_INVALIDARG, c.Trans->GetMediaType(-1, &scratch));
    EXPECT_EQ(VFW_S_NO_MORE_ITEMS, c.Trans->GetMediaType(static_cast<int>(offers.size()), &scratch));
    return offers;
}

// Derives block align and byte rate from the other fields instead of taking them from the input.
// Six channels of 24 bits at 48000 Hz must give 6 * 24 / 8 = 18 bytes a frame and 864000 bytes a
// second.
void ExpectPlain(const Offer& o, WORD tag, WORD channels, DWORD rate, WORD bits) {
    EXPECT_EQ(18u, o.length);
    EXPECT_EQ(tag, o.tag);
    EXPECT_EQ(channels, o.channels);
    EXPECT_EQ(rate, o.rate);
    EXPECT_EQ(bits, o.bits);
    EXPECT_EQ(bits * channels / 8, o.blockAlign);
    EXPECT_EQ(static_cast<DWORD>(bits * channels / 8) * rate, o.avgBytes);
    EXPECT_EQ(0, o.cbSize);
}

// bits is the width of the container and validBits the part of it in use; they may differ, as with
// 20 bits in 24. The length of 40 is the 18 plain bytes plus the 22 that cbSize announces.
void ExpectExtensible(const Offer& o, WORD channels, WORD bits, WORD validBits, DWORD mask, const GUID& sub) {
    EXPECT_EQ(40u, o.length);
    EXPECT_EQ(WAVE_FORMAT_EXTENSIBLE, o.tag);
    EXPECT_EQ(22, o.cbSize);
    EXPECT_EQ(channels, o.channels);
    EXPECT_EQ(bits * channels / 8, o.blockAlign);
    EXPECT_EQ(validBits, o.validBits);
    EXPECT_EQ(mask, o.mask);
    EXPECT_TRUE(IsEqualGUID(sub, o.sub));
}

TEST(GetMediaType, StereoIsOfferedOnePlainType) {
    std::vector<Offer> offers = Offers(peers::PcmType(2, 44100, 16));
    ASSERT_EQ(1u, offers.size());
    ExpectPlain(offers[0], WAVE_FORMAT_PCM, 2, 44100, 16);
    // Written out as numbers as well, so the result does not rest on the helper's formula alone: 2
    // * 16 / 8 = 4 and 4 * 44100 = 176400.
    EXPECT_EQ(4, offers[0].blockAlign);
    EXPECT_EQ(176400u, offers[0].avgBytes);
}

TEST(GetMediaType, PlainOfferIgnoresTheInputsBlockAlignAndExtraBytes) {
    // An input whose derived fields disagree, with extra format bytes.
    std::vector<BYTE> block = peers::WaveBytes(WAVE_FORMAT_PCM, 1, 11025, 8, 4);
    // 8-bit mono needs a block align of 1. The offer must show 1 and 11025 bytes a second,
    // calculated afresh, instead of carrying the 7 on.
    block[12] = 7;  // nBlockAlign
    // 18 + 4 bytes, as cbSize says. The offer must come back with 18 bytes and cbSize 0, so none
    // of the extra bytes travel on.
    block.resize(22, 0xab);
    std::vector<Offer> offers = Offers(Type(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, block));
    ASSERT_EQ(1u, offers.size());
    ExpectPlain(offers[0], WAVE_FORMAT_PCM, 1, 11025, 8);
}

TEST(GetMediaType, ThreeToSixChannelsGetTheirMaskThenThePlainForm) {
    const struct {
        // Each mask has as many bits set as there are channels: 0x33, for example, has four.
        WORD channels;
        DWORD mask;
    } cases[] = {{3, 0x7}, {4, 0x33}, {5, 0x37}, {6, 0x3F}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channels);
        // The input's own mask and valid bits play no part.
        std::vector<Offer> offers =
            Offers(AudioType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx,
                             peers::ExtensibleBytes(c.channels, 48000, 24, 0x80000000, KSDATAFORMAT_SUBTYPE_PCM, 20)));
        // Stops the test on a wrong count, since the lines below index both offers. The extensible
        // form has to come first because a connecting pin tries the offers in order.
        ASSERT_EQ(2u, offers.size());
        ExpectExtensible(offers[0], c.channels, 24, 24, c.mask, KSDATAFORMAT_SUBTYPE_PCM);
        EXPECT_EQ(48000u, offers[0].rate);
        ExpectPlain(offers[1], WAVE_FORMAT_PCM, c.channels, 48000, 24);
    }
}

TEST(GetMediaType, SevenAndEightChannelsKeepTheInputsLayout) {
    for (WORD channels : {7, 8}) {
        SCOPED_TRACE(channels);
        // Both masks differ from the fixed ones used for three to six channels, and have eight and
        // seven bits set. Finding them in the offer shows that they came from the input.
        const DWORD mask = channels == 8 ? 0x63F : 0x13F;
        std::vector<Offer> offers = Offers(AudioType(
            MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx,
            peers::ExtensibleBytes(channels, 44100, 32, mask, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 32)));
        ASSERT_EQ(2u, offers.size());
        ExpectExtensible(offers[0], channels, 32, 32, mask, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
        ExpectPlain(offers[1], WAVE_FORMAT_IEEE_FLOAT, channels, 44100, 32);
    }
    std::vector<Offer> offers = Offers(AudioType(
        MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx,
        peers::ExtensibleBytes(8, 48000, 24, 0x6CF, KSDATAFORMAT_SUBTYPE_PCM, 20)));
    ASSERT_EQ(2u, offers.size());
    // The input's 20 valid bits in a 24-bit container are kept here, whereas with three to six
    // channels the same input value is replaced by the full 24.
    ExpectExtensible(offers[0], 8, 24, 20, 0x6CF, KSDATAFORMAT_SUBTYPE_PCM);
    ExpectPlain(offers[1], WAVE_FORMAT_PCM, 8, 48000, 24);
}

TEST(GetMediaType, TwelveChannelsAreOfferedOnlyPlain) {
    // Twelve channels lie beyond both groups that get an extensible offer, so the single offer is
    // plain even though the input itself was extensible.
    std::vector<Offer> offers = Offers(peers::ExtensibleType(12, 48000, 16, 0, KSDATAFORMAT_SUBTYPE_PCM));
    ASSERT_EQ(1u, offers.size());
    ExpectPlain(offers[0], WAVE_FORMAT_PCM, 12, 48000, 16);
    EXPECT_EQ(24, offers[0].blockAlign);
}

TEST(GetMediaType, FloatInputIsOfferedAsFloat) {
    // The subtype says PCM while the format tag says float. The offer's tag must follow the
    // samples, or downstream would read floats as 32-bit integers.
    std::vector<Offer> stereo = Offers(peers::FloatPcmType(2, 44100));
    ASSERT_EQ(1u, stereo.size());
    ExpectPlain(stereo[0], WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 32);

    std::vector<Offer> six = Offers(peers::ExtensibleType(6, 48000, 32, 0x3F, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT));
    ASSERT_EQ(2u, six.size());
    ExpectExtensible(six[0], 6, 32, 32, 0x3F, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
    ExpectPlain(six[1], WAVE_FORMAT_IEEE_FLOAT, 6, 48000, 32);

    // Extensible stereo with the float sub-format: a plain float offer.
    std::vector<Offer> two = Offers(peers::ExtensibleType(2, 48000, 32, 0x3, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT));
    ASSERT_EQ(1u, two.size());
    ExpectPlain(two[0], WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 32);
}

TEST(GetMediaType, FloatSubtypeInputIsOfferedWithItsSubtype) {
    // The same samples as in the float test above, now under the float subtype. The offers must
    // repeat that subtype, because CheckTransform refuses an output whose subtype differs from the
    // input's.
    AudioType floats(MEDIATYPE_Audio, MEDIASUBTYPE_IEEE_FLOAT, FORMAT_WaveFormatEx, peers::WaveBytes(3, 2, 44100, 32));
    std::vector<Offer> stereo = Offers(floats);  // Offers checks the subtype
    ASSERT_EQ(1u, stereo.size());
    ExpectPlain(stereo[0], WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 32);
    std::vector<Offer> six = Offers(AudioType(MEDIATYPE_Audio, MEDIASUBTYPE_IEEE_FLOAT, FORMAT_WaveFormatEx,
                                              peers::ExtensibleBytes(6, 48000, 32, 0x3F,
                                                                     KSDATAFORMAT_SUBTYPE_IEEE_FLOAT)));
    ASSERT_EQ(2u, six.size());
    ExpectExtensible(six[0], 6, 32, 32, 0x3F, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
}

TEST(GetMediaType, NothingIsOfferedBeforeTheInputIsConnected) {
    FilterObject f;
    support::ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(S_OK, f.Out()->EnumMediaTypes(&types));
    // Both variables start with values Next would not leave behind. The count has to be written as
    // 0 even when nothing is returned, and the pointer is not followed afterwards.
    AM_MEDIA_TYPE* mt = reinterpret_cast<AM_MEDIA_TYPE*>(0xdeadbeef);
    ULONG n = 7;
    EXPECT_EQ(S_FALSE, types->Next(1, &mt, &n));
    EXPECT_EQ(0u, n);
    types.Reset();
    CMediaType scratch;
    // Asked directly, the filter reports a call made too early. Through the enumerator the same
    // state appears as an empty list, not as an error.
    EXPECT_EQ(E_UNEXPECTED, f.Trans->GetMediaType(0, &scratch));
    AudioType t = peers::PcmType(2, 44100, 16);
    EXPECT_NE(S_OK, f.Out()->QueryAccept(t.get()));
}

// ------------------------------------------------------------ buffer size

TEST(DecideBufferSize, AsksForOneBufferAsLargeAsTheInputs) {
    Chain c;
    auto upstream = support::Adopt(new peers::Allocator());
    // The fields are count, size, alignment and prefix: four buffers of 8192 bytes. Only the size
    // matters for what the output side asks for.
    ALLOCATOR_PROPERTIES up = {4, 8192, 1, 0}, actual;
    upstream->SetProperties(&up, &actual);
    AudioType t = peers::PcmType(2, 44100, 16);
    ASSERT_EQ(S_OK, c.source->ConnectTo(c.In(), t.get(), upstream.Get()));
    upstream.Reset();

    auto granting = support::Adopt(new peers::Allocator());
    // What downstream wishes for, each value unlike the expected one except the prefix. Count 3
    // becomes 1, size 100 becomes 8192 and alignment 16 becomes 1, while the prefix of 8 is left
    // in place.
    ALLOCATOR_PROPERTIES request = {3, 100, 16, 8};
    EXPECT_EQ(S_OK, c.Trans->DecideBufferSize(granting.Get(), &request));
    EXPECT_EQ(1, granting->lastRequest.cBuffers);
    EXPECT_EQ(8192, granting->lastRequest.cbBuffer);
    EXPECT_EQ(1, granting->lastRequest.cbAlign);
    EXPECT_EQ(8, granting->lastRequest.cbPrefix);  // the downstream prefix stays
    granting.Reset();

    auto small = support::Adopt(new peers::Allocator());
    // An allocator may grant less than was asked for. With 4096 bytes an input of 8192 would not
    // fit, so the granted size has to be looked at, not just the result of the call.
    small->grantSize = 4096;
    request = {1, 0, 1, 0};
    EXPECT_EQ(E_FAIL, c.Trans->DecideBufferSize(small.Get(), &request));
    small.Reset();

    auto refusing = support::Adopt(new peers::Allocator());
    refusing->failSet = VFW_E_ALREADY_COMMITTED;
    EXPECT_EQ(VFW_E_ALREADY_COMMITTED, c.Trans->DecideBufferSize(refusing.Get(), &request));
    refusing.Reset();

    // A failure reading the input's allocator is passed on.
    c.source->allocator->failGet = E_UNEXPECTED;
    auto unused = support::Adopt(new peers::Allocator());
    EXPECT_EQ(E_UNEXPECTED, c.Trans->DecideBufferSize(unused.Get(), &request));
    // The input's size is read first. When that fails there is nothing sensible to ask for, and
    // the output allocator must not be touched.
    EXPECT_EQ(0, unused->setCalls);
    unused.Reset();
}

TEST(DecideBufferSize, WithoutAnInputConnectionIsUnexpected) {
    FilterObject f;
    auto a = support::Adopt(new peers::Allocator());
    ALLOCATOR_PROPERTIES request = {1, 1, 1, 0};
    // The size comes from the input connection's allocator. Without a connection there is none,
    // and the request's own size of 1 is not used in its place.
    EXPECT_EQ(E_UNEXPECTED, f.Trans->DecideBufferSize(a.Get(), &request));
    EXPECT_EQ(0, a->setCalls);
    a.Reset();
}

TEST(DecideBufferSize, RefusingDownstreamAllocatorLeadsToTheOutputPinsOwn) {
    Chain c;
    // Too small for the 8192 bytes of the input's buffers. DecideBufferSize therefore fails for
    // this allocator, and the output pin turns to one of its own.
    c.sinkAllocator->grantSize = 1024;
    AudioType t = peers::PcmType(2, 44100, 16);
    ASSERT_EQ(S_OK, c.Connect(t.get(), 8192));
    ASSERT_NE(nullptr, c.sink->notified);
    // The cast compares interface pointers with each other; the address of the object itself need
    // not equal that of its interface.
    EXPECT_NE(static_cast<IMemAllocator*>(c.sinkAllocator.Get()), c.sink->notified);
    ALLOCATOR_PROPERTIES props = {};
    ASSERT_EQ(S_OK, c.sink->notified->GetProperties(&props));
    EXPECT_EQ(1, props.cBuffers);
    EXPECT_EQ(8192, props.cbBuffer);
}

TEST(DecideBufferSize, GrantingDownstreamAllocatorIsUsed) {
    Chain c;
    AudioType t = peers::PcmType(2, 44100, 16);
    ASSERT_EQ(S_OK, c.Connect(t.get(), 16384));
    // The sink's own allocator is large enough here, so the output pin settles on it and tells the
    // sink so.
    EXPECT_EQ(static_cast<IMemAllocator*>(c.sinkAllocator.Get()), c.sink->notified);
    EXPECT_EQ(16384, c.sinkAllocator->props.cbBuffer);
    EXPECT_EQ(1, c.sinkAllocator->props.cBuffers);
    // The connection type is the first offer.
    ASSERT_NE(nullptr, c.sink->type);
    Offer o = Read(*c.sink->type);
    ExpectPlain(o, WAVE_FORMAT_PCM, 2, 44100, 16);
}

}  // namespace
