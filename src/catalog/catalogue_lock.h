// Two programs on one catalogue.
//
// A program that changes a catalogue file takes an advisory lock on it (flock): a batch run that
// indexes holds it from the load to the rename of the new file, the menu program while it saves.
// A save replaces the file by a rename, so the lock is taken on the file found under the name
// and then checked to be still the file there; where no file stands yet, the directory that will
// hold it is locked instead. A symbolic link is followed as a save follows it. So that another
// program never finds the name empty or a file it may take while the save is not done, the saver
// locks the directory too while the old file is renamed to the backup name, and locks the new
// file before it is renamed into place, until it lets go of the catalogue.
//
// The menu program also notes the file it loaded or last saved (device, inode, size, change
// time), so that a save sees whether another program has changed or replaced it since.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

// How long a second writer waits for the first to let go.
constexpr int CATALOGUE_LOCK_WAIT_MS = 5000;

// Takes the lock on the catalogue file of the DOS name. While another program holds it, shows
// "Waiting for another program to finish with " + name + "..." (a warning) and waits up to
// CATALOGUE_LOCK_WAIT_MS; when it is held still, shows name + " is in use by another program, " +
// refusal and returns 1. Returns 0 when the lock is held, and also when the file system keeps no
// locks (the save then goes on as it would without them). A lock the process holds already is
// taken again; each call that returns 0 is matched by one unlock_catalogue.
int lock_catalogue(const char* name, const char* refusal);
void unlock_catalogue(const char* name);

// For a save under the held lock on name: locks the directory that holds the file, for the time
// the name stands empty. Returns 1 when another program holds it still after the wait (shown
// with refusal as lock_catalogue shows it), otherwise 0 (also when nothing needs it).
int lock_catalogue_directory(const char* name, const char* refusal);
void unlock_catalogue_directory(const char* name);
// For a save under the held lock on name: locks the new file (a DOS name) that is to be renamed
// into place; the lock stays with the one on name until unlock_catalogue lets go of both.
void lock_new_catalogue(const char* name, const char* file);

// The file found under a catalogue name at one time.
struct CatalogueNote {
    std::string target; // the DOS name of the file (a link followed), upper case; empty: none
    bool exists = false;
    uint64_t device = 0, inode = 0, size = 0;
    int64_t change_sec = 0, change_nsec = 0;
};

// Notes the file under name: opened, the file just loaded from that name, or null for whatever
// stands under the name now (after a save, or no file at all).
void note_catalogue(const char* name, FILE* opened);
// A failed save under the held lock moved the noted file under name to the backup name and back:
// notes it again as it stands now, so that it is not taken for a file another program changed.
// Nothing when the note is of another file.
void note_catalogue_moved_back(const char* name);
// True when a file stands under name and it is not the one noted for it: changed, replaced or
// created since. False when nothing was noted for that file, and when it has gone (a save then
// replaces nothing).
bool catalogue_changed(const char* name);
// The note, to be put back after a file that is not the catalogue was loaded (the recovery file).
CatalogueNote catalogue_note();
void restore_catalogue_note(const CatalogueNote& note);

// Lets go of every lock and forgets the note (tests).
void catalogue_lock_reset();
