#include "indexing/walk.h"

#include <cstdio>
#include <cstring>

#include "catalog/database.h"
#include "catalog/sidecar.h"
#include "dos/drives.h"
#include "dos/memory.h"
#include "dos/terminal.h"
#include "indexing/arc_table.h"
#include "indexing/archive_kinds.h"
#include "indexing/descriptions.h"
#include "indexing/dos_names.h"
#include "indexing/labels.h"
#include "indexing/walk_state.h"
#include "ui/config.h"
#include "ui/console.h"

namespace {

constexpr size_t WALK_BUFFER = 255;
constexpr uint32_t MEMORY_RESERVE = 4096;

// How much of an overlong path its report shows.
constexpr size_t PATH_SHOWN = 48;

const char* const LISTER_OOM = "Out of memory in FILEDIRX";
const char* const WALK_OOM = "Out of memory in routine vkaifl";

void walk_out_of_memory() {
    show_msg(WALK_OOM, 0);
    walk_state.abort_walk = true;
}

// One more line of a show-mode listing; pauses when the screen is full.
void advance_paging() {
    if (++walk_state.list_lines >= con.rows) {
        more_prompt();
        walk_state.list_lines = 1;
    }
}

// Lets a Ctrl-C typed while a directory is read reach the break flag, as DOS's input-status call
// does, also behind keys typed ahead; any other key stays pending for the next read.
void poll_break() {
    walk_state.last_key_poll_ms = monotonic_ms();
    while (con.key_count < KEY_QUEUE_SIZE - 2 && term_key_waiting()) {
        uint8_t byte = term_read_key_byte();
        if (byte == KEY_CTRL_C) {
            con.break_requested = true;
            return;
        }
        push_key(byte);
    }
}

// The same between the entries of a directory, a few times a second: the terminal is asked by
// time, not for every name, and a Ctrl-C is still seen within a fraction of a second.
void poll_break_by_time() {
    if (monotonic_ms() - walk_state.last_key_poll_ms >= KEY_POLL_INTERVAL_MS) poll_break();
}

// A listing of files asks for hidden and system ones too (attribute_accepted leaves them out),
// so that the descriptions see a hidden DESCRIPT.ION in it.
uint8_t search_attribute(int mode) {
    bool all = cfg.index_hidden || mode == LIST_FILES;
    return static_cast<uint8_t>(mode + (all ? ATTR_HIDDEN | ATTR_SYSTEM : 0));
}

bool attribute_accepted(uint8_t attrib, int mode) {
    unsigned mask = cfg.index_hidden ? 0x27u : 0x21u;
    return (attrib | mask) == (static_cast<unsigned>(mode) | mask);
}

// The packed list of subdirectory names, grown as names are found.
struct NameList {
    char* text = nullptr;
    size_t used = 0; // bytes of names and their NULs, without the final empty name
    size_t capacity = 0;
};

int list_append(NameList* list, const char* name) {
    size_t need = list->used + std::strlen(name) + 2;
    if (need > list->capacity) {
        size_t capacity = need * 2;
        auto* grown = static_cast<char*>(dos_mem_alloc(capacity));
        if (!grown) return 1;
        std::memcpy(grown, list->text, list->used + 1);
        release_text(list->text);
        list->text = grown;
        list->capacity = capacity;
    }
    std::strcpy(list->text + list->used, name);
    list->used += std::strlen(name) + 1;
    list->text[list->used] = '\0';
    return 0;
}

// Cuts the list to its used length and the final empty name.
int list_shrink(NameList* list) {
    auto* exact = static_cast<char*>(dos_mem_alloc(list->used + 1));
    if (!exact) return 1;
    std::memcpy(exact, list->text, list->used + 1);
    release_text(list->text);
    list->text = exact;
    return 0;
}

// Hands the file just entered to its archive reader, when its extension is enabled.
// The kinds beyond the table (archive_kinds.h) are read as a YES row is.
void offer_archive(const char* spec, const char* found_name, const char* ext) {
    ArcReader other = other_archive_reader(ext), reader = other;
    uint16_t setting = 1;
    for (const ArcRow& row : arc_table) {
        if (row.setting == 0 || row.ext[0] != ext[0] || std::strcmp(row.ext, ext) != 0) continue;
        reader = row.reader;
        setting = row.setting;
    }
    if (!reader) return;
    if (cfg.ask_extract) {
        // A program or a volume that holds no archive is not asked about.
        if (reader == other && !carries_archive(spec, found_name, ext)) return;
        put_texts(1, {"Extract file/comment info from ", found_name, "? "});
        if (!ask_yes_no(1)) return;
    }
    reader(spec, found_name, setting);
}

// Enters one found file into the catalogue. Returns 0 to go on with the listing, 1 to stop it,
// -1 when memory ran out (reported).
int enter_file(const char* spec, const FindRecord& found, const char* name) {
    if (file_slot_ready() != 0) return 1;
    FileRecord& record = db.files[db.file_count];
    record = FileRecord{};
    splitname(name, record.name, record.ext);
    record.date = found.date;
    record.time = found.time;
    record.size = found.size;
    record.volume = db.volume_count;
    record.subdir = walk_state.cur_subdir;
    if (cfg.auto_category) {
        record.category = own_text(cfg.auto_category_text);
        if (!record.category) {
            show_msg(LISTER_OOM, 0);
            return -1;
        }
    }
    if (add_file() != 0) {
        release_text(record.category);
        return 1;
    }
    sidecar_note_found(static_cast<uint16_t>(db.file_count - 1), found.long_name, found.full_size,
                       found.modified);
    if (free_memory() < MEMORY_RESERVE) {
        show_msg("Almost out of memory, directory partially processed", 0);
        walk_state.dir_cut_short = true;
        return 1;
    }
    char ext[4];
    std::memcpy(ext, record.ext, sizeof ext);
    offer_archive(spec, name, ext);
    return 0;
}

// How the listings of one directory found it read: a read error is asked about once for both.
struct DirRead {
    bool asked = false;   // the user chose to go on with what could be read
    bool damaged = false; // the directory was read only in part
};

// A read error in a directory (a bad sector, a part past the end of a disk image) is met as a disk
// that is not ready is: the user may have it read again. Returns true to read it again.
bool read_again(const char* spec) {
    char letter = spec[0] != '\0' && spec[1] == ':' ? static_cast<char>(spec[0] & ~0x20)
                                                    : static_cast<char>('A' + dos_current_drive());
    std::snprintf(con.msg_buf, MSG_BUF_SIZE,
                  "Error reading drive %c: in %s, is the disk damaged?\n", letter, spec);
    show_msg(con.msg_buf, MSG_NO_WAIT);
    if (con.batch) return false; // nobody there to clean the disk: what could be read is taken
    put_text("Hit Y to retry, N to cancel operation: ", 1);
    return ask_yes_no(-1) == 1;
}

// Starts the search of a listing. A directory read only in part is noted: one a Ctrl-C stopped
// stops the walk, one with a read error is read again as long as the user asks for it.
int start_search(const char* spec, int mode, FindRecord* found, DirRead* read) {
    for (;;) {
        int rc = dos_find_first(spec, search_attribute(mode), found);
        if (found->dir_read == DIR_READ_CUT) {
            con.break_requested = true;
            walk_state.dir_cut_short = true;
        } else if (found->dir_read == DIR_READ_ERROR) {
            if (!read->asked) {
                if (read_again(spec)) continue;
                read->asked = true;
            }
            read->damaged = true;
            walk_state.dir_cut_short = true;
        }
        return rc;
    }
}

// Files and subdirectories modes of the lister.
char* list_directory(const char* spec, int mode, int show, DirRead* read) {
    NameList list;
    list.text = static_cast<char*>(dos_mem_alloc(2));
    if (!list.text) {
        show_msg(LISTER_OOM, 0);
        return nullptr;
    }
    list.text[0] = list.text[1] = '\0';
    list.capacity = 2;
    bool files = mode == LIST_FILES;
    if (show && files && !con.break_requested) {
        advance_paging();
        put_text_line(spec, 1);
    }
    FindRecord found;
    if (files) desc_listing_start();
    for (int rc = start_search(spec, mode, &found, read); rc == 0; rc = dos_find_next(&found)) {
        poll_break_by_time();
        if (walk_state.abort_walk || con.break_requested) break;
        if (files) desc_note_listed(found.name);
        if (found.name[0] == '.' || !attribute_accepted(found.attrib, mode)) continue;
        char name[sizeof found.name];
        std::memcpy(name, found.name, sizeof name);
        cleanname(name);
        if (!files) {
            if (list_append(&list, name) != 0) {
                show_msg(LISTER_OOM, 0);
                release_text(list.text);
                return nullptr;
            }
            continue;
        }
        list.text[0] = 'F';
        if (show) {
            advance_paging();
            put_text("  ", 1);
            put_text_line(name, 1);
            poll_break_by_time();
            continue;
        }
        int entered = enter_file(spec, found, name);
        if (entered < 0) {
            release_text(list.text);
            return nullptr;
        }
        if (entered > 0) break;
    }
    if (!files && list_shrink(&list) != 0) {
        show_msg(LISTER_OOM, 0);
        release_text(list.text);
        return nullptr;
    }
    return list.text;
}

// Enters the subdirectory child (a walk path without its trailing backslash) and its .ID entry.
// Returns 0, or 1 when the walk is to finish.
int enter_subdir(const char* child) {
    if (!subdir_slot_free()) {
        add_subdir();
        return 1;
    }
    SubdirEntry& entry = db.subdirs[db.subdir_count];
    entry.path = own_text(child + 2);
    if (!entry.path) {
        walk_out_of_memory();
        return 1;
    }
    entry.volume = db.volume_count;
    walk_state.cur_subdir = db.subdir_count;
    if (add_subdir() != 0) {
        release_text(entry.path);
        return 1;
    }
    if (!cfg.make_id_entries) return 0;
    if (file_slot_ready() != 0) return 1;
    makeid();
    FileRecord& id = db.files[db.file_count];
    if (cfg.auto_category) {
        id.category = own_text(cfg.auto_category_text);
        if (!id.category) {
            walk_out_of_memory();
            return 1;
        }
    }
    if (add_file() != 0) {
        release_text(id.category);
        return 1;
    }
    // The directory's long name goes with the .ID entry that stands for it.
    FindRecord found;
    if (dos_find_first(child, ATTR_DIRECTORY | ATTR_HIDDEN | ATTR_SYSTEM, &found) == 0)
        sidecar_note_directory(static_cast<uint16_t>(db.file_count - 1), found.long_name);
    return 0;
}

// One line of the walk's own output (paged in show mode): text followed by a path.
void walk_line(const char* text, const char* path) {
    advance_paging();
    put_text(text, 1);
    put_text_line(path, 1);
}

// A line of the walk's own output that warns of a part of the disk left out.
void walk_warning(const char* text, const char* path) {
    advance_paging();
    put_warning({text, path}, true);
}

// A subdirectory whose walk path would not leave room for the "*.*" of its listing: reported with
// the start of its path, and left out.
void report_long_path(const char* child) {
    char start[PATH_SHOWN + 4];
    std::snprintf(start, sizeof start, "%.*s...", static_cast<int>(PATH_SHOWN), child);
    walk_warning("Path too long, skipped: ", start);
}

// Enters and walks each subdirectory in turn; a Ctrl-C stops it before the next one.
void walk_subdirs(const char* walk_path, const char* names, char* child, int show, int dirs_only) {
    for (const char* name = names; *name && !walk_state.abort_walk && !con.break_requested;
         name += std::strlen(name) + 1) {
        int n = std::snprintf(child, WALK_BUFFER, "%s%s", walk_path, name);
        if (n < 0 || static_cast<size_t>(n) + std::strlen("\\*.*") >= WALK_BUFFER) {
            if (n >= 0) report_long_path(child);
            continue;
        }
        if (!show && enter_subdir(child) != 0) return;
        std::strcat(child, "\\");
        vkaifl(child, show, dirs_only);
    }
}

// Whether a directory that listed nothing can be read at all: below the root, every directory
// that can be read holds "." (the root has no such entry and is read whenever the drive is
// ready).
bool readable_dir(const char* walk_path, const char* spec) {
    if (std::strlen(walk_path) <= 3) return true;
    FindRecord probe;
    return dos_find_first(spec, ATTR_DIRECTORY | ATTR_HIDDEN | ATTR_SYSTEM, &probe) == 0;
}

// One level of the walk: the files of the directory, then each subdirectory and its subtree. A
// Ctrl-C, typed before the directory is read or while it is, ends the walk at once.
void walk_level(const char* walk_path, const char* spec, char* child, int show, int dirs_only) {
    poll_break();
    if (con.break_requested) return;
    DirRead read;
    bool no_files = false;
    if (!dirs_only) {
        auto first = db.file_count;
        char* files = list_directory(spec, LIST_FILES, show, &read);
        if (!files) walk_out_of_memory();
        no_files = files && files[0] == '\0';
        release_text(files);
        if (walk_state.abort_walk || con.break_requested) return;
        if (!show) import_descriptions(spec, first);
    }
    char* names = list_directory(spec, LIST_SUBDIRS, show, &read);
    if (!names) {
        walk_out_of_memory();
        return;
    }
    if (con.break_requested) {
        release_text(names);
        return;
    }
    bool nothing = (no_files || dirs_only) && names[0] == '\0';
    if (nothing && (read.damaged || !readable_dir(walk_path, spec))) {
        char shown[WALK_BUFFER];
        std::snprintf(shown, sizeof shown, "%.*s", static_cast<int>(std::strlen(walk_path) - 1),
                      walk_path);
        walk_warning("Unable to read directory ", shown);
    } else if (no_files) {
        walk_line("No files found in ", spec);
    }
    walk_subdirs(walk_path, names, child, show, dirs_only);
    release_text(names);
}

} // namespace

