#!/bin/sh
# Translates one big CSV file of order lines into report lines in pieces, on every core
# at once, with GNU parallel; then translates the whole file in one run and checks that
# both give the same bytes.
#
#   ./split.sh [FILE]     FILE: the order lines (default big.csv, made here when missing)
#
# RECTRANS names the program (default: the build of this source tree), BLOCK the size of
# the pieces (default 16M), LINES the number of lines of a big.csv made here (default
# 2000000, about 50 MB). The exit status is 0 when both ways give the same bytes.
set -u
cd "$(dirname "$0")" || exit 1
RECTRANS=${RECTRANS:-$(pwd)/../../build/rectrans}
BLOCK=${BLOCK:-16M}
in=${1:-big.csv}
if ! command -v parallel >/dev/null 2>&1; then
    echo "split.sh: GNU parallel is missing (Debian: apt-get install parallel)"
    exit 1
fi
if [ ! -f "$in" ]; then
    # Order lines: code, description, quantity, price; lines end with CR LF.
    awk -v n="${LINES:-2000000}" 'BEGIN {
        split("Widget Gadget Sprocket Flange Bracket Hinge Spring", w, " ")
        for (i = 1; i <= n; i++)
            printf "%c%d,%s,%d,%d.%02d\r\n", 65 + i % 7, 100000 + i, w[1 + i * 3 % 7],
                   1 + i * 7 % 40, i % 13, i * 17 % 100
    }' >"$in"
fi
mkdir -p out

# The pieces: parallel cuts the file after a line end every BLOCK bytes or so, gives
# each piece to a run of its own as its standard input, and (-k) puts the outputs
# together in the order of the pieces. parallel's exit status counts the runs that did
# not end with status 0.
parallel --pipe --block "$BLOCK" -k \
    "$RECTRANS" -d orders.def -i - -s line.scr -D report.def -o - <"$in" >out/split.txt
split_status=$?
"$RECTRANS" -d orders.def -i "$in" -s line.scr -D report.def -o out/single.txt
single_status=$?
if [ $split_status -ne 0 ] || [ $single_status -ne 0 ]; then
    echo "split.sh: runs in pieces that failed: $split_status; status of the single run: $single_status"
    exit 1
fi
if cmp -s out/split.txt out/single.txt; then
    echo "split.sh: $(wc -l <out/split.txt | tr -d ' ') lines, the same bytes in pieces and in one run"
else
    echo "split.sh: the pieces gave other bytes than the single run"
    exit 1
fi
