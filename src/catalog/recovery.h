// The recovery file: when the program has to end with unsaved changes (a hang-up, a signal from
// outside), the catalogue is written in the database format beside the database, under the same
// name with the extension .$R$; the next start offers to load it.
#pragma once
#include <string>

// The recovery file's name for a database name: the same name with the extension .$R$.
std::string recovery_name(const char* database_name);
// Writes the catalogue to the recovery file of database_name: under a temporary name first,
// flushed to the disk, then renamed into place, so that an earlier recovery file is replaced only
// by a complete one. Records of a disk still being read (not yet counted) are left out. Shows
// nothing; host_path receives the file's host name when known. Returns 0, or 1 when the file
// could not be written (the temporary file is removed).
int write_recovery(const char* database_name, std::string* host_path);
// The terminal's end hook (term_set_end_hook): with unsaved changes, writes the recovery file of
// database_name and says on standard error where it is, or that it could not be written.
void recovery_end_hook(int sig);
// Once the database is loaded: 1 when the recovery file of database_name exists and is newer
// than the database, or there is no database; *name gets its name and *have_database whether
// the database exists. 0 when no recovery file waits.
int recovery_waiting(std::string* name, bool* have_database);
// At start-up, once the database is loaded: when the recovery file of database_name exists and
// is newer than the database, or there is no database, says so and asks whether to load it. Y
// loads it as an unsaved catalogue; N leaves the catalogue and the file as they are.
void offer_recovery();
// Removes the recovery file of a database that has just been saved.
void remove_recovery(const char* database_name);
