// Drives, paths and files in DOS terms. Each drive letter A..Z may be mapped to a host directory
// (VKADRIVE_A .. VKADRIVE_Z); C: is the directory the program was started in unless VKADRIVE_C
// says otherwise. DOS names are matched against host names without regard to case, and a DOS
// name may be the 8.3 alias of a long host name.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

// DOS attribute bits.
enum : uint8_t {
    ATTR_READONLY = 0x01,
    ATTR_HIDDEN = 0x02,
    ATTR_SYSTEM = 0x04,
    ATTR_LABEL = 0x08,
    ATTR_DIRECTORY = 0x10,
    ATTR_ARCHIVE = 0x20,
};

// Reads VKADRIVE_A .. VKADRIVE_Z and the start directory. Called once at start-up; tests call it
// again after changing the environment.
void dos_drives_init();

// INT 21h 19h: current drive, 0 = A.
int dos_current_drive();
// INT 21h 47h: current directory of drive (1 = A, 0 = current) without drive and leading
// backslash, for example "WORK" or "" for the root. Returns 0, or 1 for an invalid drive.
int dos_current_dir(int drive, char* buffer, size_t size);

// INT 21h 36h: disk free space of drive (1 = A, 0 = current). An invalid drive answers
// sectors_per_cluster 0xFFFF. A drive that is not ready raises the critical error (see below) and
// answers 0xFFFF too when the handler asked to ignore it.
struct DiskFree {
    uint16_t sectors_per_cluster;
    uint16_t free_clusters;
    uint16_t bytes_per_sector;
    uint16_t total_clusters;
};
DiskFree dos_disk_free(int drive);

// INT 24h: the critical-error handler, called with the drive number (0 = A) when a drive is not
// ready. With no handler installed the failing call just fails. Returns the previous handler.
using DosCriticalHandler = void (*)(int drive);
DosCriticalHandler dos_set_critical_handler(DosCriticalHandler handler);

// INT 21h 0Dh: disk reset (flushes what the program wrote).
void dos_disk_reset();

// INT 21h 4Eh / 4Fh: find first and next. The record holds the search state, so nested walks use
// one record each; dropping a record ends its search. Returns 0 when an entry was found, 1 at the
// end of the listing (or for a path that does not exist).
struct FindState;
struct FindRecord {
    uint8_t attrib = 0;
    uint16_t time = 0;
    uint16_t date = 0;
    uint32_t size = 0;
    char name[13] = {};
    std::shared_ptr<FindState> state;
};
int dos_find_first(const char* spec, uint8_t attributes, FindRecord* record);
int dos_find_next(FindRecord* record);

// Maps a DOS file name (drive optional, relative to the current directory of its drive) to a host
// path. With for_create, a last component that does not exist yet becomes its upper-case DOS name.
// Returns 0, or 1 when the drive is invalid or a directory on the way does not exist.
int dos_host_path(const char* dos_name, bool for_create, std::string* host_path);

// File services on DOS names. dos_fopen takes an fopen mode ("rb", "wb", "ab", "r+b").
FILE* dos_fopen(const char* dos_name, const char* mode);
int dos_remove(const char* dos_name);                     // 0 or 1
int dos_rename(const char* old_name, const char* new_name); // 0 or 1
