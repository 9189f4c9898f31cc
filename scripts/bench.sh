#!/usr/bin/env bash
# `make bench`: a Release build with the benchmarks in build/bench, then the
# benchmarks. Not part of the tests.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
cmake -S . -B build/bench -DTELMARIN_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/bench -j 8 --target telmarin_bench >/dev/null
build/bench/bin/telmarin_bench
