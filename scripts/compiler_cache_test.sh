#!/bin/sh
# The compiler cache settings of cmake/compiler_cache.cmake, on a small
# project in three clones sharing one cache, with and without precompiled
# headers. The second clone's common header differs from the first's only in
# a macro: its program must print its own value, never the first clone's.
# The third is the first again: without precompiled headers its objects come
# from the cache, as the README says.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
command -v ccache >/dev/null || { echo "ccache is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export CCACHE_DIR="$work/cache"
unset CCACHE_DISABLE

mkdir "$work/one"
cat > "$work/one/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(cached CXX)
set(CMAKE_CXX_STANDARD 20)
option(QM_PCH "" ON)
include($here/cmake/compiler_cache.cmake)
add_executable(cached main.cpp other.cpp)
if(QM_PCH)
  target_precompile_headers(cached PRIVATE "\${PROJECT_SOURCE_DIR}/common.hpp")
endif()
EOF
printf '#pragma once\n#include <string>\n#define VALUE 1\n' > "$work/one/common.hpp"
printf '#include <cstdio>\n#include "common.hpp"\nint other();\nint main() { std::printf("%%d %%d\\n", VALUE, other()); }\n' \
  > "$work/one/main.cpp"
printf '#include "common.hpp"\nint other() { return VALUE * 10; }\n' > "$work/one/other.cpp"
cp -r "$work/one" "$work/two"
sed -i 's/VALUE 1/VALUE 2/' "$work/two/common.hpp"
cp -r "$work/one" "$work/three"

# Builds clone $1 with precompiled headers $2 and prints what it prints.
build() {
  cmake -G Ninja -S "$work/$1" -B "$work/$1/build-$2" -DQM_PCH="$2" > "$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; exit 1; }
  cmake --build "$work/$1/build-$2" > "$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
  "$work/$1/build-$2/cached"
}

hits() {
  ccache --print-stats | awk '$1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" { n += $2 } END { print n + 0 }'
}

failed=0
check() {
  if [ "$2" = "$3" ]; then
    echo "ok: $1"
  else
    echo "FAILED: $1: printed \"$2\", expected \"$3\""
    failed=1
  fi
}

for pch in ON OFF; do
  rm -rf "$CCACHE_DIR"
  check "QM_PCH=$pch: first clone" "$(build one $pch)" "1 10"
  check "QM_PCH=$pch: a changed macro in the common header is compiled anew" "$(build two $pch)" "2 20"
  before=$(hits)
  check "QM_PCH=$pch: the first clone again" "$(build three $pch)" "1 10"
  if [ "$pch" = OFF ]; then
    check "QM_PCH=OFF: the first clone's objects are served to the third" "$(($(hits) - before))" 2
  fi
done
exit $failed
