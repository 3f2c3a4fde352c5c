/*
 * Cuts the work list down to duplicates, unique files or files without a backup, ahead of the
 * listing. Each command selects files, presets the sort keys, sorts, and runs a pass that
 * overwrites unwanted entries with a marker; compact_work_list then squeezes the marked ones out.
 * The passes compare positions that stand close together, so they depend on the order the preset
 * keys give.
 */
#include "reports/comparison.h"

#include <cstring>
#include <vector>

#include "catalog/database.h"
#include "reports/listing.h"
#include "reports/selection.h"
#include "reports/sorting.h"
#include "ui/console.h"
#include "ui/line_editor.h"

namespace {

constexpr uint16_t INDEX_MASK = 0x7FFF;

uint16_t entry(int position) {
    return static_cast<uint16_t>(db.work_index[position] & INDEX_MASK);
}

// The marker leads to no record, so an entry may be marked only once no later step of the pass
// will look it up through entry().
void mark(int position) {
    db.work_index[position] = db.file_count; // names no file
}

uint16_t volume_of(uint16_t file) {
    return static_cast<uint16_t>(db.files[file].volume & VOLUME_MASK);
}

// A negative key is stored as its absolute value with direction -1, so -SORT_DATE becomes
// SORT_DATE with -1 in sort_dirs.
void preset_keys(std::initializer_list<int> keys) {
    uint16_t n = 0;
    for (int key : keys) {
        sort_state.sort_keys[n] = static_cast<uint16_t>(key < 0 ? -key : key);
        sort_state.sort_dirs[n] = static_cast<int16_t>(key < 0 ? -1 : 1);
        n++;
    }
    sort_state.sort_key_count = n;
}

int ask_criterion(const char* question) {
    put_text(question, 1);
    return ask_yes_no(1);
}

int duplicates_command(int keep_unique) {
    if (select_files(0)) return 1;
    DuplicateCriteria criteria{};
    criteria.match_date =
        ask_criterion("Require matching date and time before files are considered duplicates: ");
    criteria.match_size =
        ask_criterion("Require matching size before files are considered duplicates: ");
    preset_keys({SORT_NAME, SORT_EXT, SORT_DATE, SORT_SIZE, SORT_DISK, SORT_SUBDIR});
    choose_sort(1);
    duplicate_pass(criteria, keep_unique);
    return compact_work_list();
}

int not_backed_up_command() {
    put_text("Enter name (no wildcards) of disk to check for backups: ", 1);
    char* typed = getname(11, 1, nullptr);
    if (!typed) return 1;
    char name[12] = {};
    // Copying at most 11 characters into the zeroed 12 leaves the terminator in place, however
    // long the typed name is.
    std::strncpy(name, typed, 11);
    release_text(typed);
    pad_volume_name(name);
    int disk = find_volume(name);
    if (disk < 0) {
        show_msg("Disk not found in database", 0);
        return 1;
    }
    // Kept in the shared state because report_title later reads it to name the disk in the
    // heading.
    selection_state.backup_disk = static_cast<uint16_t>(disk);
    selection_state.backup_mode = true;
    if (select_files(0)) return 1;
    preset_keys({SORT_NAME, SORT_EXT, SORT_BACKUP_DISK, -SORT_DATE});
    choose_sort(1);
    backup_pass(static_cast<uint16_t>(disk));
    return compact_work_list();
}

} // namespace

int same_file(uint16_t a, uint16_t b, DuplicateCriteria criteria) {
    const FileRecord& fa = db.files[a];
    const FileRecord& fb = db.files[b];
    if (std::strcmp(fa.name, fb.name) != 0 || std::strcmp(fa.ext, fb.ext) != 0) return 0;
    if (criteria.match_size && fa.size != fb.size) return 0;
    if (criteria.match_date && (fa.date != fb.date || fa.time != fb.time)) return 0;
    return 1;
}

void duplicate_pass(DuplicateCriteria criteria, int keep_unique) {
    int n = db.work_count;
    // The flags are gathered before anything is marked, since same_file still needs both
    // neighbours of an entry. For A, A, B they are true, true, false: keep_unique 0 drops B, and 1
    // drops both A's. A single entry is not compared with itself and counts as unique.
    std::vector<bool> duplicate(static_cast<size_t>(n), false);
    for (int c = 0; c < n && n > 1; c++) {
        int previous = c == 0 ? n - 1 : c - 1;
        int next = c == n - 1 ? 0 : c + 1;
        duplicate[static_cast<size_t>(c)] = same_file(entry(c), entry(next), criteria) ||
                                            same_file(entry(c), entry(previous), criteria);
    }
    for (int c = 0; c < n; c++)
        if (duplicate[static_cast<size_t>(c)] == (keep_unique != 0)) mark(c);
}

void backup_pass(uint16_t backup_disk) {
    int n = db.work_count;
    for (int c = 0; c < n; c++) {
        uint16_t file = entry(c);
        const FileRecord& f = db.files[file];
        if (volume_of(file) != backup_disk || f.name[0] == '\0') {
            mark(c);
            continue;
        }
        // Steps over further entries of the same disk to the first one on another disk. Only that
        // one is compared, so the newest copy has to come first there. A copy of equal date and
        // time counts as a backup.
        int r = c + 1;
        while (r < n && volume_of(entry(r)) == backup_disk)
            r++;
        if (r == n) continue;
        const FileRecord& copy = db.files[entry(r)];
        bool same_name = std::strcmp(copy.name, f.name) == 0 && std::strcmp(copy.ext, f.ext) == 0;
        bool as_new = copy.date > f.date || (copy.date == f.date && copy.time >= f.time);
        if (same_name && as_new) mark(c);
    }
}

int compact_work_list() {
    uint16_t kept = 0;
    // kept does not run ahead of i, so packing in place overwrites only entries already read.
    for (int i = 0; i < db.work_count; i++)
        if (db.work_index[i] != db.file_count) db.work_index[kept++] = db.work_index[i];
    db.work_count = kept;
    new_line(1);
    put_int(static_cast<int16_t>(kept), 0, 1);
    put_text_line(" of these match dup/unique/backedup criteria", 1);
    if (kept > 0) return 0;
    wait_menu_key();
    return 1;
}

int comparison_command(int mode, int* kind) {
    switch (mode) {
    case MODE_NOT_BACKED_UP: *kind = REPORT_UNBACKED; return not_backed_up_command();
    case MODE_DUPLICATES: *kind = REPORT_DUPLICATES; return duplicates_command(0);
    case MODE_UNIQUE: *kind = REPORT_UNIQUE; return duplicates_command(1);
    default: return 1;
    }
}
