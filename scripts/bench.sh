#!/usr/bin/env bash
# Builds Qelvara (packages and build as scripts/setup.sh) and runs the
# benchmarks. They print figures; they are not tests.
#   scripts/bench.sh                 every benchmark
#   scripts/bench.sh startup --idle 10 --runs 5
#                                    one benchmark, with its arguments
#   scripts/bench.sh homesite_requests --cost 1:8 --clients 8
#                                    the home site only, with the test hash setting
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD_DIR="$(cd "${QV_BUILD:-build}" && pwd)"
export QT_QPA_PLATFORM=offscreen
export QV_BUILD_DIR="$BUILD_DIR"
if [ $# -gt 0 ]; then
  name="$1"; shift
  exec "$BUILD_DIR/bench/bench_$name" "$@"
fi
exec bash scripts/bench_all.sh "$BUILD_DIR/bench"
