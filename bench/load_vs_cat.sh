#!/usr/bin/env bash
# Times the abm binary loading a generated bank of 1,000,000 lines (every AddCustomer line
# first, the other lines in a scattered order) and printing its dump, its output through a pipe
# into wc -c, against one cat moving the same bytes (the file read, and the output written)
# through the same kind of pipe, and prints the medians and their ratio. The runs of the two
# alternate, so a noisy moment of the machine falls on both.
#
#   bench/load_vs_cat.sh BUILD_DIR [RUNS] [LINES]     (RUNS defaults to 11, LINES to 1000000)
set -euo pipefail
export LC_ALL=C  # a point, not a comma, in EPOCHREALTIME
source "$(dirname "$0")/against_cat.sh"

build=${1:?usage: bench/load_vs_cat.sh BUILD_DIR [RUNS] [LINES]}
runs=${2:-11}
lines=${3:-1000000}
target=5
build=$(cd "$build" && pwd)
abm=$build/abm
tool=$build/bench/abm_bench_tool

work=$(mktemp -d /tmp/abm-load-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$tool" bank scattered "$lines" > mydatabase.txt
"$abm" < /dev/null > output
in_bytes=$(wc -c < mydatabase.txt)
out_bytes=$(wc -c < output)
# Every line of the generated bank succeeds: the output is the dump, the main menu and GOODBYE.
if grep -q -e '^Invalid database input line' -e '^Unknown keyword' -e '^linklist_.*: ' output; then
    echo "load_vs_cat: the generated bank printed a diagnostic" >&2
    exit 1
fi

run_abm() {
    "$abm" < /dev/null | wc -c > /dev/null
}

run_cat() {
    cat mydatabase.txt output | wc -c > /dev/null
}

time_against_cat "$runs"
awk -v lines="$lines" -v in_bytes="$in_bytes" -v out_bytes="$out_bytes" -v runs="$runs" \
    -v abm="$abm_median" -v cat="$cat_median" -v target="$target" 'BEGIN {
    ratio = abm / cat
    verdict = ratio <= target ? "met" : "MISSED"
    bytes = in_bytes + out_bytes
    printf "Load and dump: %d lines, %d bytes in, %d bytes out, median of %d runs each\n", lines, in_bytes, out_bytes, runs
    printf "  abm < /dev/null | wc -c          %9.1f ms  (%.0f ns per line, %.0f MB/s)\n", abm / 1000, abm * 1000 / lines, bytes / abm
    printf "  cat file output | wc -c          %9.1f ms  (%.0f MB/s)\n", cat / 1000, bytes / cat
    printf "  ratio abm/cat                    %9.2f     target: within %dx, %s\n", ratio, target, verdict
}'
