#!/bin/sh
# The benchmark suite: makes its data once under OUT, then times whole processes as users run
# them, each alternated with the tool a user would otherwise run in the same loop (RUNS of each,
# 21 unless set, after two warm-up rounds; median and interquartile range), and the jobs of
# volkarta_bench that do one piece of the program's work in-process. Where valgrind is there,
# rows of instruction counts (callgrind) stand beside the noisiest wall times. Prints one table:
# work, VOLKARTA, peer, ratio, target, met.
#
#   bench/run.sh BUILD_DIR OUT_DIR
set -eu
BUILD=${1:-build/release}
OUT=${2:-build/bench}
RUNS=${RUNS:-21}
BENCH=$(realpath "$BUILD/volkarta_bench")
PROGRAM=$(realpath "$BUILD/volkarta")
mkdir -p "$OUT"
OUT=$(realpath "$OUT")
# The collection index of these runs is the benchmark's own.
XDG_DATA_HOME="$OUT/xdg"
export XDG_DATA_HOME

for tool in hyperfine jq mformat mcopy mdir zip zipinfo 7z dsktrans; do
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
  # Room for one more disk: the catalogue that an indexing run loads and saves.
  "$BENCH" make-catalogue "$OUT/cat/NEAR.DIR" 32760 >/dev/null
  "$PROGRAM" --find '*.*' --export , -- '*' "$OUT/cat/CAT.DIR" >"$OUT/cat/export.csv"
}
make_iso() {
  rm -rf "$OUT/iso" "$OUT/iso-src"
  mkdir -p "$OUT/iso"
  "$BENCH" make-tree "$OUT/iso-src" 20000 200 >/dev/null
  genisoimage -quiet -o "$OUT/iso/BIG.ISO" "$OUT/iso-src"
  rm -rf "$OUT/iso-src"
}
make_once tree3k "$BENCH" make-tree "$OUT/tree3k" 3000 300
make_once tree10k "$BENCH" make-tree "$OUT/tree10k" 10000 300
make_once tree30k "$BENCH" make-tree "$OUT/tree30k" 30000 300
make_once tree16k "$BENCH" make-tree "$OUT/tree16k" 16000 160
make_once long70k "$BENCH" make-long "$OUT/long70k" 70000
make_once floppy make_floppy
# The full floppy as ImageDisk and TeleDisk images (libdsk's dsktrans).
make_kept() {
  dsktrans -itype raw -otype imd "$OUT/floppy/FLOPPY.IMG" "$OUT/floppy/FLOPPY.IMD" </dev/null >/dev/null
  dsktrans -itype raw -otype tele "$OUT/floppy/FLOPPY.IMG" "$OUT/floppy/FLOPPY.TD0" </dev/null >/dev/null
}
make_once kept make_kept
make_once zip make_zip
make_once 7z make_7z
make_once catalogue2 make_catalogue
make_once iso make_iso
# The same disc as an NRG image written at once (its one MODE1/2048 track, CUEX, DAOX, NER5).
make_nrg() {
  sh "$(dirname "$(realpath "$0")")/../fuzz/make_nrg_seed.sh" "$OUT/iso/BIG.ISO" "$OUT/iso/BIG"
  mv "$OUT/iso/BIG-DAO" "$OUT/iso/BIG.NRG"
  rm -f "$OUT/iso/BIG-TAO"
}
make_once nrg make_nrg
# A collection: 100 catalogues of 30,000 files (three million records) in directories of their
# own, and the dump of all their records that the peers read.
make_shelf() {
  rm -rf "$OUT/shelf"
  mkdir -p "$OUT/shelf"
  "$BENCH" make-catalogue "$OUT/shelf/CAT.DIR" 30000 >/dev/null
  i=1
  while [ $i -le 100 ]; do
    mkdir -p "$OUT/shelf/$i"
    cp "$OUT/shelf/CAT.DIR" "$OUT/shelf/$i/CAT.DIR"
    i=$((i + 1))
  done
  mv "$OUT/shelf/CAT.DIR" "$OUT/ONE.DIR"
  "$PROGRAM" --find '*.*' --export , --in "$OUT/shelf" >"$OUT/shelf.csv"
}
make_once shelf make_shelf
# Waits for the builder of the collection index under the data directory $1, when one ran there.
wait_builder() { [ ! -e "$1/volkarta/collection.db.build" ] || flock "$1/volkarta/collection.db.build" true; }
wait_builder "$XDG_DATA_HOME" # the one the dump above may have left
mkdir -p "$OUT/empty" "$OUT/work"

