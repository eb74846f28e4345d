#!/bin/sh
# Translates every in/NAME.csv of this folder into out/NAME.txt, several runs at a time,
# with GNU parallel. Each run gets an answers file of its own (answers/NAME.txt) and its
# console goes to logs/NAME.txt; parallel's job log (jobs.log) keeps the exit status of
# every run. The summary at the end names the runs that failed (status 1) or stopped
# early (status 2), with the first warning or error of each.
#
#   ./batch.sh [JOBS]     JOBS runs at a time (parallel's default: one per core)
#
# RECTRANS names the program (default: the build of this source tree). The exit status
# is 1 when a run failed, else 2 when a run stopped early, else 0.
#
# All runs work in this folder, so that the names at the prompts stay short (a file name
# at a prompt has at most 30 characters and the script name at most 14). Each run makes
# its own swap file here (or in VMSWAP); a normal end removes it.
set -u
cd "$(dirname "$0")" || exit 1
RECTRANS=${RECTRANS:-$(pwd)/../../build/rectrans}
export RECTRANS
if ! command -v parallel >/dev/null 2>&1; then
    echo "batch.sh: GNU parallel is missing (Debian: apt-get install parallel)"
    exit 1
fi

rm -rf answers logs names.txt jobs.log
mkdir -p answers logs out
: >names.txt
for f in in/*.csv; do
    [ -f "$f" ] || continue
    name=${f#in/}
    name=${name%.csv}
    # The names are answers to the prompts: single words of at most 30 characters.
    case $name in
    *[!A-Za-z0-9_.-]*)
        echo "batch.sh: $f left out: a name at a prompt is one word of letters, digits, . _ -"
        continue ;;
    esac
    if [ ${#name} -gt 22 ]; then
        echo "batch.sh: $f left out: out/$name.txt is longer than 30 characters"
        continue
    fi
    printf '%s\n' orders.def "in/$name.csv" n n run.scr n report.def "out/$name.txt" \
        >"answers/$name.txt"
    echo "$name" >>names.txt
done
if [ ! -s names.txt ]; then
    echo "batch.sh: no in/*.csv to translate"
    exit 1
fi

# One job per name, in the order of names.txt: the job's number in jobs.log is its line
# there. parallel's own exit status counts the failed jobs; the log says which.
parallel ${1:+-j "$1"} --joblog jobs.log \
    '"$RECTRANS" <answers/{}.txt >logs/{}.txt' :::: names.txt
# Add --sshlogin to spread the same jobs over other machines (see README.md).

# jobs.log: a header line, then one tab-separated line per job: Seq Host Starttime
# JobRuntime Send Receive Exitval Signal Command. The summary: a line of counts, then a
# line for each run that did not complete, with the first message of its console.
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
    msg=$(grep -m 1 -E '^(\*\*\*|String field|Could not open file)' "logs/$name.txt" 2>/dev/null)
    echo "$why: in/$name.csv: ${msg:-see logs/$name.txt}"
done
exit $status
