#!/usr/bin/env bash
# Runs every benchmark program in a folder (the build's bench/ folder):
# regular files named bench_* that may be executed. Other entries, such as
# the bench_*_autogen folders the build leaves there, are skipped. A
# benchmark that fails is reported and the others still run; the exit status
# is non-zero when any failed.
#   scripts/bench_all.sh FOLDER
set -uo pipefail
folder="${1:?usage: bench_all.sh FOLDER}"
failed=()
ran=0
for b in "$folder"/bench_*; do
  [ -f "$b" ] && [ -x "$b" ] || continue
  name="$(basename "$b")"
  echo "== $name"
  ran=$((ran + 1))
  "$b"
  rc=$?
  if [ "$rc" -ne 0 ]; then
    echo "!! $name failed (exit status $rc)" >&2
    failed+=("$name")
  fi
done
if [ "$ran" -eq 0 ]; then
  echo "no benchmark programs in $folder" >&2
  exit 1
fi
if [ ${#failed[@]} -gt 0 ]; then
  echo "${#failed[@]} of $ran benchmarks failed: ${failed[*]}" >&2
  exit 1
fi
