#!/bin/sh
# Run by ctest after the tests (see CTestCustom.cmake in the build folder): names in one line the
# peer comparisons that the test processes noted as skipped, one "folder<TAB>test" line each.
list="$1"
[ -s "$list" ] || exit 0
folder=$(head -n 1 "$list" | cut -f 1)
names=$(cut -f 2 "$list" | sort -u | paste -s -d , - | sed 's/,/, /g')
echo "Peer comparisons skipped, no fixture folder $folder: $names"
