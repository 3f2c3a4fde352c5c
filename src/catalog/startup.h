// The menu program's frame: start-up, the main-menu hook and quitting.
#pragma once
#include <cstdint>

#include "catalog/session.h"

// Runs the whole program; returns only through program_exit.
[[noreturn]] void startup(int argc, char** argv);
// Called before the main menu waits for a key.
void main_menu_hook();
// Quit (0) or quick quit (1); returns only when the user stays.
void quit(int quick);
// The menu command: quit (0) or quick quit (1).
uint16_t quit_command(uint16_t* mode);
