// The volume that the disk being read replaces (see replaced_volume.cpp).
#pragma once
#include <cstdint>

#include "catalog/database.h"

inline constexpr const char* DISKADD_OOM =
    "Out of memory in diskadd, in-memory data for this disk garbaged";

// The volume that the disk being read replaces. While the disk is read its entries wait outside
// the tables (detached), so that the tables need room for the disk's new contents only; when
// they cannot be taken out they stay in the tables and the new contents are read in beside them.
struct Replaced {
    int index = -1; // its place in the volume table; -1: the disk is new to the catalogue
    char name[12] = {};
    bool detached = false;
    SavedVolume saved = {};
};

// Takes the volume the disk replaces out of the tables while the disk is read, when it can.
void set_aside(Replaced* old, int index);
// Gives up the disk in progress: its records (from first_file and first_subdir on) leave the
// tables, and the volume it was to replace is back exactly as it was.
void drop_disk(Replaced* old, uint16_t first_file, uint16_t first_subdir);
// "Indexing interrupted, volume NAME " followed by what became of it.
void say_interrupted(const char* volume_name, const char* outcome);
void say_kept(const Replaced& old);
// The replacement itself, once the new contents are complete: the old volume's notes are carried
// over and the old volume leaves the catalogue. Returns 0, or 1 when memory ran out (reported;
// nothing has been removed then).
int replace_old(Replaced* old, uint16_t first_file, uint16_t first_subdir);
