#!/usr/bin/env python3
"""Mutation probe: makes small deliberate faults in the program's code, one at a time, builds the
test build, runs the whole suite and records which tests fail on each fault. Every fault is undone
(git checkout of the file) before the next one, also when the probe is interrupted.

Usage (from the repository's top directory, after `make build-test` once):
    tools/mutation_probe.py [--jobs N] [--only ID[,ID...]] [--list]

A fault that no test catches is reported as SURVIVED; the exit status is then 1, as it is when a
fault could not be made or built. A fault listed in
EQUIVALENT changes nothing the program does and is expected to pass every test.
"""
import argparse
import os
import re
import subprocess
import sys
import time

# id, file, text in the code, the fault, what the user would meet.
FAULTS = [
    ("menu-item-redraw", "src/ui/menu.cpp",
     "        else if (con.menu_shown)\n            draw_item(*item);\n",
     "        else if (con.menu_shown) {\n        }\n",
     "a menu item edited in place but not redrawn"),
    ("work-area-clear", "src/ui/menu.cpp",
     "        clear_rows(con.area_top, con.rows);\n        con.msg_row = con.area_top;\n",
     "        con.msg_row = con.area_top;\n",
     "the work area not cleared before the next command"),
    ("ctrl-end-blank", "src/ui/line_editor.cpp",
     "        blank_cells(len - f.c, 1);\n",
     "",
     "Ctrl-End not blanked on the screen in the line editor"),
    ("quick-quit-unsaved", "src/catalog/startup.cpp",
     "if (!at_risk && quick) {",
     "if (quick) {",
     "quick quit without asking while unsaved"),
    ("unsaved-on-create-failure", "src/catalog/database_file.cpp",
     "    if (write_new_file(temp, name) != 0) return;",
     "    if (write_new_file(temp, name) != 0) return (void)(db.unsaved = false);",
     "unsaved cleared when the database file cannot be created"),
    ("bak-rename-ignored", "src/catalog/database_file.cpp",
     "    if (dos_rename(name, backup.c_str()) != 0) {",
     "    if (dos_rename(name, backup.c_str()) != 0 && false) {",
     "a failed rename to .BAK ignored"),
    ("bak-erase-ignored", "src/catalog/database_file.cpp",
     "        if (dos_remove(backup.c_str()) != 0) {",
     "        if (dos_remove(backup.c_str()) != 0 && false) {",
     "a failed erase of the old .BAK ignored"),
    ("subdir-volume-big-endian", "src/catalog/database_file.cpp",
     "        put16(volume, entry.volume);",
     "        volume[0] = static_cast<uint8_t>(entry.volume >> 8), "
     "volume[1] = static_cast<uint8_t>(entry.volume);",
     "the subdirectory table's volume word written big-endian"),
    ("reject-subdir-backup-exempt", "src/reports/selection.cpp",
     "    if (used(-2) && wildmatch(s.subdir_reject, path)) return 0;",
     "    if (used(-2) && !(s.backup_mode && volume != s.backup_disk) && "
     "wildmatch(s.subdir_reject, path)) return 0;",
     "option -2 exempted in backup mode"),
    ("reject-disk-unpadded", "src/reports/selection.cpp",
     'case -3: return ask_disk_pattern("Enter disk rejection name: ", &s.disk_reject);',
     'case -3: return ask_pattern("Enter disk rejection name: ", false, DISK_PATTERN_WIDTH, '
     'true, &s.disk_reject);',
     "a typed -3 disk name not padded"),
    ("reject-specs-to-select", "src/reports/selection.cpp",
     '"Enter file rejection specs (one per line):", &s.reject_specs)',
     '"Enter file rejection specs (one per line):", &s.select_specs)',
     "-1 specs stored in the selection list"),
    ("sort-comment-by-category", "src/reports/sorting.cpp",
     "case SORT_COMMENT: r = compare_optional(a.comment, b.comment);",
     "case SORT_COMMENT: r = compare_optional(a.category, b.category);",
     "sort key 9 (comment) comparing categories"),
    ("header-gaps-swapped", "src/reports/output.cpp",
     "int n = after_title ? cfg.lines_between_headers : cfg.lines_after_header;",
     "int n = after_title ? cfg.lines_after_header : cfg.lines_between_headers;",
     "the two header-gap settings swapped"),
    ("rxvt-ctrl-shift-as-shift", "src/dos/keydecode.cpp",
     "            mods |= MOD_CTRL | MOD_SHIFT;",
     "            mods |= MOD_SHIFT;",
     "rxvt ESC [ n @ (Ctrl+Shift) decoded as Shift"),
    ("csi-u-ctrl-alt-as-ctrl", "src/dos/keydecode.cpp",
     "    if (mods & MOD_ALT) {\n        if (cp == 127",
     "    if ((mods & MOD_ALT) && !(mods & MOD_CTRL)) {\n        if (cp == 127",
     "CSI-u Ctrl+Alt+letter decoded as Ctrl"),
    ("fat-last-cluster-outside", "src/dos/fat_image.cpp",
     "return value >= 2 && value <= geo_.cluster_count + 1;",
     "return value >= 2 && value < geo_.cluster_count + 1;",
     "a chain ending in the volume's last cluster treated as outside the volume"),
    ("file-size-big-endian", "src/catalog/database_file.cpp",
     "    put32(out + 17, f.size);",
     "    for (int i = 0; i < 4; i++)\n"
     "        out[17 + i] = static_cast<uint8_t>(f.size >> (24 - 8 * i));",
     "the file-size word written big-endian"),
    ("old-file-deleted", "src/catalog/database_file.cpp",
     "    if (dos_rename(name, backup.c_str()) != 0) {",
     "    if (dos_remove(name) != 0) {",
     "the old file deleted instead of renamed to .BAK"),
    ("member-compressed-size", "src/indexing/zip_reader.cpp",
     "uint32_t size = get32(buf + 24);",
     "uint32_t size = get32(buf + 20);",
     "compressed size stored for archive members"),
    ("reject-disk-skips-members", "src/reports/selection.cpp",
     "    if (used(-3) && wildmatch(s.disk_reject, disk)) return 0;",
     "    if (used(-3) && !member && wildmatch(s.disk_reject, disk)) return 0;",
     "-3 skipping archive members"),
    ("sort-direction-first-key-only", "src/reports/sorting.cpp",
     "        int d = sort_state.sort_dirs[k];",
     "        int d = k == 0 ? sort_state.sort_dirs[k] : 1;",
     "the sort direction ignored after the first key"),
    ("sort-minus-lost", "src/reports/sorting.cpp",
     "sort_state.sort_dirs[k] = static_cast<int16_t>(keys[k] < 0 ? -1 : 1);",
     "sort_state.sort_dirs[k] = static_cast<int16_t>(1);",
     "a typed \"-\" before a sort key lost"),
    ("volume-date-order-reversed", "src/reports/sorting.cpp",
     "case 2: r = sign_of(static_cast<int16_t>(b.date_indexed - a.date_indexed)); break;",
     "case 2: r = sign_of(static_cast<int16_t>(a.date_indexed - b.date_indexed)); break;",
     "the volume list's date order reversed"),
    ("line-feed-fill-off-by-one", "src/reports/output.cpp",
     "n = cfg.paper_length - cfg.top_margin - *lines;",
     "n = cfg.paper_length - cfg.top_margin - *lines - 1;",
     "the line-feed page fill one line short"),
    ("page-number-stuck", "src/reports/output.cpp",
     "    put_int(static_cast<int16_t>(*page), 4, to_screen);",
     "    put_int(static_cast<int16_t>(1), 4, to_screen);",
     "the page number in headers stuck at 1"),
    ("ctrl-over-alt", "src/dos/keydecode.cpp",
     "    if (mods & MOD_ALT) return s.alt;\n    if (mods & MOD_CTRL) return s.ctrl;\n",
     "    if (mods & MOD_CTRL) return s.ctrl;\n    if (mods & MOD_ALT) return s.alt;\n",
     "Ctrl winning over Alt on extended keys"),
    ("fat12-odd-even-swapped", "src/dos/fat_image.cpp",
     "return cluster % 2 != 0 ? pair >> 4 : pair & 0x0FFFu;",
     "return cluster % 2 == 0 ? pair >> 4 : pair & 0x0FFFu;",
     "FAT12 odd and even entries swapped"),
    ("fat-loop-detection-removed", "src/dos/fat_image.cpp",
     "is_cluster(c) && clusters.size() < limit && !marks_[c];",
     "is_cluster(c) && clusters.size() < limit;",
     "cluster chain loop detection removed"),
    ("backspace-tail-not-redrawn", "src/ui/line_editor.cpp",
     "            f.c--;\n            delete_at_cursor(f);\n",
     "            f.c--;\n"
     "            std::memmove(f.text + f.c, f.text + f.c + 1, std::strlen(f.text + f.c));\n"
     "            f.place();\n",
     "Backspace: the text after the cursor not redrawn"),
]

