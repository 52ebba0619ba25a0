#!/usr/bin/env bash
# Blendrun thumbnails: images per second through the engine's operator function, beside the same
# image library called directly in a loop (the engine's overhead).
set -euo pipefail
cd "$(dirname "$0")/../.."
exec build/cmake/bench/blendrun/bench_blendrun "$@"
