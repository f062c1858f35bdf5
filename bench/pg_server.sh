# Sourced by the scripts that time the bank in PostgreSQL. start_pg_server DIR starts a
# throwaway server of Debian's newest PostgreSQL with its data and its Unix socket under DIR (no
# TCP port, a superuser `abm` trusted on the socket) and sets pg_host to the socket's folder;
# stop_pg_server stops it. The server logs to DIR/pg/server.log; the settings after DIR (such as
# log_min_duration_statement=0, each statement's duration in the log) are the server's -c
# options. The caller stops the server from its EXIT trap.

pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2> /dev/null | sort -V | tail -n 1 || true)
pg_data=
pg_host=

# The server refuses to run as root: there it runs as the postgres user the package made.
as_server() {
    if [[ $EUID -eq 0 ]]; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

start_pg_server() {
    local dir=$1 setting options
    shift
    options="-c listen_addresses='' -c unix_socket_directories='$dir/pg'"
    for setting in "$@"; do
        options+=" -c $setting"
    done
    if [[ -z $pg_bin || ! -x $pg_bin/initdb ]]; then
        echo "no PostgreSQL server: /usr/lib/postgresql/*/bin/initdb is missing" >&2
        return 1
    fi
    mkdir "$dir/pg"
    if [[ $EUID -eq 0 ]]; then
        chmod 755 "$dir"
        chown postgres: "$dir/pg"
    fi
    as_server "$pg_bin/initdb" -D "$dir/pg/data" -U abm --auth=trust --no-sync > "$dir/pg/initdb.log"
    pg_data=$dir/pg/data
    as_server "$pg_bin/pg_ctl" -D "$pg_data" -w -l "$dir/pg/server.log" -o "$options" start > /dev/null
    pg_host=$dir/pg
}

stop_pg_server() {
    if [[ -n $pg_data && -f $pg_data/postmaster.pid ]]; then
        as_server "$pg_bin/pg_ctl" -D "$pg_data" -m immediate -w stop > /dev/null || true
    fi
}

# psql on database $1 of the server, quiet, stopping at the first error.
pg_sql() {
    local database=$1
    shift
    psql -X -q -v ON_ERROR_STOP=1 -h "$pg_host" -U abm -d "$database" "$@"
}
