#include "indexing/indexing.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalog/database.h"
#include "catalog/startup.h"
#include "dos/drives.h"
#include "indexing/dos_names.h"
#include "indexing/labels.h"
#include "indexing/walk.h"
#include "indexing/walk_state.h"
#include "ui/config.h"
#include "ui/console.h"
#include "ui/line_editor.h"

namespace {

constexpr uint32_t MEMORY_RESERVE = 4096;
constexpr size_t START_PATH_LIMIT = 64;
const char* const DISKADD_OOM = "Out of memory in diskadd, in-memory data for this disk garbaged";

struct Run {
    uint16_t mode = DISKADD_INDEX;
    bool listing = false;
    int drive_turn = 0;
    char walk_path[sizeof cfg.start_path + 1] = {};
};

// The disk in the drive, as the cycle found it.
struct Disk {
    char letter[2] = {};
    char root[4] = {};
    DiskFree space = {};
    bool typed_name = false;
};

char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

const char* text_or_empty(const char* text) {
    return text ? text : "";
}

bool is_member(const FileRecord& record) {
    return (record.volume & MEMBER_FLAG) != 0;
}

bool is_id_entry(const FileRecord& record) {
    return !is_member(record) && record.name[0] == '\0' && std::strcmp(record.ext, "ID") == 0;
}

// The path of a record's directory; a member lies in its archive's directory.
const char* record_dir(const FileRecord& record) {
    uint16_t subdir = is_member(record) ? db.files[record.subdir].subdir : record.subdir;
    return text_or_empty(db.subdirs[subdir].path);
}

bool notes_match(const FileRecord& old, const FileRecord& now) {
    if (std::strcmp(old.name, now.name) != 0 || std::strcmp(old.ext, now.ext) != 0) return false;
    if (std::strcmp(record_dir(old), record_dir(now)) != 0) return false;
    if (is_member(old) && is_member(now)) {
        const FileRecord& old_archive = db.files[old.subdir];
        const FileRecord& new_archive = db.files[now.subdir];
        return std::strcmp(old_archive.name, new_archive.name) == 0 &&
               std::strcmp(old_archive.ext, new_archive.ext) == 0;
    }
    if (is_member(old) != is_member(now)) return old.size == now.size && old.date == now.date;
    return true;
}

int copy_notes(const FileRecord& old, FileRecord& now) {
    if (!now.comment && old.comment) {
        now.comment = own_text(old.comment);
        if (!now.comment) return 1;
    }
    if (old.category) {
        char* category = own_text(old.category);
        if (!category) return 1;
        release_text(now.category);
        now.category = category;
    }
    return 0;
}

// The place a record's notes belong to: its directory's path, its name and its extension.
std::string place_of(const FileRecord& record) {
    std::string place = record_dir(record);
    place += '\0';
    place += record.name;
    place += '\0';
    place += record.ext;
    return place;
}

// Gives the records added from first_new on the comments and categories of the replaced
// volume's matching records, old records in table order and for each its matches in table order.
// Only new records in the same place can match, so they are looked up by place. Returns 0, or 1
// when memory ran out (reported).
int carry_notes(uint16_t replaced, uint16_t first_new) {
    std::unordered_map<std::string, std::vector<uint16_t>> new_by_place;
    bool places_known = false;
    for (uint16_t i = 0; i < first_new; i++) {
        const FileRecord& old = db.files[i];
        if ((old.volume & VOLUME_MASK) != replaced || (!old.comment && !old.category)) continue;
        if (!places_known) {
            for (uint16_t j = first_new; j < db.file_count; j++)
                new_by_place[place_of(db.files[j])].push_back(j);
            places_known = true;
        }
        auto found = new_by_place.find(place_of(old));
        if (found == new_by_place.end()) continue;
        for (uint16_t j : found->second) {
            if (!notes_match(old, db.files[j])) continue;
            if (copy_notes(old, db.files[j]) != 0) {
                show_msg(DISKADD_OOM, 0);
                return 1;
            }
        }
    }
    return 0;
}

// The SubdirEntry of the starting directory. Returns 0, or 1 when it could not be entered.
int enter_start_dir() {
    if (db.subdir_count >= db.max_subdirs) {
        add_subdir(); // refuses: no slot left
        return 1;
    }
    SubdirEntry& entry = db.subdirs[db.subdir_count];
    entry.path = own_text(cfg.start_path + 2);
    if (!entry.path) {
        show_msg(DISKADD_OOM, 0);
        return 1;
    }
    entry.volume = db.volume_count;
    walk_state.cur_subdir = db.subdir_count;
    if (add_subdir() != 0) {
        release_text(entry.path);
        return 1;
    }
    return 0;
}

// Checks the starting directory and walks the disk from it. Returns 0 when the walk ran, 1 when
// the disk cannot be read from the starting directory (reported).
int read_tree(const Run& run) {
    put_text("Indexing...", 1);
    if (cfg.start_path[2] != '\0') {
        char* found = FILEDIRX(cfg.start_path, LIST_SUBDIRS, 0);
        if (!found) {
            show_msg(DISKADD_OOM, 0);
            return 1;
        }
        bool missing = found[0] == '\0';
        release_text(found);
        if (missing) {
            show_msg("Starting subdirectory not found", 0);
            return 1;
        }
        if (!run.listing && enter_start_dir() != 0) return 1;
    }
    vkaifl(run.walk_path, run.listing ? 1 : 0, 0);
    return 0;
}

char bootable_flag(uint16_t first, uint16_t end) {
    for (uint16_t i = first; i < end; i++) {
        const FileRecord& record = db.files[i];
        if (!is_member(record) && wildmatch("COMMAND", record.name) && wildmatch("COM", record.ext))
            return 'Y';
    }
    return 'N';
}

uint16_t count_id_entries(uint16_t first, uint16_t end) {
    uint16_t count = 0;
    for (uint16_t i = first; i < end; i++)
        if (is_id_entry(db.files[i])) count++;
    return count;
}

// Takes the records added for a disk that ended before it was counted out of the tables again.
void withdraw_disk(uint16_t first_file, uint16_t first_subdir) {
    while (db.file_count > first_file) {
        FileRecord& record = db.files[--db.file_count];
        release_text(record.comment);
        release_text(record.category);
    }
    while (db.subdir_count > first_subdir)
        release_text(db.subdirs[--db.subdir_count].path);
}

void after_disk(const Disk& disk, uint16_t added) {
    if (disk.typed_name) put_text_line("Name used but not written to disk", 1);
    if (free_memory() < MEMORY_RESERVE) {
        std::snprintf(con.msg_buf, MSG_BUF_SIZE, "Warning, only %lu bytes of memory left",
                      static_cast<unsigned long>(free_memory()));
        show_msg(con.msg_buf, MSG_NO_BELL | MSG_NO_WAIT);
    }
    if (!cfg.auto_comment) return;
    if (added == 0) {
        put_text_line("No files for auto-commenting", 1);
        return;
    }
    auto first = static_cast<uint16_t>(db.file_count - added);
    for (uint16_t k = 0; k < added; k++)
        db.work_index[k] = static_cast<uint16_t>(first + k);
    db.work_count = added;
    show_msg("Comments editor not available yet", MSG_NO_BELL | MSG_NO_WAIT);
    new_line(1);
}

// Catalogues the disk under name (released here). Returns true to go on with the next disk.
bool catalogue_disk(Run& run, const Disk& disk, char* name) {
    uint16_t first_file = db.file_count;
    uint16_t first_subdir = db.subdir_count;
    int replaced = find_volume(name);
    if (replaced >= 0 && cfg.ask_replace) {
        put_text("This volume is already in the database, replace it? ", 1);
        if (!ask_yes_no(1)) {
            release_text(name);
            return false;
        }
    }
    VolumeRecord& volume = db.volumes[db.volume_count];
    volume = VolumeRecord{};
    std::memcpy(volume.name, name, 11);
    release_text(name);
    walk_state.cur_subdir = 0;
    const StartDate& date = startup_state.start_date;
    volume.date_indexed =
        static_cast<uint16_t>((date.year - 1980) * 512 + date.month * 32 + date.day);
    uint32_t per_cluster = uint32_t{disk.space.sectors_per_cluster} * disk.space.bytes_per_sector;
    volume.bytes_total = disk.space.total_clusters * per_cluster;
    volume.bytes_free = disk.space.free_clusters * per_cluster;
    if (cfg.make_id_entries) {
        if (file_slot_ready() != 0) return false;
        makeid();
        if (add_file() != 0) return false;
    }
    con.break_requested = false;
    if (run.mode == DISKADD_DUMMY) {
        volume.nfiles = 1;
        volume.bootable = '?';
        if (cfg.dummy_subdirs) vkaifl(disk.root, 0, 1);
    } else {
        if (read_tree(run) != 0) {
            withdraw_disk(first_file, first_subdir);
            return false;
        }
        volume.nfiles = static_cast<uint16_t>(db.file_count - first_file -
                                              count_id_entries(first_file, db.file_count));
        volume.bootable = bootable_flag(first_file, db.file_count);
    }
    volume.nsubdirs = static_cast<uint16_t>(db.subdir_count - first_subdir);
    auto added = static_cast<uint16_t>(db.file_count - first_file);
    db.volume_count++;
    db.unsaved = true;
    if (replaced >= 0) {
        if (carry_notes(static_cast<uint16_t>(replaced), first_file) != 0) return false;
        char old_name[12];
        std::memcpy(old_name, db.volumes[replaced].name, sizeof old_name);
        if (remove_volume(old_name, "replaced ") != 0)
            show_msg("Internal error, unable to remove old disk from database", 0);
    }
    db.subset_valid = false;
    run.drive_turn ^= 1;
    dos_next_medium(disk.root[0] & 31);
    after_disk(disk, added);
    return true;
}

int no_label_choice(const Disk& disk) {
    put_texts(1, {"No volume name found, enter\n    \fL\t - to write a label on the disk in drive ",
                  disk.letter,
                  "\n    \fE\t - to enter a name to use without writing on disk\n    \fD\t - to "
                  "list directory\n    \fENTER\t - to skip\nEnter option L,E,D,ENTER: "});
    return ask_letter(255);
}

// One disk: asks for it, reads its label and catalogues it. Returns true to go on with the next.
bool run_cycle(Run& run) {
    walk_state.abort_walk = false;
    const DriveSetting& drive = run.drive_turn ? cfg.index_drive2 : cfg.index_drive1;
    Disk disk;
    disk.letter[0] = drive.root[0];
    cfg.start_path[0] = drive.root[0];
    run.walk_path[0] = drive.root[0];
    std::snprintf(disk.root, sizeof disk.root, "%c:\\", drive.root[0]);
    char spec[sizeof drive.spec];
    std::memcpy(spec, drive.spec, sizeof spec);
    spec[0] = drive.root[0];

    if (file_slot_ready() != 0 || room_for_volume() != 0) return false;
    if (!run.listing) {
        put_texts(1, {"\nHit space bar to read next disk from drive ", disk.letter,
                      ", any other key if done: "});
        if (ask_letter(255) != ' ') return false;
    }
    if (check_drive(disk.root) != 0) return false;
    disk.space = dos_disk_free(disk.letter[0] & 31);
    if (disk.space.sectors_per_cluster == 0xFFFF) {
        std::snprintf(con.msg_buf, MSG_BUF_SIZE,
                      "Invalid indexing drive mode letter %c:", disk.letter[0]);
        show_msg(con.msg_buf, 0);
        return false;
    }
    new_line(1);
    walk_state.list_lines = 1;
    char* name = FILEDIRX(spec, LIST_LABEL, run.listing ? 1 : 0);
    if (run.listing) {
        con.break_requested = false;
        read_tree(run);
        return false;
    }
    if (!name) {
        int choice = no_label_choice(disk);
        if (choice == 'L') {
            name = writelabel(disk.root);
            if (!name) return false;
        } else if (choice == 'E') {
            put_text("Enter name for this disk: ", 1);
            name = getname(11, 1, nullptr);
            if (!name) return !line_editor.edit_aborted;
            pad_volume_name(name);
            disk.typed_name = true;
        } else if (choice == 'D' || choice == 4) {
            vkaifl(disk.root, 1, 0);
            return true;
        } else {
            return false;
        }
    }
    put_texts(1, {"Volume name: ", name, "\n"});
    return catalogue_disk(run, disk, name);
}

} // namespace

