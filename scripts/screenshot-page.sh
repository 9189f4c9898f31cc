#!/usr/bin/env bash
# Shows the filter's property page while telmarin-play.exe plays a tone, in
# a Wine prefix of its own with Wine's normal graphics driver and CJK font
# replacements (the test prefix is headless).
#
#   scripts/screenshot-page.sh               on the caller's desktop ($DISPLAY);
#                                            without one, as with --xvfb
#   scripts/screenshot-page.sh --xvfb [OUT.png]
#                                            under Xvfb in a Wine virtual
#                                            desktop; the frame is saved as
#                                            OUT.png (default docs/page.png)
#   --seconds N   close the page after N seconds (on a desktop it otherwise
#                 stays until closed; under Xvfb the shot is taken after
#                 N seconds, 12 by default)
# Needs: a built build/win32 (telmarin.ax, telmarin-play.exe), wine,
# python3, fonts-wqy-microhei and Wine's own fonts (fonts-wine); under Xvfb
# also xvfb and imagemagick.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${TELMARIN_BIN:-$root/build/win32/bin}"
mode=desktop
seconds=""
out="$root/docs/page.png"
while [ $# -gt 0 ]; do
    case "$1" in
        --xvfb) mode=xvfb ;;
        --seconds) shift; seconds="${1:?--seconds needs a number}" ;;
        -h|--help) sed -n '2,17p' "$0"; exit 0 ;;
        -*) echo "screenshot-page: unknown option $1" >&2; exit 2 ;;
        *) mode=xvfb; out="$1" ;;
    esac
    shift
done
caller_display="${DISPLAY:-}"
if [ -z "$caller_display" ]; then mode=xvfb; fi
for file in telmarin.ax telmarin-play.exe; do
    [ -f "$bin/$file" ] || { echo "screenshot-page: $bin/$file is missing; build first" >&2; exit 1; }
done
tools="wine python3"
if [ "$mode" = xvfb ]; then tools="$tools Xvfb import convert"; fi
for tool in $tools; do
    command -v "$tool" >/dev/null || { echo "screenshot-page: $tool is missing" >&2; exit 1; }
done
marlett=/usr/share/wine/fonts/marlett.ttf
[ -f "$marlett" ] || { echo "screenshot-page: $marlett is missing (fonts-wine)" >&2; exit 1; }

export WINEPREFIX="$root/build/screenshot-prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export ALSA_CONFIG_PATH="$WINEPREFIX.alsa.conf"
unset WINEARCH DISPLAY  # the caller's is kept in caller_display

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

wait_seconds="${seconds:-${TELMARIN_SHOT_WAIT:-12}}"
# A quiet 440 Hz tone, 16-bit stereo at 44.1 kHz, long enough to play on
# while the page is open (on a desktop without --seconds: ten minutes).
tone_seconds=600
if [ -n "$seconds" ] || [ "$mode" = xvfb ]; then tone_seconds=$((wait_seconds + 5)); fi
python3 - "$work/tone.wav" "$tone_seconds" <<'EOF'
import math, struct, sys, wave
rate, seconds = 44100, int(sys.argv[2])
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(2)
    w.setsampwidth(2)
    w.setframerate(rate)
    frame = [int(3000 * math.sin(2 * math.pi * 440 * i / rate)) for i in range(rate)]
    second = b"".join(struct.pack("<hh", s, s) for s in frame)
    for _ in range(seconds):
        w.writeframes(second)
EOF
tone="$(winepath -w "$work/tone.wav" 2>/dev/null </dev/null)"

if [ "$mode" = desktop ]; then
    export DISPLAY="$caller_display"
    page_args=(--show-page)
    [ -n "$seconds" ] && page_args=(--page-seconds "$seconds")
    echo "screenshot-page: showing the page on $DISPLAY; close its frame to end"
    (cd "$bin" && wine telmarin-play.exe "${page_args[@]}" "$tone" </dev/null) | tr -d '\r'
    exit 0
fi

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || { echo "screenshot-page: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"

# The frame closes itself a little after the shot.
(cd "$bin" && wine explorer /desktop=telmarin,720x600 telmarin-play.exe --page-seconds "$((wait_seconds + 3))" \
    "$tone" >"$work/play.log" 2>&1 </dev/null &)
# The frame opens once the graph plays; give it time to draw.
sleep "$wait_seconds"
mkdir -p "$(dirname "$out")"
import -display "$DISPLAY" -window root -crop 720x600+0+0 +repage "$work/desktop.png"
# Only the frame: cut away the desktop around it.
desktop="$(convert "$work/desktop.png" -format '%[pixel:p{719,599}]' info:)"
convert "$work/desktop.png" -bordercolor "$desktop" -border 1 -trim +repage "$out"
echo "screenshot-page: wrote $out"
