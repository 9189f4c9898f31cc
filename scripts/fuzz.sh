#!/usr/bin/env bash
# Fuzzes the processing pass for FUZZ_SECONDS (default 60): libFuzzer with
# clang when it is there (build/fuzz, corpus in build/fuzz/corpus), else the
# seeded driver of the sanitizer build. Ends non-zero on any finding.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
seconds="${FUZZ_SECONDS:-60}"
jobs=6

# The clang build compiles the AVX2 kernel's file for AVX2 as a whole (see
# fuzz/CMakeLists.txt), so it is for processors that have it.
probe="$(mktemp)"
trap 'rm -f "$probe"' EXIT
if command -v clang++ >/dev/null 2>&1 && grep -qw avx2 /proc/cpuinfo &&
   echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
       clang++ -x c++ -fsanitize=fuzzer - -o "$probe" 2>/dev/null; then
    if [ ! -f build/fuzz/CMakeCache.txt ]; then
        cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
              -DCMAKE_CXX_COMPILER=clang++ -DTELMARIN_SANITIZE=ON -DTELMARIN_FUZZ=ON >/dev/null
    fi
    cmake --build build/fuzz -j "$jobs" --target telmarin-pass-fuzz >/dev/null
    mkdir -p build/fuzz/corpus
    echo "libFuzzer for ${seconds} s"
    build/fuzz/bin/telmarin-pass-fuzz -max_total_time="$seconds" -print_final_stats=1 build/fuzz/corpus
else
    echo "clang's libFuzzer is missing: the seeded driver under the sanitizers for ${seconds} s"
    bash scripts/build.sh
    build/native-asan/bin/telmarin-pass-fuzz-seeded --seed "$(date +%s)" --seconds "$seconds"
fi