# Further faults of the same kinds.
EXTRA_FAULTS = [
    ("keypad-minus-lost", "src/dos/keydecode.cpp",
     "    case 'm': return char_key('-', used);",
     "    case 'm': return dropped(used);",
     "a typed \"-\" (keypad) lost"),
    ("menu-item-redraw-both-paths", "src/ui/menu.cpp",
     ["        else if (con.menu_shown)\n            draw_item(*item);\n",
      "            shown = target;\n"],
     ["        else if (con.menu_shown) {\n        }\n", ""],
     "an edited menu item redrawn neither after the edit nor with the selection"),
]

# Boundaries of a rule (the last day, the last value, the 11th and 12th character), special bytes
# (0x05, 0x7F) and second copies of a value (the boot-sector label, the extension); both ends of
# each rule where it has two.
BOUNDARY_FAULTS = [
    ("load-volume-at-count", "src/catalog/database_file.cpp",
     "    bool bad = volume >= in.volume_count;",
     "    bool bad = volume > in.volume_count;",
     "a file naming the disk one past the last loaded without the inconsistency report"),
    ("load-subdir-at-count", "src/catalog/database_file.cpp",
     "        if (record.subdir >= in.subdir_count)\n            bad = true;",
     "        if (record.subdir > in.subdir_count)\n            bad = true;",
     "a file naming the subdirectory one past the last loaded without the report"),
    ("repair-volume-at-count", "src/catalog/database_file.cpp",
     "        if ((record.volume & VOLUME_MASK) >= db.volume_count)",
     "        if ((record.volume & VOLUME_MASK) > db.volume_count)",
     "a damaged file's disk one past the last kept as it is"),
    ("repair-member-of-itself", "src/catalog/database_file.cpp",
     "        if (member && record.subdir >= k) {",
     "        if (member && record.subdir > k) {",
     "a damaged member that is its own archive kept as a member"),
    ("load-text-one-short", "src/catalog/database_file.cpp",
     "constexpr int TEXT_LIMIT = 255;",
     "constexpr int TEXT_LIMIT = 254;",
     "a comment of the longest length the program stores cut on loading"),
    ("date-range-latest-day-out", "src/reports/selection.cpp",
     "file.date > s.latest_date",
     "file.date >= s.latest_date",
     "option 6 leaving out the files of the latest date typed"),
    ("date-range-earliest-day-out", "src/reports/selection.cpp",
     "file.date < s.earliest_date",
     "file.date <= s.earliest_date",
     "option 6 leaving out the files of the earliest date typed"),
    ("typed-year-79-in-1979", "src/reports/selection.cpp",
     "        if (year < 80) year += 100;",
     "        if (year < 79) year += 100;",
     "a typed year 79 taken as 1979, before DOS dates begin"),
    ("sort-key-11-illegal", "src/reports/sorting.cpp",
     "if (key > SORT_ARCHIVE_EXT) {",
     "if (key >= SORT_ARCHIVE_EXT) {",
     "sort key 11 (archive extension) refused as illegal"),
    ("sort-twelfth-key-refused", "src/reports/sorting.cpp",
     "if (*count == MAX_SORT_KEYS) {",
     "if (*count == MAX_SORT_KEYS - 1) {",
     "twelve sort keys refused as too many"),
    ("dup-flag-ignores-extension", "src/reports/listing.cpp",
     "bool same = previous && std::strcmp(previous->name, f.name) == 0 &&\n"
     "                    std::strcmp(previous->ext, f.ext) == 0;",
     "bool same = previous && std::strcmp(previous->name, f.name) == 0;",
     "the duplicate flag column comparing names without extensions"),
    ("duplicates-ignore-extension", "src/reports/comparison.cpp",
     "if (std::strcmp(fa.name, fb.name) != 0 || std::strcmp(fa.ext, fb.ext) != 0) return 0;",
     "if (std::strcmp(fa.name, fb.name) != 0) return 0;",
     "the duplicate report taking files of one name and two extensions as copies"),
    ("export-del-as-glyph", "src/reports/output.cpp",
     "    return c < 0x20 || c == 0x7F;",
     "    return c < 0x20;",
     "DEL as the export separator written as its glyph"),
    ("word-motion-over-backslash", "src/ui/line_editor.cpp",
     'std::strchr(" .,;-\\\\/", ch)',
     'std::strchr(" .,;-/", ch)',
     "Ctrl-Left and Ctrl-Right passing over the backslashes of a path"),
    ("word-motion-over-semicolon", "src/ui/line_editor.cpp",
     'std::strchr(" .,;-\\\\/", ch)',
     'std::strchr(" .,-\\\\/", ch)',
     "Ctrl-Left and Ctrl-Right passing over semicolons"),
    ("choice-past-last-value", "src/ui/menu.cpp",
     "*index + 1 >= count ? 0",
     "*index + 1 > count ? 0",
     "a multiple-choice item stepped past its last value showing \"?\""),
    ("fat-name-starting-e5-dropped", "src/dos/fat_image.cpp",
     "if (e[0] == 0 || e[0] == DELETED) {",
     "if (e[0] == 0 || e[0] == DELETED || e[0] == 0x05) {",
     "a FAT file whose name begins with 0xE5 (0x05 in the entry) left out"),
    ("fat-name-e5-kept-as-05", "src/dos/fat_image.cpp",
     "            if (e[0] == 0x05) entry.fcb_name[0] = static_cast<char>(DELETED);\n",
     "",
     "a FAT name beginning with 0xE5 listed with 0x05"),
    ("fat-label-e5-written-deleted", "src/dos/fat_image.cpp",
     "    if (entry[0] == DELETED) entry[0] = 0x05;\n",
     "",
     "a label beginning with 0xE5 written as a deleted entry"),
    ("boot-label-not-written", "src/dos/fat_image.cpp",
     "    if (geo_.boot_label_offset != 0) write_at(geo_.boot_label_offset, name.data(), 11);\n",
     "",
     "a label written on a FAT image leaving the old one in the boot sector"),
    ("boot-label-not-removed", "src/dos/fat_image.cpp",
     '    if (geo_.boot_label_offset != 0) write_at(geo_.boot_label_offset, "NO NAME    ", 11);\n',
     "",
     "a label removed from a FAT image staying in the boot sector"),
    ("fat32-boot-label-offset", "src/dos/fat_image.cpp",
     "if (b[66] == 0x29) g->boot_label_offset = offset + 71;",
     "if (b[66] == 0x29) g->boot_label_offset = offset + 43;",
     "a FAT32 boot-sector label written where FAT12 and FAT16 keep it"),
    ("typed-label-ten-characters", "src/indexing/labels.cpp",
     "    char* name = getname(11, 1, nullptr);",
     "    char* name = getname(10, 1, nullptr);",
     "the 11th character of a typed label not taken"),
    ("list-spec-eleven-characters", "src/ui/list_editor.cpp",
     "constexpr int SPEC_WIDTH = 12;",
     "constexpr int SPEC_WIDTH = 11;",
     "the list editor's field one character short of an 8.3 name"),
    ("viewer-label-ten-characters", "src/indexing/viewer.cpp",
     "std::memcmp(label, volume_name, 11)",
     "std::memcmp(label, volume_name, 10)",
     "the viewer taking a disk whose label differs in the 11th character"),
    ("changer-label-ten-characters", "src/dos/media_lists.cpp",
     "found.name == label11",
     "found.name.compare(0, 10, label11, 0, 10) == 0",
     "the changer fetching a medium whose label differs in the 11th character"),
    ("medium-name-keeps-del", "src/catalog/batch.cpp",
     "b < 0x20 || b == 0x7F ? '_'",
     "b < 0x20 ? '_'",
     "DEL in an image file's name kept in the disk name"),
    ("batch-text-twelve-refused", "src/catalog/options.cpp",
     "item.size() > MAX_ITEM",
     "item.size() >= MAX_ITEM",
     "--find and --search refusing 12-character texts"),
    ("batch-text-del-taken", "src/catalog/options.cpp",
     "if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;",
     "if (static_cast<unsigned char>(c) < 0x20) return true;",
     "--find and --search taking a text with DEL in it"),
    ("stats-write-error-ignored", "src/catalog/batch.cpp",
     "    return output_status(BATCH_DONE);",
     "    return BATCH_DONE;",
     "--stats to a full device exiting 0"),
    ("index-report-write-error-ignored", "src/catalog/batch.cpp",
     "    return output_status(run.failed || !saved ? BATCH_FAILED : BATCH_DONE);",
     "    return run.failed || !saved ? BATCH_FAILED : BATCH_DONE;",
     "--index with its report lost on a full device exiting 0"),
]

