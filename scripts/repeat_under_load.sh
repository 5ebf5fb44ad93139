#!/bin/sh
# Runs test cases many times over, each run its own process as ctest runs
# them (in the program's folder, with make test's sanitizer settings and
# ctest's bound of 1800 seconds), several at once, beside busy loops that keep
# the machine loaded, and says how many runs of each case passed and what load
# average was seen. A check of whether a test holds under load, not a step of
# make test.
#
#   scripts/repeat_under_load.sh RUNS AT_ONCE BUSY PROGRAM:FILTER...
#
# RUNS runs of each case; AT_ONCE runs at a time (all cases mixed); BUSY busy
# loops beside them; PROGRAM a GoogleTest program of the test build, FILTER
# its case. CPUS=0,1 in the environment keeps the runs and the loops on those
# processors (taskset), as on a machine with fewer of them.
# Example (each upload test 60 times, 18 at once, beside 42 busy loops):
#   scripts/repeat_under_load.sh 60 18 42 \
#     build/test/tests/test_imap:DovecotImap.AnUploadLongerThanTheSilenceBoundArrivesAndAStopStillFailsAtTheBound
# The logs of failed runs stay in the folder printed at the end.
set -eu
[ $# -ge 4 ] || { sed -n '2,18p' "$0" >&2; exit 2; }
runs=$1 at_once=$2 busy=$3
shift 3
here=$(cd "$(dirname "$0")/.." && pwd)
logs=$(mktemp -d)
# The settings make test runs ctest with, from the one place that holds them.
for setting in $(make -s -C "$here" print-test-env); do
  export "${setting?}"
done
pin=""
[ -z "${CPUS:-}" ] || pin="taskset -c $CPUS"

loops=""
i=0
while [ "$i" -lt "$busy" ]; do
  $pin sh -c 'while :; do :; done' &
  loops="$loops $!"
  i=$((i + 1))
done
# The load average, every 10 seconds, until the runs end.
(while :; do cut -d' ' -f1 /proc/loadavg >> "$logs/load"; sleep 10; done) &
sampler=$!
trap 'kill $loops $sampler 2>/dev/null || true' EXIT INT TERM

# One line per run: "PROGRAM FILTER N", the cases taking turns so that copies
# of every case run together; each run's log is its own file.
r=1
while [ "$r" -le "$runs" ]; do
  for case in "$@"; do
    program=$(cd "$(dirname "${case%%:*}")" && pwd)/$(basename "${case%%:*}")
    echo "$program ${case#*:} $r"
  done
  r=$((r + 1))
done | xargs -P "$at_once" -L 1 sh -c '
  pin=$1 program=$2 filter=$3 run=$4
  log="$0/$(echo "$filter" | tr -c "A-Za-z0-9._\n-" _)-$run.log"
  cd "$(dirname "$program")"
  if $pin timeout 1800 "$program" --gtest_filter="$filter" --gtest_also_run_disabled_tests > "$log" 2>&1; then
    rm -f "$log"
  else
    echo "failed: $filter run $run"
  fi
' "$logs" "$pin" || true

for case in "$@"; do
  filter=${case#*:}
  failed=$(find "$logs" -name "$(echo "$filter" | tr -c 'A-Za-z0-9._\n-' _)-*.log" | wc -l)
  echo "$filter: $((runs - failed)) of $runs passed"
done
sort -n "$logs/load" | awk '{ v[NR] = $1 } END { if (NR) print "load average seen (every 10 s): " v[1] " to " v[NR] ", median " v[int((NR + 1) / 2)] }'
echo "logs of failed runs: $logs"
