#!/usr/bin/env bash
# Times the abm of two builds loading the same generated bank of 1,000,000 lines and printing
# its dump (output through a pipe into wc -c), their runs in turn so that a noisy moment of the
# machine falls on both, and prints the medians and their ratio: a change's cost on the load.
#
#   bench/load_two_builds.sh BEFORE_BUILD AFTER_BUILD [RUNS] [ORDER] [LINES]
#   (RUNS defaults to 21, ORDER to scattered, LINES to 1000000; BEFORE_BUILD's bench tool
#   writes the bank)
set -euo pipefail
export LC_ALL=C  # a point, not a comma, in EPOCHREALTIME
source "$(dirname "$0")/against_cat.sh"

usage="usage: bench/load_two_builds.sh BEFORE_BUILD AFTER_BUILD [RUNS] [ORDER] [LINES]"
before=$(cd "${1:?$usage}" && pwd)/abm
after=$(cd "${2:?$usage}" && pwd)/abm
runs=${3:-21}
order=${4:-scattered}
lines=${5:-1000000}
tool=$(dirname "$before")/bench/abm_bench_tool

work=$(mktemp -d /tmp/abm-two-builds-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$tool" bank "$order" "$lines" > mydatabase.txt
# Both must print the same bytes, or they did not do the same work.
"$before" < /dev/null > before.out
"$after" < /dev/null > after.out
if ! cmp -s before.out after.out; then
    echo "load_two_builds: the two builds print different output" >&2
    exit 1
fi
rm before.out after.out

before_times=() after_times=()
for ((run = 0; run < runs; ++run)); do
    start=$(microseconds)
    "$before" < /dev/null | wc -c > /dev/null
    before_times+=($(($(microseconds) - start)))
    start=$(microseconds)
    "$after" < /dev/null | wc -c > /dev/null
    after_times+=($(($(microseconds) - start)))
done
before_median=$(printf '%s\n' "${before_times[@]}" | median)
after_median=$(printf '%s\n' "${after_times[@]}" | median)
awk -v lines="$lines" -v order="$order" -v runs="$runs" -v before="$before_median" \
    -v after="$after_median" 'BEGIN {
    printf "Load and dump of %d %s lines, median of %d runs each, in turn\n", lines, order, runs
    printf "  before  %9.1f ms  (%.0f ns per line)\n", before / 1000, before * 1000 / lines
    printf "  after   %9.1f ms  (%.0f ns per line)\n", after / 1000, after * 1000 / lines
    printf "  ratio after/before  %.3f\n", after / before
}'
