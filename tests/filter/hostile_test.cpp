// Hostile upstreams: format blocks and buffers that end at a no-access page,
// lengths that lie, pointers that are null, no allocator at all, a buffer
// shared read-only, and reconnection racing typed samples.
#include "support/peers/guarded.h"
#include "harness.h"

#include <mmreg.h>
#include <ks.h>
#include <ksmedia.h>

#include <random>
#include <thread>
#include <vector>

namespace {

using harness::Chain;
using peers::AudioType;

// Neighbouring bytes always differ by 7 modulo 256, starting 3, 10, 17, and a value returns only
// after 256 bytes. Data that is shifted, cut or cleared therefore shows up in a comparison.
std::vector<BYTE> Ramp(size_t n) {
    std::vector<BYTE> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<BYTE>(i * 7 + 3);
    return bytes;
}

// Every stage that touches the data: routing, boost and the equalizer.
void EveryStageOn(Chain& c) {
    const auto st = c.Settings();
    // Left alone already guarantees a change on Ramp data, whose two channels differ, so a test
    // can tell whether the stages ran.
    ASSERT_EQ(S_OK, st->SetChannelMode(TELMARIN_CHANNEL_LEFT));
    ASSERT_EQ(S_OK, st->SetVolumeBoost(20));
    ASSERT_EQ(S_OK, st->EnableEqualizer(1));
    const LONG gains[10] = {150, 90, 100, 100, 120, 100, 100, 80, 100, 60};
    ASSERT_EQ(S_OK, st->SetEqualizerGains(gains));
}

TEST(HostileUpstream, MalformedFormatBlocksAreRefusedWithoutReadingPastThem) {
    // cbSize announces 22 more bytes, but the block ends after 18. Trusting either the tag or
    // cbSize would read into the guard page.
    std::vector<BYTE> extensible18 = peers::WaveBytes(WAVE_FORMAT_EXTENSIBLE, 2, 44100, 32, 22);
    std::vector<BYTE> extensible39 =
        peers::ExtensibleBytes(2, 44100, 32, 3, KSDATAFORMAT_SUBTYPE_PCM);
    // One byte short of the 40 an extensible block needs, which cuts off the end of SubFormat.
    extensible39.resize(39);
    std::vector<BYTE> extensibleCb0 = peers::ExtensibleBytes(2, 44100, 32, 3, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
    // cbSize sits at offset 16, and its high byte is already 0 because 22 fits in the low one. The
    // block is long enough here, but its own fields contradict each other.
    extensibleCb0[16] = 0;  // cbSize 0 on a 40-byte block
    std::vector<BYTE> plain17 = peers::WaveBytes(WAVE_FORMAT_PCM, 2, 44100, 16);
    plain17.resize(17);
    // Two kinds of refusal: VFW_E_INVALIDMEDIATYPE where the block itself is broken,
    // VFW_E_TYPE_NOT_ACCEPTED where it is well formed but describes a combination the filter
    // doesn't take.
    const struct {
        const char* name;
        GUID subtype;
        std::vector<BYTE> block;
        HRESULT expected;
    } cases[] = {
        {"17-byte block", MEDIASUBTYPE_PCM, plain17, VFW_E_INVALIDMEDIATYPE},
        {"extensible tag on an 18-byte block", MEDIASUBTYPE_PCM, extensible18, VFW_E_INVALIDMEDIATYPE},
        {"extensible tag on a 39-byte block", MEDIASUBTYPE_PCM, extensible39, VFW_E_INVALIDMEDIATYPE},
        {"extensible tag with cbSize 0", MEDIASUBTYPE_PCM, extensibleCb0, VFW_E_INVALIDMEDIATYPE},
        {"float tag, 16 bits", MEDIASUBTYPE_PCM, peers::WaveBytes(WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 16),
         VFW_E_TYPE_NOT_ACCEPTED},
        {"float tag, 24 bits, float subtype", MEDIASUBTYPE_IEEE_FLOAT,
         peers::WaveBytes(WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 24), VFW_E_TYPE_NOT_ACCEPTED},
        {"extensible float, 24 bits", MEDIASUBTYPE_PCM,
         peers::ExtensibleBytes(2, 44100, 24, 3, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT), VFW_E_TYPE_NOT_ACCEPTED},
        {"float subtype on integer samples", MEDIASUBTYPE_IEEE_FLOAT,
         peers::WaveBytes(WAVE_FORMAT_PCM, 2, 44100, 16), VFW_E_TYPE_NOT_ACCEPTED},
    };
    for (const auto& k : cases) {
        Chain c;
        // The block ends right at a no-access page, so a read past it faults instead of quietly
        // returning stray bytes.
        guarded::Type t(k.subtype, k.block);
        // QueryAccept can only say no, with S_FALSE; the reason comes from ReceiveConnection. Both
        // are asked, so that neither entry point skips the checks.
        EXPECT_EQ(S_FALSE, c.In()->QueryAccept(t.get())) << k.name;
        EXPECT_EQ(k.expected, c.In()->ReceiveConnection(c.source.Get(), t.get())) << k.name;
    }
    // What is accepted is read without a byte past the block.
    for (const std::vector<BYTE>& block :
         {peers::WaveBytes(WAVE_FORMAT_PCM, 2, 44100, 16), peers::WaveBytes(WAVE_FORMAT_DOLBY_AC3_SPDIF, 2, 48000, 16),
          peers::ExtensibleBytes(6, 48000, 32, 0x3F, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT)}) {
        Chain c;
        guarded::Type t(MEDIASUBTYPE_PCM, block);
        EXPECT_EQ(S_OK, c.In()->ReceiveConnection(c.source.Get(), t.get()));
        // Connecting the output makes the filter use the stored input format again to offer its
        // own type.
        EXPECT_EQ(S_OK, c.Out()->Connect(c.sink.Get(), nullptr));
    }
}

TEST(HostileUpstream, AShortExtensibleBlockAfterAFloatOneLeavesTheFloatFormatAlone) {
    Chain c;
    AudioType first = peers::ExtensibleType(2, 48000, 32, 3, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
    ASSERT_EQ(S_OK, c.Connect(first.get()));
    // Both types are 32 bits wide, so only SubFormat tells float from integer, and this block ends
    // before it. A filter that stored the tag and kept the old SubFormat would mix the two.
    guarded::Type integers(MEDIASUBTYPE_PCM, peers::WaveBytes(WAVE_FORMAT_EXTENSIBLE, 2, 48000, 32, 22));
    EXPECT_EQ(VFW_E_INVALIDMEDIATYPE, c.In()->ReceiveConnection(c.source.Get(), integers.get()));
    // The refused reconnection must leave the earlier format in place, as samples may still follow
    // in it.
    EXPECT_EQ(telmarin::SampleFormat::Float32, telmarin::FormatOf(c.Trans->State().InputFormat));
}

TEST(HostileUpstream, ActualLengthPastTheBufferIsCutToTheBuffer) {
    for (LONG claimed : {8192, 16384}) {
        SCOPED_TRACE(claimed);
        Chain c;
        AudioType t = peers::PcmType(2, 44100, 16);
        ASSERT_EQ(S_OK, c.Connect(t.get(), 65536));
        // With the stages on, the claimed length would be used for processing and not just for one
        // copy, so each of them has to work with the cut length.
        EveryStageOn(c);
        ASSERT_EQ(S_OK, c.Filter->Pause());
        auto s = support::Adopt(peers::Sample::Guarded(4096, Ramp(4096)));
        // The buffer really holds 4096 bytes and the sample claims two or four times that.
        // Believing it would run into the guard page behind the data.
        s->actual = claimed;
        EXPECT_EQ(S_OK, c.Send(s));
        std::vector<peers::Received> got = c.sink->Samples();
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ(4096u, got[0].bytes.size());
    }
}

TEST(HostileUpstream, NullBufferPointersFailTheSample) {
    for (bool output : {false, true}) {
        SCOPED_TRACE(output ? "output buffer" : "input buffer");
        Chain c;
        // Exactly one of the two pointers is null in each round: the output buffer's here, or the
        // input sample's further down.
        c.sinkAllocator->nullPointers = output;
        AudioType t = peers::PcmType(2, 44100, 16);
        ASSERT_EQ(S_OK, c.Connect(t.get()));
        ASSERT_EQ(S_OK, c.Filter->Pause());
        auto s = support::Adopt(peers::Sample::Guarded(4096, Ramp(4096)));
        s->nullPointer = !output;
        // The error has to come back to the upstream pin rather than be swallowed, and the output
        // sample must not be passed on.
        EXPECT_EQ(E_POINTER, c.Send(s));
        EXPECT_EQ(0, c.sink->SampleCount()) << "a buffer never written was delivered";
    }
}

TEST(HostileUpstream, ReadOnlyUpstreamBufferIsNeverWritten) {
    Chain c;
    AudioType t = peers::PcmType(2, 44100, 16);
    ASSERT_EQ(S_OK, c.Connect(t.get()));
    EveryStageOn(c);
    ASSERT_EQ(S_OK, c.Filter->Pause());
    const std::vector<BYTE> bytes = Ramp(4096);
    auto s = support::Adopt(peers::Sample::Guarded(4096, bytes));
    s->guard->Protect(true);  // shared with another branch: a write faults
    EXPECT_EQ(S_OK, c.Send(s));
    // The source bytes are compared as well as protected, so the input is shown to be unchanged
    // after the call.
    EXPECT_EQ(0, std::memcmp(bytes.data(), s->guard->data(), bytes.size()));
    s->guard->Protect(false);
    std::vector<peers::Received> got = c.sink->Samples();
    ASSERT_EQ(1u, got.size());
    // Without this the test would also pass on a filter that merely copied its input.
    EXPECT_NE(bytes, got[0].bytes) << "the stages ran on the output";
}

TEST(HostileUpstream, WithoutAnUpstreamAllocatorTheOutputGetsATenthOfASecond) {
    // A tenth of a second in whole frames, rounded up: 8-bit mono at 11025 Hz needs 1102.5 frames
    // and gets 1103. Six float channels take 24 bytes a frame, so 4800 frames make 115200 bytes.
    const struct {
        const char* name;
        AudioType type;
        LONG bytes;
    } cases[] = {
        {"16-bit stereo 44100", peers::PcmType(2, 44100, 16), 4410 * 4},
        {"8-bit mono 11025", peers::PcmType(1, 11025, 8), 1103},
        {"24-bit stereo 48000", peers::PcmType(2, 48000, 24), 4800 * 6},
        {"float six channels 48000", peers::ExtensibleType(6, 48000, 32, 0x3F, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT),
         4800 * 24},
    };
    for (const auto& k : cases) {
        Chain c;
        // Connected, but the upstream pin never calls NotifyAllocator.
        ASSERT_EQ(S_OK, c.In()->ReceiveConnection(c.source.Get(), k.type.get())) << k.name;
        ASSERT_EQ(S_OK, c.Out()->Connect(c.sink.Get(), nullptr)) << k.name;
        EXPECT_EQ(k.bytes, c.sinkAllocator->props.cbBuffer) << k.name;
        // Pausing and stopping must work too when no upstream allocator was ever handed over.
        EXPECT_EQ(S_OK, c.Filter->Pause()) << k.name;
        EXPECT_EQ(S_OK, c.Filter->Stop()) << k.name;
    }
}

// One thread sends samples that each carry a type while another reconnects
// the input in a loop; neither the connection type nor the format a buffer
// is processed in may be torn.
TEST(HostileUpstream, ReconnectingWhileTypedSamplesStreamIsSafe) {
    const AudioType types[] = {
        peers::PcmType(2, 44100, 16), peers::PcmType(2, 48000, 16),
        peers::PcmType(2, 96000, 24), peers::FloatPcmType(2, 48000),
        peers::ExtensibleType(2, 32000, 32, 3, KSDATAFORMAT_SUBTYPE_PCM),
    };
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        Chain c;
        ASSERT_EQ(S_OK, c.Connect(types[0].get()));
        ASSERT_EQ(S_OK, c.Filter->Pause());
        std::atomic<bool> done{false};
        std::thread reconnecting([&] {
            // Each thread has its own generator, because std::mt19937 must not be shared without a
            // lock. The different seed makes the two threads pick types in different orders.
            std::mt19937 pick(seed * 7919u);
            while (!done.load()) {
                const AudioType& t = types[pick() % 5];
                EXPECT_EQ(S_OK, c.In()->ReceiveConnection(c.source.Get(), t.get()));
            }
        });
        std::mt19937 pick(seed);
        // The frames are 4, 6 or 8 bytes long, so 2880 bytes are 720, 480 or 360 of them.
        const std::vector<BYTE> bytes = Ramp(2880);  // whole frames of every type above
        int delivered = 0;
        for (int i = 0; i < 3000; ++i) {
            auto s = Chain::MakeSample(bytes);
            // The type on the sample announces a format change, so the streaming thread switches
            // formats while the other thread replaces the connection type.
            s->SetMediaType(const_cast<AM_MEDIA_TYPE*>(types[pick() % 5].get()));
            const HRESULT hr = c.Send(s);
            // EXPECT and not ASSERT: returning from the test here would destroy a std::thread that
            // is still joinable, which ends the process.
            EXPECT_EQ(S_OK, hr);
            if (hr == S_OK) ++delivered;
        }
        done.store(true);
        // Joined before the results are read and before the chain, which the thread uses by
        // reference, is destroyed.
        reconnecting.join();
        EXPECT_EQ(3000, delivered);
        // Default settings change nothing: every delivered buffer is intact.
        for (const peers::Received& r : c.sink->Samples()) ASSERT_EQ(bytes, r.bytes);
    }
}

}  // namespace
