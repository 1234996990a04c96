# The README's two commands: `make test` and `make run`.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: setup configure build test run bench clean

setup:
	@scripts/setup

configure: setup
	@cmake -S . -B $(BUILD) -G Ninja >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@scripts/check-layers
	@cd $(BUILD) && xvfb-run -a -s "-screen 0 1280x800x24" ctest --output-on-failure -j $(JOBS) --timeout 600

run: build
	@VORN_BUILD_DIR=$(abspath $(BUILD)) scripts/run-demo

bench: build
	@$(BUILD)/vorn-bench

clean:
	@rm -rf $(BUILD)
