#!/usr/bin/env bash
# Runs a Windows program under the project's Wine prefix of its architecture:
#   wine-run.sh [--arch win32|win64] [--prefix DIR] PROGRAM ARGS...
# --arch defaults to $TELMARIN_WINEARCH, then win32; --prefix is the prefix
# to use unless $TELMARIN_WINEPREFIX names another. Wine's helper processes
# inherit our pipes, so its output goes through a file and only the
# program's exit code comes back.
while [ $# -gt 0 ]; do
    case "$1" in
        --arch) export TELMARIN_WINEARCH="$2"; shift 2 ;;
        --prefix) export TELMARIN_DEFAULT_WINEPREFIX="$2"; shift 2 ;;
        *) break ;;
    esac
done
. "$(dirname "$0")/wine-env.sh" || exit 2
telmarin_ensure_prefix || exit 2
out="$(mktemp)"
wine "$@" >"$out" 2>&1 </dev/null
rc=$?
# Under heavy parallel load Wine's own loader process is now and then killed
# by SIGSEGV while the finished program exits (the program's own crashes come
# back as Windows codes 3 or 5, not as signals). Run such a program once more
# and say so; a second failure stands.
if [ $rc -ge 128 ]; then
    tr -d '\r' <"$out"
    echo "wine-run: wine itself was killed by signal $((rc - 128)); running once more"
    wine "$@" >"$out" 2>&1 </dev/null
    rc=$?
# Just as rarely under that load, Wine cannot create the process at all and
# its launcher says so; the program never ran, so it is started once more.
elif [ $rc -ne 0 ] && grep -q "ShellExecuteEx failed" "$out"; then
    tr -d '\r' <"$out"
    echo "wine-run: wine could not start the program; starting it once more"
    wine "$@" >"$out" 2>&1 </dev/null
    rc=$?
# Wine 8's WAVE Parser now and then never returns from Stop right after the
# end of a stream (its stream thread misses the wake-up). The tests' graph
# watchdog ends such a process with code 7 after printing the stacks (so
# does a test whose telmarin-play run hangs, with that program's); when
# those show the parser waiting in its stream clean-up, the fault is Wine's
# and the test runs once more. A second hang, or any other, stands.
elif [ $rc -eq 7 ] && grep -q "^hung in: " "$out" && grep -q "parser_cleanup_stream" "$out"; then
    tr -d '\r' <"$out"
    echo "wine-run: Wine's WAVE Parser hung in its stream clean-up (stacks above); running once more"
    wine "$@" >"$out" 2>&1 </dev/null
    rc=$?
fi
tr -d '\r' <"$out"
rm -f "$out"
exit $rc
