#!/bin/sh
# The seed of fuzz_bin_cue: a CUE sheet naming DISC.BIN as one MODE1/2352 track, a NUL, and the
# ISO image given as raw sectors (sync, header, the 2048 bytes, zeros for the error codes).
# Usage: make_bin_cue_seed.sh IMAGE.ISO SEED
set -e
iso=$1
out=$2
printf 'FILE "DISC.BIN" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n\0' >"$out"
blocks=$(( ($(wc -c <"$iso") + 2047) / 2048 ))
i=0
while [ "$i" -lt "$blocks" ]; do
    printf '\000\377\377\377\377\377\377\377\377\377\377\000\000\002\000\001' >>"$out"
    dd if="$iso" bs=2048 skip="$i" count=1 conv=sync status=none >>"$out"
    head -c 288 /dev/zero >>"$out"
    i=$((i + 1))
done
