// What one run of the program works with, whichever front end runs it: the names of its two
// files (the configuration and the database) and the date it started.
#pragma once
#include <cstdint>

// The version the database file records, and the banner's date and edition.
// This program's own version, which --version shows before the DOS program's banner line.
constexpr const char* LINUX_VERSION = "1.0";
constexpr const char* PROGRAM_VERSION = "5.05";
constexpr const char* PROGRAM_DATE = "October 31, 1990";
constexpr const char* EDITION_LINE = "Standard version for most MS/PC-DOS machines";

struct StartDate {
    uint16_t year;
    uint8_t month, day;
};

struct StartupState {
    char* config_name = nullptr;
    char* database_name = nullptr;
    bool skip_db_prompt = false;
    // How the names were given: a settings file named by a path on this system brings its
    // catalogue along unless the catalogue is named too.
    bool config_by_path = false;
    bool database_named = false;
    StartDate start_date{1980, 1, 1};
    bool self_test_done = false;
};

extern StartupState startup_state;

// Resolves config_name and database_name from the current directory and the environment.
void resolve_names();
// Applies the command-line arguments (after the program name); returns 1 when some were ignored.
// A settings file named by a host path (here or in VKAICNF) with the catalogue's name left at its
// default puts the catalogue beside the settings file.
int read_command_line(int count, char** arguments);
// Releases the names (tests).
void startup_reset();
