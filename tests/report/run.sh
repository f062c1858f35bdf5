#!/bin/sh
# make test's way of running ctest so that it fits a terminal of 80 columns: ctest's every line
# goes to BUILD/test.log, and the screen gets one progress line (drawn in place on a terminal,
# a line at each quarter otherwise), then each skipped and failed test with its reason and the
# counts. Exits with ctest's status.
#
#   sh tests/report/run.sh BUILD JOBS
#
# CTEST names the ctest to run (default: ctest).
set -u
build=$1
jobs=$2
here=$(dirname "$0")
listing=$build/test.log
ended=$build/test.status

terminal=0
[ -t 1 ] && terminal=1
rm -f "$ended"
# A build with no test at all is a failure, not a pass.
{
  "${CTEST:-ctest}" --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs" 2>&1
  echo $? > "$ended"
} | LC_ALL=C awk -v listing="$listing" -v terminal="$terminal" -f "$here/progress.awk"
status=$(cat "$ended" 2>/dev/null) || status=1
rm -f "$ended"
LC_ALL=C awk -v lasttest="$build/Testing/Temporary/LastTest.log" -v shown="$listing" \
  -v status="$status" -f "$here/summary.awk" "$listing"
exit "$status"
