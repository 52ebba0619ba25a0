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
# The server keeps its access token in its data directory (the default one, as the desktop
# shell uses); the address with the token is read from there, never from the server's log.
data_dir="${XDG_DATA_HOME:-$HOME/.local/share}/korvane-desktop"
"$cmake_dir/server/dravik-server" --server.port="$port" --ui-dir="$app_dir/ui" &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null' INT TERM
for _ in $(seq 1 300); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && [ -s "$data_dir/access-token" ]; then
    echo "Open http://localhost:$port/?token=$(cat "$data_dir/access-token") in a browser (Ctrl+C stops the server)."
    break
  fi
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
wait "$server"
