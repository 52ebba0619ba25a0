#!/usr/bin/env bash
# Imports: 1,000,000 x 10 rows as CSV (beside the sqlite3 shell's .import), as a Parquet file
# written by arrow-rs and as an xlsx sheet, each through the server; the server's peak memory;
# and the first rows of a 1 GB CSV.
set -euo pipefail
cd "$(dirname "$0")/../.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
node bench/imports/make-parquet.mjs "$work/rows.parquet" "${IMPORT_BENCH_ROWS:-1000000}"
exec build/cmake/bench/imports/bench_imports "$work/rows.parquet" "$@"
