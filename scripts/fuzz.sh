#!/bin/sh
# Runs every fuzz target of a fuzz build, seeded from fuzz/corpus/<name> when
# that folder exists.
#   fuzz.sh BUILD SECONDS          explore for SECONDS per target
#   fuzz.sh BUILD SECONDS RUNS     a repeatable check: fixed random seed, at
#                                  most RUNS inputs and SECONDS per target
set -eu
build=${1:-build/fuzz}
seconds=${2:-60}
runs=${3:-}
limits="-max_total_time=$seconds"
[ -n "$runs" ] && limits="$limits -runs=$runs -seed=1"
for f in "$build"/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f"); name=${name#fuzz_}
  work=$(mktemp -d)
  seeds=""
  [ -d "fuzz/corpus/$name" ] && seeds="fuzz/corpus/$name"
  echo "== fuzz $name"
  # shellcheck disable=SC2086
  if ! "$f" $limits -rss_limit_mb=4096 -print_final_stats=1 "$work" $seeds > "$work.log" 2>&1; then
    cat "$work.log"
    rm -rf "$work" "$work.log"
    echo "fuzz target $name failed" >&2
    exit 1
  fi
  grep -E '^(Done|stat::number_of_executed_units)' "$work.log" || true
  rm -rf "$work" "$work.log"
done
