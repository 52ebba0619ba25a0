#!/usr/bin/env bash
# Semantic packages: the four graph layouts on a 500-node package, and the server's draft of a
# 50-table schema.
set -euo pipefail
cd "$(dirname "$0")/../.."
for script in layouts draft; do
  echo "-- $script"
  node "bench/semantic/$script.mjs"
done
