#!/usr/bin/env bash
# The checking run on a second build with AddressSanitizer and
# UndefinedBehaviorSanitizer (clang, ${QV_SANITIZE_BUILD:-build-asan}):
#  - every fuzz harness briefly on its corpus (${QV_FUZZ_SECONDS:-10} s each);
#  - with QV_SANITIZE_TESTS=1 also the unit, server and end-to-end tests,
#    built and run under the sanitizers (ctest arguments are passed on).
# Only what the run needs is built.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${QV_SANITIZE_BUILD:-build-asan}"
if [ ! -f "$BUILD/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_FUZZ=ON >/dev/null
fi
if [ "${QV_SANITIZE_TESTS:-0}" = 1 ]; then
  cmake --build "$BUILD" -- -j"$(nproc)"
  # Qt and its plug-ins keep global allocations until exit: no leak report
  # for the programs (the fuzz harnesses still check leaks per input).
  (cd "$BUILD" && QT_QPA_PLATFORM=offscreen \
     ASAN_OPTIONS="detect_leaks=0:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
     ctest --output-on-failure -j2 -L 'unit|servers|e2e' "$@")
fi
QV_SANITIZE_BUILD="$BUILD" bash scripts/fuzz.sh "${QV_FUZZ_SECONDS:-10}"
