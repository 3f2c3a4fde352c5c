// The recovery file: the catalogue written beside the database when the program ends with
// unsaved changes and nobody to ask, and the offer to load it at the next start.
//
// The file is written like the database, through write_database_stream, under a temporary name
// of its own (extension .$RT, replace_file.h), flushed with fsync, renamed over any earlier
// recovery file (or the file a link of that name leads to), and the directory is synced.
// Everything here runs after the terminal has been handed back (or has gone), so the writer shows
// nothing on the screen.
#include "catalog/recovery.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "catalog/catalogue_lock.h"
#include "catalog/database.h"
#include "catalog/database_file.h"
#include "catalog/db_commands.h"
#include "catalog/names.h"
#include "catalog/replace_file.h"
#include "catalog/session.h"
#include "dos/drives.h"
#include "ui/console.h"

namespace {

// While the offer loads a file, the catalogue in memory is the database or the recovery file
// being read, and never anything to keep: an end then must not replace the recovery file.
bool offer_loading = false;

bool same_name(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The name with another extension; a second choice when the name already has the first.
std::string with_extension(const char* ext, const char* other, const char* name) {
    std::string result = merge_path(ext, name);
    if (same_name(result, name)) result = merge_path(other, name);
    return result;
}

// The disk being read has its records at the end of the tables before it is counted; they
// point at a volume that does not exist yet and are left out of the file.
void leave_out_unfinished_disk() {
    while (db.file_count > 0 &&
           (db.files[db.file_count - 1].volume & VOLUME_MASK) >= db.volume_count)
        db.file_count--;
    while (db.subdir_count > 1 && db.subdirs[db.subdir_count - 1].volume >= db.volume_count)
        db.subdir_count--;
}

// Writes the catalogue to a new temporary file beside target. Returns 0 with its name in *temp,
// or 1 (no temporary file is left).
int write_file(const char* target, std::string* temp) {
    FILE* file = create_temporary(target, ".$RT", temp);
    if (!file) return 1;
    uint16_t files = db.file_count, subdirs = db.subdir_count;
    leave_out_unfinished_disk();
    int failed = write_database_stream(file);
    db.file_count = files;
    db.subdir_count = subdirs;
    if (!failed && dos_fsync(file) != 0) failed = 1;
    if (dos_fclose(file) != 0) failed = 1;
    if (failed) dos_remove(temp->c_str());
    return failed;
}

bool newer(const struct stat& a, const struct stat& b) {
    if (a.st_mtim.tv_sec != b.st_mtim.tv_sec) return a.st_mtim.tv_sec > b.st_mtim.tv_sec;
    return a.st_mtim.tv_nsec > b.st_mtim.tv_nsec;
}

// The host file behind a DOS name, when it exists.
bool host_file(const char* dos_name, struct stat* info) {
    std::string host;
    return dos_host_path(dos_name, false, &host) == 0 && stat(host.c_str(), info) == 0 &&
           S_ISREG(info->st_mode);
}

} // namespace

std::string recovery_name(const char* database_name) {
    return with_extension(".$R$", ".$R_", database_name);
}

int write_recovery(const char* database_name, std::string* host_path) {
    std::string name = recovery_name(database_name);
    std::string target = save_target(name.c_str());
    std::string host, temp;
    if (dos_host_path(target.c_str(), true, &host) != 0) return 1;
    if (host_path) *host_path = host;
    if (write_file(target.c_str(), &temp) != 0) return 1;
    if (dos_replace(temp.c_str(), target.c_str()) != 0) {
        dos_remove(temp.c_str());
        return 1;
    }
    dos_sync_dir(target.c_str());
    return 0;
}

void recovery_end_hook(int) {
    const char* database_name = startup_state.database_name;
    if (offer_loading || !db.unsaved || !db.files || !db.subdirs || !database_name) return;
    std::string host = recovery_name(database_name);
    if (write_recovery(database_name, &host) == 0)
        std::fprintf(stderr, "volkarta: unsaved changes written to %s\n", host.c_str());
    else
        std::fprintf(stderr, "volkarta: unsaved changes could not be written to %s\n",
                     host.c_str());
}

int recovery_waiting(std::string* name, bool* have_database) {
    const char* database_name = startup_state.database_name;
    if (!database_name || !db.files || !db.subdirs) return 0;
    *name = recovery_name(database_name);
    struct stat recovery, database;
    if (!host_file(name->c_str(), &recovery)) return 0;
    *have_database = host_file(database_name, &database);
    return *have_database && !newer(recovery, database) ? 0 : 1;
}

void offer_recovery() {
    const char* database_name = startup_state.database_name;
    std::string name;
    bool have_database = false;
    if (!recovery_waiting(&name, &have_database)) return;
    std::snprintf(con.msg_buf, MSG_BUF_SIZE,
                  have_database ? "Recovery file %s is newer than the database. Load it (Y/N)? "
                                : "Recovery file %s found and no database. Load it (Y/N)? ",
                  name.c_str());
    show_msg(con.msg_buf, MSG_NO_WAIT);
    if (!ask_yes_no(-1)) return;
    // A load that succeeds clears the mark; one that fails leaves it set.
    bool was_unsaved = db.unsaved;
    CatalogueNote database_note = catalogue_note(); // the recovery file is not the catalogue
    offer_loading = true;
    db.unsaved = true;
    load_database(name.c_str());
    bool loaded = !db.unsaved;
    if (!loaded) {
        db.unsaved = was_unsaved;
        if (have_database) load_locked_database(database_name);
    }
    offer_loading = false;
    if (loaded || !have_database) restore_catalogue_note(database_note);
    if (loaded) db.unsaved = true; // the recovered changes are not in the database yet
}

void remove_recovery(const char* database_name) {
    std::string name = recovery_name(database_name);
    dos_remove(name.c_str());
}
