# make run    set up, build optimised, start the program
# make test   check the units' layering, set up, build with AddressSanitizer
#             and UBSan (the benchmark programs too, compiled, not run),
#             build the program as make run does, run every test
# make bench  set up, build optimised, run the benchmarks
# make fuzz   set up, build the fuzz targets with clang, each explores for
#             FUZZ_SECONDS from a random seed (corpus and crashes under
#             $(BUILD)/fuzz/fuzz-work)
# make ui-test      build the web page, run its unit tests and its browser tests
# make bench-ui     measure the web page in headless chromium
#
# make test starts by replaying every fuzz target once over its committed seed
# and regression files (no mutation, so the same on every machine), built
# with the tests' sanitisers.

BUILD ?= build
JOBS ?= $(shell nproc)
# Most tests spend their time waiting on their servers and the whole
# program, not computing: twice as many run at once as there are processors.
TEST_JOBS ?= $(shell expr 2 \* $(JOBS))
FUZZ_SECONDS ?= 60
# The sanitizers' settings of every test run (scripts/repeat_under_load.sh
# takes them from here through print-test-env).
TEST_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
CMAKE_GEN = cmake -G Ninja -S . -Wno-dev

.PHONY: run test print-test-env ui-test-built bench fuzz setup check-layers build-release build-test build-bench build-fuzz build-ui ui-test bench-ui

setup:
	@sh scripts/setup.sh

# The program alone: the benchmarks build in their own folder (build-bench).
build-release: setup build-ui
	$(CMAKE_GEN) -B $(BUILD)/release -DCMAKE_BUILD_TYPE=Release -DQM_TESTS=OFF -DQM_BENCH=OFF
	cmake --build $(BUILD)/release -j $(JOBS)

# The check comes first: a session without a display, a session bus or a
# Secret Service is told what it lacks before minutes of building. Only the
# program is built, not the benchmarks.
run:
	@sh scripts/desktop_check.sh
	$(MAKE) build-release
	$(BUILD)/release/quillmere

# The benchmark programs are compiled here too (never run: their figures are
# make bench's), so a change that breaks one fails the tests.
build-test: setup build-ui
	$(CMAKE_GEN) -B $(BUILD)/test -DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=ON -DQM_WERROR=ON -DQM_TESTS=ON -DQM_DRIVER=ON -DQM_BENCH=ON
	cmake --build $(BUILD)/test -j $(JOBS)

# The program make run builds (without the driver hook) is built as well, so
# code that only it compiles cannot break unseen. The test build links every
# fuzz target with a replay entry point: the committed seeds and regressions
# run under its sanitisers, and only make fuzz needs clang.
test: check-layers build-test build-release
	sh scripts/fuzz.sh replay $(BUILD)/test
	cd $(BUILD)/test && $(TEST_ENV) ctest --output-on-failure -j $(TEST_JOBS)
	$(MAKE) ui-test-built

print-test-env:
	@echo $(TEST_ENV)

# No file of a lower unit under src/ includes a header of a higher one (the
# layers are listed in the script); the script's own cases run first.
check-layers:
	sh scripts/check_layers_test.sh
	sh scripts/check_layers.sh

build-ui: setup
	cd ui && npm run build

# Browser tests drive Debian's chromium headless: no display is needed.
ui-test: build-ui
	$(MAKE) ui-test-built

# The page's tests over the page built already (make test built it before
# the C++ builds, which embed it): a second build and set-up would cost
# a minute of processor time for nothing.
ui-test-built:
	cd ui && npm test
	cd ui && npm run e2e

# Optimised like the release build, with the test driver hook that bench_day
# drives the program through (never in the program make run builds).
build-bench: setup build-ui
	$(CMAKE_GEN) -B $(BUILD)/bench -DCMAKE_BUILD_TYPE=Release -DQM_TESTS=OFF -DQM_BENCH=ON -DQM_DRIVER=ON
	cmake --build $(BUILD)/bench -j $(JOBS)

bench: build-bench
	sh scripts/bench.sh $(BUILD)/bench
	$(MAKE) bench-ui

bench-ui: build-ui
	cd ui && node bench/run.mjs

build-fuzz: setup build-ui
	CC=clang CXX=clang++ $(CMAKE_GEN) -B $(BUILD)/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_FUZZ=ON -DQM_TESTS=OFF
	cmake --build $(BUILD)/fuzz -j $(JOBS)

fuzz: build-fuzz
	sh scripts/fuzz.sh explore $(BUILD)/fuzz $(FUZZ_SECONDS)
