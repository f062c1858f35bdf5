#!/usr/bin/env bash
# Times the abm binary on the scripted session (100,000 keys over the sample bank, its output
# through a pipe into wc -c) against cat moving the same bytes through the same kind of pipe,
# and prints the medians and their ratio. The runs of the two alternate, so a noisy moment of
# the machine falls on both.
#
#   bench/session_vs_cat.sh BUILD_DIR [RUNS]     (RUNS defaults to 11)
set -euo pipefail
export LC_ALL=C  # a point, not a comma, in EPOCHREALTIME
source "$(dirname "$0")/against_cat.sh"

build=${1:?usage: bench/session_vs_cat.sh BUILD_DIR [RUNS]}
runs=${2:-11}
keys=100000
target=3
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$build" && pwd)
abm=$build/abm
tool=$build/bench/abm_bench_tool

work=$(mktemp -d /tmp/abm-session-XXXXXX)
trap 'rm -rf "$work"' EXIT
cp "$root/examples/mydatabase.txt" "$work/"
cd "$work"
"$tool" keys "$keys" > keys
"$abm" < keys > output
bytes=$(wc -c < output)
# Each round of the keys ends with an end of day: a round that went astray would time screens
# other than the ones meant.
rounds=$(grep -o 'ix' keys | wc -l)
passes=$(grep -c '^Day Successfully incremented$' output || true)
if [[ $passes -ne $rounds ]]; then
    echo "session_vs_cat: the session left its rounds ($passes end-of-day passes for $rounds rounds)" >&2
    exit 1
fi

run_abm() {
    "$abm" < keys | wc -c > /dev/null
}

run_cat() {
    cat output | wc -c > /dev/null
}

time_against_cat "$runs"
awk -v keys="$keys" -v bytes="$bytes" -v runs="$runs" -v abm="$abm_median" -v cat="$cat_median" \
    -v target="$target" 'BEGIN {
    ratio = abm / cat
    verdict = ratio <= target ? "met" : "MISSED"
    printf "Scripted session: %d keys, %d output bytes, median of %d runs each\n", keys, bytes, runs
    printf "  abm < keys | wc -c     %9.1f ms  (%.0f keys per second, %.0f MB/s)\n", abm / 1000, keys / (abm / 1e6), bytes / abm
    printf "  cat output | wc -c     %9.1f ms  (%.0f MB/s)\n", cat / 1000, bytes / cat
    printf "  ratio abm/cat          %9.2f     target: within %dx, %s\n", ratio, target, verdict
}'
