#!/usr/bin/env bash
# Runs a Windows program under the project's Wine prefix. Wine's helper
# processes inherit our pipes, so its output goes through a file and only
# the program's exit code comes back.
. "$(dirname "$0")/wine-env.sh"
telmarin_ensure_prefix
out="$(mktemp)"
wine "$@" >"$out" 2>&1 </dev/null
rc=$?
tr -d '\r' <"$out"
rm -f "$out"
exit $rc
