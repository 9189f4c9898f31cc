#!/usr/bin/env bash
# Installs what is missing, then configures and builds every configuration:
# build/native, build/native-asan (AddressSanitizer + UBSan), build/win32
# (i686) and build/win64 (x86_64), each Windows build with its Wine prefix.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
jobs="${TELMARIN_JOBS:-$(nproc)}"

configure() {  # dir, extra cmake args...
    local dir="$1"; shift
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    fi
}
configure build/native
configure build/native-asan -DTELMARIN_SANITIZE=ON
configure build/win32 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake"
configure build/win64 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-x86_64.cmake"

# Each prefix is created before any Wine server of it runs persistently.
for arch in win32 win64; do
    (export TELMARIN_WINEARCH=$arch; . scripts/wine-env.sh; telmarin_ensure_prefix)
done
bash scripts/build-lame.sh
for dir in build/native build/native-asan build/win32 build/win64; do
    cmake --build "$dir" -j "$jobs" >/tmp/telmarin-build.$$.log 2>&1 || {
        cat /tmp/telmarin-build.$$.log; rm -f /tmp/telmarin-build.$$.log
        echo "build failed in $dir" >&2; exit 1; }
done
rm -f /tmp/telmarin-build.$$.log
