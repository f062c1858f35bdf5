#!/usr/bin/env bash
# Times one machine's scripted visits on the sample bank stored in PostgreSQL against the same
# keys on the in-memory store, and prints visits per second for both and their ratio. The keys
# are the scripted session's (abm_bench_tool keys): each round three cards are swiped (a wrong
# PIN; balances, deposits, a withdrawal, a refusal, transfers; a card with no accounts), the
# operator restocks and the day ends. A visit is a swipe; each run counts its start-up too.
#
# The visits change the stored bank, so every run on PostgreSQL starts from the same records:
# the sample bank is stored once in a template database, and each run gets a copy of it (made
# before its clock starts). The server is a throwaway one this script starts and stops; the
# runs of the two stores alternate, so a noisy moment of the machine falls on both.
#
#   bench/visits_bank_vs_memory.sh BUILD_DIR [RUNS] [KEYS]   (RUNS defaults to 11, KEYS to 20000)
set -euo pipefail
export LC_ALL=C  # a point, not a comma, in EPOCHREALTIME
here=$(cd "$(dirname "$0")" && pwd)
source "$here/against_cat.sh"
source "$here/pg_server.sh"

build=${1:?usage: bench/visits_bank_vs_memory.sh BUILD_DIR [RUNS] [KEYS]}
runs=${2:-11}
keys=${3:-20000}
build=$(cd "$build" && pwd)
abm=$build/abm
tool=$build/bench/abm_bench_tool

work=$(mktemp -d /tmp/abm-visits-XXXXXX)
trap 'stop_pg_server; rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
cp "$here/../examples/mydatabase.txt" "$work/"
start_pg_server "$work"
cd "$work"

conninfo() {
    echo "host=$pg_host user=abm dbname=$1"
}

"$tool" keys "$keys" > keys
visits=$(grep -o s keys | wc -l)
"$abm" -d mydatabase.txt < keys > memory
# Each round ends with an end of day: a round that went astray would time other screens.
rounds=$(grep -o 'ix' keys | wc -l)
passes=$(grep -c '^Day Successfully incremented$' memory || true)
if [[ $passes -ne $rounds ]]; then
    echo "visits_bank_vs_memory: the session left its rounds ($passes end-of-day passes for $rounds rounds)" >&2
    exit 1
fi

createdb -h "$pg_host" -U abm visits
"$abm" --bank "$(conninfo visits)" -d mydatabase.txt < /dev/null > /dev/null
# The same screens on both stores: the failed PIN's record pointer aside, which is a row there.
createdb -h "$pg_host" -U abm -T visits check
"$abm" --bank "$(conninfo check)" < keys > bank
dropdb -h "$pg_host" -U abm check
if ! cmp -s <(sed 's/customer=0x[0-9a-f]*/customer=0x/' memory) \
    <(sed 's/customer=0x[0-9a-f]*/customer=0x/' bank); then
    echo "visits_bank_vs_memory: the bank in PostgreSQL printed other than in memory" >&2
    exit 1
fi

# What a run on the bank asks of the server: its transactions (those of its own database, one a
# service call; a call that changed nothing ends in ROLLBACK) and the server's flushes of its
# write-ahead log to disk, each commit that wrote waiting for one.
wal_syncs() {
    pg_sql postgres -At -c "SELECT wal_sync FROM pg_stat_wal"
}

bank_times=()
memory_times=()
async_times=()
for ((run = 0; run < runs; ++run)); do
    createdb -h "$pg_host" -U abm -T visits "run$run"
    syncs=$(wal_syncs)
    start=$(microseconds)
    "$abm" --bank "$(conninfo "run$run")" < keys > /dev/null
    bank_times+=($(($(microseconds) - start)))
    syncs=$(($(wal_syncs) - syncs))
    transactions=$(pg_sql postgres -At -c "SELECT xact_commit + xact_rollback FROM pg_stat_database WHERE datname = 'run$run'")
    start=$(microseconds)
    "$abm" -d mydatabase.txt < keys > /dev/null
    memory_times+=($(($(microseconds) - start)))
    # Where the time goes: the same on a bank whose commits do not wait for the disk.
    createdb -h "$pg_host" -U abm -T visits "async$run"
    pg_sql postgres -c "ALTER DATABASE async$run SET synchronous_commit = off"
    start=$(microseconds)
    "$abm" --bank "$(conninfo "async$run")" < keys > /dev/null
    async_times+=($(($(microseconds) - start)))
    dropdb -h "$pg_host" -U abm "run$run"
    dropdb -h "$pg_host" -U abm "async$run"
done
bank_median=$(printf '%s\n' "${bank_times[@]}" | median)
memory_median=$(printf '%s\n' "${memory_times[@]}" | median)
async_median=$(printf '%s\n' "${async_times[@]}" | median)

awk -v keys="$keys" -v visits="$visits" -v runs="$runs" -v bank="$bank_median" \
    -v transactions="$transactions" -v syncs="$syncs" -v memory="$memory_median" -v async="$async_median" -v load="$(cut -d' ' -f1-3 /proc/loadavg)" 'BEGIN {
    printf "Scripted visits: %d keys, %d visits on the sample bank, median of %d runs each\n", keys, visits, runs
    printf "  abm --bank C < keys > /dev/null    %9.1f ms  (%.0f visits per second)\n", bank / 1000, visits / (bank / 1e6)
    printf "  abm -d FILE < keys > /dev/null     %9.1f ms  (%.0f visits per second)\n", memory / 1000, visits / (memory / 1e6)
    printf "  ratio of the times bank/memory     %9.2f\n", bank / memory
    printf "  a run on the bank (the last)       %d transactions, %d flushes of the log (%.2f ms a transaction)\n", transactions, syncs, bank / 1000 / transactions
    printf "  the same, synchronous_commit off   %9.1f ms  (%.0f visits per second)\n", async / 1000, visits / (async / 1e6)
    printf "  load average at the end            %s\n", load
}'
