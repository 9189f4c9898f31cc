#!/usr/bin/env bash
# Runs a Windows program under the project's Wine prefix. Wine's helper
# processes inherit our pipes, so its output goes through a file and only
# the program's exit code comes back.
. "$(dirname "$0")/wine-env.sh"
telmarin_ensure_prefix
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
fi
tr -d '\r' <"$out"
rm -f "$out"
exit $rc
