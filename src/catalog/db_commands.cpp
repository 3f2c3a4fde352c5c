#include "catalog/db_commands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "catalog/catalogue_lock.h"
#include "catalog/database.h"
#include "catalog/database_file.h"
#include "catalog/names.h"
#include "catalog/session.h"
#include "dos/memory.h"
#include "reports/selection.h"
#include "ui/config.h"
#include "ui/config_file.h"
#include "ui/console.h"
#include "ui/line_editor.h"
#include "ui/screen.h"

namespace {

// Fixed tables compare the limits with their sizes; tables that grow, with the sizes they
// started at.
bool limits_changed() {
    if (!table_sizing.fixed)
        return table_sizing.start_files != cfg.limit_files ||
               table_sizing.start_subdirs != cfg.limit_subdirs ||
               table_sizing.start_disks != cfg.limit_disks || !db.files;
    return db.max_files != cfg.limit_files || db.max_subdirs != cfg.limit_subdirs ||
           db.max_volumes != cfg.limit_disks;
}

void note_start_sizes() {
    table_sizing.start_files = db.max_files;
    table_sizing.start_subdirs = db.max_subdirs;
    table_sizing.start_disks = db.max_volumes;
}

void restore_requested_limits() {
    cfg.limit_files = table_sizing.start_files;
    cfg.limit_subdirs = table_sizing.start_subdirs;
    cfg.limit_disks = table_sizing.start_disks;
}

// A limit lowered below what the catalogue in memory holds.
bool lowered_below(uint16_t requested, uint16_t start, uint16_t in_use) {
    return requested < start && requested < in_use;
}

// Tables that grow take new limits with the catalogue in memory: a limit may not be lowered
// below what is in use, and a table keeps at least what it holds.
void resize_in_place() {
    if (lowered_below(cfg.limit_files, table_sizing.start_files, db.file_count) ||
        lowered_below(cfg.limit_subdirs, table_sizing.start_subdirs, db.subdir_count) ||
        lowered_below(cfg.limit_disks, table_sizing.start_disks, db.volume_count)) {
        std::snprintf(con.msg_buf, MSG_BUF_SIZE,
                      "Size limits cannot be lowered below the database in memory:\n%d files, "
                      "%d subdirectories, %d disks",
                      db.file_count, db.subdir_count, db.volume_count);
        show_msg(con.msg_buf, 0);
        restore_requested_limits();
        return;
    }
    if (resize_tables(std::max(cfg.limit_files, db.file_count),
                      std::max(cfg.limit_subdirs, db.subdir_count),
                      std::max(cfg.limit_disks, db.volume_count)) != 0) {
        show_msg("Not enough memory for these size limits, the database in memory is kept", 0);
        restore_requested_limits();
        return;
    }
    table_sizing.start_files = cfg.limit_files;
    table_sizing.start_subdirs = cfg.limit_subdirs;
    table_sizing.start_disks = cfg.limit_disks;
}

// A list's nodes made anew one by one; when memory runs short the old nodes are kept.
void recreate_list(FilespecNode** head) {
    FilespecNode* fresh = nullptr;
    FilespecNode** tail = &fresh;
    for (const FilespecNode* node = *head; node; node = node->next) {
        auto* copy = static_cast<FilespecNode*>(dos_mem_alloc(sizeof(FilespecNode)));
        if (!copy) {
            free_list(fresh);
            return;
        }
        *copy = *node;
        copy->next = nullptr;
        *tail = copy;
        tail = &copy->next;
    }
    free_list(*head);
    *head = fresh;
}

// The small long-lived list nodes are made anew before the large tables, so that they do not
// split the memory the tables leave free.
void recreate_list_nodes() {
    recreate_list(&cfg.exceptions);
    recreate_list(&selection_state.select_specs);
    recreate_list(&selection_state.reject_specs);
}

} // namespace

void load_locked_database(const char* name) {
    if (lock_catalogue(name, "not loaded,\nany in-memory data preserved") != 0) return;
    load_database(name);
    unlock_catalogue(name);
}

int make_tables() {
    if (db.files) free_catalogue();
    release_tables();
    recreate_list_nodes();
    int failed = allocate_tables(cfg.limit_files, cfg.limit_subdirs, cfg.limit_disks) != 0;
    note_start_sizes();
    return failed ? 1 : 0;
}

