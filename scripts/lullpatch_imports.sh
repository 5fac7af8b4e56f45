#!/bin/sh
# The folder import graph of lullpatch: one "from -> to" line per pair of
# folders one file of which includes a header of the other (tests and the
# program's main excluded), then every circle found in it.
cd "$(dirname "$0")/../lullpatch" || exit 1
edges=$(for f in */*.cpp */*.h; do
  case "$f" in tests/*) continue ;; esac
  from=${f%%/*}
  grep -o '#include "lullpatch/[a-z_]*/' "$f" | sed 's|#include "lullpatch/||; s|/$||' |
    while read -r to; do [ "$to" != "$from" ] && echo "$from -> $to"; done
done | sort -u)
echo "$edges"
echo "$edges" | awk '{print $1, $3}' | tsort >/dev/null 2>/tmp/lullpatch_tsort.$$
if [ -s /tmp/lullpatch_tsort.$$ ]; then
  echo "circle:"; cat /tmp/lullpatch_tsort.$$; rm -f /tmp/lullpatch_tsort.$$; exit 1
fi
rm -f /tmp/lullpatch_tsort.$$
echo "no circle"
