// The database file: the whole catalogue saved to and loaded from one file.
//
// Layout (all numbers little-endian, lines end with a single line feed):
//   "VOLKARTA\n", the version line ("5.05\n"), three 16-bit counts (volumes, subdirectory
//   entries with Root, file records), then 26-byte volume records, subdirectory records (16-bit
//   volume, path line) and file records (25-byte block, comment marker [+ line], category marker
//   [+ line]). Files whose version starts with "1" have no category markers.
#pragma once
#include <cstdio>

// Writes the catalogue to the named file; the previous file moves to the .BAK name when "Create
// .BAK files" is on. The new file is written in full under a temporary name and flushed to the
// disk before the previous file is moved and the new one renamed into place, so a failure at any
// step leaves the file under the name as it was and no temporary file. Without .BAK files an
// existing file is replaced only when the user says so, unless ask_before_replacing is false (the
// caller has decided). Clears db.unsaved on success; reports every failure itself. The catalogue
// is never changed.
void save_database(const char* name, bool ask_before_replacing = true);

// Replaces the catalogue by the named file's contents. A missing file leaves the catalogue as it
// was; any other failure leaves it empty (Root only). Clears db.unsaved and db.subset_valid on
// success; reports every failure itself.
void load_database(const char* name);

// Writes the whole catalogue in the database format to an open file and flushes it. Returns 0,
// or 1 at the first failed write; reports nothing.
int write_database_stream(FILE* file);
