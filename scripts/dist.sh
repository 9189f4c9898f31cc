#!/usr/bin/env bash
# Builds both Windows configurations and packs them for Windows users:
# build/dist/telmarin-<version>.zip with x86/ and x64/ (telmarin.ax,
# telmarin-play.exe, telmarin-render.exe, lame_enc.dll of that bitness),
# install.cmd and uninstall.cmd, the public header, a text for users and
# LAME's licence. Text files get Windows line ends.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
if [ "${TELMARIN_DIST_NO_BUILD:-0}" != 1 ]; then
    bash scripts/build.sh
fi

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/win32/CMakeCache.txt)"
[ -n "$version" ] || { echo "dist.sh: no project version in build/win32" >&2; exit 1; }
name="telmarin-$version"
out="$(realpath -m "${TELMARIN_DIST_OUT:-build/dist}")"
stage="$out/stage"
rm -rf "$stage"
mkdir -p "$stage/$name/include/telmarin"

crlf() { sed -e 's/\r$//' -e 's/$/\r/' "$1" >"$2"; }
check_pe() {  # file, expected `file` description
    file -b "$1" | grep -q "^$2" || { echo "dist.sh: $1 is not $2: $(file -b "$1")" >&2; exit 1; }
}
for pair in x86:win32:i686:"PE32 executable" x64:win64:x86_64:"PE32+ executable"; do
    folder="${pair%%:*}"; rest="${pair#*:}"; build="${rest%%:*}"; rest="${rest#*:}"
    cpu="${rest%%:*}"; kind="${rest#*:}"
    mkdir -p "$stage/$name/$folder"
    for f in telmarin.ax telmarin-play.exe telmarin-render.exe lame_enc.dll; do
        [ -f "build/$build/bin/$f" ] || { echo "dist.sh: build/$build/bin/$f is missing" >&2; exit 1; }
        check_pe "build/$build/bin/$f" "$kind"
        cp "build/$build/bin/$f" "$stage/$name/$folder/$f"
    done
    # Users get the programs without the build's debugging information.
    "$cpu-w64-mingw32-strip" --strip-debug "$stage/$name/$folder/telmarin.ax" \
        "$stage/$name/$folder/telmarin-play.exe" "$stage/$name/$folder/telmarin-render.exe"
done
crlf packaging/install.cmd "$stage/$name/install.cmd"
crlf packaging/uninstall.cmd "$stage/$name/uninstall.cmd"
sed "s/@VERSION@/$version/" packaging/README.txt >"$stage/readme.tmp"
crlf "$stage/readme.tmp" "$stage/$name/README.txt"
rm "$stage/readme.tmp"
crlf include/telmarin/soundtrans.h "$stage/$name/include/telmarin/soundtrans.h"
crlf third_party/lame/COPYING "$stage/$name/LAME-COPYING.txt"

zip_path="$out/$name.zip"
rm -f "$zip_path"
# Fixed times and order, so the same build gives the same archive.
find "$stage/$name" -exec touch -h -d '2000-01-01 00:00:00' {} +
(cd "$stage" && find "$name" -type f | LC_ALL=C sort | TZ=UTC zip -q -X -D "$zip_path" -@)
rm -rf "$stage"
echo "dist: $zip_path"
