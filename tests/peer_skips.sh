#!/bin/sh
# Run by ctest after the tests (see CTestCustom.cmake in the build folder): the lines in which
# the test processes named the peer comparisons they skipped, merged into one line.
log="$1/Testing/Temporary/LastTest.log"
[ -f "$log" ] || exit 0
head="Peer comparisons skipped, no fixture folder "
lines=$(grep "^$head" "$log") || exit 0
folder=$(printf '%s\n' "$lines" | head -n 1 | sed "s/^$head\(.*\): .*/\1/")
names=$(printf '%s\n' "$lines" | sed 's/.*: //' | tr ',' '\n' | sed 's/^ *//' | sort -u |
  paste -s -d , - | sed 's/,/, /g')
echo "$head$folder: $names"
exit 0
