#!/usr/bin/env bash
# `make bench`: Release builds with the benchmarks (build/bench natively,
# build/bench-win32 for Windows), then in one run with interleaved rounds:
# the equalizer kernels against the reference, the all-stages pass and a
# WAV capture on top, sox and ffmpeg, and the i686 build under Wine on the
# same figures (telmarin-eqbench); then the i686 build's own tables and the
# whole processing pass per format (Google Benchmark). Not part of the tests.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh

# The peers, should install-deps.sh ever stop providing them.
missing=()
for tool in sox ffmpeg; do command -v "$tool" >/dev/null || missing+=("$tool"); done
if [ ${#missing[@]} -gt 0 ]; then
    SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
        --no-install-recommends "${missing[@]}" >/dev/null
fi

jobs=6
cmake -S . -B build/bench -DTELMARIN_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/bench -j "$jobs" --target telmarin-eqbench telmarin_bench >/dev/null

win_ok=1
{ cmake -S . -B build/bench-win32 -DTELMARIN_BENCH=ON -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" >/dev/null &&
  cmake --build build/bench-win32 -j "$jobs" --target telmarin-eqbench >/dev/null; } || win_ok=0

echo "== the equalizer's row loops in the object code (stack accesses would be spills)"
for obj in build/bench/src/processing/CMakeFiles/telmarin_processing.dir/eq_{sse2,avx2}.cpp.o; do
    echo " native: $(basename "$obj" .cpp.o)"; python3 bench/row_loops.py objdump "$obj"
done
if [ "$win_ok" = 1 ]; then
    for obj in build/bench-win32/src/processing/CMakeFiles/telmarin_processing.dir/eq_{sse2,avx2}.cpp.obj; do
        echo " i686: $(basename "$obj" .cpp.obj)"; python3 bench/row_loops.py i686-w64-mingw32-objdump "$obj"
    done
fi
echo

peers="$(mktemp -d)"
trap 'rm -rf "$peers"' EXIT
versus=()
if [ "$win_ok" = 1 ]; then
    versus=(--versus "bash '$root/scripts/wine-run.sh' '$root/build/bench-win32/bin/telmarin-eqbench.exe' --child")
fi
# The capture's file goes where a user keeps one, on the disk (a temporary
# folder may be tmpfs, which costs the system more to write).
build/bench/bin/telmarin-eqbench --peers "$peers" --capture-dir build/bench --label "native $(uname -m)" "${versus[@]}"
echo
if [ "$win_ok" = 1 ]; then
    bash scripts/wine-run.sh build/bench-win32/bin/telmarin-eqbench.exe --capture-dir build/bench --label "i686 build under Wine"
else
    echo "(the Windows benchmark did not build; no figures under Wine)"
fi
echo
echo "== the whole processing pass, every stage on (Google Benchmark)"
build/bench/bin/telmarin_bench --benchmark_min_time=0.2