# Faults that no test can catch because the program behaves the same with them.
EQUIVALENT = {
    "menu-item-redraw": "the selection is drawn again before the next key, and that draws the "
                        "item just performed too",
}


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)


def failed_tests(ctest_output):
    names = []
    seen = False
    for line in ctest_output.splitlines():
        if line.startswith("The following tests FAILED:"):
            seen = True
            continue
        if seen:
            m = re.match(r"\s*\d+ - (\S+)", line)
            if m:
                names.append(m.group(1))
    return names


def apply_fault(path, old, new):
    """Makes the fault: each piece of code (one, or a list) must occur exactly once."""
    olds = old if isinstance(old, list) else [old]
    news = new if isinstance(new, list) else [new]
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for o, n in zip(olds, news):
        count = text.count(o)
        if count != 1:
            return f"the code to change occurs {count} times"
        text = text.replace(o, n)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--jobs", default=os.environ.get("JOBS", "3"))
    parser.add_argument("--only", default="")
    parser.add_argument("--list", action="store_true")
    args = parser.parse_args()
    os.chdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    faults = FAULTS + EXTRA_FAULTS + BOUNDARY_FAULTS
    if args.only:
        wanted = args.only.split(",")
        faults = [f for f in faults if f[0] in wanted]
    if args.list:
        for fid, path, _, _, what in faults:
            print(f"{fid:32} {path:32} {what}")
        return 0
    dirty = run(["git", "status", "--porcelain", "--", "src"]).stdout.strip()
    if dirty:
        print("src/ has uncommitted changes; commit or stash them first", file=sys.stderr)
        return 2
    build = ["make", "build-test", f"JOBS={args.jobs}"]
    ctest = ["ctest", "-j", str(args.jobs)]
    start = time.monotonic()
    survived = problems = 0
    for fid, path, old, new, what in faults:
        t0 = time.monotonic()
        try:
            problem = apply_fault(path, old, new)
            if problem:
                result = f"NOT MADE ({problem})"
                problems += 1
            else:
                b = run(build)
                if b.returncode != 0:
                    result = "BUILD FAILED\n" + b.stdout[-2000:]
                    problems += 1
                else:
                    c = run(ctest, cwd="build/test")
                    names = failed_tests(c.stdout)
                    if (c.returncode == 0 or not names) and fid in EQUIVALENT:
                        result = f"survived, as it must: {EQUIVALENT[fid]}"
                    elif c.returncode == 0 or not names:
                        result = "SURVIVED"
                        survived += 1
                    elif fid in EQUIVALENT:
                        result = "caught, though listed as equivalent: " + " ".join(names)
                    else:
                        result = "caught by " + " ".join(names)
        finally:
            run(["git", "checkout", "--", path])
        print(f"{fid} ({what}): {result}  [{time.monotonic() - t0:.0f} s]", flush=True)
    run(build)  # leave the build as the code is
    print(f"{len(faults)} faults, {survived} survived, {problems} not probed, "
          f"{time.monotonic() - start:.0f} s in all")
    return 1 if survived or problems else 0


if __name__ == "__main__":
    sys.exit(main())
