#!/usr/bin/env bash
# The Windows package as a user meets it: packs both builds, unpacks the zip
# into a fresh 64-bit (wow64) Wine prefix, runs install.cmd with Wine's cmd,
# checks both registrations (64-bit and 32-bit registry views), the encoder
# libraries in the system folders, that each bitness plays a file with an
# MP3 capture, then runs uninstall.cmd and checks that both are gone.
#   install_test.sh WORK_DIR
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$1"
rm -rf "$work"
mkdir -p "$work"
export TELMARIN_WINEARCH=win64 TELMARIN_WINEPREFIX="$work/prefix"
. "$root/scripts/wine-env.sh"
cleanup() {
    telmarin_stop_wineserver
    rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
run() {  # wine command line; output without \r in $work/out, exit code returned
    wine "$@" >"$work/out.raw" 2>&1 </dev/null
    local rc=$?
    tr -d '\r' <"$work/out.raw" >"$work/out"
    return $rc
}
clsid='{13BE6082-4F8B-4F28-A735-33878736E5C2}'
server_in() {  # registry view (32 or 64): the filter's InprocServer32 path, empty if none
    run reg query "HKLM\\Software\\Classes\\CLSID\\$clsid\\InprocServer32" /ve /reg:$1 || return 0
    sed -n 's/^ *(Default) *REG_SZ *//p; s/^ *<No Name> *REG_SZ *//p' "$work/out" | head -n 1
}

TELMARIN_DIST_NO_BUILD=1 TELMARIN_DIST_OUT="$work/dist" bash "$root/scripts/dist.sh" >"$work/dist.log" 2>&1 \
    || { cat "$work/dist.log"; echo "FAIL: dist.sh"; exit 1; }
zip="$(ls "$work"/dist/telmarin-*.zip 2>/dev/null | head -n 1)"
[ -n "$zip" ] || { echo "FAIL: no zip"; exit 1; }
name="$(basename "$zip" .zip)"
listing="$(unzip -Z1 "$zip")"
for f in install.cmd uninstall.cmd README.txt LAME-COPYING.txt include/telmarin/soundtrans.h \
         x86/telmarin.ax x86/telmarin-play.exe x86/telmarin-render.exe x86/lame_enc.dll \
         x64/telmarin.ax x64/telmarin-play.exe x64/telmarin-render.exe x64/lame_enc.dll; do
    grep -qx "$name/$f" <<<"$listing" || fail "the zip has no $name/$f"
done

telmarin_ensure_prefix || { echo "FAIL: no fresh win64 prefix"; exit 1; }
telmarin_start_wineserver
drive_c="$WINEPREFIX/drive_c"
[ -d "$drive_c/windows/syswow64" ] || fail "the fresh prefix is not a wow64 prefix"
unzip -q "$zip" -d "$drive_c/pkg" || { echo "FAIL: unzip"; exit 1; }
sox -q -n -r 44100 -c 2 -b 16 "$drive_c/pkg/tone.wav" synth 1 sine 440 gain -6

[ -z "$(server_in 64)" ] && [ -z "$(server_in 32)" ] || fail "the fresh prefix already knows the filter"
run cmd /c "C:\\pkg\\$name\\install.cmd" || { cat "$work/out"; fail "install.cmd failed"; }
grep -q 'Telmarin is installed' "$work/out" || { cat "$work/out"; fail "install.cmd did not say it installed"; }

prog64="$drive_c/Program Files/Telmarin"
prog32="$drive_c/Program Files (x86)/Telmarin"
s64="$(server_in 64)"; s32="$(server_in 32)"
[ "$s64" = 'C:\Program Files\Telmarin\telmarin.ax' ] || fail "64-bit view registers '$s64'"
[ "$s32" = 'C:\Program Files (x86)\Telmarin\telmarin.ax' ] || fail "32-bit view registers '$s32'"
file -b "$prog64/telmarin.ax" | grep -q '^PE32+ ' || fail "Program Files holds no 64-bit telmarin.ax"
file -b "$prog32/telmarin.ax" | grep -q '^PE32 ' || fail "Program Files (x86) holds no 32-bit telmarin.ax"
file -b "$drive_c/windows/system32/lame_enc.dll" | grep -q '^PE32+ ' || fail "System32 holds no 64-bit lame_enc.dll"
file -b "$drive_c/windows/syswow64/lame_enc.dll" | grep -q '^PE32 ' || fail "SysWOW64 holds no 32-bit lame_enc.dll"

# Each bitness plays from its installed folder through the registered filter
# and records an MP3 there.
for pair in "x64:C:\\Program Files\\Telmarin" "x86:C:\\Program Files (x86)\\Telmarin"; do
    bits="${pair%%:*}"; dir="${pair#*:}"
    rm -f "$drive_c/pkg/$bits.mp3"
    run "$dir\\telmarin-play.exe" --no-clock --preset 4 --capture mp3 "C:\\pkg\\$bits.mp3" 'C:\pkg\tone.wav' \
        || { cat "$work/out"; fail "the installed $bits player did not play"; continue; }
    grep -q 'played to the end' "$work/out" || { cat "$work/out"; fail "the $bits player did not play to the end"; }
    [ -s "$drive_c/pkg/$bits.mp3" ] || fail "the $bits player wrote no MP3"
    # A decoder finds about the second of audio that was played.
    bytes="$(ffmpeg -v error -i "$drive_c/pkg/$bits.mp3" -f s16le -ac 2 -ar 44100 - 2>/dev/null | wc -c)"
    [ "$bytes" -ge $((44100 * 4 * 9 / 10)) ] || fail "the $bits MP3 decodes to $bytes bytes, not about 1 s"
done

run cmd /c "C:\\pkg\\$name\\uninstall.cmd" || { cat "$work/out"; fail "uninstall.cmd failed"; }
grep -q 'Telmarin is removed' "$work/out" || { cat "$work/out"; fail "uninstall.cmd did not say it removed"; }
[ -z "$(server_in 64)" ] || fail "the 64-bit registration is still there"
[ -z "$(server_in 32)" ] || fail "the 32-bit registration is still there"
[ ! -e "$prog64" ] || fail "Program Files\\Telmarin is still there"
[ ! -e "$prog32" ] || fail "Program Files (x86)\\Telmarin is still there"
[ ! -e "$drive_c/windows/system32/lame_enc.dll" ] || fail "System32\\lame_enc.dll is still there"
[ ! -e "$drive_c/windows/syswow64/lame_enc.dll" ] || fail "SysWOW64\\lame_enc.dll is still there"

[ "$failures" -eq 0 ] && echo "ok: installed, registered in both views, played in both bitnesses, removed"
exit $((failures > 0))
