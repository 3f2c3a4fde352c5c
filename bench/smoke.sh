#!/bin/sh
# Runs each job of the benchmark driver once on tiny data and checks what it reports, so that the
# driver keeps building and doing the work it times. No timings are checked here.
#
#   bench/smoke.sh VOLKARTA_BENCH VOLKARTA
set -eu
BENCH=$1
PROGRAM=$2
DIR=$(mktemp -d /tmp/vkbench-smoke.XXXXXX)
trap 'rm -rf "$DIR"' EXIT

fail() { echo "bench smoke: $*"; exit 1; }
# The value of key in a job's output.
value() { awk -v k="$1" '$1 == k { print $2 }'; }
expect() { # key, wanted, job args...
  key=$1 want=$2; shift 2
  got=$("$BENCH" "$@" | value "$key")
  [ "$got" = "$want" ] || fail "$* reported $key '$got', wanted '$want'"
}

# 40 files in 5 directories: 40 files, 5 subdirectories and Root, a .ID entry for the disk and
# for each subdirectory.
"$BENCH" make-tree "$DIR/tree" 40 5
[ "$(find "$DIR/tree" -type f | wc -l)" -eq 40 ] || fail "make-tree made the wrong number of files"
expect files 40 index "$DIR/tree"
expect subdirs 6 index "$DIR/tree"
expect records 46 index "$DIR/tree"
expect carried 46 reindex "$DIR/tree"

"$BENCH" make-long "$DIR/long" 30
expect files 30 index "$DIR/long"

if command -v mformat >/dev/null && command -v mcopy >/dev/null; then
  mformat -C -f 1440 -v SMOKE -i "$DIR/FLOPPY.IMG" ::
  mcopy -s -i "$DIR/FLOPPY.IMG" "$DIR/tree"/* ::
  expect files 40 index "$DIR/FLOPPY.IMG"
fi

if command -v zip >/dev/null; then
  (cd "$DIR/tree" && zip -q -r -D "$DIR/SMALL.ZIP" .)
  expect members 40 zip "$DIR/SMALL.ZIP"
fi

if command -v 7z >/dev/null; then
  (cd "$DIR/tree" && 7z a -bd "$DIR/SMALL.7Z" . >/dev/null)
  expect members 45 archive "$DIR/SMALL.7Z" # the 40 files and their 5 directories
fi

mkdir "$DIR/cat"
expect files 100 make-catalogue "$DIR/cat/CAT.DIR" 100
[ "$("$BENCH" dump "$DIR/cat/CAT.DIR" | wc -l)" -eq 100 ] || fail "dump wrote the wrong number of lines"
expect files 100 load-save "$DIR/cat/CAT.DIR" "$DIR/cat/OUT.DIR"
cmp -s "$DIR/cat/CAT.DIR" "$DIR/cat/OUT.DIR" || fail "load-save changed the database file"
expect selected 100 select-sort "$DIR/cat/CAT.DIR"
expect ordered 100 select-sort "$DIR/cat/CAT.DIR"
[ "$("$BENCH" rss "$DIR/cat/CAT.DIR" | value peak_rss_kib)" -gt 0 ] || fail "rss reported nothing"
[ "$("$BENCH" screen-rss "$PROGRAM" "$DIR/cat/CAT.DIR" | value screen_peak_rss_kib)" -gt 0 ] ||
  fail "screen-rss reported nothing"
[ "$("$BENCH" screen-index "$PROGRAM" "$DIR/tree" | value screen_bytes)" -gt 0 ] ||
  fail "screen-index saw nothing of the indexing run"
# Both commands run, each as often as asked, and the export they time is written.
runs=$("$BENCH" alternate 3 -o "$DIR/cat/out.csv" ::: "$PROGRAM" --find '*.*' --export , \
  -- '*' "$DIR/cat/CAT.DIR" ::: true | value runs)
[ "$runs" = 3 ] || fail "alternate reported $runs runs"
[ "$(wc -l <"$DIR/cat/out.csv")" -eq 100 ] || fail "alternate did not keep the command's output"
"$BENCH" alternate 2 ::: false ::: true >/dev/null 2>&1 && fail "alternate took a failed run"

for method in DOS VGA; do
  bytes=$("$BENCH" term-bytes "$PROGRAM" $method | value move_bytes)
  [ "${bytes:-0}" -gt 0 ] || fail "term-bytes $method saw no output for the move"
done
echo "bench smoke: every job did its work"
