#!/bin/sh
# Runs every fuzz target of a fuzz build for a bounded time, seeded from
# fuzz/corpus/<name> when that folder exists.
set -eu
build=${1:-build/fuzz}
seconds=${2:-60}
for f in "$build"/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f"); name=${name#fuzz_}
  work=$(mktemp -d)
  seeds=""
  [ -d "fuzz/corpus/$name" ] && seeds="fuzz/corpus/$name"
  echo "== fuzz $name for ${seconds}s"
  "$f" -max_total_time="$seconds" -rss_limit_mb=4096 -print_final_stats=1 "$work" $seeds
  rm -rf "$work"
done
