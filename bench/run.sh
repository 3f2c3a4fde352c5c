#!/bin/sh
# The benchmark suite: makes its data once under OUT, runs each job of volkarta_bench against the
# tool a user would otherwise run with hyperfine (warm-up, at least 10 runs, JSON kept in OUT),
# and prints one table: work, VOLKARTA median, peer median, ratio, target, met.
#
#   bench/run.sh BUILD_DIR OUT_DIR
set -eu
BUILD=${1:-build/release}
OUT=${2:-build/bench}
RUNS=${RUNS:-10}
BENCH=$(realpath "$BUILD/volkarta_bench")
PROGRAM=$(realpath "$BUILD/volkarta")
mkdir -p "$OUT"
OUT=$(realpath "$OUT")

for tool in hyperfine jq mformat mcopy mdir zip zipinfo 7z; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (make deps)"; exit 1; }
done

# ---- Data, made once ----
make_once() { # name, command...
  name=$1; shift
  [ -e "$OUT/$name.done" ] && return 0
  echo "bench: making $name"
  "$@"
  touch "$OUT/$name.done"
}
make_floppy() {
  rm -rf "$OUT/floppy" "$OUT/floppy-src"
  mkdir -p "$OUT/floppy"
  img="$OUT/floppy/FLOPPY.IMG"
  mformat -C -f 1440 -v BENCHFAT -i "$img" ::
  "$BENCH" make-tree "$OUT/floppy-src" 1800 18 >/dev/null
  mcopy -s -i "$img" "$OUT/floppy-src"/* ::
  # One more file takes every cluster still free.
  free=$(mdir -i "$img" :: | awk '/bytes free/ { n = ""; for (i = 1; i < NF - 1; i++) n = n $i; print n }')
  head -c "$free" /dev/zero >"$OUT/floppy-src/FILLER.BIN"
  mcopy -i "$img" "$OUT/floppy-src/FILLER.BIN" ::
  rm -rf "$OUT/floppy-src"
}
make_zip() {
  rm -rf "$OUT/zip" "$OUT/zip-src"
  mkdir -p "$OUT/zip"
  "$BENCH" make-tree "$OUT/zip-src" 10000 100
  (cd "$OUT/zip-src" && zip -q -r -X "$OUT/zip/BIG.ZIP" .)
  rm -rf "$OUT/zip-src"
}
make_7z() {
  rm -rf "$OUT/7z" "$OUT/7z-src"
  mkdir -p "$OUT/7z"
  "$BENCH" make-tree "$OUT/7z-src" 10000 100
  (cd "$OUT/7z-src" && 7z a -bd -ms=on "$OUT/7z/BIG.7Z" . >/dev/null)
  rm -rf "$OUT/7z-src"
}
make_catalogue() {
  rm -rf "$OUT/cat"
  mkdir -p "$OUT/cat"
  "$BENCH" make-catalogue "$OUT/cat/CAT.DIR" 32767 >/dev/null
  "$BENCH" dump "$OUT/cat/CAT.DIR" >"$OUT/cat/cat.txt"
}
make_once tree3k "$BENCH" make-tree "$OUT/tree3k" 3000 300
make_once tree10k "$BENCH" make-tree "$OUT/tree10k" 10000 300
make_once tree30k "$BENCH" make-tree "$OUT/tree30k" 30000 300
make_once tree16k "$BENCH" make-tree "$OUT/tree16k" 16000 160
make_once long70k "$BENCH" make-long "$OUT/long70k" 70000
make_once floppy make_floppy
make_once zip make_zip
make_once 7z make_7z
make_once catalogue make_catalogue

# ---- Runs ----
ROWS="$OUT/rows.txt"
: >"$ROWS"
# The median of command n (0 or 1) of a hyperfine JSON file, in ms.
median() { jq -r ".results[$2].median * 1000" "$1"; }
# work, target ratio, VOLKARTA command, peer command
compare() {
  work=$1 target=$2 ours=$3 peer=$4 runs=${5:-$RUNS}
  json="$OUT/$(printf '%s' "$work" | tr -c 'A-Za-z0-9' '_').json"
  hyperfine -N --warmup 2 --runs "$runs" --export-json "$json" "$ours" "$peer" >/dev/null 2>&1 ||
    hyperfine --warmup 2 --runs "$runs" --export-json "$json" "$ours" "$peer" >/dev/null
  a=$(median "$json" 0) b=$(median "$json" 1)
  awk -v w="$work" -v a="$a" -v b="$b" -v t="$target" 'BEGIN {
    r = a / b; printf "%s|%.1f ms|%.1f ms|%.2fx|<= %sx|%s\n", w, a, b, r, t, (r <= t ? "yes" : "NO") }' >>"$ROWS"
}
# A row whose figure is not a time against a peer.
row() { echo "$1|$2|$3|$4|$5|$6" >>"$ROWS"; }

echo "bench: indexing host trees"
compare "index 30,000 files in 300 dirs" 1.5 "$BENCH index $OUT/tree30k" "find $OUT/tree30k -printf '%f %s %T@\n'"
compare "index 10,000 files in 300 dirs" 1.5 "$BENCH index $OUT/tree10k" "find $OUT/tree10k -printf '%f %s %T@\n'"
compare "index 3,000 files in 300 dirs" 1.5 "$BENCH index $OUT/tree3k" "find $OUT/tree3k -printf '%f %s %T@\n'"
# Cost per file at 30k against 3k: linear when the ratio stays near 1.
t3=$(median "$OUT/index_3_000_files_in_300_dirs.json" 0)
t30=$(median "$OUT/index_30_000_files_in_300_dirs.json" 0)
awk -v a="$t3" -v b="$t30" 'BEGIN { r = (b / 30000) / (a / 3000);
  printf "cost per file: 30k tree (first), 3k tree (second)|%.1f us|%.1f us|%.2fx|<= 1.5x (linear)|%s\n", b * 1000 / 30000, a * 1000 / 3000, r, (r <= 1.5 ? "yes" : "NO") }' >>"$ROWS"

echo "bench: one directory of 70,000 long names"
# One try first: a listing that takes minutes is reported from that single run.
start=$(date +%s%N)
timeout 900 "$BENCH" index "$OUT/long70k" >/dev/null || true
once=$((($(date +%s%N) - start) / 1000000))
if [ "$once" -gt 20000 ]; then
  b=$( (time -p ls -f "$OUT/long70k" >/dev/null) 2>&1 | awk '$1 == "real" { print $2 * 1000 }')
  a=$once
else
  json="$OUT/long70k.json"
  hyperfine -N --warmup 1 --runs "$RUNS" --export-json "$json" "$BENCH index $OUT/long70k" "ls -f $OUT/long70k" >/dev/null
  a=$(median "$json" 0) b=$(median "$json" 1)
fi
awk -v a="$a" -v b="$b" 'BEGIN { printf "70,000 long names in one dir (ls -f)|%.1f ms|%.1f ms|%.2fx|<= 2000 ms|%s\n", a, b, a / b, (a <= 2000 ? "yes" : "NO") }' >>"$ROWS"

echo "bench: FAT image, ZIP, 7z, catalogue"
compare "index a full 1.44 MB FAT12 image (mdir -/ -a)" 1.0 "$BENCH index $OUT/floppy/FLOPPY.IMG" "mdir -/ -a -i $OUT/floppy/FLOPPY.IMG ::"
compare "list a 10,000-member ZIP (zipinfo -1)" 0.5 "$BENCH zip $OUT/zip/BIG.ZIP" "zipinfo -1 $OUT/zip/BIG.ZIP"
compare "list a 10,000-member solid 7z (7z l)" 1.0 "$BENCH archive $OUT/7z/BIG.7Z" "7z l $OUT/7z/BIG.7Z"
compare "load and save 32,767 files with comments (cp)" 2 "$BENCH load-save $OUT/cat/CAT.DIR $OUT/cat/OUT.DIR" "cp $OUT/cat/CAT.DIR $OUT/cat/COPY.DIR"
compare "load, select all, sort by 3,5,1 (LC_ALL=C sort)" 0.5 "$BENCH select-sort $OUT/cat/CAT.DIR" "env LC_ALL=C sort -o /dev/null $OUT/cat/cat.txt"

# Sort CPU time, peak RSS, terminal bytes and the re-index: figures the jobs report themselves,
# the median of RUNS runs.
median_of() { # job args..., key
  key=$1; shift
  i=0
  while [ $i -lt "$RUNS" ]; do
    "$BENCH" "$@" | awk -v k="$key" '$1 == k { print $2 }'
    i=$((i + 1))
  done | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}
cpu=$(median_of sort_cpu_ms select-sort "$OUT/cat/CAT.DIR")
awk -v a="$cpu" 'BEGIN { printf "sort CPU, 32,767 files by 3,5,1|%.1f ms|||<= 10 ms|%s\n", a, (a <= 10 ? "yes" : "NO") }' >>"$ROWS"
rss=$(median_of peak_rss_kib rss "$OUT/cat/CAT.DIR")
awk -v a="$rss" 'BEGIN { printf "peak RSS, full 32,767-file catalogue|%.1f MiB|||<= 6 MiB|%s\n", a / 1024, (a <= 6144 ? "yes" : "NO") }' >>"$ROWS"
anon=$(median_of RssAnon_kib rss "$OUT/cat/CAT.DIR")
file=$(median_of RssFile_kib rss "$OUT/cat/CAT.DIR")
awk -v a="$anon" -v b="$file" 'BEGIN { printf "  of it: heap (RssAnon), mapped files (RssFile)|%.1f MiB|%.1f MiB|||\n", a / 1024, b / 1024 }' >>"$ROWS"
for method in DOS VGA; do
  bytes=$(median_of move_bytes term-bytes "$PROGRAM" $method)
  awk -v a="$bytes" -v m="$method" 'BEGIN { printf "terminal bytes, one Down in the main menu, %s|%d B|||<= 64 B|%s\n", m, a, (a <= 64 ? "yes" : "NO") }' >>"$ROWS"
done
first=$(median_of first_ms reindex "$OUT/tree16k")
again=$(median_of reindex_ms reindex "$OUT/tree16k")
awk -v a="$again" -v b="$first" 'BEGIN { r = a / b; printf "re-index 16,161 records with notes (first index)|%.1f ms|%.1f ms|%.2fx|<= 1.5x|%s\n", a, b, r, (r <= 1.5 ? "yes" : "NO") }' >>"$ROWS"

echo
echo "VOLKARTA benchmarks on $(nproc) cores ($(date -u +%Y-%m-%d))"
echo
{
  echo "work|VOLKARTA|peer|ratio|target|met"
  echo "---|---|---|---|---|---"
  cat "$ROWS"
} | awk -F'|' '{ printf "| %s | %s | %s | %s | %s | %s |\n", $1, $2, $3, $4, $5, $6 }'
