#!/usr/bin/env bash
# SQL editor: completion provider time on a catalog of 10,000 tables and the Monaco chunk's size.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec node bench/editor/completion.mjs "$@"
