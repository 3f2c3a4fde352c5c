// The program's frame: start-up, the main-menu hook and quitting, and the two file names.
#pragma once
#include <cstdint>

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
    StartDate start_date{1980, 1, 1};
    bool self_test_done = false;
};

extern StartupState startup_state;

// Runs the whole program; returns only through program_exit.
[[noreturn]] void startup(int argc, char** argv);
// Resolves config_name and database_name from the current directory and the environment.
void resolve_names();
// Applies the command-line arguments (after the program name); returns 1 when some were ignored.
int read_command_line(int count, char** arguments);
// Called before the main menu waits for a key.
void main_menu_hook();
// Quit (0) or quick quit (1); returns only when the user stays.
void quit(int quick);
// Hands the terminal back and ends the program.
[[noreturn]] void program_exit(int status);
// Releases the names (tests).
void startup_reset();
