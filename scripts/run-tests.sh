#!/usr/bin/env bash
# Runs every suite, keeps going after a failure, and ends with one summary line over all of them.
set -uo pipefail
cd "$(dirname "$0")/.."
results=build/test-results
rm -rf "$results" && mkdir -p "$results"

check() {  # name, command…: a style or type check counts as one test
  local name=$1
  shift
  echo "=== $name"
  if "$@"; then echo pass >"$results/check-$name"; else echo fail >"$results/check-$name"; fi
}

check clang-format bash -c 'git ls-files "*.cpp" "*.h" | xargs -r clang-format --dry-run -Werror'
check typecheck npm --prefix ui run --silent typecheck
check lint npm --prefix ui run --silent lint
check prettier npm --prefix ui run --silent format:check

echo "=== C++ units and HTTP (ctest)"
(cd build/cmake && ctest -j2 --output-on-failure --output-junit "$PWD/../test-results/ctest.xml")

echo "=== UI units (vitest)"
(cd ui && npx vitest run --reporter=default --reporter=json --outputFile.json=../build/test-results/vitest.json)

echo "=== Browser journeys (playwright)"
(cd ui && PLAYWRIGHT_JSON_OUTPUT_NAME=../build/test-results/playwright.json npx playwright test \
  --reporter=list,json)

node scripts/summarize-tests.mjs "$results"
