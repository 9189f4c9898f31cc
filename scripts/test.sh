#!/usr/bin/env bash
# Builds every configuration and runs all tests: native, native under
# AddressSanitizer + UBSan, and the i686 and x86_64 Windows builds under
# Wine, each in the prefix of its architecture. Ends with one summary line
# over all four suites.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
started="$(date +%s)"
bash scripts/build.sh || exit 1

# A persistent server per Windows suite keeps each Wine start cheap.
server_arch=""
stop_server() {
    [ -n "$server_arch" ] || return 0
    (export TELMARIN_WINEARCH=$server_arch; . scripts/wine-env.sh; telmarin_stop_wineserver)
    server_arch=""
}
trap stop_server EXIT

passed=0; failed=0
for dir in build/native build/native-asan build/win32 build/win64; do
    echo "== tests in $dir"
    stop_server
    case "$dir" in
        build/win32|build/win64)
            server_arch="${dir#build/}"
            (export TELMARIN_WINEARCH=$server_arch; . scripts/wine-env.sh; telmarin_start_wineserver) ;;
    esac
    log="$(mktemp)"
    ctest --test-dir "$dir" -j "${TELMARIN_JOBS:-$(nproc)}" --timeout 600 --output-on-failure 2>&1 | tee "$log"
    line="$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)"
    if [ -n "$line" ]; then
        total="$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")"
        bad="$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<<"$line")"
        passed=$((passed + total - bad)); failed=$((failed + bad))
    else
        # No summary (ctest failed, or found no tests): a suite that did not
        # run is a failure, not an empty pass.
        failed=$((failed + 1))
    fi
    rm -f "$log"
done
stop_server
echo "build and all four suites took $(( $(date +%s) - started )) s"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
