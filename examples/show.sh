#!/bin/sh
# Runs one example through the dialogue with its answers file, in a copy of its folder,
# and shows what the run did: the answers, the console, the exit status, and the data
# files it read and wrote.
#
#   examples/show.sh FOLDER PROGRAM      for example: examples/show.sh csvfix build/rectrans
set -u
here=$(cd "$(dirname "$0")" && pwd)
example=${1:?usage: show.sh FOLDER PROGRAM}
prog=${2:?usage: show.sh FOLDER PROGRAM}
case $prog in /*) ;; *) prog=$(pwd)/$prog ;; esac
[ -f "$here/$example/answers.txt" ] || { echo "show.sh: no examples/$example/answers.txt"; exit 1; }

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
cp -R "$here/$example/." "$work/"
rm -rf "$work/expected"

# A file as text, or as its first bytes in hexadecimal when it is binary.
show_file() {
    if LC_ALL=C tr -d '\t\r\n -~' <"$1" | LC_ALL=C grep -q .; then
        echo "($(wc -c <"$1" | tr -d ' ') bytes, binary; the first of them:)"
        od -A d -t x1 "$1" | head -n 6
    else
        tr -d '\r' <"$1"
    fi
}

# The data files named in the answers: the one after each input definition, and the
# output file, the last answer of the dialogue.
data_files() {
    awk '{ line[NR] = $0 }
         END {
             i = 1
             do { print "in " line[i + 1]; more = line[i + 3]; i += 4 } while (more == "y")
             print "out " line[i + 3]
         }' "$work/answers.txt"
}

echo "== examples/$example, run as: rectrans < answers.txt"
echo "(examples/README.md explains its definitions and script)"
echo
echo "-- answers.txt: the answers to the prompts, one a line"
cat "$work/answers.txt"
echo
echo "-- the console of the run (piped answers are not echoed)"
(cd "$work" && "$prog" <answers.txt)
status=$?
echo
echo
echo "-- exit status $status"
data_files | while read -r kind name; do
    echo
    if [ "$kind" = in ]; then echo "-- input $name"; else echo "-- output $name"; fi
    show_file "$work/$name"
done
echo
first=$(sed -n 1p "$here/$example/answers.txt")
echo "To answer the prompts yourself: make dialogue (then type the names with their folder, as $example/$first)"
exit $status
