// The long-names file: what the database format cannot hold, kept beside the catalogue in an
// SQLite database (VOLKARTA.VKX beside VOLKARTA.DIR). For a file or directory record: its long
// name (UTF-8), its true size, its modification time to the second and an archive member's
// CRC-32; for a disk: its true total and free space, file system, serial number, the image
// or directory it was read from and the comment that image keeps of itself.
//
// Records are found by a key made of what the database file keeps of them: the disk's name,
// the directory path (for an archive member, its archive's key), the 8.3 name, the date, time
// and size. Sorting, removing disks and loading or saving move records but keep their keys;
// renaming a disk renames its keys. A file that no longer matches its catalogue (the DOS program
// changed the catalogue) is used for the keys that still match; a disk renamed there is found
// again by its figures. VKALONG=0 reads and writes no such file; the database file is the same
// byte for byte either way.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

constexpr int64_t NO_TIME = INT64_MIN;

struct FileFacts {
    std::string long_name; // empty when the medium has none beyond the 8.3 name
    uint64_t size = 0;
    bool size_known = false;
    int64_t modified = NO_TIME; // seconds since 1970, UTC
    uint32_t crc = 0;
    bool crc_known = false;
};

struct VolumeFacts {
    uint64_t total = 0, free = 0;
    bool space_known = false;
    std::string file_system;   // "FAT12", "FAT16", "FAT32", "ISO 9660", "host"
    std::string serial;        // "1A2B-3C4D", or empty
    std::string source;        // the image file or directory read from (host path)
    std::string image_comment; // the TeleDisk comment or ImageDisk header line the image keeps
};

// False when VKALONG is 0: nothing is read, written or kept.
bool sidecar_enabled();
// The long-names file of a database name: the same name with the extension .VKX.
std::string sidecar_name(const char* database_name);

// What is known of file record index (or null).
const FileFacts* sidecar_file(uint16_t index);
// What is known of volume index (or null).
const VolumeFacts* sidecar_volume(uint16_t index);
// The long name of file record index, or null when it has none.
const char* sidecar_long_name(uint16_t index);

// Records what the medium says of file record index, whose date, time, size, name and place
// are final (after add_file). The disk it belongs to may still be being read.
void sidecar_note_file(uint16_t index, const FileFacts& facts);
// What a directory listing said of the file just entered as record index: kept when it holds
// more than the record (a long name other than the 8.3 name, a size of 4 GiB or more, a time the
// DOS stamp does not hold exactly).
void sidecar_note_found(uint16_t index, const std::string& long_name, uint64_t full_size,
                        int64_t modified);
// The long name of the directory whose .ID entry is record index, when it differs from the
// directory's 8.3 name (the last part of its path).
void sidecar_note_directory(uint16_t index, const std::string& long_name);
// What an archive's header says of the member just entered as record index: its whole name
// with its path (UTF-8), its true size and its CRC-32 (crc_known). Only kept in a list: the
// record's key is worked out by sidecar_settle, which every other routine here calls first.
void sidecar_note_member(uint16_t index, const std::string& full_name, uint64_t full_size,
                         bool crc_known, uint32_t crc);
// Keys the members noted since the last call by their records as they are now. Called before
// records move (a disk just read taking its place in the catalogue); a member whose record is no
// longer at its index is forgotten.
void sidecar_settle();
// The same for the disk whose record is at index (counted or being read; its name set).
void sidecar_note_volume(uint16_t index, const VolumeFacts& facts);
// A disk renamed in the catalogue: its facts follow it (names padded to 11 characters).
void sidecar_rename_volume(const char* old_name, const char* new_name);

// The CRC-32 and length of a database file, which the long-names file records to know whether
// the database has changed since: taken as the file is written or read in full.
struct CatalogueDigest {
    uint32_t crc = 0;
    int64_t length = 0;
};

// The long-names file of a database being saved: written under a temporary name beside it and
// not yet in place.
struct SidecarWrite {
    std::string name;     // the long-names file (a DOS name); empty: none is written
    std::string temp;     // its temporary file; empty when none could be written
    FILE* file = nullptr; // the temporary file, open until it is flushed to the disk
    bool exists = false;  // a file stood under name
};
// Writes the long-names file of a database being saved (digest: the new database file's, as
// written) to a temporary file beside it and starts its data on the way to the disk: called
// before the database's own flush, so that the two go to the disk together.
SidecarWrite sidecar_write(const char* database_name, const CatalogueDigest& digest);
// Once the database has its name: flushes the temporary file to the disk and puts it in place
// with the same safe steps as the database (the old file to the .VKB name when backups are on).
// A file that could not be written or put in place is reported in one line; the database is
// saved anyway. Without sync_dir the directory is not synced after the rename: the caller syncs
// it (the same directory as the database's) once both files are in place.
void sidecar_put_in_place(SidecarWrite* pending, bool sync_dir);
// The database was not saved: the temporary file goes, the old long-names file stays.
void sidecar_abandon(SidecarWrite* pending);
// Reads the long-names file of a database just loaded. A missing file leaves nothing known; a
// damaged one or one written for another state of the catalogue is used as far as it matches,
// with one line saying so. Never fails the load. digest is the database file's as it was read
// (null: the file is read for it).
void sidecar_load(const char* database_name, const CatalogueDigest* digest = nullptr);
// Forgets everything (a catalogue emptied, tests).
void sidecar_reset();
// Forgets VKALONG only, to be read again at the next question (tests that change it).
void sidecar_switch_reset();

// What is known of the catalogue in memory, held aside while other catalogues are read into
// the tables (the collection search of the menus) and put back afterwards.
struct SidecarHeld;
// Takes everything known out, leaving nothing known. Null when memory is short (nothing taken).
SidecarHeld* sidecar_hold();
// Replaces whatever is known by what was held, and releases the hold.
void sidecar_put_back(SidecarHeld* held);
