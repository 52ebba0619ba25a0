#!/usr/bin/env bash
# Starts the staged desktop application, or, without a display or a shell build, the server
# with the workbench page at a browser address.
set -euo pipefail
# With a fourth argument "dev" it starts the development shell on the Vite development server
# instead of the release executable.
app_dir=$1
cmake_dir=$2
port=${3:-8899}
mode=${4:-release}

exe=$app_dir/korvane-desktop
if [ "$mode" = dev ]; then
  exe=$(dirname "$app_dir")/app-dev/korvane-desktop-dev
  export KORVANE_DEV_SERVER=1
  if ! bash -c 'exec 3<>/dev/tcp/127.0.0.1/5199' 2>/dev/null; then
    echo "The development server is not running: start it with 'cd ui && npx vite'." >&2
    exit 1
  fi
fi

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$exe" ]; then
  # Chromium's sandbox cannot run as root; only then is it switched off.
  if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
  exec "$exe"
fi

echo "Starting the Korvane backend with the workbench page."
echo "Open http://localhost:$port/ in a browser (Ctrl+C stops the server)."
exec "$cmake_dir/server/dravik-server" --server.port="$port" --ui-dir="$app_dir/ui"
