/*
 * Turns the command line into Options, pushes one WAV file's sample data through ProcessingPass
 * and writes a WAV file with the same format chunk and data length. RenderMain drives it in order:
 * ParseArgs, ReadWavInfo, MakeWavHeader, setup of one ProcessingState, then a loop of read,
 * process and write. The arguments, the input and the header are settled before PendingOutput
 * opens anything, so those errors create no output. Data goes to a temporary name that Commit
 * renames into place, while an earlier return lets the destructor remove it. A device or pipe
 * skips both steps.
 */
#include "render.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "common/options.h"
#include "processing/processing.h"
#include "wav_file.h"

namespace telmarin {
namespace render {

namespace {

constexpr const char* kTool = "telmarin-render";
constexpr uint32_t kDefaultBufferFrames = 1024;
// Caps one buffer in bytes, not frames, so the frame limit depends on the format: with 4-byte
// frames (16-bit stereo) it is 16777216 frames.
constexpr uint64_t kMaxBufferBytes = 64u << 20;

const char kHelp[] =
    "Usage: telmarin-render [OPTIONS] IN.wav OUT.wav\n"
    "Runs a WAV file through the filter's processing pass (channel routing,\n"
    "volume boost, ten-band equalizer) buffer after buffer and writes the\n"
    "result in the same format. Reads integer PCM of 8, 16, 24 or 32 bits and\n"
    "32-bit IEEE float, plain or WAVE_FORMAT_EXTENSIBLE.\n"
    "\n"
    "Options:\n"
    "  --channel-mode N   routing of the two front channels (default 3):\n"
    "                     0 mix both, 1 left only, 2 right only, 3 unchanged,\n"
    "                     4 left to both, 5 right to both; other values route nothing\n"
    "  --boost N          volume boost in tenths (default 10 = 1.0x): samples\n"
    "                     times N / 10 (15 = 1.5x), and only when N > 10\n"
    "  --eq G0,...,G9     switch the equalizer on with ten band gains, lowest\n"
    "                     band (31.25 Hz) first; 100 is flat, each step 0.12 dB\n"
    "                     (0 = -12 dB, 200 = +12 dB)\n"
    "  --preset INDEX     switch the equalizer on with preset INDEX (0..19);\n"
    "                     not together with --eq\n"
    "  --buffer-frames N  frames per buffer handed to the pass (default 1024)\n"
    "  --preamp N         pre-amp in tenths of a dB before the equalizer, -240..120\n"
    "  --auto-preamp      attenuate by the equalizer's largest lift\n"
    "  --limiter          peak limiter after the last stage: nothing saturates\n"
    "                     before it, the output stays below -0.2 dBFS, and\n"
    "                     audio below that is unchanged\n"
    "  --help             show this text and exit\n"
    "\n"
    "The equalizer is designed for the file's sample rate. The output is\n"
    "written to a temporary file beside OUT.wav and renamed into place when\n"
    "complete; on any error no output file is left (a device or pipe such as\n"
    "/dev/null is written directly). Exit status: 0 success,\n"
    "1 bad input or output, 2 bad command line.\n";

// The initial values are the defaults that kHelp prints, so the two have to change together. The
// gains are read only when eq is true.
struct Options {
    int32_t channelMode = ChannelStereo;
    int32_t boost = 10;
    bool eq = false;
    int32_t gains[kEqBands] = {};
    uint32_t bufferFrames = kDefaultBufferFrames;
    HeadroomSettings headroom;
    std::string in, out;
};

using tools::ParseInteger;
static_assert(tools::kGainCount == kEqBands, "--eq gives one gain per equalizer band");

// These ids share a switch with OptionReader::kBad and are compared with kEnd, so they must differ
// from both.
enum OptionId { kChannelMode = 256, kBoost, kEq, kPreset, kBufferFrames, kPreamp, kAutoPreamp, kLimiter, kHelpOption };

// The flag says whether the option takes a value; ParseArgs reads value only for the entries
// marked true.
const std::vector<tools::Option> kOptions = {
    {"channel-mode", true, kChannelMode}, {"boost", true, kBoost},
    {"eq", true, kEq},                    {"preset", true, kPreset},
    {"buffer-frames", true, kBufferFrames}, {"preamp", true, kPreamp},
    {"auto-preamp", false, kAutoPreamp},  {"limiter", false, kLimiter},
    {"help", false, kHelpOption},
};

// Gives kExitOk to run, -1 after --help, or kExitUsage.
int ParseArgs(const std::vector<std::string>& args, Options& o, std::ostream& out, std::string& problem) {
    tools::OptionReader reader(args, kOptions);
    bool sawEq = false, sawPreset = false;
    std::string value;
    // Options are handled in command-line order and the first bad one ends the parse. A repeated
    // option overwrites its earlier value, so the last one counts.
    for (int id; (id = reader.Next(value)) != tools::OptionReader::kEnd;) {
        int64_t v = 0;
        switch (id) {
        case tools::OptionReader::kBad:
            problem = reader.Problem();
            return kExitUsage;
        case kHelpOption:
            out << kHelp;
            // Returns at once, so --help works without file names and hides mistakes that come
            // after it, but not those before it.
            return -1;
        case kChannelMode:
            // The range is the whole of int32_t, which keeps the cast below lossless. Modes
            // outside 0..5 are accepted here and passed on unchanged.
            if (!ParseInteger(value, INT32_MIN, INT32_MAX, v)) {
                problem = "--channel-mode wants an integer, not '" + value + "'";
                return kExitUsage;
            }
            o.channelMode = static_cast<int32_t>(v);
            break;
        case kBoost:
            if (!ParseInteger(value, INT32_MIN, INT32_MAX, v)) {
                problem = "--boost wants an integer, not '" + value + "'";
                return kExitUsage;
            }
            o.boost = static_cast<int32_t>(v);
            break;
        case kEq:
            if (!tools::ParseGains(value, o.gains)) {
                problem = "--eq wants ten comma-separated integers, not '" + value + "'";
                return kExitUsage;
            }
            sawEq = true;
            break;
        case kPreset:
            // The upper bound keeps v a valid index into EqPresetTable. The message and kHelp
            // spell the limit out as 19, so a change to kEqPresetCount has to reach them too.
            if (!ParseInteger(value, 0, kEqPresetCount - 1, v)) {
                problem = "--preset wants an index from 0 to 19, not '" + value + "'";
                return kExitUsage;
            }
            for (int b = 0; b < kEqBands; ++b) o.gains[b] = EqPresetTable[v].Gains[b];
            sawPreset = true;
            break;
        case kBufferFrames:
            // Zero is refused because it would make the buffer 0 bytes long, and the loop in
            // RenderMain would then never reduce the bytes left.
            if (!ParseInteger(value, 1, UINT32_MAX, v)) {
                problem = "--buffer-frames wants a positive integer, not '" + value + "'";
                return kExitUsage;
            }
            o.bufferFrames = static_cast<uint32_t>(v);
            break;
        case kPreamp:
            if (!ParseInteger(value, kPreampMinTenths, kPreampMaxTenths, v)) {
                problem = "--preamp wants tenths of a dB from -240 to 120, not '" + value + "'";
                return kExitUsage;
            }
            o.headroom.PreampTenths = static_cast<int32_t>(v);
            break;
        case kAutoPreamp:
            o.headroom.AutoPreamp = true;
            break;
        case kLimiter:
            o.headroom.Limiter = true;
            break;
        }
    }
    // Checked after the loop so that the order of the two options doesn't matter. Both fill
    // o.gains, and the later one would otherwise silently win.
    if (sawEq && sawPreset) {
        problem = "--eq and --preset exclude each other";
        return kExitUsage;
    }
    o.eq = sawEq || sawPreset;
    const std::vector<std::string> files = reader.Operands();
    if (files.size() != 2) {
        problem = "expected IN.wav and OUT.wav (see --help)";
        return kExitUsage;
    }
    o.in = files[0];
    o.out = files[1];
    return kExitOk;
}

// Drops the result of fclose, which is good enough for the input and for abandoned output. Commit
// closes by hand because it needs that result.
struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The output under construction: removed unless committed.
class PendingOutput {
public:
    // Whether the target is special is decided once, here, so that Open, Commit and the destructor
    // agree even if the path changes meanwhile.
    explicit PendingOutput(const std::string& target) : target_(target), direct_(IsSpecialFile(target)) {
#ifdef _WIN32
        const long pid = _getpid();
#else
        const long pid = getpid();
#endif
        // The temporary file sits beside the target, so the rename stays within one directory. The
        // process id keeps concurrent runs apart: out.wav in process 4211 is built as
        // out.wav.part4211.
        temp_ = target + ".part" + std::to_string(pid);
    }
    ~PendingOutput() {
        // Closed before removal, since Windows doesn't delete a file that is open in this way.
        file_.reset();
        if (!committed_ && !direct_) RemoveFile(temp_);
    }
    bool Open() {
        // A device or pipe cannot be replaced by a rename (as root that would
        // put a plain file where /dev/null was): it is written as it is.
        file_.reset(OpenFile(direct_ ? target_ : temp_, "wb"));
        return file_ != nullptr;
    }
    // Zero bytes count as success without touching p or the file. A partial write is a failure.
    bool Write(const void* p, size_t n) { return n == 0 || std::fwrite(p, 1, n, file_.get()) == n; }
    // Call once, after a successful Open and the last Write. Buffered bytes may reach the disk
    // only in fclose, so a full disk can show up here, and its result is checked before the
    // rename. When either step fails, committed_ stays false and the destructor removes the
    // temporary file.
    bool Commit() {
        std::FILE* f = file_.release();
        if (std::fclose(f) != 0) return false;
        if (!direct_ && !RenameFile(temp_, target_)) return false;
        committed_ = true;
        return true;
    }

private:
    std::string target_, temp_;
    bool direct_;
    File file_;
    bool committed_ = false;
};

// Returns the exit code so that a caller can report and leave in one statement.
int Fail(std::ostream& err, const std::string& message) {
    err << kTool << ": " << message << "\n";
    return kExitFailed;
}

std::string Reason() { return std::strerror(errno); }

}  // namespace

int RenderMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    Options o;
    std::string problem;
    const int parsed = ParseArgs(args, o, out, problem);
    // Help was printed, which is a success for the caller; -1 itself must not become the exit
    // status.
    if (parsed == -1) return kExitOk;
    if (parsed != kExitOk) {
        err << kTool << ": " << problem << "\n";
        return parsed;
    }

