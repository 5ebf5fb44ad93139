#!/bin/sh
# Runs test cases many times over, each run its own process as ctest runs
# them, several at once, beside busy loops that keep the machine loaded, and
# says how many runs of each case failed and what load average was seen.
# A check of whether a test holds under load, not a step of make test.
#
#   scripts/repeat_under_load.sh RUNS AT_ONCE BUSY PROGRAM:FILTER...
#
# RUNS runs of each case; AT_ONCE runs at a time; BUSY busy loops beside
# them; PROGRAM a GoogleTest program of the test build, FILTER its case.
# Example (each upload test 60 times, 18 at once, beside 42 busy loops):
#   scripts/repeat_under_load.sh 60 18 42 \
#     build/test/tests/test_imap:DovecotImap.AnUploadLongerThanTheSilenceBoundArrivesAndAStopStillFailsAtTheBound
# The logs of failed runs stay in the folder printed at the end.
set -eu
[ $# -ge 4 ] || { sed -n '2,14p' "$0" >&2; exit 2; }
runs=$1 at_once=$2 busy=$3
shift 3
here=$(cd "$(dirname "$0")/.." && pwd)
logs=$(mktemp -d)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export LSAN_OPTIONS=suppressions=$here/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

loops=""
i=0
while [ "$i" -lt "$busy" ]; do
  sh -c 'while :; do :; done' &
  loops="$loops $!"
  i=$((i + 1))
done
# The load average, every 10 seconds, until the runs end.
(while :; do cut -d' ' -f1 /proc/loadavg >> "$logs/load"; sleep 10; done) &
sampler=$!
trap 'kill $loops $sampler 2>/dev/null || true' EXIT INT TERM

# One line per run: "PROGRAM FILTER N"; each run's log is its own file.
for case in "$@"; do
  program=${case%%:*} filter=${case#*:}
  r=1
  while [ "$r" -le "$runs" ]; do
    echo "$program $filter $r"
    r=$((r + 1))
  done
done | xargs -P "$at_once" -L 1 sh -c '
  log="$0/$(echo "$2" | tr -c "A-Za-z0-9._\n-" _)-$3.log"
  if "$1" --gtest_filter="$2" > "$log" 2>&1; then rm -f "$log"; else echo "failed: $2 run $3"; fi
' "$logs" || true

for case in "$@"; do
  filter=${case#*:}
  failed=$(find "$logs" -name "$(echo "$filter" | tr -c 'A-Za-z0-9._\n-' _)-*.log" | wc -l)
  echo "$filter: $((runs - failed)) of $runs passed"
done
sort -n "$logs/load" | awk '{ v[NR] = $1 } END { if (NR) print "load average seen (every 10 s): " v[1] " to " v[NR] ", median " v[int((NR + 1) / 2)] }'
echo "logs of failed runs: $logs"