# ---- Runs ----
set -f # the commands below are word lists with patterns for the program, not for the shell
ROWS="$OUT/rows.txt"
: >"$ROWS"
# A row whose figures are given.
row() { echo "$1|$2|$3|$4|$5|$6" >>"$ROWS"; }
# The value of key in a job's output.
value() { awk -v k="$2" '$1 == k { print $2 }' "$1"; }
# alt WORK TARGET [alternate options] ::: COMMAND... ::: PEER...: whole processes in turn (leading
# NAME=VALUE words set for the command, as the user's shell would, with no env process timed); the
# row shows each median with its interquartile range. The figures stay in OUT/NAME.txt.
alt() {
  work=$1 target=$2; shift 2
  file="$OUT/$(printf '%s' "$work" | tr -c 'A-Za-z0-9' '_').txt"
  (cd "$OUT/work" && "$BENCH" alternate "$RUNS" "$@") >"$file"
  awk -v w="$work" -v t="$target" '{ v[$1] = $2 } END {
    r = v["a_median_ms"] / v["b_median_ms"]
    printf "%s|%.1f ms (%.1f-%.1f)|%.1f ms (%.1f-%.1f)|%.2fx|<= %sx|%s\n", w,
      v["a_median_ms"], v["a_q1_ms"], v["a_q3_ms"], v["b_median_ms"], v["b_q1_ms"], v["b_q3_ms"],
      r, t, (r <= t ? "yes" : "NO") }' "$file" >>"$ROWS"
}
# Instructions of one process (callgrind), its standard output to /dev/null; a leading
# "env NAME=VALUE..." sets the variables for it.
instructions() {
  if [ "$1" = env ]; then
    shift
    while case $1 in *=*) true ;; *) false ;; esac do
      export "${1?}"
      shift
    done
  fi
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    awk '/Collected/ { print $NF }'
}
# ins WORK TARGET COMMAND... ::: PEER...: the instruction counts of the two, when valgrind is there.
ins() {
  command -v valgrind >/dev/null || return 0
  work=$1 target=$2; shift 2
  a="" b="" side=a
  for word in "$@"; do
    if [ "$word" = ":::" ]; then side=b; continue; fi
    if [ $side = a ]; then a="$a '$word'"; else b="$b '$word'"; fi
  done
  ia=$(cd "$OUT/work" && eval instructions "$a") ib=$(cd "$OUT/work" && eval instructions "$b")
  awk -v w="$work" -v a="$ia" -v b="$ib" -v t="$target" 'BEGIN { r = a / b
    printf "%s|%.1f M instr|%.1f M instr|%.2fx|<= %sx|%s\n", w, a / 1e6, b / 1e6, r, t, (r <= t ? "yes" : "NO") }' >>"$ROWS"
}
# The least-squares slope of y against x over "x y" lines.
slope() { awk '{ n++; sx += $1; sy += $2; sxx += $1 * $1; sxy += $1 * $2 } END {
  print (n * sxy - sx * sy) / (n * sxx - sx * sx) }'; }

CAT="$OUT/cat"
EXPORT="$PROGRAM --find *.* --export , -- * $CAT/CAT.DIR"
echo "bench: whole processes, alternated with the peer ($RUNS runs each)"
# shellcheck disable=SC2086 # the commands are word lists
alt "--find '*.*' --export , of 32,767 files (cp of the same bytes)" 3 -o "$OUT/work/export.csv" \
  ::: $EXPORT ::: cp "$CAT/export.csv" "$OUT/work/copy.csv"
