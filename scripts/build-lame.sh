#!/usr/bin/env bash
# Builds the MP3 encoder library lame_enc.dll (i686) from Debian's lame
# source package, caches it under third_party/ and copies it next to the
# Windows tests in build/win32/bin. A second run only copies.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cache="$root/third_party/lame"
dll="$cache/lame_enc.dll"
bin="$root/build/win32/bin"

if [ ! -f "$dll" ]; then
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
    log="$work/log"
    fail() { cat "$log" >&2 || true; echo "build-lame.sh: $1" >&2; exit 1; }

    # Source entries made from the machine's own package sources, used with
    # a state directory of their own so the machine's apt setup is untouched.
    mkdir -p "$work/apt/sources.list.d" "$work/apt/lists/partial" "$work/apt/cache/archives/partial"
    found=0
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        sed -E 's/^Types:.*/Types: deb-src/' "$f" >"$work/apt/sources.list.d/$(basename "$f")"
        found=1
    done
    [ "$found" -eq 1 ] || fail "no package sources in /etc/apt/sources.list.d"
    : >"$work/apt/sources.list"
    apt_opts=(-o Dir::Etc::SourceList="$work/apt/sources.list"
              -o Dir::Etc::SourceParts="$work/apt/sources.list.d"
              -o Dir::State::Lists="$work/apt/lists"
              -o Dir::Cache="$work/apt/cache"
              -o DPkg::Lock::Timeout=600)
    apt-get "${apt_opts[@]}" update >"$log" 2>&1 || fail "apt-get update of the source entries failed"
    (cd "$work" && apt-get "${apt_opts[@]}" source lame >>"$log" 2>&1) || fail "apt-get source lame failed"
    src="$(find "$work" -maxdepth 1 -type d -name 'lame-*' | head -n 1)"
    [ -n "$src" ] && [ -f "$src/Dll/BladeMP3EncDLL.c" ] || fail "the lame source has no Dll/BladeMP3EncDLL.c"

    cd "$src"
    ./configure --host=i686-w64-mingw32 --disable-frontend --disable-shared --enable-static \
        --disable-decoder CFLAGS="-O2 -msse2 -mfpmath=sse" >>"$log" 2>&1 || fail "configure failed"
    make -C libmp3lame -j8 >>"$log" 2>&1 || fail "make libmp3lame failed"
    # The DLL's source includes the Windows headers by capitalised names.
    mkdir -p "$work/winhdr"
    echo '#include <windef.h>' >"$work/winhdr/Windef.h"
    echo '#include <windows.h>' >"$work/winhdr/Windows.h"
    i686-w64-mingw32-gcc -O2 -msse2 -mfpmath=sse -shared -DHAVE_CONFIG_H -I"$work/winhdr" \
        -I. -Iinclude -Ilibmp3lame -o "$work/lame_enc.dll" Dll/BladeMP3EncDLL.c Dll/BladeMP3EncDLL.def \
        libmp3lame/.libs/libmp3lame.a -static-libgcc -Wl,--enable-stdcall-fixup >>"$log" 2>&1 \
        || fail "linking lame_enc.dll failed"
    exports="$(i686-w64-mingw32-objdump -p "$work/lame_enc.dll")"
    for entry in beInitStream beEncodeChunk beDeinitStream beCloseStream beVersion beWriteVBRHeader beWriteInfoTag; do
        grep -qw "$entry" <<<"$exports" || fail "lame_enc.dll does not export $entry"
    done
    mkdir -p "$cache"
    cp "$work/lame_enc.dll" "$dll.tmp"
    mv "$dll.tmp" "$dll"
fi

mkdir -p "$bin"
cp -p "$dll" "$bin/lame_enc.dll"
