#!/bin/sh
# Keeps the core's units layered: a file under src/UNIT/ may include the
# headers of its own layer and of the layers below it, never of a layer
# above. Prints each offending include as file:line and fails.
#
#   sh scripts/check_layers.sh [ROOT]    (ROOT holds src/; default: this project)
set -eu

root=${1:-$(dirname "$0")/..}

# The layers, lowest first. Units on one line form one layer and may include
# each other: AppState owns the update and usage state, whose code takes an
# AppState; the sync engine, the outbox and the drafts call into each other.
# A new unit under src/ must be added here.
layers='
error
model
desktop
platform
parse search
db
actions autostart
blocked rules
schema
store
imap oauth
app stats updates
sync smtp drafts
commands
lib
main
'

if [ ! -d "$root/src" ]; then
  echo "check_layers: no src/ under $root" >&2
  exit 2
fi

cd "$root"
find src -type f \( -name '*.hpp' -o -name '*.cpp' -o -name '*.h' -o -name '*.c' \) | sort |
  xargs awk -v layers="$layers" '
    BEGIN {
      n = split(layers, lines, "\n")
      rank = 0
      for (i = 1; i <= n; i++) {
        if (lines[i] ~ /^[ \t]*$/) continue
        rank++
        m = split(lines[i], units, /[ \t]+/)
        for (j = 1; j <= m; j++) if (units[j] != "") layer[units[j]] = rank
      }
      failed = 0
    }
    FNR == 1 {
      split(FILENAME, parts, "/")
      unit = parts[2]
      if (!(unit in layer)) {
        printf "%s: unit \"%s\" is not in the layer list of scripts/check_layers.sh\n", FILENAME, unit
        failed = 1
      }
    }
    /^[ \t]*#[ \t]*include[ \t]*"/ {
      target = $0
      sub(/^[^"]*"/, "", target)
      sub(/".*$/, "", target)
      # A header without a folder is generated into the build (version.hpp).
      if (index(target, "/") == 0) next
      to = substr(target, 1, index(target, "/") - 1)
      if (!(to in layer)) {
        printf "%s:%d: %s\n  includes outside the layered units\n", FILENAME, FNR, $0
        failed = 1
      } else if ((unit in layer) && layer[to] > layer[unit]) {
        printf "%s:%d: %s\n  %s may not include %s (a higher layer)\n", FILENAME, FNR, $0, unit, to
        failed = 1
      }
    }
    END { exit failed }
  ' || { echo "check_layers: a lower unit includes a higher one (see above)" >&2; exit 1; }
