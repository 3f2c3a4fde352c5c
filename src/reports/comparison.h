// The comparison reports: duplicate files, unique files and the files of one disk that are not
// backed up on any other disk. Each selects, sorts with fixed keys, marks the entries to drop in
// one pass over the sorted work list and compacts it; the file listing then writes what is left.
#pragma once
#include <cstdint>

// Report modes of report_command.
constexpr int MODE_NOT_BACKED_UP = 4;
constexpr int MODE_DUPLICATES = 5;
constexpr int MODE_UNIQUE = 6;

// The criteria under which two files are the same.
struct DuplicateCriteria {
    bool match_date; // date and time must be equal too
    bool match_size; // size must be equal too
};

// Runs the selection and comparison steps of a comparison mode and sets *kind to the report kind.
// Returns 0 when the work list holds files to report, 1 when the command ends here.
int comparison_command(int mode, int* kind);

// 1 when the two files have the same name and extension and, as asked, the same size, date and
// time.
int same_file(uint16_t a, uint16_t b, DuplicateCriteria criteria);
// Marks, in the sorted work list taken as circular, the entries that are not duplicates
// (keep_unique 0) or those that are (keep_unique 1).
void duplicate_pass(DuplicateCriteria criteria, int keep_unique);
// Marks every entry that is not a file of backup_disk without a copy at least as new on another
// disk standing after it in the sorted work list.
void backup_pass(uint16_t backup_disk);
// Drops the marked entries, keeping the order of the rest, and reports their number. Returns 0
// when some are left, 1 when none is (after waiting for a key).
int compact_work_list();