int file_slot_ready() {
    if (file_slot_free()) return 0;
    add_file(); // refuses: the table has no slot left
    walk_state.abort_walk = true;
    return 1;
}

void makeid() {
    FileRecord& record = db.files[db.file_count];
    record = FileRecord{};
    std::strcpy(record.ext, "ID");
    record.volume = db.volume_count;
    record.subdir = walk_state.cur_subdir;
}

void more_prompt() {
    show_msg("--More--", MSG_BOTTOM | MSG_NO_BELL);
    clear_screen(1);
}

char* FILEDIRX(const char* spec, int attribute, int show) {
    if (attribute == LIST_LABEL) return read_label(spec, show);
    DirRead read;
    return list_directory(spec, attribute, show, &read);
}

void vkaifl(const char* walk_path, int show, int dirs_only) {
    if (walk_state.abort_walk) return;
    dos_keep_listings_begin(); // each directory of the tree is read once, kept while it is walked
    auto* spec = static_cast<char*>(dos_mem_alloc(WALK_BUFFER));
    auto* child = static_cast<char*>(dos_mem_alloc(WALK_BUFFER));
    if (spec && child) {
        std::snprintf(spec, WALK_BUFFER, "%s*.*", walk_path);
        walk_level(walk_path, spec, child, show, dirs_only);
    } else {
        walk_out_of_memory();
    }
    dos_mem_free(spec);
    dos_mem_free(child);
    dos_keep_listings_end();
}
