BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build test demo clean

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

clean:
	@rm -rf $(BUILD_DIR)
