// telmarin-eqbench: the equalizer's speed against the reference recurrence
// and against sox and ffmpeg doing the same ten bands, the all-stages pass
// with and without a WAV capture, and another build of this program (the
// i686 one under Wine), in one run with interleaved rounds.
//
//   telmarin-eqbench [--peers DIR] [--capture-dir DIR] [--label TEXT] [--versus COMMAND]
//   telmarin-eqbench --child    (one round of the compared figures, one line)
//
// Our rows run the processing pass in memory over a fixed 60 s 48 kHz
// stereo 16-bit signal (and 20 s of 24-bit 6-channel and 32-bit 8-channel
// audio), every kernel on the same buffers, repetitions interleaved and the
// best time kept. With --peers the signal is also written to DIR and sox and
// ffmpeg (one thread) run over it with ten equalizers at our centres, width
// 1.22 octaves and the same gains, and each tool's plain copy, so that every
// equalizer's own cost can be isolated: cost = time with it - time without.
// The WAV capture's file goes to --capture-dir (else the peers' folder, else
// the current one), and also to tmpfs and /dev/null to split its cost.
// Rates are M channel-samples per second. A benchmark, not a test.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#ifdef __linux__
#include <sys/vfs.h>
#include <unistd.h>
#endif

#include "capture/capture_control.h"
#include "processing/equalizer.h"
#include "processing/processing.h"
#include "processing/stage_kernels.h"

namespace {

using namespace telmarin;
using Clock = std::chrono::steady_clock;

const int32_t kGains[kEqBands] = {150, 80, 120, 90, 110, 95, 105, 85, 130, 140};
const EqKernel kKernels[] = {EqKernel::Reference, EqKernel::Sse2, EqKernel::Avx2};
constexpr int kKernelCount = 3;

struct Audio {
    uint16_t bits, channels;
    uint32_t rate, frames;
    std::vector<uint8_t> data;
    double ChannelSamples() const { return double(frames) * channels; }
};

// A sweep, a low tone and noise, about -6 dBFS, the same on every platform.
Audio MakeAudio(uint16_t bits, uint16_t channels, uint32_t rate, uint32_t seconds) {
    Audio a{bits, channels, rate, rate * seconds, {}};
    const uint32_t width = bits / 8u;
    a.data.resize(size_t(a.frames) * channels * width);
    uint32_t r = 12345;
    for (uint32_t n = 0; n < a.frames; ++n) {
        const double t = double(n) / rate;
        const double sweep = 0.3 * std::sin(6.283185307179586 * (40.0 + 60.0 * t) * t);
        for (uint32_t c = 0; c < channels; ++c) {
            r = r * 1664525u + 1013904223u;
            const double v = sweep + 0.15 * std::sin(6.283185307179586 * (50.0 + 10 * c) * t) +
                             0.05 * (int32_t(r) / 2147483648.0);
            const int64_t q = std::llround(v * std::ldexp(1.0, bits - 1));
            uint8_t* p = &a.data[(size_t(n) * channels + c) * width];
            for (uint32_t i = 0; i < width; ++i) p[i] = uint8_t(uint64_t(q) >> (8 * i));
        }
    }
    return a;
}

void SetFormat(ProcessingState& s, const Audio& a) {
    const uint32_t block = a.bits / 8u * a.channels;
    const uint32_t v[][3] = {{0, 2, 1}, {2, 2, a.channels}, {4, 4, a.rate}, {8, 4, a.rate * block},
                             {12, 2, block}, {14, 2, a.bits}};
    std::memset(s.InputFormat, 0, sizeof s.InputFormat);
    for (const auto& f : v)
        for (uint32_t i = 0; i < f[1]; ++i) s.InputFormat[f[0] + i] = uint8_t(f[2] >> (8 * i));
}

// What the pass has on: nothing (a plain copy), the equalizer alone, or
// every stage (mix, boost 20, ten bands), with or without a WAV capture, or
// routing and boost alone (mix, boost 20).
enum class Stages { Copy, Eq, All, AllCapture, RouteBoost };

// Where a WAV capture goes. The first is a file where a user would keep
// one (the peers' folder, or the current one), whose extra cost is the
// figure; the others split that cost: a file in memory (tmpfs, no disk
// behind the page cache) and /dev/null (no file system at all: what is
// left is the tap and the capture's own buffering).
struct CaptureTarget {
    std::string path, where;
    bool created;  // removed after each run (never /dev/null)
};
std::vector<CaptureTarget> g_captureTargets;
constexpr int kMaxCaptureTargets = 3;

// The file system a path lies on, by name where it is a common one.
std::string FileSystemOf(const std::string& path) {
#ifdef __linux__
    struct statfs fs;
    const std::string dir = path.substr(0, path.find_last_of('/') + 1);
    if (statfs(dir.empty() ? "." : dir.c_str(), &fs) != 0) return "?";
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53: return "ext4";
    case 0x01021994: return "tmpfs";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    case 0x794C7630: return "overlayfs";
    default: {
        char hex[24];
        std::snprintf(hex, sizeof hex, "fs 0x%lx", static_cast<unsigned long>(fs.f_type));
        return hex;
    }
    }
#else
    (void)path;
    return "?";
#endif
}

