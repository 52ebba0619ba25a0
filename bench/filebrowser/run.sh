#!/usr/bin/env bash
# File storage volumes: the first page of a folder of 100,000 entries, and one upload of 1 GB
# (throughput and the server's peak memory).
set -euo pipefail
cd "$(dirname "$0")/../.."
exec build/cmake/bench/filebrowser/bench_filebrowser "$@"
