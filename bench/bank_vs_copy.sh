#!/usr/bin/env bash
# Times abm storing a generated bank of 1,000,000 lines in PostgreSQL (`abm --bank C -d FILE`
# with no keys: the file read, the dump printed, the records stored in one transaction, GOODBYE)
# against psql's \copy of the same rows into the same tables in one transaction, and prints the
# medians and their ratio. Both run against one throwaway server this script starts and stops,
# each run into a database of its own that holds the tables and no records; the runs of the two
# alternate, so a noisy moment of the machine falls on both. Then where the time goes: abm's
# load and dump alone, in memory (alternated with the other two), and the server's time for
# each statement of the store, from the server's log.
#
#   bench/bank_vs_copy.sh BUILD_DIR [RUNS] [LINES]     (RUNS defaults to 5, LINES to 1000000)
set -euo pipefail
export LC_ALL=C  # a point, not a comma, in EPOCHREALTIME
here=$(cd "$(dirname "$0")" && pwd)
source "$here/against_cat.sh"
source "$here/pg_server.sh"

build=${1:?usage: bench/bank_vs_copy.sh BUILD_DIR [RUNS] [LINES]}
runs=${2:-5}
lines=${3:-1000000}
target=3
build=$(cd "$build" && pwd)
abm=$build/abm
tool=$build/bench/abm_bench_tool

work=$(mktemp -d /tmp/abm-bank-XXXXXX)
trap 'stop_pg_server; rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# Each statement's duration in the server's log: a few statements a run, so the logging costs
# nothing measurable.
start_pg_server "$work" log_min_duration_statement=0
cd "$work"
log=$pg_host/server.log

conninfo() {
    echo "host=$pg_host user=abm dbname=$1"
}

# A database with the bank's tables, made by the machine itself, and no records.
fresh_bank() {
    createdb -h "$pg_host" -U abm "$1"
    "$abm" --bank "$(conninfo "$1")" < /dev/null > /dev/null
}

rows_of() {
    pg_sql "$1" -At -c "SELECT (SELECT count(*) FROM abm_customers) || ' ' ||
        (SELECT count(*) FROM abm_accounts) || ' ' || (SELECT count(*) FROM abm_held_cheques)"
}

"$tool" bank scattered "$lines" > bank.txt
"$abm" -d bank.txt < /dev/null > output
if grep -q -e '^Invalid database input line' -e '^Unknown keyword' -e '^linklist_.*: ' output; then
    echo "bank_vs_copy: the generated bank printed a diagnostic" >&2
    exit 1
fi

# The rows psql copies: those of a bank abm stored, its PINs already hashed.
createdb -h "$pg_host" -U abm rows
"$abm" --bank "$(conninfo rows)" -d bank.txt < /dev/null > stored
if ! cmp -s output stored; then
    echo "bank_vs_copy: abm on the bank in PostgreSQL printed other than in memory" >&2
    exit 1
fi
for table in abm_customers abm_accounts abm_held_cheques; do
    pg_sql rows -c "\\copy $table TO '$work/$table.copy'"
done
expected=$(rows_of rows)
dropdb -h "$pg_host" -U abm rows
cat > copy.sql << EOF
BEGIN;
\\copy abm_customers FROM '$work/abm_customers.copy'
\\copy abm_accounts FROM '$work/abm_accounts.copy'
\\copy abm_held_cheques FROM '$work/abm_held_cheques.copy'
COMMIT;
EOF

# The server's milliseconds for each statement of the store that ran since byte $1 of its log,
# added up by kind, appended to parts/SIDE.KIND, one line a run. (psql's \copy sends its COPY
# with two spaces after the word.)
mkdir parts
parts_since() {
    local from=$1 side=$2
    tail -c +$((from + 1)) "$log" | awk -v dir=parts -v side="$side" '
    /duration: / {
        match($0, /duration: [0-9.]+ ms/)
        ms = substr($0, RSTART + 10, RLENGTH - 13)
        kind = ""
        if ($0 ~ /COPY +abm_customers_in /) kind = "copy_pins"
        else if ($0 ~ /execute [^:]*: INSERT INTO abm_customers /) kind = "hash"
        else if ($0 ~ /COPY +abm_customers /) kind = "copy_customers"
        else if ($0 ~ /COPY +abm_accounts /) kind = "copy_accounts"
        else if ($0 ~ /COPY +abm_held_cheques /) kind = "copy_cheques"
        else if ($0 ~ /(execute [^:]*|statement): COMMIT/) kind = "commit"
        if (kind != "") { sum[kind] += ms; seen[kind] = 1 }
    }
    END { for (kind in seen) print sum[kind] >> (dir "/" side "." kind) }'
}

