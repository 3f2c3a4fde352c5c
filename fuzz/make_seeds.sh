#!/bin/sh
# Writes the seed files of every fuzz target into <build>/seeds/<target>/: files the program
# itself writes, archives made by the archivers that are installed, the shared fixture archives
# when they are there (../shared/fixtures, up to 64 KiB each) and the seeds kept in fuzz/seeds.
# Usage: make_seeds.sh <fuzz build directory> <fixtures directory>
set -e
build=$1
fixtures=$2
here=$(dirname "$0")
seeds=$build/seeds
work=$build/seed-work
rm -rf "$seeds" "$work"
mkdir -p "$seeds" "$work/SUB"

# A catalogue, a configuration and a floppy image, for the database, configuration and FAT
# image readers alike.
for t in load_database getconf fat_image; do mkdir -p "$seeds/$t"; done
VOLKARTA_WRITE_SEEDS=$(cd "$seeds/load_database" && pwd) "$build/fuzz_load_database" >/dev/null 2>&1
printf 'hello\n' >"$work/hello.txt"
mkfs.fat -C -n SEEDDISK "$seeds/load_database/FLOPPY.IMG" 360 >/dev/null
mmd -i "$seeds/load_database/FLOPPY.IMG" ::SUB
mcopy -i "$seeds/load_database/FLOPPY.IMG" "$work/hello.txt" ::SUB/HELLO.TXT
cp "$seeds/load_database/"* "$seeds/getconf/"
# A long-names file the program writes beside its catalogue.
mkdir -p "$seeds/sidecar"
VOLKARTA_WRITE_SEEDS=$(cd "$seeds/sidecar" && pwd) "$build/fuzz_sidecar" >/dev/null 2>&1
cp "$seeds/load_database/"* "$seeds/fat_image/"
# The floppy as ImageDisk, TeleDisk and CopyQM images (dsktrans) and zipped, each without the
# signature its target puts before the input.
for t in imd td0 td0lzh cqm imz; do mkdir -p "$seeds/$t"; done
for kind in "imd imd 4" "td0 tele 3" "cqm copyqm 3"; do
  set -- $kind
  dsktrans -itype raw -otype "$2" -comment seed "$seeds/load_database/FLOPPY.IMG" "$work/seed.$1" \
    </dev/null >/dev/null 2>&1 && tail -c +$(($3 + 1)) "$work/seed.$1" >"$seeds/$1/SEED"
done
# The same ImageDisk and TeleDisk images, whole, for the target of the program's own readers
# (its first byte chooses the reader: 1 ImageDisk, 0 TeleDisk).
mkdir -p "$seeds/kept_floppy"
[ -f "$work/seed.imd" ] && { printf '\001'; cat "$work/seed.imd"; } >"$seeds/kept_floppy/SEED.IMD"
[ -f "$work/seed.td0" ] && { printf '\000'; cat "$work/seed.td0"; } >"$seeds/kept_floppy/SEED.TD0"
# The TeleDisk image with advanced compression, made from the normal one.
"$build/td0_advanced" "$work/seed.td0" "$work/seed.td" && tail -c +4 "$work/seed.td" >"$seeds/td0lzh/SEED"
zipped=$(cd "$work" && pwd)/seed.zip
(cd "$seeds/load_database" && zip -q "$zipped" FLOPPY.IMG) && tail -c +5 "$zipped" >"$seeds/imz/SEED"

# The seeds kept with the sources.
for dir in "$here"/seeds/*/; do
  t=$(basename "$dir")
  mkdir -p "$seeds/$t"
  cp "$dir"* "$seeds/$t/"
done

# The shared fixtures, named by their place in the fixture tree.
for t in zip arc lzh zoo lbr; do
  mkdir -p "$seeds/$t"
  [ -d "$fixtures/$t" ] || continue
  find "$fixtures/$t" -type f -size -65k ! -name 'README*' ! -name '*.txt' ! -name '*.md' |
    while read -r file; do
      cp "$file" "$seeds/$t/fixture-$(echo "${file#"$fixtures"/}" | tr / -)"
    done
done

# The kinds read through libarchive share one target.
mkdir -p "$seeds/libarchive"
for t in rar cab 7z; do
  [ -d "$fixtures/$t" ] || continue
  find "$fixtures/$t" -type f -size -65k ! -name 'README*' ! -name '*.txt' ! -name '*.md' |
    while read -r file; do
      cp "$file" "$seeds/libarchive/fixture-$(echo "${file#"$fixtures"/}" | tr / -)"
    done
done
mkdir -p "$seeds/arj"

chmod -R u+w "$seeds"

# Archives made by the archivers.
cd "$work"
printf 'hello world\n' >A.TXT
seq 1 200 >SUB/B.DAT
if command -v zip >/dev/null; then
  zip -q -r "../seeds/zip/made-plain.zip" A.TXT SUB
  printf 'first member\nsecond  member\n' | zip -q -c "../seeds/zip/made-comments.zip" A.TXT SUB/B.DAT
  printf 'The archive\r\ncomment\n' | zip -q -z "../seeds/zip/made-comments.zip"
  { printf 'MZ stub of a self-extractor'; cat "../seeds/zip/made-plain.zip"; } >sfx.zip
  zip -q -A sfx.zip && mv sfx.zip "../seeds/zip/made-sfx.zip"
fi
if command -v arc >/dev/null; then
  arc a "../seeds/arc/made.arc" A.TXT SUB/B.DAT >/dev/null 2>&1
fi
if command -v jlha >/dev/null; then
  for level in 0 1 2; do
    jlha "a$level" "../seeds/lzh/made-level$level.lzh" A.TXT SUB/B.DAT >/dev/null 2>&1
  done
fi
if command -v arj >/dev/null; then
  printf 'An archive\r\ncomment\n' >arj.cmt
  arj a -y -z"arj.cmt" "../seeds/arj/made.arj" A.TXT SUB/B.DAT >/dev/null 2>&1
  seq 1 300 >FILE_ID.DIZ # packed, so that the description's unpacking is fuzzed too
  for m in 1 4; do arj a -y -m$m "../seeds/arj/made-m$m.arj" FILE_ID.DIZ >/dev/null 2>&1; done
  seq 1 5000 >BIG.DAT # 10 KB volumes, the smallest arj makes, split it
  arj a -y -m0 -v10k "../seeds/arj/made-volume.arj" BIG.DAT A.TXT >/dev/null 2>&1
  arj a -y -je "../seeds/libarchive/made-sfx.exe" A.TXT >/dev/null 2>&1
fi
if command -v 7z >/dev/null; then
  7z a -bd "../seeds/libarchive/made.7z" A.TXT SUB >/dev/null 2>&1
fi
if command -v gcab >/dev/null; then
  gcab -c -z "../seeds/libarchive/made.cab" A.TXT SUB/B.DAT >/dev/null 2>&1
fi
tar czf "../seeds/libarchive/made.tgz" A.TXT SUB
