#!/usr/bin/env bash
# Builds the MP3 encoder library lame_enc.dll for both Windows architectures
# from Debian's lame source package, caches them under third_party/lame
# (lame_enc.dll for i686, x86_64/lame_enc.dll beside it) and copies each next
# to the Windows programs of its build (build/win32/bin, build/win64/bin).
# The filter loads the library by its bare name, so every process needs one
# of its own bitness. A second run only copies.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cache="$root/third_party/lame"
dll32="$cache/lame_enc.dll"
dll64="$cache/x86_64/lame_enc.dll"
# The package ships the library, so its licence and source version go with it.
notice="$cache/COPYING"
entries=(beInitStream beEncodeChunk beDeinitStream beCloseStream beVersion beWriteVBRHeader beWriteInfoTag)

if [ ! -f "$dll32" ] || [ ! -f "$dll64" ] || [ ! -f "$notice" ]; then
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
    # The DLL's source includes the Windows headers by capitalised names.
    mkdir -p "$work/winhdr"
    echo '#include <windef.h>' >"$work/winhdr/Windef.h"
    echo '#include <windows.h>' >"$work/winhdr/Windows.h"

    build_one() {  # host triplet, output dll, compiler flags, linker flags
        local host="$1" out="$2" cflags="$3" ldflags="$4"
        local tree="$work/$host"
        cp -a "$src" "$tree"
        (
            cd "$tree"
            ./configure --host="$host" --disable-frontend --disable-shared --enable-static \
                --disable-decoder CFLAGS="-O2 $cflags" >>"$log" 2>&1 || fail "configure for $host failed"
            make -C libmp3lame -j6 >>"$log" 2>&1 || fail "make libmp3lame for $host failed"
            "$host-gcc" -O2 $cflags -shared -DHAVE_CONFIG_H -I"$work/winhdr" \
                -I. -Iinclude -Ilibmp3lame -o "$work/$host.dll" Dll/BladeMP3EncDLL.c Dll/BladeMP3EncDLL.def \
                libmp3lame/.libs/libmp3lame.a -static-libgcc $ldflags >>"$log" 2>&1 \
                || fail "linking lame_enc.dll for $host failed"
            exports="$("$host-objdump" -p "$work/$host.dll")"
            for entry in "${entries[@]}"; do
                grep -qw "$entry" <<<"$exports" || fail "lame_enc.dll for $host does not export $entry"
            done
        )
        mkdir -p "$(dirname "$out")"
        cp "$work/$host.dll" "$out.tmp"
        mv "$out.tmp" "$out"
    }
    # i686 keeps SSE2 arithmetic; its stdcall-looking names need the fix-up.
    [ -f "$dll32" ] || build_one i686-w64-mingw32 "$dll32" "-msse2 -mfpmath=sse" -Wl,--enable-stdcall-fixup
    [ -f "$dll64" ] || build_one x86_64-w64-mingw32 "$dll64" "" ""
    [ -f "$src/COPYING" ] || fail "the lame source has no COPYING"
    { echo "lame_enc.dll was built from the lame $(basename "$src" | sed 's/^lame-//') source package"
      echo "(the Dll/ folder of that source, linked with its libmp3lame)."
      echo; cat "$src/COPYING"; } >"$notice.tmp"
    mv "$notice.tmp" "$notice"
fi

for pair in "win32:$dll32" "win64:$dll64"; do
    bin="$root/build/${pair%%:*}/bin"
    mkdir -p "$bin"
    cp -p "${pair#*:}" "$bin/lame_enc.dll"
done
