// The fuzz case: decoding the bytes into a plan, replaying the plan through
// ProcessingPass with each kernel, and comparing.
#include "pass_fuzz.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "processing/equalizer.h"
#include "processing/processing.h"
#include "processing/stage_kernels.h"

namespace telmarin {
namespace fuzz {

namespace {

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagFloat = 3;
constexpr uint16_t kTagSpdif = 0x0092;
constexpr uint16_t kTagExtensible = 0xFFFE;
constexpr uint32_t kMaxBuffer = 16384;
constexpr size_t kMaxSteps = 64;

// Reads the case's bytes front to back; zeros once they run out.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool Done() const { return m_at >= m_size; }
    uint8_t U8() { return m_at < m_size ? m_data[m_at++] : 0; }
    uint16_t U16() {
        const uint8_t low = U8();  // in this order: a case reads the same in every build
        return static_cast<uint16_t>(low | (U8() << 8));
    }
    // Up to n bytes, fewer at the end.
    const uint8_t* Take(size_t n, size_t* got) {
        const size_t left = m_at < m_size ? m_size - m_at : 0;
        *got = n < left ? n : left;
        const uint8_t* p = m_data + m_at;
        m_at += *got;
        return p;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// Fills what the case's bytes do not cover, reproducibly.
uint64_t SplitMix(uint64_t& s) {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

struct Step {
    enum Kind { Settings, Gains, Buffer } kind;
    int32_t channelMode = ChannelStereo;
    int32_t boost = 10;
    bool eqEnabled = false;
    int32_t gains[kEqBands] = {};
    std::vector<uint8_t> data;
};

struct Plan {
    uint8_t format[kInputFormatSize] = {};
    uint32_t rate = 44100;
    bool eqOn = true;
    int32_t gains[kEqBands] = {};
    std::vector<Step> steps;
};

// Only formats the filter accepts reach the pass: integer PCM of 8..32
// bits, 32-bit float by tag or sub-format, and compressed data carried as
// 16-bit frames; 1 to 12 channels (more than the equalizer has state for).
void DecodeFormat(Reader& in, Plan& plan) {
    const uint8_t kind = in.U8();
    const uint16_t channels = static_cast<uint16_t>(1 + in.U8() % 12);
    static const uint32_t kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 192000};
    const uint16_t r = in.U16();
    plan.rate = (r & 1) ? 1000u + (r >> 1) * 12u : kRates[(r >> 1) % (sizeof(kRates) / sizeof(kRates[0]))];
    static const uint16_t kWidths[] = {8, 16, 24, 32};
    uint16_t tag = kTagPcm, bits = kWidths[(kind >> 3) % 4];
    const uint8_t* sub = nullptr;
    switch (kind % 5) {
    case 0: break;
    case 1: tag = kTagFloat; bits = 32; break;
    case 2: tag = kTagExtensible; sub = kSubFormatPcm; break;
    case 3: tag = kTagExtensible; sub = kSubFormatIeeeFloat; bits = 32; break;
    case 4: tag = kTagSpdif; bits = 16; break;
    }
    uint8_t* b = plan.format;
    const uint32_t block = (bits / 8u) * channels;
    Put16(b + 0, tag);
    Put16(b + 2, channels);
    Put32(b + 4, plan.rate);
    Put32(b + 8, plan.rate * block);
    Put16(b + 12, block);
    Put16(b + 14, bits);
    if (sub) {
        Put16(b + 16, 22);
        Put16(b + 18, bits);
        Put32(b + 20, 3);
        std::memcpy(b + 24, sub, 16);
    }
}

// Mostly the page's range (0..200, +-12 dB), sometimes beyond it: the
// interface checks no ranges.
int32_t DecodeGain(uint8_t b) {
    static const int32_t kBeyond[] = {-100, -1, 201, 250, 300, 400};
    if (b <= 200) return b;
    return kBeyond[(b - 201) % (sizeof(kBeyond) / sizeof(kBeyond[0]))];
}

Plan Decode(const uint8_t* data, size_t size) {
    Reader in(data, size);
    Plan plan;
    DecodeFormat(in, plan);
    // The equalizer is the part the kernels share: on in most cases.
    plan.eqOn = (in.U8() & 7) != 0;
    for (int i = 0; i < kEqBands; ++i) plan.gains[i] = DecodeGain(in.U8());
    uint64_t fill = size;
    while (!in.Done() && plan.steps.size() < kMaxSteps) {
        const uint8_t op = in.U8();
        Step s;
        switch (op % 4) {
        case 0: {
            s.kind = Step::Settings;
            const uint8_t m = in.U8();
            s.channelMode = m % 8;  // 6 and 7 are no mode: audio passes as it is
            s.eqEnabled = (m & 0xC0) != 0;
            const uint16_t v = in.U16();
            // Boost in tenths: the usual range, now and then far above it.
            s.boost = (v & 0x8000) ? static_cast<int32_t>(v & 0x7FFF) : static_cast<int32_t>(v % 200);
            break;
        }
        case 1:
            s.kind = Step::Gains;
            for (int i = 0; i < kEqBands; ++i) s.gains[i] = DecodeGain(in.U8());
            break;
        default: {
            s.kind = Step::Buffer;
            // Any length, whole frames or not.
            const uint32_t length = in.U16() % (kMaxBuffer + 1);
            s.data.resize(length);
            size_t got = 0;
            const uint8_t* p = in.Take(length, &got);
            if (got) std::memcpy(s.data.data(), p, got);
            fill = fill * 31 + length;
            for (size_t i = got; i < length; ++i) s.data[i] = static_cast<uint8_t>(SplitMix(fill) >> 56);
            break;
        }
        }
        plan.steps.push_back(std::move(s));
    }
    // A case always ends with a buffer, with the equalizer on and shaped.
    if (plan.steps.empty() || plan.steps.back().kind != Step::Buffer) {
        Step on;
        on.kind = Step::Settings;
        on.eqEnabled = true;
        plan.steps.push_back(on);
        Step gains;
        gains.kind = Step::Gains;
        for (int i = 0; i < kEqBands; ++i) gains.gains[i] = (i * 37 + static_cast<int>(size)) % 201;
        plan.steps.push_back(gains);
        Step buffer;
        buffer.kind = Step::Buffer;
        buffer.data.resize(1024 + size % 1024);
        for (auto& byte : buffer.data) byte = static_cast<uint8_t>(SplitMix(fill) >> 56);
        plan.steps.push_back(std::move(buffer));
    }
    return plan;
}

// What the capture tap was handed, buffer by buffer.
struct RecordingTap final : CaptureTapSink {
    std::vector<uint8_t> last;
    bool called = false;
    void CaptureTap(const uint8_t* buffer, uint32_t length) override {
        called = true;
        last.assign(buffer, buffer + length);
    }
};

[[noreturn]] void Fail(const char* what, EqKernel kernel, const char* unit, size_t index, size_t offset) {
    std::fprintf(stderr, "pass fuzz: %s (kernel %s, routing and boost %s, %s %zu, byte %zu)\n", what,
                 EqKernelName(kernel), StageKernelName(StageKernelInUse()), unit, index, offset);
    std::abort();
}

size_t FirstDifference(const uint8_t* a, const uint8_t* b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return i;
    return n;
}

Counts g_counts;

// Every buffer's output in order, for one kernel.
std::vector<std::vector<uint8_t>> Replay(const Plan& plan, EqKernel kernel, bool checkInput) {
    ProcessingState state;
    std::memcpy(state.InputFormat, plan.format, kInputFormatSize);
    EqDesign(state.Eq, static_cast<double>(plan.rate), plan.gains);
    state.EqEnabled = plan.eqOn;
    RecordingTap tap;
    state.Tap = &tap;

    std::vector<std::vector<uint8_t>> outputs;
    for (size_t i = 0; i < plan.steps.size(); ++i) {
        const Step& s = plan.steps[i];
        switch (s.kind) {
        case Step::Settings:
            state.ChannelMode = s.channelMode;
            state.VolumeBoost = s.boost;
            state.EqEnabled = s.eqEnabled;
            break;
        case Step::Gains: EqDesign(state.Eq, static_cast<double>(plan.rate), s.gains); break;
        case Step::Buffer: {
            const uint32_t length = static_cast<uint32_t>(s.data.size());
            // Buffers of exactly their length, so that the sanitizer sees
            // a read or write one byte past either.
            std::unique_ptr<uint8_t[]> input(new uint8_t[length ? length : 1]);
            std::unique_ptr<uint8_t[]> output(new uint8_t[length ? length : 1]);
            if (length) std::memcpy(input.get(), s.data.data(), length);
            std::memset(output.get(), 0xA5, length);
            tap.called = false;
            if (ProcessingPass(state, output.get(), input.get(), length) != 0)
                Fail("the pass failed", kernel, "step", i, 0);
            const uint8_t* original = s.data.data();
            if (checkInput && length && std::memcmp(input.get(), original, length) != 0)
                Fail("the input buffer was written", kernel, "step", i,
                     FirstDifference(input.get(), original, length));
            if (tap.called && tap.last.size() != length)
                Fail("the capture tap was handed another length", kernel, "step", i, tap.last.size());
            if (tap.called && length && std::memcmp(tap.last.data(), output.get(), length) != 0)
                Fail("the capture tap saw other bytes than the output", kernel, "step", i,
                     FirstDifference(tap.last.data(), output.get(), length));
            outputs.emplace_back(output.get(), output.get() + length);
            ++g_counts.buffers;
            g_counts.bytes += length;
            break;
        }
        }
    }
    return outputs;
}

// Restores the kernel a run started with.
class KernelScope {
public:
    KernelScope() : m_saved(EqKernelInUse()), m_savedStage(StageKernelInUse()) {}
    ~KernelScope() {
        EqUseKernel(m_saved);
        StageUseKernel(m_savedStage);
    }

private:
    EqKernel m_saved;
    StageKernel m_savedStage;
};

}  // namespace

bool InputCheckEnabled() {
    // The contract is in the signature: an input taken as const is never written.
    using ConstInputPass = int32_t (*)(ProcessingState&, uint8_t*, const uint8_t*, uint32_t);
    static const bool enabled = [] {
        const char* forced = std::getenv("TELMARIN_FUZZ_CHECK_INPUT");
        if (forced && *forced) return std::strcmp(forced, "0") != 0;
        return std::is_same<decltype(&ProcessingPass), ConstInputPass>::value;
    }();
    return enabled;
}

void RunCase(const uint8_t* data, size_t size) {
    const Plan plan = Decode(data, size);
    const bool checkInput = InputCheckEnabled();
    KernelScope scope;
    std::vector<std::vector<uint8_t>> expected;
    int compared = 0;
    // Each equalizer kernel runs with the routing and boost bodies of the
    // same instruction set; the first run is all scalar.
    const StageKernel stageOf[] = {StageKernel::Scalar, StageKernel::Sse2, StageKernel::Avx2};
    for (EqKernel k : {EqKernel::Reference, EqKernel::Sse2, EqKernel::Avx2}) {
        if (!EqUseKernel(k) || !StageUseKernel(stageOf[static_cast<int>(k)])) continue;
        std::vector<std::vector<uint8_t>> got = Replay(plan, k, checkInput);
        if (compared++ == 0) {
            expected = std::move(got);
            continue;
        }
        for (size_t b = 0; b < got.size(); ++b) {
            if (got[b] != expected[b])
                Fail("the output differs from the reference kernel's", k, "buffer", b,
                     FirstDifference(got[b].data(), expected[b].data(), got[b].size()));
        }
    }
    ++g_counts.cases;
    g_counts.kernels = compared;
}

const Counts& TotalCounts() { return g_counts; }

}  // namespace fuzz
}  // namespace telmarin