# The export file is the dump the peers read: names, extensions, comments and categories.
# Both sides write to a file: with its output on /dev/null grep stops at the first match.
alt "--search over 32,767 files (grep -i over a dump)" 3 -o "$OUT/work/search1.txt" \
  ::: "$PROGRAM" --search "file 1" -- '*' "$CAT/CAT.DIR" \
  ::: sh -c "grep -i 'file 1' '$CAT/export.csv' >'$OUT/work/grep1.txt'"
alt "--find '*.DAT' over 32,767 files (grep -i over a dump)" 3 -o "$OUT/work/find1.txt" \
  ::: "$PROGRAM" --find '*.DAT' -- '*' "$CAT/CAT.DIR" \
  ::: sh -c "grep -i '^[^,]*,DAT,' '$CAT/export.csv' >'$OUT/work/grep2.txt'"
alt "--search --in 100 catalogues of 30,000 files, no collection index (grep -F -i over a dump)" 0.5 \
  -o "$OUT/work/search.txt" ::: VKAINDEX=0 "$PROGRAM" --search "file 1" --in "$OUT/shelf" \
  ::: sh -c "grep -F -i 'file 1' '$OUT/shelf.csv' >'$OUT/work/grep.txt'"
# The first search of the collection, with no index: the whole command as the user waits for
# it, which answers from the catalogue files and leaves the indexing to a builder in the
# background; beside it, the catalogues loaded once (--stats reads each one whole and lists
# next to nothing). Before each run of either, the last builder is waited for (its lock) and
# the index removed, so that no builder runs beside what is timed, and the last run's hits are
# removed: a first search writes a new file (truncating 130 MB of an earlier one, which --stats
# never has, took 10-30 ms of the timed run).
first_prep="f='$OUT/xdg-first/volkarta/collection.db'; { [ ! -e \"\$f.build\" ] || flock \"\$f.build\" true; } && rm -f \"\$f\"* '$OUT/work/first.txt'"
runs=$RUNS
RUNS=${FIRST_RUNS:-3}
alt "first --search --in the 100 catalogues, no index yet: the command, its builder left in the background (--stats --in them: each loaded once)" 1.0 \
  -o "$OUT/work/first.txt" \
  -p "$first_prep" \
  ::: XDG_DATA_HOME="$OUT/xdg-first" "$PROGRAM" --search "file 1" --in "$OUT/shelf" \
  ::: "$PROGRAM" --stats --in "$OUT/shelf"
# The same for a search of few hits: the row above writes 130 MB of hits.
alt "first --search for 100 of the 3 million records --in the 100 catalogues, no index yet, its builder left in the background (--stats --in them)" 1.0 \
  -o "$OUT/work/first.txt" \
  -p "$first_prep" \
  ::: XDG_DATA_HOME="$OUT/xdg-first" "$PROGRAM" --search "file 12345 on" --in "$OUT/shelf" \
  ::: "$PROGRAM" --stats --in "$OUT/shelf"
RUNS=$runs
wait_builder "$OUT/xdg-first"
# The index of the rows below whole before they are timed (built before the search answers).
VKAINDEX=wait "$PROGRAM" --search "file 1" --in "$OUT/shelf" >/dev/null
wait_builder "$XDG_DATA_HOME"
# 1.1 million of the 3 million records match "file 1"; one in each catalogue "file 12345 on".
alt "--search --in 100 catalogues of 30,000 files, from the collection index (grep -F -i over a dump)" 0.5 \
  -o "$OUT/work/search.txt" ::: "$PROGRAM" --search "file 1" --in "$OUT/shelf" \
  ::: sh -c "grep -F -i 'file 1' '$OUT/shelf.csv' >'$OUT/work/grep.txt'"
