#!/usr/bin/env bash
# The 32-bit and the 64-bit filter, registered side by side in one wow64
# prefix, play the same files with the same settings through their own
# telmarin-play.exe: their WAV captures (what each filter delivered) must be
# the same bytes. Each MP3 capture goes through the lame_enc.dll of its own
# bitness, whose C runtime maths differ between i686 and x86_64, so the two
# MP3 files must decode to the same length and the same sound, not bytes.
#   identical_captures.sh WIN32_BIN WIN64_BIN WINE_RUN_SCRIPT
set -uo pipefail
bin32="$(realpath "$1")"; bin64="$(realpath "$2")"; wine_run="$(realpath "$3")"
here="$(cd "$(dirname "$0")" && pwd)"
for f in "$bin32/telmarin.ax" "$bin32/telmarin-play.exe" "$bin32/lame_enc.dll" \
         "$bin64/telmarin.ax" "$bin64/telmarin-play.exe" "$bin64/lame_enc.dll"; do
    [ -f "$f" ] || { echo "missing $f: build both Windows configurations first (scripts/build.sh)" >&2; exit 1; }
done
file -b "$bin32/telmarin.ax" | grep -q '^PE32 ' || { echo "$bin32/telmarin.ax is not PE32" >&2; exit 1; }
file -b "$bin64/telmarin.ax" | grep -q '^PE32+ ' || { echo "$bin64/telmarin.ax is not PE32+" >&2; exit 1; }
work="$(mktemp -d)"
# The 64-bit filter stays registered (the suite's fixture); the 32-bit one
# is registered in the prefix's 32-bit view for this test only.
trap 'bash "$wine_run" regsvr32 /u /s "$bin32/telmarin.ax" >/dev/null; rm -rf "$work"' EXIT
bash "$wine_run" regsvr32 /s "$bin32/telmarin.ax" >/dev/null || { echo "FAIL: cannot register $bin32/telmarin.ax"; exit 1; }
cd "$work"

failed=0
check() {  # name, capture kind, sox input options, then --, then telmarin-play options
    local name="$1" kind="$2"; shift 2
    local gen=()
    while [ "$1" != "--" ]; do gen+=("$1"); shift; done
    shift
    sox -q -n "${gen[@]}" "$name.wav" synth 2 sine 110-7000 sine 440 gain -4 || { echo "FAIL $name: sox"; failed=1; return; }
    local bits out
    for bits in 32 64; do
        out="$name.$bits.$kind"
        local dir="$bin32"; [ $bits = 64 ] && dir="$bin64"
        if ! bash "$wine_run" "$dir/telmarin-play.exe" --no-clock "$@" --capture "$kind" "$out" "$name.wav" >"$name.$bits.log"; then
            echo "FAIL $name: the $bits-bit player failed"; cat "$name.$bits.log"; failed=1; return
        fi
        [ -s "$out" ] || { echo "FAIL $name: the $bits-bit filter wrote no capture"; cat "$name.$bits.log"; failed=1; return; }
    done
    if [ "$kind" = mp3 ]; then
        python3 "$here/compare_mp3.py" "$name.32.mp3" "$name.64.mp3" || { echo "FAIL $name"; failed=1; }
        return
    fi
    if ! cmp -s "$name.32.$kind" "$name.64.$kind"; then
        echo "FAIL $name: the captures differ: $(cmp "$name.32.$kind" "$name.64.$kind" | head -1)"; failed=1
    elif [ "$kind" = wav ] && cmp -s "$name.wav" "$name.32.wav"; then
        echo "FAIL $name: the settings changed nothing, so nothing was compared"; failed=1
    else
        echo "ok   $name ($(stat -c %s "$name.32.$kind") bytes)"
    fi
}

check s16_44k_preset  wav -r 44100 -c 2 -b 16                       -- --preset 4 --boost 20
check s24_48k_6ch     wav -r 48000 -c 6 -b 24                       -- --eq 200,0,150,50,120,80,190,10,170,30 --channel-mode 0
check s32_96k         wav -r 96000 -c 2 -b 32 -e signed-integer    -- --boost 30 --preset 10
check u8_11k_mono     wav -r 11025 -c 1 -b 8 -e unsigned-integer    -- --boost 50 --eq 120,80,150,60,190,30,200,100,100,100
check s16_32k_channel wav -r 32000 -c 2 -b 16                       -- --channel-mode 5 --preset 13
check mp3_44k         mp3 -r 44100 -c 2 -b 16                       -- --preset 2 --boost 10
check mp3_22k_mono    mp3 -r 22050 -c 1 -b 16                       -- --eq 200,0,200,0,200,0,200,0,200,0
exit $failed
