#!/bin/sh
# Runs every benchmark program of a release build; each ends with its
# "target NAME: VALUE (goal GOAL) PASS|MISS" lines.
set -eu
build=${1:-build/bench}
found=0
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  found=1
  echo "== $(basename "$b")"
  "$b"
done
[ "$found" = 1 ] || echo "no benchmarks built"
