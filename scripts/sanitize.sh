#!/usr/bin/env bash
# The checking run on a second build with AddressSanitizer and
# UndefinedBehaviorSanitizer (clang, ${QV_SANITIZE_BUILD:-build-asan}):
#  - the unit, server and end-to-end tests, built and run under the
#    sanitizers (ctest arguments are passed on); QV_SANITIZE_TESTS=0 leaves
#    them out;
#  - every fuzz harness briefly on its corpus (${QV_FUZZ_SECONDS:-10} s each).
# Only what the run needs is built: the checked tests with the programs they
# start, and the harnesses (not the window tests, benchmarks or package).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${QV_SANITIZE_BUILD:-build-asan}"
if [ ! -f "$BUILD/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_FUZZ=ON >/dev/null
fi
BUILD="$(cd "$BUILD" && pwd)"
ROOT="$PWD"
harnesses=()
for f in fuzz/*.cpp; do harnesses+=("fuzz_$(basename "$f" .cpp)"); done
targets=("${harnesses[@]}")
[ "${QV_SANITIZE_TESTS:-1}" = 1 ] && targets+=(checked_tests)
cmake --build "$BUILD" -- -j"$(nproc)" "${targets[@]}"
failed=0
if [ "${QV_SANITIZE_TESTS:-1}" = 1 ]; then
  # Every process (tests, and the clients and servers they start) writes its
  # sanitizer reports to a file of its own, so a report from a program a test
  # started is not lost in its output. Leaks are reported, less the ones
  # proven to be the libraries' own (scripts/lsan.supp says which and why).
  reports="$BUILD/sanitizer-reports"
  rm -rf "$reports" && mkdir -p "$reports"
  set +e
  (cd "$BUILD" && QT_QPA_PLATFORM=offscreen \
     ASAN_OPTIONS="detect_leaks=1:log_path=$reports/asan" \
     LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0" \
     UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan" \
     ctest --output-on-failure -j2 -L 'unit|servers|e2e' -LE slow "$@")
  [ $? -eq 0 ] || failed=1
  set -e
  if compgen -G "$reports/*" >/dev/null; then
    echo "Sanitizer reports:"
    for f in "$reports"/*; do echo "== $f"; head -60 "$f"; done
    failed=1
  fi
fi
QV_SANITIZE_BUILD="$BUILD" bash scripts/fuzz.sh "${QV_FUZZ_SECONDS:-10}" || failed=1
exit $failed
