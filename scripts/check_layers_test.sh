#!/bin/sh
# Checks scripts/check_layers.sh on small trees: it passes includes downward
# and within a layer, and fails, naming file:line, on an include upward, on a
# unit missing from its list and on an include outside the units.
set -eu

check="$(cd "$(dirname "$0")" && pwd)/check_layers.sh"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

failures=0
expect() {  # expect pass|fail WHAT [TEXT]
  if out=$(sh "$check" "$tree" 2>&1); then got=pass; else got=fail; fi
  if [ "$got" != "$1" ]; then
    echo "check_layers_test: $2: expected $1, got $got" >&2
    echo "$out" >&2
    failures=$((failures + 1))
  elif [ -n "${3:-}" ] && ! printf '%s\n' "$out" | grep -qF "$3"; then
    echo "check_layers_test: $2: output lacks \"$3\"" >&2
    echo "$out" >&2
    failures=$((failures + 1))
  fi
}

mkdir -p "$tree/src/platform" "$tree/src/commands" "$tree/src/sync" "$tree/src/smtp" "$tree/src/lib"
printf '#pragma once\n' > "$tree/src/platform/url.hpp"
printf '#include "commands/links.hpp"\n\n#include "platform/url.hpp"\n#include "version.hpp"\n' \
  > "$tree/src/commands/links.cpp"
printf '#pragma once\n' > "$tree/src/commands/links.hpp"
printf '#include "smtp/outbox.hpp"\n' > "$tree/src/sync/run.cpp"
printf '#include "sync/run.hpp"\n' > "$tree/src/smtp/outbox.cpp"
expect pass "downward and same-layer includes"

printf '#pragma once\n\n#include <string>\n  #  include "lib/app.hpp"\n' > "$tree/src/sync/run.hpp"
expect fail "an upward include" 'src/sync/run.hpp:4:'
rm "$tree/src/sync/run.hpp"

printf '#include "commands/links.hpp"\n' > "$tree/src/platform/opener.cpp"
expect fail "platform including a command body" 'platform may not include commands'
rm "$tree/src/platform/opener.cpp"

mkdir -p "$tree/src/extras"
printf '#pragma once\n' > "$tree/src/extras/more.hpp"
expect fail "a unit missing from the list" 'unit "extras"'
rm -r "$tree/src/extras"

printf '#include "../tests/support/helper.hpp"\n' > "$tree/src/platform/url.cpp"
expect fail "an include outside the units" 'src/platform/url.cpp:1:'
rm "$tree/src/platform/url.cpp"

expect pass "the tree restored"

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "check_layers_test: all cases pass"
