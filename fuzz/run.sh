#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each on its corpus for FUZZ_TIME seconds
# (default 30). The committed seeds and regression inputs in fuzz/corpus/<target> are run
# first; new inputs go to build-fuzz/corpus/<target>. A crash, leak, sanitizer report or
# an input slower than 10 seconds fails the run and leaves its input in build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
TIME=${FUZZ_TIME:-30}
TARGETS=${FUZZ_TARGETS:-"fdef writer expr script"}
cmake -S fuzz -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j "${JOBS:-2}"
for t in $TARGETS; do
    mkdir -p "build-fuzz/corpus/$t"
    echo "== fuzz_$t: ${TIME}s"
    status=0
    "build-fuzz/fuzz_$t" -max_total_time="$TIME" -timeout=10 -rss_limit_mb=2048 \
        -max_len=4096 -artifact_prefix="build-fuzz/$t-" -print_final_stats=1 \
        "build-fuzz/corpus/$t" "fuzz/corpus/$t" >"build-fuzz/$t.log" 2>&1 || status=$?
    grep -E '^(stat::number_of_executed_units|stat::average_exec_per_sec|Done)' "build-fuzz/$t.log" || true
    if [ "$status" -ne 0 ]; then
        tail -n 60 "build-fuzz/$t.log"
        exit "$status"
    fi
done
