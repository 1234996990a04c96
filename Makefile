# The README's two commands: `make test` and `make run`.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: setup configure build test run bench fuzz asan-exits clean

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

# The desktop's ways out (close button, SIGTERM, SIGINT, quit from the power
# menu, the X server gone) with the program built under AddressSanitizer in
# $(ASAN_BUILD). A second build of the whole program: not part of `make test`.
ASAN_BUILD ?= build-asan
ASAN_FLAGS = -fsanitize=address -fno-omit-frame-pointer
asan-exits: build
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS=$(ASAN_FLAGS)" \
		"-DCMAKE_C_FLAGS=$(ASAN_FLAGS)" "-DCMAKE_EXE_LINKER_FLAGS=$(ASAN_FLAGS)" \
		"-DCMAKE_MODULE_LINKER_FLAGS=$(ASAN_FLAGS)" "-DCMAKE_SHARED_LINKER_FLAGS=$(ASAN_FLAGS)" >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS) --target vorn-client
	@cd $(BUILD) && VORN_TEST_CLIENT=$(abspath $(ASAN_BUILD))/vorn-client ./vorn-tests \
		--gtest_filter='Ways/DesktopXWayOut.*:Ways/DesktopXLoss.*:DesktopX.ClipboardReaders*'

clean:
	@rm -rf $(BUILD)
