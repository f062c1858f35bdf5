#!/usr/bin/env bash
# Times 1, 4 and 16 machines on one bank in PostgreSQL, all started together, each doing the
# same scripted visit again and again (swipe, PIN, withdraw $20 from the card's account, the
# receipt's key, back to the main menu), against pgbench's built-in simple-update script with as
# many clients on the same throwaway server; the two alternate, each count in turn, so a noisy
# moment of the machine falls on both. It prints for each count both rates (visits per second,
# pgbench's transactions per second), their ratio, and the median and 99th percentile of one
# withdrawal's time; then, from one more run of each count with every statement in the server's
# log, where a visit's time goes.
#
# The bank: 16 machines' own cards (at least 4 a machine, one per 20 visits), each card with
# one account holding $1,000,000, so no withdrawal is refused for funds and no card passes the
# day's $500 (at most 20 withdrawals of $20 a card a run): no end of day is pressed. It is
# stored once (`abm --bank C -d bank.txt`) in a template database, and the machines m1 ... m16
# are given $1,000,000 of cash each there (rows of abm_machines, so no keys of the operator's
# are timed); each run gets its own copy of it, made before the clock starts. A run counts each
# machine's start-up (connection, the dump of the bank), from the first machine started to
# the end of the last.
#
# A withdrawal's time is taken from each machine's journal: from the PIN accepted (its `card`
# line) to the cash paid (its `withdrawal` line), so it holds the account menu's read and the
# withdrawal's own calls, in the journal's steps of 1 ms. The journals are on /dev/shm when it
# is there, so their syncs cost nothing the server's commits do not.
#
# After each run the script checks that every machine ended well and paid every withdrawal
# (its journal and the ledger both), that every account's opening balance plus its ledger is
# its balance, and that the cash the machines paid is what the accounts and the cards' day
# totals lost.
#
#   bench/machines_vs_pgbench.sh BUILD_DIR [VISITS] [RUNS] [SECONDS]
#   (VISITS a machine defaults to 200, RUNS of each count to 5, SECONDS of pgbench a run to 5)
set -euo pipefail
export LC_ALL=C  # a point, not a comma, in EPOCHREALTIME
here=$(cd "$(dirname "$0")" && pwd)
source "$here/against_cat.sh"
source "$here/pg_server.sh"

usage="usage: bench/machines_vs_pgbench.sh BUILD_DIR [VISITS] [RUNS] [SECONDS]"
build=${1:?$usage}
visits=${2:-200}
runs=${3:-5}
seconds=${4:-5}
counts=(1 4 16)
most=16
cash=1000000  # dollars
build=$(cd "$build" && pwd)
abm=$build/abm

work=$(mktemp -d /tmp/abm-machines-XXXXXX)
if [[ -d /dev/shm && -w /dev/shm ]]; then
    journals=$(mktemp -d /dev/shm/abm-machines-XXXXXX)
else
    journals=$work/journals
    mkdir "$journals"
fi
trap 'stop_pg_server; rm -rf "$work" "$journals"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# Each statement is logged only in the databases of the runs that look at where the time goes
# (log_min_duration_statement set on those alone).
start_pg_server "$work"
cd "$work"
log=$pg_host/server.log

conninfo() {
    echo "host=$pg_host user=abm dbname=$1"
}

# Machine m (1 ... 16) has the cards 1mmm0000 + j for j below $cards, PIN 1234, each with one
# chequing account; its visit v takes card v mod $cards, so a card is visited at most 20 times.
cards=$(((visits + 19) / 20))
((cards < 4)) && cards=4
if ((cards > 9999 || visits * 20 > cash)); then
    echo "machines_vs_pgbench: $visits visits a machine are more than its cards or its cash hold" >&2
    exit 1
