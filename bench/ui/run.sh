#!/usr/bin/env bash
# The workbench page: its initial download, time to interactive in Chromium, the result grid's
# sort and paging on a million rows, Run to the grid painted, and a Parquet export through the
# server.
set -euo pipefail
cd "$(dirname "$0")/../.."
for script in initial-size tti grid-sort result-grid-browser run-to-grid parquet-export; do
  echo "-- $script"
  node "bench/ui/$script.mjs"
done
