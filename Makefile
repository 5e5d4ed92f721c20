BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build test demo clean windows windows-test deb deb-test

deps:
	@BUILD_DIR=$(BUILD_DIR) bash scripts/deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

demo:
	@bash scripts/demo.sh

# Windows: cross-built with MinGW-w64 from Debian's sources, tested under Wine. Not part of
# `make test`: the first build of the dependencies takes about half an hour.
windows:
	@bash scripts/windows_build.sh

windows-test:
	@WINDOWS_TESTS=1 bash scripts/windows_build.sh
	@bash scripts/windows_test.sh

# Debian packages into build/deb/, checked with lintian; deb-test installs them, renders a
# scene with the installed node and watcher as their services run them, and purges them.
deb: deps
	@bash scripts/make_deb.sh

deb-test: deb
	@bash scripts/deb_install_test.sh

clean:
	@rm -rf $(BUILD_DIR)
