#!/usr/bin/env bash
# Renders the same generated files with the native telmarin-render and with
# telmarin-render.exe under Wine, and requires identical bytes.
#   render_identity.sh NATIVE_BIN_DIR WIN_RENDER_EXE WINE_RUN_SCRIPT
set -uo pipefail
native_bin="$(realpath "$1")"; win_render="$(realpath "$2")"; wine_run="$(realpath "$3")"
for tool in telmarin-render telmarin-wavgen; do
    if [ ! -x "$native_bin/$tool" ]; then
        echo "missing $native_bin/$tool: build the native configuration first" >&2
        exit 1
    fi
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

failed=0
check() {  # name, wavgen args (5 to 7 words), then --, then render options
    local name="$1"; shift
    local gen=()
    while [ "$1" != "--" ]; do gen+=("$1"); shift; done
    shift
    "$native_bin/telmarin-wavgen" "$name.wav" "${gen[@]}" || { echo "FAIL $name: wavgen"; failed=1; return; }
    "$native_bin/telmarin-render" "$@" "$name.wav" "$name.native.wav" || { echo "FAIL $name: native render"; failed=1; return; }
    bash "$wine_run" "$win_render" "$@" "$name.wav" "$name.wine.wav" >/dev/null || { echo "FAIL $name: render under Wine"; failed=1; return; }
    if cmp -s "$name.native.wav" "$name.wine.wav"; then
        if cmp -s "$name.wav" "$name.native.wav"; then
            echo "FAIL $name: the options changed nothing, so nothing was compared"; failed=1
        else
            echo "ok   $name ($(stat -c %s "$name.native.wav") bytes)"
        fi
    else
        echo "FAIL $name: outputs differ: $(cmp "$name.native.wav" "$name.wine.wav" | head -1)"; failed=1
    fi
}

# Rates where a centre falls on a quarter of the rate (8000, 16000, 32000,
# 64000) are the ones where careless trigonometry differs between builds.
check s16_44k   16 2 44100 44100 pcm             -- --preset 4 --boost 20
check s16_8k    16 2 8000 16000 pcm              -- --eq 120,80,150,60,190,30,200,100,100,100
check s16_16k   16 1 16000 16000 pcm             -- --eq 200,0,200,0,200,0,200,0,200,0 --channel-mode 5
check s24_32k   24 6 32000 20000 pcm 5           -- --channel-mode 0 --eq 200,0,150,50,120,80,190,10,170,30 --buffer-frames 77
check s32_64k   32 8 64000 20000 pcm             -- --preset 10 --boost 30 --buffer-frames 333
check s16_38k   16 2 38000 20000 pcm 3           -- --preset 2 --buffer-frames 1
check f32_96k   32 2 96000 30000 float           -- --boost 20 --eq 150,150,150,50,50,50,180,180,20,20
check fx_48k    32 10 48000 10000 extensible-float -- --preset 0 --channel-mode 4
check x24_22k   24 2 22050 22050 extensible      -- --preset 6
check u8_11k    8 1 11025 11025 pcm              -- --boost 50 --channel-mode 2
check s16_192k  16 2 192000 40000 pcm            -- --preset 13 --buffer-frames 4096
# The headroom path: doubles, the automatic pre-amp's search, the limiter.
check s16_44k_h 16 2 44100 44100 pcm             -- --preset 4 --boost 30 --auto-preamp --limiter
check s24_48k_h 24 6 48000 20000 pcm 5           -- --boost 50 --limiter --buffer-frames 77
check f32_32k_h 32 2 32000 30000 float           -- --preamp -75 --eq 200,200,200,200,200,200,200,200,200,200 --auto-preamp
check u8_8k_h   8 2 8000 8000 pcm                -- --preamp 45 --preset 12 --limiter
exit $failed
