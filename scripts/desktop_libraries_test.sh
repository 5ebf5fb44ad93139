#!/bin/sh
# Each program named calls no desktop library, by what its files include
# (cmake/unity_groups.cmake): none of them may load one. A program that did
# would load the 180 libraries behind WebKit and GTK at every start, and
# ctest starts one per case.
#
#   sh scripts/desktop_libraries_test.sh "LIBRARY..." PROGRAM...
#
# LIBRARY is a name as the linker takes it (gtk-3 for libgtk-3.so.0).
set -eu
[ "$#" -gt 1 ] || { echo "usage: desktop_libraries_test.sh \"LIBRARY...\" PROGRAM..." >&2; exit 2; }
desktop=$1
shift
status=0
for program in "$@"; do
  needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  [ -n "$needed" ] || { echo "$program: no library named (not a dynamic program?)" >&2; status=1; continue; }
  for library in $needed; do
    for name in $desktop; do
      case $library in
        "lib$name.so"*)
          echo "$(basename "$program") loads $library, though none of its files calls a desktop library" >&2
          status=1 ;;
      esac
    done
  done
done
exit $status
