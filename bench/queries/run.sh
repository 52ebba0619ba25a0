#!/usr/bin/env bash
# Query jobs: submit-to-result of SELECT 1, a 1,000,000 x 10 result from submit to its last byte
# beside the sqlite3 tool writing the same rows as JSON, and the server's peak memory.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec build/cmake/bench/queries/bench_queries "$@"
