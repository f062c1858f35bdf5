#!/usr/bin/env bash
# Times abm resuming a recording of 1,000,000 keys (the scripted session over the sample bank:
# every key acted on again, no screen drawn, then the last screen and GOODBYE) against the same
# keys replayed from standard input, `abm < REC > /dev/null`, and prints the medians and their
# ratio. The runs of the two alternate, so a noisy moment of the machine falls on both.
#
#   bench/resume_vs_replay.sh BUILD_DIR [RUNS]     (RUNS defaults to 11)
set -euo pipefail
export LC_ALL=C  # a point, not a comma, in EPOCHREALTIME
source "$(dirname "$0")/against_cat.sh"

build=${1:?usage: bench/resume_vs_replay.sh BUILD_DIR [RUNS]}
runs=${2:-11}
keys=1000000
target=1.5
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$build" && pwd)
abm=$build/abm
tool=$build/bench/abm_bench_tool

work=$(mktemp -d /tmp/abm-resume-XXXXXX)
trap 'rm -rf "$work"' EXIT
cp "$root/examples/mydatabase.txt" "$work/"
cd "$work"
(umask 077 && "$tool" keys "$keys" > day.keys)
# The resumed run shows the start-up output, then what the replay showed after its last key:
# its last screen and GOODBYE. The start-up output is what a run without keys shows before its
# main menu, whose size a run of one ignored key tells.
"$abm" < day.keys > replayed
"$abm" --resume day.keys < /dev/null > resumed
empty=$("$abm" < /dev/null | wc -c)
menu=$(( $(printf x | "$abm" | wc -c) - empty ))
start_up=$(( empty - menu - 8 ))
shown=$(( $(wc -c < resumed) - start_up ))
if ! cmp -s <(head -c "$start_up" replayed) <(head -c "$start_up" resumed) ||
   ! cmp -s <(tail -c "$shown" replayed) <(tail -c +$((start_up + 1)) resumed) ||
   [[ $(wc -c < day.keys) -ne $keys ]]; then
    echo "resume_vs_replay: the resumed run did not end where the replay ended" >&2
    exit 1
fi

# time_against_cat's two runs: here the resume and the replay from standard input.
run_abm() {
    "$abm" --resume day.keys < /dev/null > /dev/null
}

run_cat() {
    "$abm" < day.keys > /dev/null
}

time_against_cat "$runs"
awk -v keys="$keys" -v runs="$runs" -v resume="$abm_median" -v replay="$cat_median" \
    -v target="$target" 'BEGIN {
    ratio = resume / replay
    verdict = ratio <= target ? "met" : "MISSED"
    printf "Resume: a recording of %d keys, median of %d runs each\n", keys, runs
    printf "  abm --resume REC < /dev/null > /dev/null  %9.1f ms  (%.0f keys per second)\n", resume / 1000, keys / (resume / 1e6)
    printf "  abm < REC > /dev/null                     %9.1f ms  (%.0f keys per second)\n", replay / 1000, keys / (replay / 1e6)
    printf "  ratio resume/replay                       %9.2f     target: within %.1fx, %s\n", ratio, target, verdict
}'
