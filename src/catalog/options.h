// The options a Linux user expects on the command line: --help, --version and "--". They are
// read before anything needs the terminal, and none of them is ever taken as a file name.
#pragma once
#include <cstdio>
#include <vector>

// The usage text that --help prints.
extern const char* const USAGE_TEXT;

// Reads the arguments after the program name. The file-name arguments (everything that is not
// an option, and everything after "--") are appended to names in order. Returns -1 when the
// program is to run; otherwise the exit status after --help or --version (0, text on out) or an
// unknown option starting with "--" (2, the complaint and the usage on err).
int read_options(int count, char** arguments, std::vector<char*>* names, FILE* out, FILE* err);
