// The indexing run: disks read one after another into the catalogue, and the directory listing
// command.
//
// Indexing one disk is a request and its work. The menu command (diskadd) asks its questions for
// each disk (the next disk, a name for a disk without a label, whether to replace a catalogued
// volume), fills a DiskRequest and has the disk catalogued; index_disk does the same work for a
// front end that asks nothing.
#pragma once
#include <cstdint>
#include <string>

// Indexing run modes.
constexpr uint16_t DISKADD_INDEX = 0; // catalogue disks with their files
constexpr uint16_t DISKADD_DUMMY = 1; // only the volume's .ID entry (and the subdirectory tree)
constexpr uint16_t DISKADD_LIST = 2;  // show the whole disk, catalogue nothing

// What the questions of one disk decide.
struct DiskRequest {
    char drive = 'A';              // the drive letter
    uint16_t mode = DISKADD_INDEX; // DISKADD_INDEX or DISKADD_DUMMY
    // The volume name (11 characters, blank-padded). index_disk takes the disk's label instead
    // when it has one.
    std::string name;
    bool name_typed = false;   // a name not written on the disk ("Name used but not written")
    bool ask_extract = false;  // each archive is asked about before it is read
    bool auto_comment = false; // the comments editor opens on the new records afterwards
};

// What became of the disk.
struct DiskResult {
    bool indexed = false; // it went into the catalogue (replacing a volume of the same name)
    uint16_t volume = 0;  // its place in the volume table
};

// Catalogues the disk in the request's drive under its label, or under the request's name when
// it has none, replacing a catalogued volume of the same name; nothing is asked unless the
// request says so. Failures are reported through the console. Returns 0 when the disk went into
// the catalogue, 1 when it did not.
int index_disk(const DiskRequest& request, DiskResult* result);

// Runs the indexing run in the mode *mode until the user stops or an error ends it.
uint16_t diskadd(uint16_t* mode);
// The command "list directory": one spec as typed, or the whole disk of the first indexing drive.
uint16_t listdir(uint16_t* mode);
// Brings the starting directory into the form A:\DIR (leading, no trailing backslash, upper case).
void normalise_start_path();
