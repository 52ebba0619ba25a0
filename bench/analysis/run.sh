#!/usr/bin/env bash
# Result analysis and snippets: pivot and profile of a million rows, the chart reduction of a
# large result, a chart of 100,000 rows from its configuration to painted in Chromium, and snippet
# search over ten thousand snippets through the server.
set -euo pipefail
cd "$(dirname "$0")/../.."
for script in analysis chart-browser snippet-search; do
  echo "-- $script"
  node "bench/analysis/$script.mjs"
done