    File in(OpenFile(o.in, "rb"));
    if (!in) return Fail(err, "cannot open " + o.in + ": " + Reason());
    WavInfo info;
    // On success this leaves the file positioned at the first data byte, where the loop below
    // starts reading. Nothing in between may move it.
    if (!ReadWavInfo(in.get(), info, problem)) return Fail(err, o.in + ": " + problem);

    const uint32_t frameBytes = static_cast<uint32_t>(info.bitsPerSample / 8) * info.channels;
    // Widened before multiplying, because a large --buffer-frames times the frame size can exceed
    // 32 bits. With the default 1024 frames and 4-byte frames it gives 4096 bytes.
    const uint64_t bufferBytes = uint64_t(o.bufferFrames) * frameBytes;
    if (bufferBytes > kMaxBufferBytes)
        return Fail(err, "--buffer-frames " + std::to_string(o.bufferFrames) + " makes buffers over 64 MiB");
    std::vector<uint8_t> header;
    // The sizes can be written up front because the pass returns as many bytes as it is given, so
    // the header needs no patching afterwards. That also lets the output be a pipe.
    if (!MakeWavHeader(info.fmt, info.dataSize, header)) return Fail(err, o.in + ": too large to rewrite");

    // The state as the filter would hold it after accepting this format and
    // taking these settings.
    auto state = std::make_unique<ProcessingState>();
    if (!AdoptFormat(*state, info.fmt.data(), info.fmt.size())) return Fail(err, o.in + ": unusable format chunk");
    {
        // Held for the settings alone: the inner block ends, and the lock with it, before the
        // first ProcessingPass.
        SettingsAutoLock lock(state->Lock);
        state->ChannelMode = o.channelMode;
        state->VolumeBoost = o.boost;
        state->Headroom = o.headroom;
        if (o.eq) {
            state->EqEnabled = true;
            // Needs the file's rate because the band filters are designed for it. Without --eq or
            // --preset this is skipped and the gains go unused.
            EqDesign(state->Eq, static_cast<double>(info.sampleRate), o.gains);
        }
    }

