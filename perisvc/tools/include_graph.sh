#!/bin/sh
# Prints which perisvc folder includes which (with the number of #include
# lines) and fails when a folder includes one that is not below it.
#   include_graph.sh [perisvc folder]
set -eu
root=${1:-$(dirname "$0")/..}
cd "$root"

# Rank of each folder; "." is the program's wiring beside main.cpp.
rank() {
  case "$1" in
    core) echo 0 ;;
    config) echo 1 ;;
    handlers) echo 2 ;;
    dispatch | transfer) echo 3 ;;
    .) echo 4 ;;
    *) echo 9 ;;
  esac
}

edges=$(for f in *.cpp *.h core/* config/* handlers/* dispatch/* transfer/*; do
  [ -f "$f" ] || continue
  from=$(dirname "$f")
  sed -n 's%^#include "perisvc/\([a-z_]*\)/.*%\1%p; s%^#include "perisvc/[a-z_]*\.h".*%.%p' "$f" |
    while read -r to; do echo "$from $to"; done
done | sort | uniq -c)

echo "$edges" | awk '{ printf "%-9s -> %-9s %4d\n", $2, $3, $1 }'

bad=0
echo "$edges" | {
  while read -r count from to; do
    [ "$from" = "$to" ] && continue
    if [ "$(rank "$to")" -ge "$(rank "$from")" ]; then
      echo "upward or sideways include: $from -> $to ($count)" >&2
      bad=1
    fi
  done
  exit $bad
}
