#!/usr/bin/env bash
# Runs every libFuzzer harness (fuzz/*.cpp) for a bounded time on a copy of
# its seed corpus and reports executions and crashes per harness.
#   scripts/fuzz.sh [SECONDS] [HARNESS ...]     default: 60 s each, all
# Builds the checking build (clang, ASan+UBSan, -DQV_FUZZ=ON) in
# ${QV_SANITIZE_BUILD:-build-asan} when needed. Crash inputs are kept in
# <build>/fuzz-artifacts/. Exit status 1 when any harness found a crash.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH="${1:-60}"
shift || true
BUILD="${QV_SANITIZE_BUILD:-build-asan}"
if [ ! -f "$BUILD/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_FUZZ=ON >/dev/null
fi
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for f in fuzz/*.cpp; do names+=("$(basename "$f" .cpp)"); done
fi
cmake --build "$BUILD" -- -j"$(nproc)" "${names[@]/#/fuzz_}" >/dev/null
mkdir -p "$BUILD/fuzz-artifacts"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
failed=0
printf '%-20s %12s %8s %s\n' harness executions crashes result
for name in "${names[@]}"; do
  work="$BUILD/fuzz-corpus/$name"
  mkdir -p "$work"
  log="$BUILD/fuzz-artifacts/$name.log"
  before=$(ls "$BUILD/fuzz-artifacts" | grep -c "^$name-" || true)
  set +e
  "$BUILD/fuzz/fuzz_$name" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$BUILD/fuzz-artifacts/$name-" "$work" "fuzz/corpus/$name" >"$log" 2>&1
  rc=$?
  set -e
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  after=$(ls "$BUILD/fuzz-artifacts" | grep -c "^$name-" || true)
  crashes=$((after - before))
  result=ok
  if [ "$rc" -ne 0 ] || [ "$crashes" -gt 0 ]; then
    result="FAILED (exit $rc, see $log)"
    failed=1
  fi
  printf '%-20s %12s %8s %s\n' "$name" "${runs:-?}" "$crashes" "$result"
done
exit $failed