fi
awk -v machines="$most" -v cards="$cards" 'BEGIN {
    for (m = 1; m <= machines; ++m)
        for (j = 0; j < cards; ++j) {
            card = sprintf("1%03d%04d", m, j)
            printf "AddCustomer %s 1234\nAddAccount %s 0 3000%s\nAddCash %s 3000%s 1000000.00\n", card, card, card, card, card
        }
}' > bank.txt
for ((m = 1; m <= most; ++m)); do
    awk -v m="$m" -v cards="$cards" -v visits="$visits" 'BEGIN {
        for (v = 0; v < visits; ++v) printf "s1%03d%04de1234ew12000excc", m, v % cards
        printf "c"
    }' > "keys$m"
done

createdb -h "$pg_host" -U abm bank
"$abm" --bank "$(conninfo bank)" -d bank.txt < /dev/null > stored
if grep -q -e '^Invalid database input line' -e '^Unknown keyword' -e '^linklist_.*: ' stored; then
    echo "machines_vs_pgbench: the generated bank printed a diagnostic" >&2
    exit 1
fi
pg_sql bank -c "INSERT INTO abm_machines (name, cash_level, cash_low)
    SELECT 'm' || n, $cash, 0 FROM generate_series(1, $most) AS n"
createdb -h "$pg_host" -U abm pgbench
pgbench -h "$pg_host" -U abm -i -q pgbench > pgbench-init.log 2>&1

