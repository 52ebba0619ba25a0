#!/usr/bin/env bash
# Starts the staged desktop application, or, without a display or a shell build, the server
# with the workbench page at a browser address.
set -euo pipefail
app_dir=$1
cmake_dir=$2
port=${3:-8899}

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$app_dir/korvane-desktop" ]; then
  # Chromium's sandbox cannot run as root; only then is it switched off.
  if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
  exec "$app_dir/korvane-desktop"
fi

echo "Starting the Korvane backend with the workbench page."
echo "Open http://localhost:$port/ in a browser (Ctrl+C stops the server)."
exec "$cmake_dir/server/dravik-server" --server.port="$port" --ui-dir="$app_dir/ui"