void SetCaptureTargets(const std::string& dir) {
    const std::string file = (dir.empty() ? std::string(".") : dir) + "/telmarin-eqbench-capture.wav";
    const std::string fs = FileSystemOf(file);
    g_captureTargets = {{file, "a file in " + file.substr(0, file.find_last_of('/')) + (fs == "?" ? "" : " (" + fs + ")"),
                         true}};
#ifdef _WIN32
    g_captureTargets.push_back({"NUL", "NUL", false});
#endif
#ifdef __linux__
    const std::string shm = "/dev/shm/telmarin-eqbench-capture-" + std::to_string(getpid()) + ".wav";
    if (FileSystemOf(shm) == "tmpfs" && FileSystemOf(file) != "tmpfs")
        g_captureTargets.push_back({shm, "a file in /dev/shm (tmpfs)", true});
    g_captureTargets.push_back({"/dev/null", "/dev/null", false});
#endif
}

// The pass over all of the audio in buffers of `bufferBytes` (whole frames);
// gives seconds.
double RunPass(const Audio& a, uint32_t bufferBytes, Stages stages, std::vector<uint8_t>& work,
               std::vector<uint8_t>& out, const CaptureTarget* target = nullptr) {
    auto state = std::make_unique<ProcessingState>();
    SetFormat(*state, a);
    EqDesign(state->Eq, a.rate, nullptr);
    if (stages != Stages::Copy && stages != Stages::RouteBoost) {
        state->EqEnabled = true;
        EqDesign(state->Eq, a.rate, kGains);
    }
    if (stages == Stages::All || stages == Stages::AllCapture || stages == Stages::RouteBoost) {
        state->ChannelMode = ChannelMix;
        state->VolumeBoost = 20;
    }
    std::unique_ptr<CaptureControl> capture;
    if (stages == Stages::AllCapture) {
        capture = std::make_unique<CaptureControl>(*state);
        if (capture->SetCapture(1, target->path.c_str()) != 0) return -1;
    }
    const uint32_t frameBytes = a.bits / 8u * a.channels;
    const size_t step = std::max<size_t>(frameBytes, bufferBytes / frameBytes * frameBytes);
    std::memcpy(work.data(), a.data.data(), a.data.size());
    const auto t0 = Clock::now();
    for (size_t at = 0; at < a.data.size(); at += step) {
        const uint32_t n = uint32_t(std::min(step, a.data.size() - at));
        ProcessingPass(*state, &out[at], &work[at], n);
    }
    // The capture's cost includes closing its file (the header, the last flush).
    if (capture) capture->SetCapture(0, nullptr);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    capture.reset();
    if (stages == Stages::AllCapture && target->created) std::remove(target->path.c_str());
    return seconds;
}

struct Timing {
    double copy = 1e30;
    double eq[kKernelCount] = {1e30, 1e30, 1e30};
    double all = 1e30;  // with the best kernel
    double allCapture[kMaxCaptureTargets] = {1e30, 1e30, 1e30};  // to each of g_captureTargets
    double routeBoost[2] = {1e30, 1e30};   // the scalar loops, the best stage kernel
    bool available[kKernelCount] = {};
};

