// The indexing run: disks read one after another into the catalogue, and the directory listing
// command.
#pragma once
#include <cstdint>

// Indexing run modes.
constexpr uint16_t DISKADD_INDEX = 0; // catalogue disks with their files
constexpr uint16_t DISKADD_DUMMY = 1; // only the volume's .ID entry (and the subdirectory tree)
constexpr uint16_t DISKADD_LIST = 2;  // show the whole disk, catalogue nothing

// Runs the indexing run in the mode *mode until the user stops or an error ends it.
uint16_t diskadd(uint16_t* mode);
// The command "list directory": one spec as typed, or the whole disk of the first indexing drive.
uint16_t listdir(uint16_t* mode);
// Brings the starting directory into the form A:\DIR (leading, no trailing backslash, upper case).
void normalise_start_path();
