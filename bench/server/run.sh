#!/usr/bin/env bash
# Catalog latency over a schema of 10,000 tables, column load of a 500-column table, and the
# time to generate the sample warehouse.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec build/cmake/bench/server/bench_server "$@"