    // From here on, a return before Commit succeeds destroys output and so cleans up the temporary
    // file.
    PendingOutput output(o.out);
    if (!output.Open()) return Fail(err, "cannot create " + o.out + ": " + Reason());
    if (!output.Write(header.data(), header.size())) return Fail(err, "cannot write " + o.out + ": " + Reason());

    std::vector<uint8_t> input(static_cast<size_t>(bufferBytes)), processed(input.size());
    // The last buffer may be shorter: 10000 data bytes with a 4096-byte buffer go through as 4096,
    // 4096 and 1808. An empty data chunk skips the loop and gives a file with just the header.
    for (uint32_t left = info.dataSize; left != 0;) {
        const uint32_t n = left < bufferBytes ? left : static_cast<uint32_t>(bufferBytes);
        // ReadWavInfo has already checked that the chunk fits in the file, so a short count means
        // a read failure or a file that changed since.
        if (std::fread(input.data(), 1, n, in.get()) != n) return Fail(err, o.in + ": read error in the data");
        ProcessingPass(*state, processed.data(), input.data(), n);
        if (!output.Write(processed.data(), n)) return Fail(err, "cannot write " + o.out + ": " + Reason());
        left -= n;
    }
    const uint8_t pad = 0;
    // RIFF pads an odd chunk to an even length. MakeWavHeader has counted this byte in the RIFF
    // size but not in the data size.
    if ((info.dataSize & 1u) && !output.Write(&pad, 1)) return Fail(err, "cannot write " + o.out + ": " + Reason());
    if (!output.Commit()) return Fail(err, "cannot complete " + o.out + ": " + Reason());
    return kExitOk;
}

}  // namespace render
}  // namespace telmarin
