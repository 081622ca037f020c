#!/usr/bin/env bash
# Sets up (packages, build) and runs the whole test suite headless, then the
# checking run (scripts/sanitize.sh: the unit, server and end-to-end tests
# built with ASan+UBSan, and the fuzz harnesses).
# QV_SKIP_SANITIZE=1 runs the normal suite only. Arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export QT_QPA_PLATFORM=offscreen
(cd "${QV_BUILD:-build}" && ctest --output-on-failure -j2 "$@")
if [ "${QV_SKIP_SANITIZE:-0}" != 1 ]; then
  bash scripts/sanitize.sh "$@"
fi