// Best of several rounds; in every round each buffer size and each kernel
// runs once, so that a slow spell of the machine hits them all alike. The
// reference, the slowest by far, runs in the first three rounds only.
// `between` runs once per round too (the peers, timed alongside).
template <class Between>
std::vector<Timing> Measure(const Audio& a, const std::vector<uint32_t>& sizes, int rounds, bool allStages,
                            bool capture, Between between) {
    std::vector<Timing> t(sizes.size());
    std::vector<uint8_t> work(a.data.size()), out(a.data.size());
    for (Timing& x : t)
        for (int k = 0; k < kKernelCount; ++k) x.available[k] = EqKernelAvailable(kKernels[k]);
    for (int r = 0; r < rounds; ++r) {
        for (size_t i = 0; i < sizes.size(); ++i) {
            t[i].copy = std::min(t[i].copy, RunPass(a, sizes[i], Stages::Copy, work, out));
            for (int k = 0; k < kKernelCount; ++k) {
                if (!t[i].available[k] || (k == 0 && r >= 3)) continue;
                EqUseKernel(kKernels[k]);
                t[i].eq[k] = std::min(t[i].eq[k], RunPass(a, sizes[i], Stages::Eq, work, out));
            }
            if (allStages) {
                EqUseKernel(EqBestKernel());
                t[i].all = std::min(t[i].all, RunPass(a, sizes[i], Stages::All, work, out));
                for (int k = 0; k < 2; ++k) {
                    StageUseKernel(k == 0 ? StageKernel::Scalar : StageBestKernel());
                    t[i].routeBoost[k] = std::min(t[i].routeBoost[k], RunPass(a, sizes[i], Stages::RouteBoost, work, out));
                }
                StageUseKernel(StageBestKernel());
                for (size_t k = 0; capture && k < g_captureTargets.size(); ++k) {
                    double& best = t[i].allCapture[k];
                    const double c = RunPass(a, sizes[i], Stages::AllCapture, work, out, &g_captureTargets[k]);
                    best = c < 0 || best < 0 ? -1 : std::min(best, c);
                }
            }
        }
        between();
    }
    EqUseKernel(EqBestKernel());
    return t;
}

double Rate(double samples, double seconds) { return samples / seconds / 1e6; }

std::string BufferName(uint32_t bytes) {
    return bytes >= (1u << 20) ? std::to_string(bytes >> 20) + " MiB" : std::to_string(bytes >> 10) + " KiB";
}

// --- the peers ---------------------------------------------------------

bool WriteWav(const std::string& path, const Audio& a) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) std::fputc(int(v >> (8 * i)) & 0xFF, f); };
    auto u16 = [&](uint32_t v) { for (int i = 0; i < 2; ++i) std::fputc(int(v >> (8 * i)) & 0xFF, f); };
    const uint32_t block = a.bits / 8u * a.channels;
    std::fputs("RIFF", f);
    u32(uint32_t(36 + a.data.size()));
    std::fputs("WAVEfmt ", f);
    u32(16);
    u16(1);
    u16(a.channels);
    u32(a.rate);
    u32(a.rate * block);
    u16(block);
    u16(a.bits);
    std::fputs("data", f);
    u32(uint32_t(a.data.size()));
    const bool ok = std::fwrite(a.data.data(), 1, a.data.size(), f) == a.data.size();
    return std::fclose(f) == 0 && ok;
}

