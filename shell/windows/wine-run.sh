#!/usr/bin/env bash
# Runs the Windows build of the shell's tests under Wine, headless, in prefixes of the build tree
# (never the user's ~/.wine).
#
#   wine-run.sh prepare TEMPLATE            make the build's prefix once (again after a Wine update)
#   wine-run.sh start TEMPLATE RUN          a fresh prefix for this test run, its server kept alive
#   wine-run.sh run PREFIX PROGRAM ARGS...  run a Windows program
#   wine-run.sh stop RUN                    end the run's Wine processes
#
# Making a prefix takes Wine half a minute or more; a run's prefix is a copy of the build's in
# which the large system libraries are hard links, so it costs well under a second.
set -euo pipefail

wine=
for candidate in /usr/lib/wine/wine64 "$(command -v wine64 || true)" "$(command -v wine || true)"; do
  if [ -n "$candidate" ] && [ -x "$candidate" ]; then
    wine=$candidate
    break
  fi
done
if [ -z "$wine" ]; then
  echo "wine64 is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
wineserver="$(dirname "$wine")/wineserver"
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)

use_prefix() {
  export WINEPREFIX=$1
  # No debug channels, no Mono or Gecko installers, no desktop menu entries, no window system.
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  unset DISPLAY WAYLAND_DISPLAY
}

# The installed Wine: a prefix made by another version is made again.
wine_version() { "$wine" --version 2>/dev/null || echo unknown; }

prepare() {
  local template=$1
  mkdir -p "$(dirname "$template")"
  # One maker at a time; the lock's descriptor is not left to the Wine processes.
  (
    flock 9
    if [ "$(cat "$template/.korvane-wine-version" 2>/dev/null)" = "$(wine_version)" ]; then
      exit 0
    fi
    rm -rf "$template"
    use_prefix "$template"
    "$wine" wineboot --init </dev/null >/dev/null 2>&1 9>&- || true
    "$wineserver" --wait 9>&- || true
    if [ ! -f "$template/system.reg" ]; then
      echo "Wine could not make its prefix in $template" >&2
      exit 1
    fi
    wine_version >"$template/.korvane-wine-version"
  ) 9>"$template.lock"
}

start() {
  local template=$1 run=$2
  prepare "$template"
  if [ -d "$run" ]; then
    use_prefix "$run"
    "$wineserver" --kill 2>/dev/null || true
    rm -rf "$run"
  fi
  cp -al "$template" "$run"
  # Wine may rewrite anything but its program and library files: those become real copies, so a
  # run never changes the build's prefix.
  (cd "$template" && find . -type f -not -iregex \
    '.*\.\(dll\|exe\|drv\|sys\|ocx\|cpl\|acm\|ax\|tlb\|com\|ds\|mui\|msstyles\|vxd\)') |
    while IFS= read -r f; do cp -p --remove-destination "$template/$f" "$run/$f"; done
  use_prefix "$run"
  # One server for the whole run: starting it (and the prefix's services) is most of the cost of
  # a Wine start, so it stays until `stop`, or ten minutes after the last program ended.
  # Its processes must not hold the caller's output open (CTest waits for that to close).
  "$wineserver" --persistent=600 </dev/null >/dev/null 2>&1
  "$wine" cmd.exe /c exit 0 </dev/null >/dev/null 2>&1
}

case ${1:-} in
  prepare) prepare "$2" ;;
  start) start "$2" "$3" ;;
  run)
    use_prefix "$2"
    shift 2
    exec "$wine" "$@"
    ;;
  stop)
    use_prefix "$2"
    "$wineserver" --kill 2>/dev/null || true
    ;;
  *)
    echo "usage: $0 prepare|start|run|stop ..." >&2
    exit 2
    ;;
esac
