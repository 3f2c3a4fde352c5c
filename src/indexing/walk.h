// Reading directories off a disk: the directory lister FILEDIRX, the recursive tree walk vkaifl
// and the "--More--" pause of their listings.
#pragma once
#include <cstdint>

// Lister modes: the DOS attribute value the search is made with.
constexpr int LIST_FILES = 0;
constexpr int LIST_LABEL = 8;
constexpr int LIST_SUBDIRS = 0x10;

// Lists spec (a walk path followed by "*.*", or any DOS spec with wildcards).
// Files mode: a 2-byte text whose first byte is 'F' when an entry was accepted, else empty; in
// index mode (show 0) every file becomes a FileRecord of the volume being indexed, archives are
// handed to their readers; with show 1 the names are printed instead.
// Subdirectories mode: the names found, each ended by a NUL, the list ended by an empty name.
// Label mode: see read_label.
// The result is released with release_text; null means memory ran out (already reported).
char* FILEDIRX(const char* spec, int attribute, int show);

// Walks the tree below walk_path (drive, colon, path, trailing backslash) depth first. Index mode
// (show 0) enters files and subdirectories into the catalogue; show mode prints them. With
// dirs_only no files are listed or entered.
void vkaifl(const char* walk_path, int show, int dirs_only);

// Fills the FileRecord slot at file_count with a .ID entry for cur_subdir; the caller commits it.
void makeid();

// 0 when the FileRecord slot at file_count exists; otherwise the add is refused as add_file
// refuses it (message, abort_walk) and 1 is returned.
int file_slot_ready();

// Shows "--More--" on the bottom row, waits for a key and clears the screen.
void more_prompt();
