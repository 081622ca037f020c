#!/usr/bin/env bash
# scripts/bench_all.sh on a fake build folder: it runs the benchmark
# programs only (not the bench_*_autogen folder, not a file that is not
# executable, not other files), goes on after one fails, names the failure
# and ends with a non-zero status.
set -uo pipefail
runner="$(cd "$(dirname "$0")/../.." && pwd)/scripts/bench_all.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
bench="$work/bench"
mkdir -p "$bench/bench_alpha_autogen/include" "$bench/CMakeFiles"
program() { printf '#!/bin/sh\n%s\n' "$2" >"$bench/$1"; chmod +x "$bench/$1"; }
program bench_alpha 'echo "alpha: 1"'
program bench_broken 'echo "broken: started"; exit 3'
program bench_zeta 'echo "zeta: 2"'
program other_tool 'echo "other ran"'
printf '#!/bin/sh\necho "notes ran"\n' >"$bench/bench_notes"   # not executable

fail=0
check() { if ! eval "$2"; then echo "FAIL: $1"; fail=1; fi; }

out="$(bash "$runner" "$bench" 2>"$work/err")"
rc=$?
err="$(cat "$work/err")"
echo "--- stdout"; echo "$out"; echo "--- stderr"; echo "$err"; echo "--- exit $rc"

check "every benchmark program ran, in order" \
  '[ "$(grep "^== " <<<"$out" | tr "\n" " ")" = "== bench_alpha == bench_broken == bench_zeta " ]'
check "the benchmarks after the failing one printed their figures" 'grep -qx "zeta: 2" <<<"$out"'
check "the folder and the non-programs were not run" \
  '! grep -q "autogen\|notes ran\|other ran\|Is a directory" <<<"$out$err"'
check "the failure is named" 'grep -q "bench_broken failed (exit status 3)" <<<"$err"'
check "the summary counts it" 'grep -q "1 of 3 benchmarks failed: bench_broken" <<<"$err"'
check "the run ends non-zero" '[ "$rc" -ne 0 ]'

# All passing: exit status 0.
rm "$bench/bench_broken"
bash "$runner" "$bench" >/dev/null 2>&1
clean=$?
check "a clean run ends with 0" '[ "$clean" -eq 0 ]'
# A folder without programs is an error, not a silent success.
check "an empty folder fails" '! bash "$runner" "$work/empty-nonexistent" >/dev/null 2>&1'
exit "$fail"
