# The README's two commands: `make test` and `make run`.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: setup configure build test run bench fuzz clean

setup:
	@scripts/setup

configure: setup
	@cmake -S . -B $(BUILD) -G Ninja >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@scripts/check-layers
	@scripts/check-phone-lines
	@scripts/check-plain-output
	@cd $(BUILD) && xvfb-run -a -s "-screen 0 1280x800x24" ctest --output-on-failure -j $(JOBS) --timeout 600

run: build
	@VORN_BUILD_DIR=$(abspath $(BUILD)) scripts/run-demo

bench: build
	@$(BUILD)/vorn-bench

# Every fuzz target over FUZZ_RUNS inputs from a fresh seed (printed with any
# finding, so `vorn-fuzz TARGET --runs N --seed S` makes it again).
FUZZ_RUNS ?= 20000000
fuzz: build
	@seed=$$(date +%s); echo "fuzz: seed $$seed, $(FUZZ_RUNS) inputs a target"; \
	for t in $$($(BUILD)/vorn-fuzz --list); do $(BUILD)/vorn-fuzz $$t --runs $(FUZZ_RUNS) --seed $$seed || exit 1; done

clean:
	@rm -rf $(BUILD)
