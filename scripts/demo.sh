#!/usr/bin/env bash
# The README's first command: builds everything, registers telmarin.ax in the
# project's Wine prefix and plays a short sample through the filter in a real
# graph (File Source -> WAVE Parser -> Telmarin -> DirectSound Renderer) with
# an equalizer preset and a WAV capture of what the filter delivered.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/build.sh

. scripts/wine-env.sh
telmarin_ensure_prefix
mkdir -p build/demo
sample=build/demo/sample.wav
capture=build/demo/capture.wav
# Three seconds of a stereo chord with a slow sweep, 16-bit 44.1 kHz.
sox -q -n -r 44100 -c 2 -b 16 "$sample" synth 3 sine 220 sine 330-660 gain -9

wine regsvr32 /s build/win32/bin/telmarin.ax </dev/null >/dev/null 2>&1 || {
    echo "demo: regsvr32 could not register build/win32/bin/telmarin.ax" >&2; exit 1; }
rm -f "$capture"
bash scripts/wine-run.sh build/win32/bin/telmarin-play.exe --preset 4 --capture wav "$capture" --no-clock "$sample"
if [ -s "$capture" ]; then
    echo "demo: the filter's output was captured to $root/$capture"
    if command -v soxi >/dev/null; then soxi "$capture" | sed -n 's/^/  /p' | grep -E 'Channels|Sample Rate|Precision|Duration'; fi
else
    echo "demo: no capture file was written" >&2; exit 1
fi
