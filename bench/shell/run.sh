#!/usr/bin/env bash
# Start-up of the staged desktop application against a bare Qt WebEngine window (the floor).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${KORVANE_BUILD_DIR:-build/cmake}
app_dir=$(sed -n 's/^KORVANE_APP_DIR:PATH=//p' "$build/CMakeCache.txt")
if [ ! -x "$build/bench/shell/shell_bench" ]; then
  echo "shell benchmark not built (no desktop shell in this build)"
  exit 0
fi
if bash -c 'exec 3<>/dev/tcp/127.0.0.1/8899' 2>/dev/null; then
  echo "port 8899 is in use: stop the running Korvane backend first" >&2
  exit 1
fi
ui_dir=$app_dir/ui
[ -f "$ui_dir/index.html" ] || ui_dir=$PWD/ui/dist
"$build/bench/shell/shell_bench" "$app_dir" "$build/bench/shell/shell_bench_bare" \
  "$build/server/dravik-server" "$ui_dir" "${SHELL_BENCH_RUNS:-3}"