alt "--search --in 100 catalogues of 30,000 files, from the index, one at a time (VKAJOBS=1; grep -F -i)" 0.5 \
  -o "$OUT/work/search.txt" ::: VKAJOBS=1 "$PROGRAM" --search "file 1" --in "$OUT/shelf" \
  ::: sh -c "grep -F -i 'file 1' '$OUT/shelf.csv' >'$OUT/work/grep.txt'"
alt "--search for 100 of the 3 million records --in the 100 catalogues, from the index (grep -F -i)" 0.5 \
  -o "$OUT/work/search.txt" ::: "$PROGRAM" --search "file 12345 on" --in "$OUT/shelf" \
  ::: sh -c "grep -F -i 'file 12345 on' '$OUT/shelf.csv' >'$OUT/work/grep.txt'"
if [ -x /usr/bin/time ]; then
  peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
  # peak_row WORK A B: a row of two peak memories (KiB), A against B, at most 1.1 times.
  peak_row() {
    awk -v w="$1" -v a="$2" -v b="$3" 'BEGIN { r = a / b; printf "%s|%.1f MiB|%.1f MiB|%.2fx|<= 1.1x|%s\n", w, a / 1024, b / 1024, r, (r <= 1.1 ? "yes" : "NO") }' >>"$ROWS"
  }
  VKAINDEX=wait "$PROGRAM" --search "file 1" --in "$OUT/ONE.DIR" >/dev/null # indexed before it is measured
  a=$(peak "$PROGRAM" --search "file 1" --in "$OUT/shelf")
  b=$(peak "$PROGRAM" --search "file 1" --in "$OUT/ONE.DIR")
  peak_row "peak RSS of the largest process, --search --in 100 catalogues from the index (--in 1)" "$a" "$b"
  a=$(peak env VKAINDEX=0 "$PROGRAM" --search "file 1" --in "$OUT/shelf")
  b=$(peak env VKAINDEX=0 "$PROGRAM" --search "file 1" --in "$OUT/ONE.DIR")
  peak_row "peak RSS of the largest process, --search --in 100 catalogues, no index (--in 1)" "$a" "$b"
  # The index built in the measured process itself (VKAINDEX=wait), as the builder builds it.
  rm -rf "$OUT/xdg-first"
  a=$(peak env VKAINDEX=wait XDG_DATA_HOME="$OUT/xdg-first" "$PROGRAM" --search "file 1" --in "$OUT/shelf")
  rm -rf "$OUT/xdg-first"
  b=$(peak env VKAINDEX=wait XDG_DATA_HOME="$OUT/xdg-first" "$PROGRAM" --search "file 1" --in "$OUT/ONE.DIR")
  peak_row "peak RSS of the largest process, the first --search --in 100 catalogues, building the index (VKAINDEX=wait; --in 1)" "$a" "$b"
fi
# The catalogue has no long-names file yet before each run (the last run's, made for the saved
# state, would not match the copy and be read as another state's).
alt "load + save of a 32,760-file catalogue, an empty disk indexed (cp + sync -f)" 1.5 \
  -p "cp '$CAT/NEAR.DIR' '$OUT/work/WORK.DIR' && rm -f '$OUT/work/WORK.VKX'" \
  ::: VKADRIVE_E="$OUT/empty" "$PROGRAM" --index E: -- '*' "$OUT/work/WORK.DIR" \
  ::: sh -c "cp '$CAT/NEAR.DIR' '$OUT/work/COPY.DIR' && sync -f '$OUT/work/COPY.DIR'"
alt "--index of a 20,000-file ISO image (isoinfo -l)" 1.0 -p "rm -f '$OUT/work/ISO.DIR'" \
  ::: VKADRIVE_D="$OUT/iso/BIG.ISO" "$PROGRAM" --index D: -- '*' "$OUT/work/ISO.DIR" \
  ::: isoinfo -l -i "$OUT/iso/BIG.ISO"
