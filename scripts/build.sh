#!/usr/bin/env bash
# Installs what is missing, then configures and builds every configuration:
# build/native, build/native-asan (AddressSanitizer + UBSan) and build/win32.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
jobs="$(nproc)"

configure() {  # dir, extra cmake args...
    local dir="$1"; shift
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    fi
}
configure build/native
configure build/native-asan -DTELMARIN_SANITIZE=ON
configure build/win32 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake"

. scripts/wine-env.sh
telmarin_ensure_prefix
bash scripts/build-lame.sh
for dir in build/native build/native-asan build/win32; do
    cmake --build "$dir" -j "$jobs" >/tmp/telmarin-build.$$.log 2>&1 || {
        cat /tmp/telmarin-build.$$.log; rm -f /tmp/telmarin-build.$$.log
        echo "build failed in $dir" >&2; exit 1; }
done
rm -f /tmp/telmarin-build.$$.log
