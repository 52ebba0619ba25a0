#!/usr/bin/env bash
# `make bench`: every benchmark of the project, one after another (never part of `make test`).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build/cmake --target bench_programs
echo "== server core"
build/cmake/bench/core/bench_core
for script in bench/*/run.sh; do
  [ -x "$script" ] || continue
  echo "== $(basename "$(dirname "$script")")"
  "$script"
done
