// The same fuzz case without libFuzzer: random cases from a seed, a fixed
// number of them (the test) or for a number of seconds (`make fuzz` where
// clang's libFuzzer is missing). Prints what it ran.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pass_fuzz.h"
#include "processing/equalizer.h"

namespace {

uint64_t Next(uint64_t& s) {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

int Usage() {
    std::fprintf(stderr, "usage: telmarin-pass-fuzz-seeded [--seed N] (--runs N | --seconds N)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t seed = 1, runs = 0, seconds = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return Usage();
        const uint64_t value = std::strtoull(argv[++i], nullptr, 10);
        if (arg == "--seed") seed = value;
        else if (arg == "--runs") runs = value;
        else if (arg == "--seconds") seconds = value;
        else return Usage();
    }
    if ((runs == 0) == (seconds == 0)) return Usage();

    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::seconds(seconds);
    uint64_t state = seed;
    std::vector<uint8_t> bytes;
    for (uint64_t n = 0; runs ? n < runs : std::chrono::steady_clock::now() < deadline; ++n) {
        // Short cases mostly (the pass fills long buffers itself), some long.
        const size_t size = (Next(state) % 8 == 0) ? Next(state) % 40000 : Next(state) % 300;
        bytes.resize(size);
        for (auto& b : bytes) b = static_cast<uint8_t>(Next(state) >> 56);
        telmarin::fuzz::RunCase(bytes.data(), bytes.size());
    }
    const auto& c = telmarin::fuzz::TotalCounts();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("seed %llu: %llu cases, %llu buffers and %llu bytes per kernel, %d kernels compared, "
                "input check %s, %.1f s\n",
                static_cast<unsigned long long>(seed), static_cast<unsigned long long>(c.cases),
                static_cast<unsigned long long>(c.buffers / (c.kernels ? c.kernels : 1)),
                static_cast<unsigned long long>(c.bytes / (c.kernels ? c.kernels : 1)), c.kernels,
                telmarin::fuzz::InputCheckEnabled() ? "on" : "off", took);
    return 0;
}
