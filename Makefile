# Front door: `make run` builds the program and shows one translation (examples/csvfix run
# through the dialogue with its answers file), `make dialogue` starts the program in
# examples/ to answer the prompts by hand, `make test` builds everything and runs every
# test, then prints how many passed, failed and were skipped, and why.
#
# Two profiles of the same program (src/platform/capacities.h): the default build, in
# build/, holds files of millions of records (a store of a million pages); the classic
# build, in build-classic/ (`make classic`, `make test-classic`), has the capacities the
# store was designed with (1000 pages, 8000 blocks, 65,535 records to sort).
BUILD ?= build
CLASSIC ?= build-classic
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# WERROR=ON makes every compiler warning an error (CI sets it).
WERROR ?= OFF

.PHONY: all build program run dialogue test classic test-classic asan valgrind fuzz bench \
	bench-builds bench-big clean large test-large bench-large

all: build

$(BUILD)/Makefile:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DRECTRANS_WERROR=$(WERROR)

build: $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS)

# The program alone: the example needs nothing else, and the test programs take most of
# the time of a whole build.
program: $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS) --target rectrans

run: program
	@sh examples/show.sh csvfix $(BUILD)/rectrans

dialogue: program
	cd examples && ../$(BUILD)/rectrans

# ctest in build directory $(1) (with the environment $(2) in front), then the counts of
# unit tests and end-to-end cases with the reason for each skip (tests/summary.py). The
# status is ctest's.
define run_tests
	rm -rf $(1)/test-results
	cd $(1) && $(2) ctest --output-on-failure -j $(JOBS); status=$$?; \
	  python3 $(CURDIR)/tests/summary.py $(abspath $(1)); exit $$status
endef

test: build
	$(call run_tests,$(BUILD))

# The classic profile in build-classic/rectrans; `make test-classic` runs the whole suite
# against it, at its own limits.
$(CLASSIC)/Makefile:
	cmake -S . -B $(CLASSIC) -DCMAKE_BUILD_TYPE=Release -DRECTRANS_CLASSIC=ON -DRECTRANS_WERROR=$(WERROR)

classic: $(CLASSIC)/Makefile
	cmake --build $(CLASSIC) -j $(JOBS)

test-classic: classic
	$(call run_tests,$(CLASSIC))

# The whole test suite of the default profile under the address and undefined-behaviour
# sanitizers.
asan:
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DRECTRANS_SANITIZE=ON -DRECTRANS_WERROR=$(WERROR)
	cmake --build build-asan -j $(JOBS)
	$(call run_tests,build-asan,ASAN_OPTIONS=detect_leaks=0)

# The end-to-end tests with every run under valgrind's memcheck (an error fails the case
# through valgrind's exit status).
valgrind: build
	python3 tests/e2e/run.py --bin $(BUILD)/rectrans --bigmem $(BUILD)/rectrans_bigmem \
	  --limits $(BUILD)/tests/rectrans_limits --examples examples \
	  --wrap "valgrind -q --error-exitcode=99 --track-origins=yes"

# libFuzzer targets over their corpora (FUZZ_TIME seconds each; needs clang).
fuzz:
	fuzz/run.sh

# The benchmarks, in builds of their own with full optimisation: w1 to w4 beside their
# peers (mawk, gawk, GNU sort, a hand-written converter) in the classic build, whose
# store pages within 512 KiB, and w0, start-up and a small job (examples/csvfix) in both
# profiles.
BENCH_BUILD ?= build-bench
BENCH_CLASSIC ?= build-bench-classic
bench-builds:
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target rectrans
	cmake -S . -B $(BENCH_CLASSIC) -DCMAKE_BUILD_TYPE=Release -DRECTRANS_CLASSIC=ON
	cmake --build $(BENCH_CLASSIC) -j $(JOBS) --target rectrans rectrans_bigmem floor_csv

bench: bench-builds
	python3 bench/run.py --build $(BENCH_CLASSIC) --default $(BENCH_BUILD)/rectrans \
	  --classic $(BENCH_CLASSIC)/rectrans --only w1,w2,w3,w4,w0

# Files of millions of records in the default build: w5 beside mawk, gawk and Miller up to
# 10 million records, the classic build beside them where it can go; w6, the sort, beside
# GNU sort; w7, the script that trims, beside gawk; w8, the wide sort at two sizes; w9, a
# WAV file of 120 s, beside Python's struct. A long run (see docs/performance.md).
bench-big: bench-builds
	python3 bench/run.py --default $(BENCH_BUILD)/rectrans --classic $(BENCH_CLASSIC)/rectrans \
	  --only w5,w6,w7,w8,w9 --runs 1

# The names of the time when the large store was a profile of its own.
large:
	@echo "make large: the default build now has the large store's capacities (make build, build/rectrans)"
	@$(MAKE) --no-print-directory build
test-large:
	@echo "make test-large: the default build now has the large store's capacities (make test)"
	@$(MAKE) --no-print-directory test
bench-large:
	@echo "make bench-large: now make bench-big"
	@$(MAKE) --no-print-directory bench-big

clean:
	rm -rf $(BUILD) $(CLASSIC) build-asan build-fuzz $(BENCH_BUILD) $(BENCH_CLASSIC) \
	  build-large build-bench-large
