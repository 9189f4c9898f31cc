#!/usr/bin/env bash
# Takes the README's picture of the property page: telmarin-play.exe plays a
# tone with --show-page under Xvfb, inside a Wine virtual desktop, in a
# prefix of its own (the test prefix is headless), and the screen is saved
# as docs/page.png (or the path given).
# Needs: a built build/win32 (telmarin.ax, telmarin-play.exe), xvfb,
# imagemagick, fonts-wqy-microhei and Wine's own fonts (fonts-wine).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${TELMARIN_BIN:-$root/build/win32/bin}"
out="${1:-$root/docs/page.png}"
for file in telmarin.ax telmarin-play.exe; do
    [ -f "$bin/$file" ] || { echo "screenshot-page: $bin/$file is missing; build first" >&2; exit 1; }
done
for tool in Xvfb import convert wine python3; do
    command -v "$tool" >/dev/null || { echo "screenshot-page: $tool is missing" >&2; exit 1; }
done
marlett=/usr/share/wine/fonts/marlett.ttf
[ -f "$marlett" ] || { echo "screenshot-page: $marlett is missing (fonts-wine)" >&2; exit 1; }

export WINEPREFIX="$root/build/screenshot-prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export ALSA_CONFIG_PATH="$WINEPREFIX.alsa.conf"
unset WINEARCH DISPLAY

work="$(mktemp -d)"
xvfb_pid=""
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

# The prefix: 32-bit, a null sound device, the Chinese captions drawn with
# WenQuanYi, and the glyphs of the caption buttons.
if [ ! -f "$WINEPREFIX/.telmarin-ready" ]; then
    rm -rf "$WINEPREFIX"
    mkdir -p "$(dirname "$WINEPREFIX")"
    printf 'pcm.!default { type null }\nctl.!default { type hw card 0 }\n' > "$ALSA_CONFIG_PATH"
    WINEARCH=win32 wineboot -i >/dev/null 2>&1 </dev/null
    wineserver -w
    for face in SimSun 宋体 Tahoma; do
        wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$face" /d "WenQuanYi Micro Hei" /f \
            >/dev/null 2>&1 </dev/null
    done
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 </dev/null
    wineserver -w
    cp "$marlett" "$WINEPREFIX/drive_c/windows/Fonts/"
    touch "$WINEPREFIX/.telmarin-ready"
fi
(cd "$bin" && wine regsvr32 /s telmarin.ax >/dev/null 2>&1 </dev/null)

# A minute of a quiet 440 Hz tone, 16-bit stereo at 44.1 kHz, to play.
python3 - "$work/tone.wav" <<'EOF'
import math, struct, sys, wave
rate, seconds = 44100, 60
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(2)
    w.setsampwidth(2)
    w.setframerate(rate)
    frame = [int(3000 * math.sin(2 * math.pi * 440 * i / rate)) for i in range(rate)]
    second = b"".join(struct.pack("<hh", s, s) for s in frame)
    for _ in range(seconds):
        w.writeframes(second)
EOF

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || { echo "screenshot-page: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"

tone="$(winepath -w "$work/tone.wav" 2>/dev/null </dev/null)"
(cd "$bin" && wine explorer /desktop=telmarin,720x600 telmarin-play.exe --show-page "$tone" \
    >"$work/play.log" 2>&1 </dev/null &)
# The frame opens once the graph plays; give it time to draw.
sleep "${TELMARIN_SHOT_WAIT:-12}"
mkdir -p "$(dirname "$out")"
import -display "$DISPLAY" -window root -crop 720x600+0+0 +repage "$work/desktop.png"
# Only the frame: cut away the desktop around it.
desktop="$(convert "$work/desktop.png" -format '%[pixel:p{719,599}]' info:)"
convert "$work/desktop.png" -bordercolor "$desktop" -border 1 -trim +repage "$out"
echo "screenshot-page: wrote $out"
