// "Push to DOS": the program steps aside for a command processor and comes back when it ends.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The command processor to run: COMSPEC when it is set, otherwise the user's SHELL, otherwise
// /bin/sh. The value names the program itself; it is never handed to a shell to interpret.
std::string shell_program();

// How a command processor is started: its arguments (the program first) and the environment
// variables set for it alone.
struct ShellStart {
    std::vector<std::string> argv;
    std::vector<std::pair<std::string, std::string>> env;
};

// The start of program, a shell known by its file name (bash, zsh, sh, dash, ksh and their
// kin), with its start-up files written into temp_dir, a private directory that the caller
// removes when the shell has ended. The files run the user's own start-up file, then make EXIT
// in any letter case mean exit and, with prompt, set PS1 to the changed prompt. Any other
// program, or files that cannot be written, start plainly.
ShellStart shell_start(const std::string& program, const std::string& temp_dir, bool prompt);

// Runs the command processor in host directory dir (kept when empty) and waits for it. Returns
// its exit code, or -1 when it could not be started or was killed by a signal.
int run_shell_program(const ShellStart& start, const std::string& dir);

// The menu command: hands the screen back, runs the command processor in the current directory
// of drive C:, then brings the program's display back. The mode word is not used.
uint16_t dos_shell(uint16_t* mode);
