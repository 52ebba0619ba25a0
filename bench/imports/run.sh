#!/usr/bin/env bash
# Imports: a 1,000,000 x 10 CSV through the server beside the sqlite3 shell's .import, the
# server's peak memory, and the first rows of a 1 GB CSV.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec build/cmake/bench/imports/bench_imports "$@"
