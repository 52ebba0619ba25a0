#!/usr/bin/env bash
# The assistant: from the model's first byte of text to that text painted in the panel.
set -euo pipefail
cd "$(dirname "$0")/../.."
node bench/assistant/first-char.mjs
node bench/assistant/agent-runs.mjs
