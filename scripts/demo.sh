#!/usr/bin/env bash
# The README's first command: builds everything, then for each Windows build
# (i686, then x86_64) registers its telmarin.ax in the Wine prefix of its
# architecture and plays a short sample through the filter in a real graph
# (File Source -> WAVE Parser -> Telmarin -> DirectSound Renderer) with an
# equalizer preset and a WAV capture of what the filter delivered.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/build.sh

mkdir -p build/demo
sample=build/demo/sample.wav
# Three seconds of a stereo chord with a slow sweep, 16-bit 44.1 kHz.
sox -q -n -r 44100 -c 2 -b 16 "$sample" synth 3 sine 220 sine 330-660 gain -9

played=()
failed=()
for build in win32:i686 win64:x86_64; do
    arch="${build%%:*}"; name="${build#*:}"
    bin="build/$arch/bin"
    capture="build/demo/capture-$name.wav"
    echo "== demo: the $name filter ($bin/telmarin.ax) in the $arch prefix"
    rm -f "$capture"
    if ! bash scripts/wine-run.sh --arch "$arch" regsvr32 /s "$bin/telmarin.ax" >/dev/null; then
        echo "demo: regsvr32 could not register $bin/telmarin.ax" >&2
        failed+=("$name"); continue
    fi
    if bash scripts/wine-run.sh --arch "$arch" "$bin/telmarin-play.exe" --preset 4 --capture wav "$capture" \
            --no-clock "$sample" && [ -s "$capture" ]; then
        echo "demo: the $name filter played; its output was captured to $root/$capture"
        if command -v soxi >/dev/null; then
            soxi "$capture" | grep -E 'Channels|Sample Rate|Precision|Duration' | sed 's/^/  /'
        fi
        played+=("$name")
    else
        echo "demo: the $name filter did not play, or wrote no capture" >&2
        failed+=("$name")
    fi
done
echo "demo: played through ${played[*]:-no filter}${failed:+; failed: ${failed[*]}}"
[ ${#failed[@]} -eq 0 ]
