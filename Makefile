# Korvane Desktop: `make run` starts the application, `make test` runs every suite.
SHELL := /bin/bash
ROOT := $(abspath .)
BUILD := $(ROOT)/build
CMAKE_DIR := $(BUILD)/cmake
APP_DIR := $(BUILD)/app
STAMPS := $(BUILD)/.stamps
PORT ?= 8899

UI_SOURCES := $(shell find ui assets -type f \
  -not -path 'ui/node_modules/*' -not -path 'ui/dist/*' -not -path 'ui/test-results/*' \
  -not -path 'ui/playwright-report/*' -not -path 'ui/e2e/*' -not -name '*.test.ts' \
  -not -name '*.test.tsx' 2>/dev/null)

.PHONY: all deps build server ui stage run run-dev test bench fuzz format clean

all: build

deps: $(STAMPS)/deps ui/node_modules/.installed

# Re-checked whenever the install script changes; the script itself only calls apt for what is
# missing, so running it again is cheap.
$(STAMPS)/deps: scripts/install-deps.sh
	@mkdir -p $(STAMPS)
	scripts/install-deps.sh
	@touch $@

ui/node_modules/.installed: ui/package-lock.json $(STAMPS)/deps
	cd ui && npm ci --no-audit --no-fund
	@touch $@

$(CMAKE_DIR)/build.ninja: $(STAMPS)/deps
	cmake -S . -B $(CMAKE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_APP_DIR=$(APP_DIR) \
	  -DKORVANE_UI_DIST=$(ROOT)/ui/dist

ui/dist/index.html: ui/node_modules/.installed $(UI_SOURCES)
	cd ui && npx vite build --logLevel warn

ui: ui/dist/index.html

# The desktop shell embeds the built page, so the C++ build comes after it.
server: $(CMAKE_DIR)/build.ninja ui/dist/index.html
	cmake --build $(CMAKE_DIR)

build: deps ui server stage

# The application layout: the shell executable, server/dravik-server-<version>.jar with the
# native library beside it, and the built page for serving without the shell.
stage: ui server
	@mkdir -p $(APP_DIR)
	@rm -rf $(APP_DIR)/ui && cp -r ui/dist $(APP_DIR)/ui

run: build
	@scripts/run-app.sh "$(APP_DIR)" "$(CMAKE_DIR)" "$(PORT)"

# The development shell (build/app-dev/) on the Vite development server: start `cd ui && npx vite`
# first. Not part of the release layout.
run-dev: build
	@scripts/run-app.sh "$(APP_DIR)" "$(CMAKE_DIR)" "$(PORT)" dev

test: build
	scripts/run-tests.sh

bench: build
	bench/run.sh

# Every fuzz target for FUZZ_SECONDS (600 by default) each, on a corpus kept in the build tree.
fuzz: build
	FUZZ_SECONDS=$${FUZZ_SECONDS:-600} cmake --build $(CMAKE_DIR) --target fuzz_long

format: deps
	git ls-files '*.cpp' '*.h' | xargs -r clang-format -i
	cd ui && npx prettier --write .

clean:
	rm -rf $(BUILD) ui/dist
