#!/bin/sh
# Translates every in/NAME.csv of this folder into out/NAME.txt, several runs at a time,
# with GNU parallel. Each run names its files on the command line; its messages (standard
# error) go to logs/NAME.txt, and parallel's job log (jobs.log) keeps the exit status of
# every run. The summary at the end names the runs that failed (status 1) or stopped
# early (status 2), with the first message of each.
#
#   ./batch.sh [JOBS]     JOBS runs at a time (parallel's default: one per core)
#
# RECTRANS names the program (default: the build of this source tree). The exit status
# is 1 when a run failed, else 2 when a run stopped early, else 0.
#
# Each run makes its own swap file in this folder (or in VMSWAP); a normal end removes it.
set -u
cd "$(dirname "$0")" || exit 1
RECTRANS=${RECTRANS:-$(pwd)/../../build/rectrans}
export RECTRANS
if ! command -v parallel >/dev/null 2>&1; then
    echo "batch.sh: GNU parallel is missing (Debian: apt-get install parallel)"
    exit 1
fi

rm -rf logs names.txt jobs.log
mkdir -p logs out
: >names.txt
for f in in/*.csv; do
    [ -f "$f" ] || continue
    name=${f#in/}
    name=${name%.csv}
    echo "$name" >>names.txt
done
if [ ! -s names.txt ]; then
    echo "batch.sh: no in/*.csv to translate"
    exit 1
fi

# One job per name, in the order of names.txt: the job's number in jobs.log is its line
# there. parallel quotes each name it puts in for {}. Its own exit status counts the
# failed jobs; the log says which.
parallel ${1:+-j "$1"} --joblog jobs.log \
    '"$RECTRANS" -d orders.def -i in/{}.csv -s run.scr -D report.def -o out/{}.txt 2>logs/{}.txt' \
    :::: names.txt
# Add --sshlogin to spread the same jobs over other machines (see README.md).

# jobs.log: a header line, then one tab-separated line per job: Seq Host Starttime
# JobRuntime Send Receive Exitval Signal Command. The summary: a line of counts, then a
# line for each run that did not complete, with the first message of its log.
summary=$(awk -F '\t' '
    FNR == NR { name[FNR] = $0; n = FNR; next }
    FNR > 1 { status[$1] = ($8 != 0) ? "signal " $8 : "status " $7 }
    END {
        for (i = 1; i <= n; i++) {
            s = (i in status) ? status[i] : "not run"
            if (s == "status 0") { ok++; continue }
            if (s == "status 2") { early++; why = "stopped early" } else { failed++; why = "failed" }
            list = list name[i] "\t" why " (" s ")\n"
        }
        printf "%d runs: %d complete, %d stopped early, %d failed\n", n, ok, early, failed
        printf "%s", list
        exit failed ? 1 : early ? 2 : 0
    }' names.txt jobs.log)
status=$?
printf '%s\n' "$summary" | head -n 1
printf '%s\n' "$summary" | tail -n +2 | while IFS="$(printf '\t')" read -r name why; do
    # A message reads "rectrans: FILE:LINE: words"; where FILE is the input, the summary
    # names the input by the message's own FILE:LINE.
    msg=$(head -n 1 "logs/$name.txt" 2>/dev/null)
    msg=${msg#rectrans: }
    case $msg in
    "in/$name.csv:"*) echo "$why: $msg" ;;
    *) echo "$why: in/$name.csv: ${msg:-see logs/$name.txt}" ;;
    esac
done
exit $status
