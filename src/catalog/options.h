// The options a Linux user expects on the command line: --help, --version and "--", and the
// batch commands (--index, --find, --search, --volumes, --stats with --export and --comments).
// They are read before anything needs the terminal, and none of them is ever taken as a file
// name.
#pragma once
#include <cstdio>
#include <vector>

#include "catalog/batch.h"

// The usage text that --help prints.
extern const char* const USAGE_TEXT;

// Reads the arguments after the program name. The file-name arguments (everything that is not
// an option or an option's value, and everything after "--") are appended to names in order;
// a batch command goes into *batch. The values of --index are the arguments of the form A: that
// follow it; those of --find and --search run to the next option or "--". Returns -1 when the
// program is to run; otherwise the exit status after --help or --version (0, text on out) or an
// unknown option or a batch command given wrongly (2, the complaint and the usage on err). With
// batch null the batch commands are unknown options.
int read_options(int count, char** arguments, std::vector<char*>* names, FILE* out, FILE* err,
                 BatchRequest* batch = nullptr);