# Runs $1 machines on database $2, all started together, and prints the microseconds from the
# first start to the last end. Each machine's status goes to status.M, the machines' processor
# time (user and system, all of them, in ms) to cpu.
run_machines() {
    local count=$1 database=$2 m start
    local pids=()
    rm -f "$journals"/* status.*
    start=$(microseconds)
    for ((m = 1; m <= count; ++m)); do
        "$abm" --bank "$(conninfo "$database")" --machine "m$m" --journal "$journals/m$m" \
            < "keys$m" > /dev/null 2> "errors$m" &
        pids+=($!)
    done
    for ((m = 1; m <= count; ++m)); do
        if wait "${pids[m - 1]}"; then echo 0 > "status.$m"; else echo $? > "status.$m"; fi
    done
    echo $(($(microseconds) - start))
    # Not in a pipe: a forked `times` would count no children.
    times > times.out
    awk 'NR == 2 {
        for (i = 1; i <= 2; ++i) { split($i, t, /[ms]/); ms += (t[1] * 60 + t[2]) * 1000 }
        printf "%.0f\n", ms
    }' times.out > cpu
}

fail() {
    echo "machines_vs_pgbench: $*" >&2
    exit 1
}

# The run of $1 machines on database $2 did what its keys ask, and the bank adds up.
check_run() {
    local count=$1 database=$2 m paid
    for ((m = 1; m <= count; ++m)); do
        [[ $(cat "status.$m") == 0 ]] || fail "machine m$m ended with status $(cat "status.$m"): $(head -c 300 "errors$m")"
        paid=$(grep -c '"event":"withdrawal"' "$journals/m$m" || true)
        [[ $paid == "$visits" ]] || fail "machine m$m paid $paid withdrawals, not $visits (its journal)"
    done
    paid=$(pg_sql "$database" -At -c "SELECT count(*) FROM abm_ledger
        WHERE kind = 'withdrawal' AND amount = -20 AND machine ~ '^m[0-9]+$'")
    [[ $paid == $((count * visits)) ]] || fail "the ledger holds $paid withdrawals of \$20, not $((count * visits))"
    # Every account's opening balance plus its ledger (the cheques put on hold aside) is its
    # balance; the machines' cash paid is what the accounts lost and what the cards' day totals
    # hold; nothing else moved.
    local sums
    sums=$(pg_sql "$database" -At -F ' ' -c "SELECT
        (SELECT count(*) FROM abm_accounts a WHERE abs(a.opening_balance + coalesce((SELECT
            sum(l.amount) FROM abm_ledger l WHERE l.account_id = a.id AND l.kind <> 'cheque'), 0)
            - a.balance) > 0.001),
        (SELECT sum($cash - cash_level) FROM abm_machines WHERE name ~ '^m[0-9]+$'),
        (SELECT sum(opening_balance - balance) FROM abm_accounts),
        (SELECT sum(withdrawn_today) FROM abm_customers),
        (SELECT count(*) FROM abm_ledger WHERE kind <> 'withdrawal')")
    [[ $sums == "0 $((count * visits * 20)) $((count * visits * 20)) $((count * visits * 20)) 0" ]] ||
        fail "the bank does not add up after $count machines: accounts off, cash paid, accounts lost, day totals, other movements: $sums"
}

# The milliseconds from each machine's `card` line to its `withdrawal` line, one a line.
withdrawal_times() {
    cat "$journals"/* | awk '
    {
        match($0, /"time":"[^"]*"/)
        t = substr($0, RSTART + 8, RLENGTH - 9)  # 2026-12-22T04:05:06.789Z
        ms = ((substr(t, 12, 2) * 60 + substr(t, 15, 2)) * 60 + substr(t, 18, 6)) * 1000
    }
    /"event":"card"/ { card = ms; next }
    /"event":"withdrawal"/ { d = ms - card; if (d < 0) d += 86400000; printf "%d\n", d + 0.5 }'
}

percentile() {
    sort -n | awk -v p="$1" '{ v[NR] = $1 } END { i = int(NR * p / 100 + 0.999999); if (i < 1) i = 1; print v[i] }'
}

transactions_of() {
    pg_sql postgres -At -c "SELECT xact_commit + xact_rollback FROM pg_stat_database WHERE datname = '$1'"
}

declare -A machine_times pgbench_tps pgbench_latency transactions
for ((run = 0; run < runs; ++run)); do
    for count in "${counts[@]}"; do
        database=run${count}_$run
        createdb -h "$pg_host" -U abm -T bank "$database"
        pg_sql postgres -c CHECKPOINT
        machine_times[$count]+=" $(run_machines "$count" "$database")"
        transactions[$count]=$(transactions_of "$database")
        check_run "$count" "$database"
        withdrawal_times >> "withdrawals$count"
        dropdb -h "$pg_host" -U abm "$database"
        pg_sql postgres -c CHECKPOINT
        pgbench -h "$pg_host" -U abm -n -N -c "$count" -j "$count" -T "$seconds" pgbench > pgbench.out 2>&1 ||
            fail "pgbench failed: $(tail -n 3 pgbench.out)"
        pgbench_tps[$count]+=" $(awk '/^tps = / { print $3; exit }' pgbench.out)"
        pgbench_latency[$count]+=" $(awk '/^latency average = / { print $4; exit }' pgbench.out)"
    done
done

# Where a visit's time goes: one more run of each count with each statement's duration in the
# server's log. Each statement the machine sends is one round trip; its parse, bind and execute
# are timed apart and added up here, by kind: the reads (BEGIN, SELECT, ROLLBACK), the writes
# of a withdrawal, its COMMIT (which waits for the log's flush to disk) and the update of the
# machine's cash (a transaction of its own, so a flush of its own). It prints, for each kind,
# the statements and the server's milliseconds of the whole run.
statement_kinds() {
    awk '
    / duration: [0-9.]+ ms  / {
        match($0, /duration: [0-9.]+ ms/)
        ms = substr($0, RSTART + 10, RLENGTH - 13)
        text = $0
        sub(/.* duration: [0-9.]+ ms  (parse|bind|execute) [^:]*: /, "", text)
        sub(/.* duration: [0-9.]+ ms  statement: /, "", text)
        if (text ~ /^(BEGIN|SELECT|ROLLBACK|SET)/) kind = "reads"
        else if (text ~ /^COMMIT/) kind = "commit"
        else if (text ~ /^UPDATE abm_machines /) kind = "cash"
        else kind = "writes"
        server[kind] += ms
        if ($0 ~ / duration: [0-9.]+ ms  (execute [^:]*|statement): /) ++statements[kind]
    }
    END {
        split("reads writes commit cash", kinds, " ")
        for (k = 1; k <= 4; ++k) printf "%d %.3f ", statements[kinds[k]], server[kinds[k]]
    }'
}

declare -A logged
for count in "${counts[@]}"; do
    database=logged$count
    createdb -h "$pg_host" -U abm -T bank "$database"
    pg_sql postgres -c "ALTER DATABASE $database SET log_min_duration_statement = 0"
    from=$(stat -c %s "$log")
    wall=$(run_machines "$count" "$database")
    logged[$count]="$wall $(cat cpu) $(transactions_of "$database") $(tail -c +$((from + 1)) "$log" | statement_kinds)"
    check_run "$count" "$database"
    dropdb -h "$pg_host" -U abm "$database"
done

row() {
    local values=$1
    printf '%s\n' $values | median
}

printf 'Machines on one bank against pgbench -N: %d visits a machine, %d runs of each count, pgbench %d s a run\n' \
    "$visits" "$runs" "$seconds"
printf '%-9s %13s %13s %7s %12s %12s %13s\n' machines "visits/s" "pgbench tps" ratio "withdr. p50" "withdr. p99" "pgbench lat."
for count in "${counts[@]}"; do
    median_time=$(row "${machine_times[$count]}")
    tps=$(row "${pgbench_tps[$count]}")
    latency=$(row "${pgbench_latency[$count]}")
    p50=$(percentile 50 < "withdrawals$count")
    p99=$(percentile 99 < "withdrawals$count")
    awk -v count="$count" -v visits="$visits" -v elapsed="$median_time" -v tps="$tps" -v p50="$p50" \
        -v p99="$p99" -v latency="$latency" 'BEGIN {
        rate = count * visits / (elapsed / 1e6)
        printf "%-9d %13.1f %13.1f %7.3f %9d ms %9d ms %10.3f ms  %s\n", count, rate, tps, rate / tps, p50, p99, latency, (rate / tps >= 0.5 ? "goal met" : "goal MISSED (at least 0.5)")
    }'
done
printf 'Where a visit goes (one more run of each count, every statement in the server'\''s log; a visit'\''s\n'
printf 'statements, each one round trip, and the server'\''s milliseconds for them; the rest is the round\n'
printf 'trips and the machine, whose own processor time is shown apart; a machine'\''s visits run one after\n'
printf 'another, so its visit takes the run'\''s time):\n'
printf '%-9s %8s %6s %16s %16s %16s %16s %9s %8s\n' machines "ms" "xacts" "reads" "writes" "COMMIT" "cash UPDATE" "abm cpu" "rest ms"
for count in "${counts[@]}"; do
    read -r wall cpu xacts reads reads_ms writes writes_ms commits commits_ms cashes cashes_ms <<< "${logged[$count]}"
    awk -v count="$count" -v visits="$visits" -v wall="$wall" -v cpu="$cpu" -v xacts="$xacts" \
        -v reads="$reads" -v reads_ms="$reads_ms" -v writes="$writes" -v writes_ms="$writes_ms" \
        -v commits="$commits" -v commits_ms="$commits_ms" -v cashes="$cashes" -v cashes_ms="$cashes_ms" 'BEGIN {
        n = count * visits
        visit = wall / 1000 / visits
        printf "%-9d %8.3f %6.1f %6.1f %6.3f ms %6.1f %6.3f ms %6.1f %6.3f ms %6.1f %6.3f ms %6.3f ms %8.3f\n", count, visit, xacts / n,
            reads / n, reads_ms / n, writes / n, writes_ms / n, commits / n, commits_ms / n, cashes / n, cashes_ms / n,
            cpu / n, visit - (reads_ms + writes_ms + commits_ms + cashes_ms + cpu) / n
    }'
done
printf 'transactions a visit in the timed runs (the last of each count):'
for count in "${counts[@]}"; do
    awk -v count="$count" -v visits="$visits" -v xacts="${transactions[$count]}" 'BEGIN { printf " %d: %.1f", count, xacts / (count * visits) }'
done
printf '\nload average at the end: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
