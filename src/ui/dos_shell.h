// "Push to DOS": the program steps aside for a command processor and comes back when it ends.
#pragma once
#include <cstdint>
#include <string>

// The command processor to run: COMSPEC when it is set, otherwise the user's SHELL, otherwise
// /bin/sh. The value names the program itself; it is never handed to a shell to interpret.
std::string shell_program();

// Runs program with no arguments in host directory dir (kept when empty) and waits for it.
// Returns its exit code, or -1 when it could not be started or was killed by a signal.
int run_shell_program(const std::string& program, const std::string& dir);

// The menu command: hands the screen back, runs the command processor in the current directory
// of drive C:, then brings the program's display back. The mode word is not used.
uint16_t dos_shell(uint16_t* mode);