alt "--index of the ISO image kept as an NRG image (isoinfo -l on the ISO)" 1.0 -p "rm -f '$OUT/work/NRG.DIR'" \
  ::: env VKADRIVE_D="$OUT/iso/BIG.NRG" "$PROGRAM" --index D: -- '*' "$OUT/work/NRG.DIR" \
  ::: isoinfo -l -i "$OUT/iso/BIG.ISO"
alt "--index of a full 1.44 MB FAT12 image (mdir -/ -a)" 1.0 -p "rm -f '$OUT/work/FAT.DIR'" \
  ::: VKADRIVE_A="$OUT/floppy/FLOPPY.IMG" "$PROGRAM" --index A: -- '*' "$OUT/work/FAT.DIR" \
  ::: mdir -/ -a -i "$OUT/floppy/FLOPPY.IMG" ::
for kind in IMD TD0; do
  alt "--index of the full 1.44 MB floppy as $kind (mdir -/ -a on its raw image)" 1.5 \
    -p "rm -f '$OUT/work/KEPT.DIR'" \
    ::: VKADRIVE_A="$OUT/floppy/FLOPPY.$kind" "$PROGRAM" --index A: -- '*' "$OUT/work/KEPT.DIR" \
    ::: mdir -/ -a -i "$OUT/floppy/FLOPPY.IMG" ::
done
: >"$OUT/fit-ours.txt"
: >"$OUT/fit-peer.txt"
for n in 3 10 30; do
  alt "--index of $n,000 files in 300 dirs (find -printf '%f %s %T@')" 1.15 \
    -p "rm -f '$OUT/work/TREE.DIR'" \
    ::: VKADRIVE_B="$OUT/tree${n}k" "$PROGRAM" --index B: -- '*' "$OUT/work/TREE.DIR" \
    ::: find "$OUT/tree${n}k" -printf '%f %s %T@\n'
  # alt leaves the job's figures in $file.
  echo "${n}000 $(value "$file" a_median_ms)" >>"$OUT/fit-ours.txt"
  echo "${n}000 $(value "$file" b_median_ms)" >>"$OUT/fit-peer.txt"
done
a=$(slope <"$OUT/fit-ours.txt") b=$(slope <"$OUT/fit-peer.txt")
awk -v a="$a" -v b="$b" 'BEGIN { r = a / b
  printf "cost per file, slope of a fit over 3k, 10k and 30k files (find)|%.2f us|%.2f us|%.2fx|<= 1.15x|%s\n", a * 1000, b * 1000, r, (r <= 1.15 ? "yes" : "NO") }' >>"$ROWS"

echo "bench: instruction counts"
# cp copies in the kernel, where callgrind counts nothing: the export's own count is shown alone.
if command -v valgrind >/dev/null; then
  # shellcheck disable=SC2086
  n=$(cd "$OUT/work" && instructions $EXPORT)
  awk -v a="$n" 'BEGIN { printf "instructions: the export of 32,767 files|%.1f M instr (%.0f a record)|||| \n", a / 1e6, a / 32767 }' >>"$ROWS"
fi
ins "instructions: --index of the ISO image (isoinfo -l)" 1.0 \
  env VKADRIVE_D="$OUT/iso/BIG.ISO" "$PROGRAM" --index D: -- '*' "$OUT/work/ISO2.DIR" \
  ::: isoinfo -l -i "$OUT/iso/BIG.ISO"
rm -f "$OUT/work/ISO2.DIR"
peak=$("$BENCH" screen-rss "$PROGRAM" "$CAT/CAT.DIR" | awk '$1 == "screen_peak_rss_kib" { print $2 }')
awk -v a="$peak" 'BEGIN { printf "peak RSS, the menus with the 32,767-file catalogue loaded|%.1f MiB|||<= 8 MiB|%s\n", a / 1024, (a <= 8192 ? "yes" : "NO") }' >>"$ROWS"
# Start Indexing in the menus, from the Enter after the disk's name to the last byte the screen
# gets, each run followed by find over the same tree.
i=0
: >"$OUT/screen-index.txt"
while [ $i -lt "$RUNS" ]; do
  "$BENCH" screen-index "$PROGRAM" "$OUT/tree30k" >>"$OUT/screen-index.txt"
  i=$((i + 1))