int apply_limits(int mode) {
    if (mode == 0) {
        set_default_config();
        clear_screen(1);
    }
    if (mode == 0 || mode == 3) {
        bool first_run = mode == 0 && !config_file_exists();
        if (getconf(1) != 0) startup_state.skip_db_prompt = false;
        if (first_run) set_first_run_config();
        if (mode == 0) note_config_kept();
    }
    bool changed = mode == 0 || limits_changed();
    if (changed && db.volume_count != 0 && mode == 5 && !table_sizing.fixed) {
        resize_in_place();
        changed = false;
    }
    if (changed && db.volume_count != 0 && mode != 3) {
        show_msg("Size limits cannot be changed with a database in memory.\nDo you want to erase "
                 "data in memory? ",
                 MSG_NO_BELL | MSG_NO_WAIT);
        if (!ask_yes_no(0)) {
            cfg.limit_files = db.max_files;
            cfg.limit_subdirs = db.max_subdirs;
            cfg.limit_disks = db.max_volumes;
            changed = false;
        }
    }
    if (changed) {
        if (make_tables() != 0) {
            show_msg("Not enough memory.  Do you want to give up and return to DOS? ", MSG_NO_WAIT);
            if (ask_yes_no(0)) {
                restore_dos_display();
                program_exit(1);
            }
            startup_state.skip_db_prompt = false;
            return 1;
        }
    }
    uint16_t word = 0;
    if (mode == 5) display_statistics(&word);
    if (mode == 0) get_database(&word);
    if (mode == 3) {
        char* dir = own_text(".DIR");
        char* name = build_name(dir, startup_state.config_name, "", true, false);
        release_text(startup_state.database_name);
        startup_state.database_name = name;
        startup_state.skip_db_prompt = true;
        db.unsaved = false;
        get_database(&word);
    }
    startup_state.skip_db_prompt = false;
    return 0;
}

uint16_t get_database(uint16_t* mode) {
    con.area_dirty = true;
    if (db.unsaved && db.volume_count != 0) {
        show_msg("\nDatabase has not been saved, reading will destroy the in-memory data.\nDo you "
                 "want to do this? ",
                 MSG_NO_WAIT);
        if (!ask_yes_no(0)) return 0;
    }
    if (*mode == 1) {
        ask_config_name("input");
        if (line_editor.edit_aborted) return 0;
        apply_limits(3);
        return 0;
    }
    if (!startup_state.skip_db_prompt) {
        next_msg_line();
        con.msg_row++;
        ask_database_name("input");
        if (line_editor.edit_aborted) return 0;
    }
    startup_state.skip_db_prompt = false;
    load_locked_database(startup_state.database_name);
    return 0;
}

uint16_t write_database(uint16_t*) {
    con.area_dirty = true;
    if (require_disks()) return 0;
    ask_database_name("output");
    if (line_editor.edit_aborted) return 0;
    save_catalogue(true);
    return 0;
}

int save_catalogue(bool ask_before_replacing) {
    trim_blanks(startup_state.database_name);
    if (std::strchr(startup_state.database_name, ' ')) {
        show_msg("You don't really want a blank in the middle\nof the file name do you?",
                 MSG_NO_BELL);
        return 1;
    }
    // A save that succeeds clears the mark; one that fails leaves it as it was.
    bool was_unsaved = db.unsaved;
    db.unsaved = true;
    save_database(startup_state.database_name, ask_before_replacing);
    if (!db.unsaved) return 0;
    db.unsaved = was_unsaved;
    return 1;
}

uint16_t clear_database(uint16_t*) {
    con.area_dirty = true;
    if (require_disks()) return 0;
    if (db.unsaved) show_msg("Warning: in-memory data has not been saved to disk\n", MSG_NO_WAIT);
    put_text("\nClear database in memory? ", 1);
    if (!ask_yes_no(db.unsaved ? 0 : 1)) return 0;
    free_catalogue();
    init_root();
    return 0;
}

std::string statistics_text() {
    char text[MSG_BUF_SIZE];
    std::snprintf(text, sizeof text,
                  "%10d  files          (%d max)\n%10d  subdirectories (%d max)\n%10d  disks      "
                  "    (%d max)\n%10ld  bytes of (contiguous) memory remaining.\n\nCurrent "
                  "database name: %s",
                  db.file_count, db.max_files, db.subdir_count, db.max_subdirs, db.volume_count,
                  db.max_volumes, static_cast<long>(free_memory()),
                  startup_state.database_name ? startup_state.database_name : "");
    return text;
}

uint16_t display_statistics(uint16_t*) {
    next_msg_line();
    std::string text = statistics_text();
    put_text(text.c_str(), 1);
    con.msg_row = static_cast<uint16_t>(con.msg_row + 7);
    con.area_dirty = true;
    return 0;
}

uint16_t apply_limits_command(uint16_t* mode) {
    return static_cast<uint16_t>(apply_limits(*mode));
}