abm_times=()
copy_times=()
memory_times=()
for ((run = 0; run < runs; ++run)); do
    fresh_bank "abm$run"
    fresh_bank "copy$run"
    # Each starts with the server's dirty pages written out, not with the other's to write.
    pg_sql postgres -c CHECKPOINT
    from=$(stat -c %s "$log")
    start=$(microseconds)
    "$abm" --bank "$(conninfo "abm$run")" -d bank.txt < /dev/null > /dev/null
    abm_times+=($(($(microseconds) - start)))
    parts_since "$from" abm
    pg_sql postgres -c CHECKPOINT
    from=$(stat -c %s "$log")
    start=$(microseconds)
    pg_sql "copy$run" -f copy.sql
    copy_times+=($(($(microseconds) - start)))
    parts_since "$from" copy
    start=$(microseconds)
    "$abm" -d bank.txt < /dev/null > /dev/null
    memory_times+=($(($(microseconds) - start)))
    for database in "abm$run" "copy$run"; do
        if [[ $(rows_of "$database") != "$expected" ]]; then
            echo "bank_vs_copy: $database holds $(rows_of "$database") rows, not $expected" >&2
            exit 1
        fi
        dropdb -h "$pg_host" -U abm "$database"
    done
done
abm_median=$(printf '%s\n' "${abm_times[@]}" | median)
copy_median=$(printf '%s\n' "${copy_times[@]}" | median)
memory_median=$(printf '%s\n' "${memory_times[@]}" | median)

part() {
    if [[ -f parts/$1 ]]; then median < "parts/$1"; else echo 0; fi
}

read -r customers accounts cheques <<< "$expected"
awk -v lines="$lines" -v runs="$runs" -v customers="$customers" -v accounts="$accounts" \
    -v cheques="$cheques" -v abm="$abm_median" -v copy="$copy_median" \
    -v memory="$memory_median" -v target="$target" -v load="$(cut -d' ' -f1-3 /proc/loadavg)" \
    -v pins="$(part abm.copy_pins)" -v hash="$(part abm.hash)" \
    -v accounts_abm="$(part abm.copy_accounts)" -v cheques_abm="$(part abm.copy_cheques)" \
    -v commit_abm="$(part abm.commit)" -v customers_copy="$(part copy.copy_customers)" \
    -v accounts_copy="$(part copy.copy_accounts)" -v cheques_copy="$(part copy.copy_cheques)" \
    -v commit_copy="$(part copy.commit)" 'BEGIN {
    ratio = abm / copy
    verdict = ratio <= target ? "met" : "MISSED"
    printf "Store the bank file: %d lines (%d customers, %d accounts, %d held cheques), median of %d runs each\n", lines, customers, accounts, cheques, runs
    printf "  abm --bank C -d bank.txt < /dev/null > /dev/null  %9.1f ms\n", abm / 1000
    printf "  psql -f copy.sql (\\copy of the three tables)      %9.1f ms\n", copy / 1000
    printf "  ratio abm/psql                                    %9.2f     target: within %dx, %s\n", ratio, target, verdict
    printf "Where the time goes (medians; the server'\''s own time from its log):\n"
    printf "  abm -d bank.txt < /dev/null > /dev/null, in memory %9.1f ms\n", memory / 1000
    printf "  abm: COPY into the temporary table (PINs)         %9.1f ms\n", pins
    printf "  abm: INSERT ... SELECT of the PINs'\'' hashes         %9.1f ms\n", hash
    printf "  abm: COPY abm_accounts                            %9.1f ms\n", accounts_abm
    printf "  abm: COPY abm_held_cheques                        %9.1f ms\n", cheques_abm
    printf "  abm: COMMIT                                       %9.1f ms\n", commit_abm
    printf "  abm: the rest (load, dump, rows made, sent)       %9.1f ms\n", abm / 1000 - pins - hash - accounts_abm - cheques_abm - commit_abm
    printf "  psql: COPY abm_customers                          %9.1f ms\n", customers_copy
    printf "  psql: COPY abm_accounts                           %9.1f ms\n", accounts_copy
    printf "  psql: COPY abm_held_cheques                       %9.1f ms\n", cheques_copy
    printf "  psql: COMMIT                                      %9.1f ms\n", commit_copy
    printf "  load average at the end                           %s\n", load
}'