done
middle() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
a=$(awk '$1 == "screen_index_ms" { print $2 }' "$OUT/screen-index.txt" | middle)
b=$(awk '$1 == "find_ms" { print $2 }' "$OUT/screen-index.txt" | middle)
awk -v a="$a" -v b="$b" 'BEGIN { r = a / b; printf "indexing 30,000 files in the menus, key to last byte (find -printf)|%.1f ms|%.1f ms|%.2fx|<= 1.15x|%s\n", a, b, r, (r <= 1.15 ? "yes" : "NO") }' >>"$ROWS"

# In-process jobs of the driver (hyperfine, the peer in a run of its own).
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

echo "bench: in-process jobs"
compare "driver: index 30,000 files in 300 dirs" 1.5 "$BENCH index $OUT/tree30k" "find $OUT/tree30k -printf '%f %s %T@\n'"

echo "bench: one directory of 70,000 long names"
# One try first: a listing that takes minutes is reported from that single run.
start=$(date +%s%N)
timeout 900 "$BENCH" index "$OUT/long70k" >/dev/null || true
once=$((($(date +%s%N) - start) / 1000000))
if [ "$once" -gt 20000 ]; then
  b=$( (time -p ls -f "$OUT/long70k" >/dev/null) 2>&1 | awk '$1 == "real" { print $2 * 1000 }')
  c=$( (time -p find "$OUT/long70k" -printf '%s %T@\n' >/dev/null) 2>&1 | awk '$1 == "real" { print $2 * 1000 }')
  a=$once
else
  json="$OUT/long70k.json"
  hyperfine -N --warmup 1 --runs "$RUNS" --export-json "$json" "$BENCH index $OUT/long70k" \
    "ls -f $OUT/long70k" "find $OUT/long70k -printf '%s %T@\n'" >/dev/null
  a=$(median "$json" 0) b=$(median "$json" 1) c=$(median "$json" 2)
fi
awk -v a="$a" -v b="$b" 'BEGIN { printf "70,000 long names in one dir (ls -f)|%.1f ms|%.1f ms|%.2fx|<= 2000 ms|%s\n", a, b, a / b, (a <= 2000 ? "yes" : "NO") }' >>"$ROWS"
awk -v a="$a" -v c="$c" 'BEGIN { printf "70,000 long names in one dir, size and time of each (find -printf)|%.1f ms|%.1f ms|%.2fx||\n", a, c, a / c }' >>"$ROWS"

compare "driver: index a full 1.44 MB FAT12 image (mdir -/ -a)" 1.0 "$BENCH index $OUT/floppy/FLOPPY.IMG" "mdir -/ -a -i $OUT/floppy/FLOPPY.IMG ::"
compare "driver: list a 10,000-member ZIP (zipinfo -1)" 0.5 "$BENCH zip $OUT/zip/BIG.ZIP" "zipinfo -1 $OUT/zip/BIG.ZIP"
compare "driver: load and save 32,767 files with comments (cp)" 2 "$BENCH load-save $OUT/cat/CAT.DIR $OUT/cat/OUT.DIR" "cp $OUT/cat/CAT.DIR $OUT/cat/COPY.DIR"
compare "driver: load, select all, sort by 3,5,1 (LC_ALL=C sort)" 0.5 "$BENCH select-sort $OUT/cat/CAT.DIR" "env LC_ALL=C sort -o /dev/null $OUT/cat/cat.txt"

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
echo "VOLKARTA benchmarks on $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) ($(date -u +%Y-%m-%d))"
echo
{
  echo "work|VOLKARTA|peer|ratio|target|met"
  echo "---|---|---|---|---|---"
  cat "$ROWS"
} | awk -F'|' '{ printf "| %s | %s | %s | %s | %s | %s |\n", $1, $2, $3, $4, $5, $6 }'
