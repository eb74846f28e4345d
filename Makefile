# Front door: `make run` builds the program and shows one translation (examples/csvfix run
# through the dialogue with its answers file), `make dialogue` starts the program in
# examples/ to answer the prompts by hand, `make test` builds everything and runs every
# test.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# WERROR=ON makes every compiler warning an error (CI sets it).
WERROR ?= OFF

.PHONY: all build run dialogue test asan valgrind fuzz bench clean large test-large bench-large

all: build

$(BUILD)/Makefile:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRECTRANS_WERROR=$(WERROR)

build: $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@sh examples/show.sh csvfix $(BUILD)/rectrans

dialogue: build
	cd examples && ../$(BUILD)/rectrans

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The large profile (src/platform/capacities.h): a store of millions of pages and blocks,
# in build-large/rectrans; `make test-large` runs the whole suite against it.
LARGE ?= build-large

$(LARGE)/Makefile:
	cmake -S . -B $(LARGE) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRECTRANS_LARGE=ON -DRECTRANS_WERROR=$(WERROR)

large: $(LARGE)/Makefile
	cmake --build $(LARGE) -j $(JOBS)

test-large: large
	cd $(LARGE) && ctest --output-on-failure -j $(JOBS)

# The whole test suite under the address and undefined-behaviour sanitizers.
asan:
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DRECTRANS_SANITIZE=ON -DRECTRANS_WERROR=$(WERROR)
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j $(JOBS)

# The end-to-end tests with every run under valgrind's memcheck (an error fails the case
# through valgrind's exit status).
valgrind: build
	python3 tests/e2e/run.py --bin $(BUILD)/rectrans --bigmem $(BUILD)/rectrans_bigmem \
	  --examples examples --wrap "valgrind -q --error-exitcode=99 --track-origins=yes"

# libFuzzer targets over their corpora (FUZZ_TIME seconds each; needs clang).
fuzz:
	fuzz/run.sh

# The benchmarks beside their peers (mawk, gawk, GNU sort, a hand-written converter), in a
# build of their own with full optimisation; prints the table of bench/run.py.
BENCH_BUILD ?= build-bench
bench:
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target rectrans rectrans_bigmem floor_csv
	python3 bench/run.py --build $(BENCH_BUILD)

# The large profile's benchmarks (w5, w6) beside mawk, gawk, Miller and GNU sort, up to 10
# million records; a long run (see docs/performance.md).
BENCH_LARGE ?= build-bench-large
bench-large:
	cmake -S . -B $(BENCH_LARGE) -DCMAKE_BUILD_TYPE=Release -DRECTRANS_LARGE=ON
	cmake --build $(BENCH_LARGE) -j $(JOBS) --target rectrans
	python3 bench/run.py --build $(BENCH_LARGE) --only w5,w6 --runs 1

clean:
	rm -rf $(BUILD) build-asan build-fuzz $(BENCH_BUILD) $(LARGE) $(BENCH_LARGE)
