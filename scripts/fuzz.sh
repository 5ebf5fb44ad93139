#!/bin/sh
# Runs the libFuzzer targets of a fuzz build.
#   fuzz.sh replay BUILD           each target once over every file of
#                                  fuzz/corpus/<name> and fuzz/regressions/<name>,
#                                  one by one, no mutation: the same on every
#                                  machine; fails when an input crashes, trips
#                                  a sanitiser, runs longer than FUZZ_TIMEOUT
#                                  seconds (60) or takes more than
#                                  FUZZ_RSS_LIMIT_MB of memory (4096), naming
#                                  the input
#   fuzz.sh explore BUILD SECONDS  each target explores for SECONDS from a random
#                                  seed, going on past crashes; its corpus and
#                                  crash files stay under BUILD/fuzz-work/
#                                  (FUZZ_JOBS=N: N processes per target)
set -eu
mode=${1:-replay}
build=${2:-build/fuzz}
seconds=${3:-60}
# A UBSan finding ends the run with a trace instead of a warning.
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1}

targets=""
for f in "$build"/fuzz/fuzz_*; do
  [ -x "$f" ] && targets="$targets $f"
done
[ -n "$targets" ] || { echo "no fuzz targets under $build/fuzz" >&2; exit 1; }

# The committed inputs of a target: its seed and regression folders that exist.
input_dirs() {
  for d in "fuzz/corpus/$1" "fuzz/regressions/$1"; do
    [ -d "$d" ] && printf '%s\n' "$d"
  done
  return 0
}

replay() {
  f=$1 name=$2
  dirs=$(input_dirs "$name")
  # shellcheck disable=SC2086
  count=$([ -n "$dirs" ] && find $dirs -type f | wc -l || echo 0)
  echo "== replay $name ($count files)"
  [ "$count" -gt 0 ] || return 0
  log=$(mktemp)
  # Given files rather than folders, libFuzzer runs each input once; the
  # replay entry point of the test build reads the same two limits. A bound
  # for an input that hangs, far above what any input takes under load.
  # shellcheck disable=SC2086
  if ! find $dirs -type f -exec "$f" -timeout="${FUZZ_TIMEOUT:-60}" -rss_limit_mb="${FUZZ_RSS_LIMIT_MB:-4096}" \
      {} + > "$log" 2>&1; then
    cat "$log"
    rm -f "$log"
    echo "fuzz target $name failed" >&2
    return 1
  fi
  rm -f "$log"
}

explore() {
  f=$1 name=$2
  work="$build/fuzz-work"
  corpus="$work/corpus/$name" crashes="$work/crashes/$name"
  mkdir -p "$corpus" "$crashes"
  seeds=$(input_dirs "$name")
  echo "== explore $name for ${seconds}s (corpus $corpus)"
  # New inputs go to the first folder only; the committed seeds are read.
  # shellcheck disable=SC2086
  "$f" -fork="${FUZZ_JOBS:-1}" -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1 \
    -max_total_time="$seconds" -rss_limit_mb=4096 -artifact_prefix="$crashes/" \
    "$corpus" $seeds > "$work/$name.log" 2>&1 || true
  tail -n 3 "$work/$name.log"
}

failed=0
for f in $targets; do
  name=$(basename "$f"); name=${name#fuzz_}
  case $mode in
    replay) replay "$f" "$name" || failed=1 ;;
    explore) explore "$f" "$name" ;;
    *) echo "usage: fuzz.sh replay|explore BUILD [SECONDS]" >&2; exit 2 ;;
  esac
done

if [ "$mode" = explore ]; then
  found=$(find "$build/fuzz-work/crashes" -type f 2>/dev/null | sort)
  if [ -n "$found" ]; then
    echo "inputs that failed (replay one with: BUILD/fuzz/fuzz_NAME FILE):"
    printf '%s\n' "$found"
    failed=1
  fi
fi
exit $failed
