/*
 * Works out the names of the settings file and the database and keeps them in startup_state.
 * resolve_names sets them from the environment and the current directory; read_command_line then
 * builds on the names already there, so it has to run second.
 */
#include "catalog/session.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "catalog/database.h"
#include "catalog/names.h"
#include "dos/drives.h"
#include "ui/console.h"

StartupState startup_state;

void resolve_names() {
    char dir[80];
    int drive = dos_current_drive();
    char* current = nullptr;
    if (dos_current_dir(0, dir, sizeof dir) == 0) {
        // Drive 2 with dir "DATA" gives C:\DATA\; an empty dir gives C:\, which already ends in
        // its backslash.
        std::string full = std::string(1, static_cast<char>('A' + drive)) + ":\\" + dir;
        if (full.back() != '\\') full += '\\';
        current = own_text(full.c_str());
    } else {
        show_msg("Unable to determine current working directory", 0);
    }
    const char* cnf_env = std::getenv("VKAICNF");
    const char* dir_env = std::getenv("VKAIDIR");
    char* cnf = cnf_env ? own_text(host_path_to_dos(cnf_env).c_str()) : nullptr;
    char* data_name = dir_env ? own_text(host_path_to_dos(dir_env).c_str()) : nullptr;
    release_text(startup_state.config_name);
    release_text(startup_state.database_name);
    // Both calls use current, so only the second passes true for it.
    startup_state.config_name = build_name(cnf, current, "VOLKARTA.CNF", true, false);
    startup_state.database_name = build_name(data_name, current, "VOLKARTA.DIR", true, true);
    startup_state.config_by_path = is_host_path(cnf_env);
    // An empty VKAIDIR does not count as naming the database, which may then still follow the
    // settings file.
    startup_state.database_named = dir_env && *dir_env;
}

namespace {

// The catalogue's default name in the settings file's directory.
void database_beside_config() {
    PathParts config = split_path(startup_state.config_name);
    char* place = own_text((config.drive + config.directory).c_str());
    startup_state.database_name = build_name(place, startup_state.database_name, "", true, true);
}

} // namespace

int read_command_line(int count, char** arguments) {
    int ignored = 0;
    for (int i = 0; i < count; i++) {
        const char* argument = arguments[i];
        if (i >= 2) {
            put_warning({"Extra command line parameter(s) starting with ", argument, " ignored"},
                        true);
            ignored = 1;
            break;
        }
        if (i == 1) startup_state.skip_db_prompt = true;
        // An argument starting with * keeps the name as it is; in second place it still skips the
        // prompt but leaves database_named alone.
        if (argument[0] == '*') continue;
        if (i == 1) startup_state.database_named = true;
        if (std::strcmp(argument, "=") == 0) {
            if (i == 0) continue;
            // The database takes its name from the settings file, with .DIR as the extension.
            char* primary = own_text(".DIR");
            char* name = build_name(primary, startup_state.config_name, "", true, false);
            release_text(startup_state.database_name);
            startup_state.database_name = name;
            continue;
        }
        if (i == 0) startup_state.config_by_path = is_host_path(argument);
        char** target = i == 0 ? &startup_state.config_name : &startup_state.database_name;
        char* primary = own_text(host_path_to_dos(argument).c_str());
        *target = build_name(primary, *target, "", true, true);
    }
    // Decided after the loop, because the second argument may still name the database.
    if (startup_state.config_by_path && !startup_state.database_named) database_beside_config();
    return ignored;
}

void startup_reset() {
    release_text(startup_state.config_name);
    release_text(startup_state.database_name);
    // Sets both pointers back to null after their release.
    startup_state = StartupState{};
}