// Wall time of a shell command, or a negative value if it failed.
double TimeCommand(const std::string& command) {
    const auto t0 = Clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double GainDb(int32_t gain) { return 0.12 * (gain - 100); }

struct Peer {
    std::string name, copy, eq;
    double copyTime = 1e30, eqTime = 1e30;
    bool ok = true;
};

std::vector<Peer> Peers(const std::string& wav) {
    const double centres[kEqBands] = {31.25, 62.5, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
    char buf[128];
    std::string soxEq, ffEq;
    for (int i = 0; i < kEqBands; ++i) {
        std::snprintf(buf, sizeof buf, " equalizer %g 1.22o %+.2f", centres[i], GainDb(kGains[i]));
        soxEq += buf;
        std::snprintf(buf, sizeof buf, "%sequalizer=f=%g:t=o:w=1.22:g=%.2f", i ? "," : "", centres[i],
                      GainDb(kGains[i]));
        ffEq += buf;
    }
    const std::string quiet = " >/dev/null 2>&1";
    const std::string sox = "sox -q '" + wav + "' -t wav /dev/null";
    const std::string ff = "ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -filter_threads 1 -i '" +
                           wav + "'";
    return {
        {"sox (10 x equalizer)", sox + quiet, sox + soxEq + quiet},
        {"ffmpeg (10 x equalizer, 1 thread)", ff + " -f wav -y /dev/null" + quiet,
         ff + " -af '" + ffEq + "' -f wav -y /dev/null" + quiet},
    };
}

bool Have(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// The figures the i686 build is compared on, in seconds: the best kernel's
// equalizer cost at each size, then the all-stages pass at each size.
constexpr int kChildFigures = 6;
const char* const kChildNames[kChildFigures] = {"equalizer cost, 1 KiB", "equalizer cost, 4 KiB",
                                                "equalizer cost, 1 MiB", "all stages, 1 KiB",
                                                "all stages, 4 KiB",     "all stages, 1 MiB"};

void ChildFigures(const std::vector<Timing>& t, double* f) {
    const int best = t[0].available[2] ? 2 : 1;
    for (int i = 0; i < 3; ++i) {
        f[i] = t[i].eq[best] - t[i].copy;
        f[3 + i] = t[i].all;
    }
}

// Runs `command` (another build of this program with --child) and keeps the
// smallest of each figure it prints.
bool RunChild(const std::string& command, double* best) {
    std::FILE* p = popen(command.c_str(), "r");
    if (!p) return false;
    char line[512];
    bool ok = false;
    while (std::fgets(line, sizeof line, p)) {
        double f[kChildFigures];
        if (std::sscanf(line, "child %lf %lf %lf %lf %lf %lf", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]) ==
            kChildFigures) {
            for (int i = 0; i < kChildFigures; ++i) best[i] = std::min(best[i], f[i]);
            ok = true;
        }
    }
    return pclose(p) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    std::string peersDir, captureDir, label = "this build", versus;
    bool child = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--peers") == 0 && i + 1 < argc) peersDir = argv[++i];
        else if (std::strcmp(argv[i], "--label") == 0 && i + 1 < argc) label = argv[++i];
        else if (std::strcmp(argv[i], "--versus") == 0 && i + 1 < argc) versus = argv[++i];
        else if (std::strcmp(argv[i], "--capture-dir") == 0 && i + 1 < argc) captureDir = argv[++i];
        else if (std::strcmp(argv[i], "--child") == 0) child = true;
        else {
            std::fprintf(stderr, "usage: telmarin-eqbench [--peers DIR] [--capture-dir DIR] [--label TEXT] [--versus COMMAND]\n"
                                 "       telmarin-eqbench --child\n");
            return 2;
        }
    }
    const Audio stereo = MakeAudio(16, 2, 48000, 60);
    const double n = stereo.ChannelSamples();
    const uint32_t kLong = 1u << 20;
    const std::vector<uint32_t> mainSizes = {1u << 10, 4u << 10, kLong};
    if (child) {  // one round of the compared figures, on one line
        double f[kChildFigures];
        ChildFigures(Measure(stereo, mainSizes, 1, true, false, [] {}), f);
        std::printf("child");
        for (double x : f) std::printf(" %.6f", x);
        std::printf("\n");
        return 0;
    }

    std::printf("== telmarin-eqbench, %s; kernels here:", label.c_str());
    for (EqKernel k : kKernels)
        if (EqKernelAvailable(k)) std::printf(" %s", EqKernelName(k));
    std::printf(" (best: %s)\n", EqKernelName(EqBestKernel()));
    std::printf("   rates in M channel-samples/s; equalizer cost = pass with it - pass without\n\n");

    std::vector<Peer> peers;
    std::string wav;
    SetCaptureTargets(captureDir.empty() ? peersDir : captureDir);
    if (!peersDir.empty()) {
        wav = peersDir + "/telmarin-eqbench-60s.wav";
        if (WriteWav(wav, stereo)) {
            for (Peer& p : Peers(wav)) {
                const std::string tool = p.name.substr(0, p.name.find(' '));
                if (Have(tool.c_str())) peers.push_back(p);
                else std::printf("  (%s is not installed: no figures for it)\n", tool.c_str());
            }
        } else {
            std::printf("  (cannot write %s: no peers)\n", wav.c_str());
        }
    }
    double other[kChildFigures];
    std::fill(other, other + kChildFigures, 1e30);
    bool otherOk = !versus.empty();
    // Every round: our figures, then each peer, then the other build.
    auto between = [&] {
        for (Peer& p : peers) {
            const double copy = TimeCommand(p.copy), eq = TimeCommand(p.eq);
            if (copy < 0 || eq < 0) p.ok = false;
            p.copyTime = std::min(p.copyTime, copy);
            p.eqTime = std::min(p.eqTime, eq);
        }
        if (otherOk) otherOk = RunChild(versus, other);
    };
    const std::vector<Timing> main = Measure(stereo, mainSizes, 5, true, true, between);
    if (!wav.empty()) std::remove(wav.c_str());
    const int best = main[0].available[2] ? 2 : 1;

    std::printf("60 s, 48 kHz, 16-bit stereo, ten bands, rounds interleaved with the peers%s\n",
                versus.empty() ? "" : " and the other build");
    std::printf("  the equalizer's cost by kernel: rate (times the reference)\n");
    std::printf("  %-8s", "buffer");
    for (int k = 0; k < kKernelCount; ++k)
        if (main[0].available[k]) std::printf(" %18s", EqKernelName(kKernels[k]));
    std::printf("\n");
    for (size_t i = 0; i < mainSizes.size(); ++i) {
        const Timing& r = main[i];
        std::printf("  %-8s", BufferName(mainSizes[i]).c_str());
        for (int k = 0; k < kKernelCount; ++k) {
            if (!r.available[k]) continue;
            char cell[40];
            std::snprintf(cell, sizeof cell, "%.1f (%.2fx)", Rate(n, r.eq[k] - r.copy),
                          (r.eq[0] - r.copy) / (r.eq[k] - r.copy));
            std::printf(" %18s", cell);
        }
        std::printf("\n");
    }
    std::printf("\n  the whole pass (%s): rate of the pass\n", EqKernelName(kKernels[best]));
    std::printf("  %-8s %12s %14s %22s %16s\n", "buffer", "plain copy", "equalizer", "all stages (mix,", "+ WAV capture");
    std::printf("  %-8s %12s %14s %22s %16s\n", "", "", "", "boost 20, ten bands)", "(extra cost)");
    for (size_t i = 0; i < mainSizes.size(); ++i) {
        const Timing& r = main[i];
        char cap[40];
        if (r.allCapture[0] < 0) std::snprintf(cap, sizeof cap, "failed");
        else std::snprintf(cap, sizeof cap, "%.1f (%+.1f%%)", Rate(n, r.allCapture[0]), 100.0 * (r.allCapture[0] - r.all) / r.all);
        std::printf("  %-8s %12.1f %14.1f %22.1f %16s\n", BufferName(mainSizes[i]).c_str(), Rate(n, r.copy),
                    Rate(n, r.eq[best]), Rate(n, r.all), cap);
    }

    std::printf("\n  a WAV capture's extra cost over the all-stages pass, by where its file goes\n");
    for (size_t k = 0; k < g_captureTargets.size(); ++k) {
        std::printf("  %-44s", g_captureTargets[k].where.c_str());
        for (size_t i = 0; i < mainSizes.size(); ++i) {
            const double c = main[i].allCapture[k];
            if (c < 0) std::printf("  %s failed", BufferName(mainSizes[i]).c_str());
            else std::printf("  %s %+5.1f%%", BufferName(mainSizes[i]).c_str(), 100.0 * (c - main[i].all) / main[i].all);
        }
        std::printf("\n");
    }
    std::printf("  (%s: the tap and the capture's buffering alone; the rest is the system's writing)\n",
                g_captureTargets.back().path.c_str());

    std::printf("\n  routing and boost (mix, boost 20) cost = pass with them - plain copy\n");
    for (size_t i = 0; i < mainSizes.size(); ++i) {
        const Timing& r = main[i];
        const double scalar = r.routeBoost[0] - r.copy, vector = r.routeBoost[1] - r.copy;
        if (vector <= 0) {  // cheaper than the timing's own spread
            std::printf("  %-8s scalar %.1f, %s below the noise of the plain copy\n", BufferName(mainSizes[i]).c_str(),
                        Rate(n, scalar), StageKernelName(StageBestKernel()));
            continue;
        }
        std::printf("  %-8s scalar %.1f, %s %.1f (%.2fx); share of the all-stages pass %.0f%% (scalar %.0f%%)\n",
                    BufferName(mainSizes[i]).c_str(), Rate(n, scalar), StageKernelName(StageBestKernel()),
                    Rate(n, vector), scalar / vector, 100.0 * vector / r.all,
                    100.0 * scalar / (r.all - vector + scalar));
    }

    for (const Peer& p : peers) {
        const std::string tool = p.name.substr(0, p.name.find(' '));
        if (!p.ok) {
            std::printf("\n  %s failed to run\n", p.name.c_str());
            continue;
        }
        const double cost = p.eqTime - p.copyTime;
        std::printf("\n  %s: whole %.1f, plain copy %.1f, equalizer cost %.1f\n", p.name.c_str(), Rate(n, p.eqTime),
                    Rate(n, p.copyTime), Rate(n, cost));
        std::printf("    its equalizer cost over ours (%s):", EqKernelName(kKernels[best]));
        for (size_t i = 0; i < mainSizes.size(); ++i)
            std::printf("  %s equalizer %.2fx, all stages %.2fx", BufferName(mainSizes[i]).c_str(),
                        cost / (main[i].eq[best] - main[i].copy), cost / main[i].all);
        std::printf("\n");
    }

    if (!versus.empty()) {
        std::printf("\n  the other build (%s), its time over ours:\n", versus.c_str());
        if (!otherOk) {
            std::printf("    failed to run\n");
        } else {
            double ours[kChildFigures];
            ChildFigures(main, ours);
            for (int i = 0; i < kChildFigures; ++i)
                std::printf("    %-24s %.3fx\n", kChildNames[i], other[i] / ours[i]);
        }
    }

    struct Shape {
        const char* name;
        uint16_t bits, channels;
        uint32_t seconds;
    } shapes[] = {{"16-bit stereo", 16, 2, 60}, {"24-bit 6-channel", 24, 6, 20}, {"32-bit 8-channel", 32, 8, 15}};
    const std::vector<uint32_t> sizes = {1u << 10, 4u << 10, 16u << 10, 64u << 10, kLong};
    for (const Shape& s : shapes) {
        const Audio a = s.channels == 2 ? stereo : MakeAudio(s.bits, s.channels, 48000, s.seconds);
        const int best = EqKernelAvailable(EqKernel::Avx2) ? 2 : 1;
        std::printf("\n%s, 48 kHz, by buffer size: pass + equalizer (equalizer cost)\n", s.name);
        std::printf("  %-8s", "buffer");
        for (int k = 0; k < kKernelCount; ++k)
            if (main[0].available[k]) std::printf(" %20s", EqKernelName(kKernels[k]));
        std::printf("   best vs ref\n");
        double longCost[kKernelCount] = {};
        const std::vector<Timing> rows = Measure(a, sizes, 4, false, false, [] {});
        for (int k = 0; k < kKernelCount; ++k) longCost[k] = rows.back().eq[k] - rows.back().copy;
        for (size_t i = 0; i < rows.size(); ++i) {
            const Timing& r = rows[i];
            std::printf("  %-8s", BufferName(sizes[i]).c_str());
            for (int k = 0; k < kKernelCount; ++k) {
                if (!r.available[k]) continue;
                const double cost = r.eq[k] - r.copy;
                char cell[40];
                std::snprintf(cell, sizeof cell, "%.1f (%.1f, %3.0f%%)", Rate(a.ChannelSamples(), r.eq[k]),
                              Rate(a.ChannelSamples(), cost), 100.0 * longCost[k] / cost);
                std::printf(" %20s", cell);
            }
            std::printf("   %.2fx\n", (r.eq[0] - r.copy) / (r.eq[best] - r.copy));
        }
        std::printf("  (%% = the equalizer's speed relative to its own long-buffer figure)\n");
    }
    return 0;
}
