// The archive table: which file extensions are archives, their readers and their settings.
#pragma once
#include <cstdint>

constexpr int ARC_TABLE_ROWS = 9;

// A reader enters the members of one archive: spec is the directory spec being listed (ending in
// "*.*"), name the archive's file name as found, setting 1 (members and comments) or 2 (only
// comments). Returns 0, or 1 when the file could not be opened.
using ArcReader = int (*)(const char* spec, const char* name, uint16_t setting);

struct ArcRow {
    char ext[4];
    ArcReader reader; // null until the format's reader is built
    uint16_t setting; // 0 NO, 1 YES, 2 only comments
};

extern ArcRow arc_table[ARC_TABLE_ROWS];