void normalise_start_path() {
    char* path = cfg.start_path;
    if (std::strlen(path) <= 2) return;
    trim_blanks(path);
    char* dir = path + 2;
    if (*dir == '\0') return;
    if (*dir != '\\') {
        if (std::strlen(path) >= START_PATH_LIMIT) path[START_PATH_LIMIT - 1] = '\0';
        std::memmove(dir + 1, dir, std::strlen(dir) + 1);
        *dir = '\\';
        con.menu_shown = false;
    }
    size_t length = std::strlen(path);
    if (path[length - 1] == '\\') {
        path[length - 1] = '\0';
        con.menu_shown = false;
    }
    for (char* p = path; *p; p++)
        *p = ascii_upper(*p);
}

uint16_t diskadd(uint16_t* mode) {
    con.area_dirty = true;
    Run run;
    run.mode = mode ? *mode : DISKADD_INDEX;
    run.listing = run.mode == DISKADD_LIST;
    if (run.mode == DISKADD_DUMMY) {
        if (!cfg.make_id_entries) {
            show_msg("Must enable .ID entries to make dummy entries", MSG_NO_BELL | MSG_NO_WAIT);
            return 0;
        }
        show_msg("Making dummy entries into database (file names not entered)",
                 MSG_NO_BELL | MSG_NO_WAIT);
    }
    normalise_start_path();
    std::snprintf(run.walk_path, sizeof run.walk_path, "%s\\", cfg.start_path);
    while (run_cycle(run)) {
    }
    return 0;
}

uint16_t listdir(uint16_t* /*mode*/) {
    con.area_dirty = true;
    char letter[2] = {cfg.index_drive1.root[0], '\0'};
    put_texts(1, {"Hit return for all files on disk ", letter, ", or enter path and file spec"});
    new_line(1);
    char* spec = getname(60, 1, nullptr);
    if (spec) {
        walk_state.list_lines = 0;
        con.scroll_top = 0;
        if (check_drive(spec) == 0) {
            char* listed = FILEDIRX(spec, LIST_FILES, 1);
            release_text(listed);
        }
        release_text(spec);
    } else {
        if (line_editor.edit_aborted) return 0;
        con.scroll_top = 0;
        uint16_t list_mode = DISKADD_LIST;
        diskadd(&list_mode);
    }
    wait_menu_key();
    return 0;
}
