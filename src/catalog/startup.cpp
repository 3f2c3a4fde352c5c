#include "catalog/startup.h"

#include <cstdlib>
#include <cstring>

#include "catalog/database.h"
#include "catalog/db_commands.h"
#include "catalog/names.h"
#include "catalog/recovery.h"
#include "catalog/selftest.h"
#include "dos/breaks.h"
#include "dos/clock.h"
#include "dos/drives.h"
#include "dos/memory.h"
#include "dos/terminal.h"
#include "indexing/archive.h"
#include "ui/config.h"
#include "ui/config_file.h"
#include "ui/console.h"
#include "ui/macros.h"
#include "ui/menu.h"
#include "ui/screen.h"

namespace {

void on_break() {
    con.break_requested = true;
}

// Waits while the seconds of the clock change `limit` + 1 times: between limit - 1 and limit
// seconds.
void pause_seconds(int limit) {
    int count = 0, previous = -1;
    while (count <= limit) {
        DosTime now = dos_get_time();
        if (now.second != previous) {
            count++;
            previous = now.second;
        }
        screen_refresh();
        term_flush();
        struct timespec nap {
            0, 20 * 1000 * 1000
        };
        nanosleep(&nap, nullptr);
    }
}

void banner_pause() {
    pause_seconds(std::getenv("VKAICNF") ? 2 : 4);
}

void show_banner() {
    con.output_stream = stdout;
    clear_screen(1);
    put_texts(1, {"VOLKARTA disk indexing program version ", PROGRAM_VERSION, " - ", PROGRAM_DATE,
                  "\n\n", EDITION_LINE, "\n"});
    term_flush();
}

void check_date() {
    DosDate today = dos_get_date();
    startup_state.start_date = StartDate{today.year, today.month, today.day};
    if (today.year >= 1990) return;
    put_text("You have not initialized the date properly.  This will mess up the\n"
             "date indexed field if you add a new disk to the database, as well\n"
             "as giving an incorrect creation date for any volume labels written.\n\n\n"
             "Do you want to continue? ",
             1);
    beep();
    if (!ask_yes_no(0)) {
        restore_dos_display();
        program_exit(1);
    }
}

} // namespace

void main_menu_hook() {
    if (!startup_state.self_test_done) {
        startup_state.self_test_done = true;
        program_self_test();
    }
    uint32_t left = free_memory();
    if (left < 4096) {
        std::snprintf(con.msg_buf, MSG_BUF_SIZE, "Warning, only %ld bytes of memory left",
                      static_cast<long>(left));
        show_msg(con.msg_buf, MSG_BOTTOM | MSG_NO_BELL | MSG_NO_WAIT);
    }
    con.break_requested = false;
}

uint16_t quit_command(uint16_t* mode) {
    quit(*mode);
    return 0;
}

namespace {

// Settings changed since they were loaded or saved: offers to save them. False when the user
// stays in the program (the save failed or was abandoned).
bool offer_config_save() {
    if (!config_changed()) return true;
    show_msg("\nSettings have changed since the configuration file was read or saved.\nSave "
             "configuration file? ",
             MSG_NO_BELL | MSG_NO_WAIT);
    if (!ask_yes_no(1)) return true;
    return save_config() == 0;
}

} // namespace

void quit(int quick) {
    bool at_risk = db.unsaved && db.volume_count > 0;
    if (!offer_config_save()) return;
    if (!at_risk && quick) {
        restore_dos_display();
        program_exit(0);
    }
    if (at_risk) show_msg("Warning: in-memory data has not been saved to disk\n", MSG_NO_WAIT);
    show_msg("\nReturn to DOS? ", MSG_NO_BELL | MSG_NO_WAIT);
    if (!ask_yes_no(at_risk ? 0 : 1)) return;
    restore_dos_display();
    program_exit(0);
}

void startup(int argc, char** argv) {
    db.file_count = 0;
    db.volume_count = 0;
    db.unsaved = false;
    term_set_end_hook(recovery_end_hook);
    set_break_check(0);
    apply_display(-1);
    con.msg_buf = static_cast<char*>(dos_mem_alloc(MSG_BUF_SIZE));
    if (!con.msg_buf) {
        show_msg("Not enough memory to run program", 0);
        program_exit(1);
    }
    show_banner();
    banner_pause();
    check_date();
    dos_set_break_handler(on_break);
    install_archive_readers();
    resolve_names();
    // The screen is cleared when the settings are read, so the notice about extra arguments
    // stays up for a moment first.
    if (read_command_line(argc - 1, argv + 1)) pause_seconds(2);
    keyboard_macros(0);
    if (apply_limits(0) != 0) menu_loop(size_limits_menu, 1);
    offer_recovery();
    for (;;)
        menu_loop(main_menu, 1);
}
