// Replacing a file as the program saves its files (the database, the settings, the recovery
// file): the new file is written beside the file it replaces, under a temporary name that no
// other process uses, in the old file's mode and owner, and then renamed into place. A name that
// is a symbolic link on the host is followed once, so that the link stays and the file it names
// is the one replaced.
#pragma once
#include <cstdio>
#include <string>

// The DOS name a save writes for name: when the host file behind name is a symbolic link (or a
// chain of them), the file it leads to, which need not exist yet, named on the drive that holds
// its directory (see host_path_to_dos); otherwise name itself.
std::string save_target(const char* name);

// Creates a new file for writing ("wb") beside target, in the same DOS directory, named "VK",
// six letters and digits and ext (".$$$"): a name that no other process is using, since the file
// is created only where none stands. When target's file exists, the new file gets its mode, and
// its owner and group as far as this process may set them. Returns the stream and the file's
// DOS name in *temp, or null when no such file can be created.
FILE* create_temporary(const char* target, const char* ext, std::string* temp);
