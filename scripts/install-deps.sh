#!/usr/bin/env bash
# Installs the Debian packages the project needs, touching apt only when something is missing.
set -euo pipefail

packages=(
  # toolchain
  g++ make cmake ninja-build pkg-config clang-format nodejs
  # the request-body fuzz target (libFuzzer, sanitizers)
  clang libclang-rt-14-dev
  # server
  libcpp-httplib-dev nlohmann-json3-dev libsqlite3-dev libsodium-dev libcurl4-openssl-dev
  libsecret-1-dev libsnappy-dev libzstd-dev zlib1g-dev libzip-dev libexpat1-dev default-jdk-headless libgtest-dev libgmock-dev sqlite3
  # Blendrun operators: images, PDF text, Chinese word breaks
  libstb-dev libpoppler-cpp-dev libicu-dev
  # desktop shell
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-webengine-dev-tools qt6-webchannel-dev
  libgl-dev iproute2
  # signed updates: the signing tool that makes the test fixtures
  minisign openssl
  # the desktop shell's core and its tests cross-compiled for Windows, GoogleTest's sources for
  # that build, and Wine to run them
  g++-mingw-w64-x86-64-posix googletest wine64
  # browser and window tests, fonts that render Chinese offline
  chromium xvfb xauth fonts-noto-cjk
  # the desktop shell's save dialog, answered as a user would in its download journey
  xdotool
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  echo "installing: ${missing[*]}"
  "${sudo[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Vite needs Node.js 20.19 or newer.
node -e 'const [a,b]=process.versions.node.split(".").map(Number); process.exit(a>20||(a===20&&b>=19)?0:1)' || {
  echo "Node.js $(node --version) is too old: the workbench build needs 20.19 or newer." >&2
  exit 1
}
