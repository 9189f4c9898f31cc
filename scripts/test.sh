#!/usr/bin/env bash
# Builds every configuration and runs all tests: native, native under
# AddressSanitizer + UBSan, and the Windows build under Wine. Ends with one
# summary line over all three suites.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/build.sh || exit 1

. scripts/wine-env.sh
telmarin_start_wineserver
trap telmarin_stop_wineserver EXIT

passed=0; failed=0
for dir in build/native build/native-asan build/win32; do
    echo "== tests in $dir"
    log="$(mktemp)"
    ctest --test-dir "$dir" -j "$(nproc)" --timeout 600 --output-on-failure 2>&1 | tee "$log"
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
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
