// Drives, paths and files in DOS terms. Each drive letter A..Z may be mapped to a host directory,
// a FAT disk image or an ISO 9660 CD-ROM image (VKADRIVE_A .. VKADRIVE_Z); C: is the directory the
// program was started in unless VKADRIVE_C says otherwise. A variable may list several media
// separated by ":", as PATH lists directories (VKADRIVE_A=disk1.img:disk2.img:/mnt/usb): the drive
// holds the first at start-up and takes the others in turn, like disks fed into a floppy drive. DOS
// names are matched against host names without regard to case, and a DOS name may be the 8.3 alias
// of a long host name.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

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

// The user takes the disk out of drive (1 = A, 0 = current) and puts the next of its media in; the
// drive's current directory becomes the root. A drive with a single medium keeps it (the user
// swaps the disk itself). Returns 0 when a medium is in the drive now, or 1 when the drive's
// list of media is used up (the drive is then empty: not ready, so its services raise the
// critical error) or the drive is invalid.
int dos_next_medium(int drive);
// A drive holding a list of media (1 = A, 0 = current) loads the one whose volume label is label11
// (11 characters, blank-padded, compared exactly), wherever it is in the list; *previous gets the
// place of the medium it held, for dos_load_medium. Returns 0 when that medium is in the drive
// now, or 1 when the drive holds a single medium or none of its media has the label (the drive
// then keeps what it holds).
int dos_load_medium_with_label(int drive, const char* label11, int* previous);
// Loads the medium at a place in a drive's list of media again (after dos_load_medium_with_label).
void dos_load_medium(int drive, int place);
// The media of drive (1 = A, 0 = current): how many the drive takes in turn (1 for a single
// medium, 0 for a letter that is not mapped), which of them is in it now (0-based; count once
// they are used up) and that one's host path. No DOS service answers this; the batch commands
// use it to take a changer through its media and to name a disk without a label.
struct DosMedia {
    size_t count = 0;
    size_t loaded = 0;
    std::string host_path;
    unsigned partition = 0; // the place among a hard-disk image's FAT partitions (0: the first)
};
DosMedia dos_media(int drive);

// What the medium in drive (1 = A, 0 = current) holds beyond DOS's figures: the true total and
// free space, the file system and serial number (see DosDrive). Returns 0, or 1 when the drive
// is invalid or not ready.
struct MediumFacts {
    uint64_t total = 0, free = 0;
    std::string file_system, serial;
};
int dos_medium_facts(int drive, MediumFacts* out);

// Where the list of media of drive (1 = A, 0 = current) stands: place is the medium in the drive
// (1 = the first; count + 1 once the list is used up), count the number of media in the list,
// name the file or folder name of the medium in the drive (CP437; empty once the list is used
// up) and directory whether it is a host directory. Returns 0, or 1 when the drive has no list
// of media (a single medium, or a letter not mapped).
struct MediumPlace {
    size_t place = 0;
    size_t count = 0;
    std::string name;
    bool directory = false;
};
int dos_medium_place(int drive, MediumPlace* out);

// INT 2Fh 150Bh, CD-ROM drive check: true when drive (1 = A, 0 = current) holds a CD-ROM.
bool dos_cdrom_drive(int drive);
// Why a drive (0 = current, 1 = A) is not ready, when its medium can say ("/cd/GAME.BIN is
// missing"), or empty.
std::string dos_drive_trouble(int drive);
// True when the medium in drive (1 = A, 0 = current) carries a boot record of its own, as a CD
// with an El Torito boot catalogue does.
bool dos_boot_record(int drive);
// The comment the image in drive (1 = A, 0 = current) keeps of itself: a TeleDisk image's
// comment, an ImageDisk image's header line and comment, on one line. Returns 0, or 1 when it
// keeps none.
int dos_medium_comment(int drive, std::string* text);

// Volume labels, as the extended-FCB calls with attribute 8 see them, on drive (1 = A,
// 0 = current). Label names are 11 characters, blank-padded, without a dot; names handed in may
// be shorter (they are padded) and are upper-cased. A drive that is not ready raises the critical
// error and the call fails. Find first with ATTR_LABEL alone also returns the label entry, its
// name shown as DOS lists it ("MYDISK", "VOLUMELA.BEL").
// 11h find first: the label into label (11 characters and a NUL). Returns 0, or 1 when the disk
// has none.
int dos_read_label(int drive, char label[12]);
// 16h create: a label where there is none. Returns 0, or 1 when the disk already has one, the
// name is not one DOS accepts, or the medium refuses (write-protected, root directory full).
int dos_create_label(int drive, const char* label11);
// 17h rename: the label matching old_label11 ("?" matches any character) becomes new_label11.
// Returns 0, or 1 when there is no such label or the rename fails as create does.
int dos_rename_label(int drive, const char* old_label11, const char* new_label11);
// 13h delete: removes the label. Returns 0, or 1 when there is none or the medium refuses.
int dos_delete_label(int drive);
// The label becomes label11, by renaming the present one or creating one. Returns 0, or 1 as
// create and rename fail.
int dos_write_label(int drive, const char* label11);

// INT 21h 4Eh / 4Fh: find first and next. The record holds the search state, so nested walks use
// one record each; dropping a record ends its search. Returns 0 when an entry was found, 1 at the
// end of the listing (or for a path that does not exist). Find first also tells, in dir_read,
// whether the search sees the whole directory: a listing a Ctrl-C stopped during a directory
// operation (see dos_keep_listings_begin), or one the medium failed to read in full (a bad
// sector, a part past the end of a disk image), holds only what was read.
enum : uint8_t {
    DIR_READ_WHOLE = 0,
    DIR_READ_CUT = 1,   // a Ctrl-C stopped the reading
    DIR_READ_ERROR = 2, // a read error
};
struct FindState;
struct FindRecord {
    uint8_t attrib = 0;
    uint16_t time = 0;
    uint16_t date = 0;
    uint32_t size = 0;
    char name[13] = {};
    uint8_t dir_read = DIR_READ_WHOLE;
    // Beyond DOS: the long name (UTF-8, empty when none), the true size, the modification time
    // in seconds since 1970 (INT64_MIN when unknown).
    std::string long_name;
    uint64_t full_size = 0;
    int64_t modified = INT64_MIN;
    std::shared_ptr<FindState> state;
};
int dos_find_first(const char* spec, uint8_t attributes, FindRecord* record);
int dos_find_next(FindRecord* record);
// The entries of a directory (a DOS path, "A:\SUB\" or "A:\SUB") that DOS shows by a short alias,
// each as its DOS name and the name the medium keeps (UTF-8 for a host directory), in one
// listing. Returns 0, or 1 when the directory cannot be read.
struct AliasedName {
    std::string dos_name;
    std::string host_name;
};
int dos_aliased_names(const char* dir, std::vector<AliasedName>* names);

// A directory operation (a walk of a tree): while one runs, each directory is read from its
// medium once and what was learned about it (entries, DOS names, attributes) is kept, so that
// searching it again or resolving a path through it reads nothing more. Every write through these
// services (a file created, written, removed or renamed, a label written or removed) and a change
// of medium forget it; so does the end of the outermost operation. Calls nest: the end of an inner
// operation forgets what was first read inside it (a walk, an operation for each directory it
// enters, keeps only the listings of the directories it is in).
void dos_keep_listings_begin();
void dos_keep_listings_end();

// Maps a DOS file name (drive optional, relative to the current directory of its drive) to a host
// path. With for_create, a last component that does not exist yet becomes its upper-case DOS name.
// Returns 0, or 1 when the drive is invalid or a directory on the way does not exist.
int dos_host_path(const char* dos_name, bool for_create, std::string* host_path);

// The DOS name of a host file: dir is an absolute host directory and leaf a file name in it
// (empty: the directory itself). The name is on the drive whose host directory holds dir (the
// nearest such directory when drives nest) when it fits limit characters there; otherwise the
// first letter from D: on that is not mapped is mapped to dir, or to its nearest existing
// ancestor. Existing directories and files show their DOS names (aliases for long host names),
// parts that do not exist yet their upper-case form. Returns 0, or 1 when every letter is taken.
int dos_name_of_host_path(const std::string& dir, const std::string& leaf, size_t limit,
                          std::string* dos_name);
// Frees a letter (1 = A) that dos_name_of_host_path mapped, for a run that reads files in more
// directories than there are letters. The current drive keeps its mapping.
void dos_unmap_drive(int drive);

// File services on DOS names. dos_fopen takes an fopen mode ("rb", "wb", "ab", "r+b").
FILE* dos_fopen(const char* dos_name, const char* mode);
int dos_remove(const char* dos_name); // 0 or 1
// INT 21h 5Bh, create new file: creates the file for writing ("wb") only where no file of that
// name stands, with the host permission bits mode (less the process's umask). Null when a file
// of that name exists (errno EEXIST) or the file cannot be created.
FILE* dos_create_new(const char* dos_name, unsigned mode);
int dos_rename(const char* old_name, const char* new_name); // 0 or 1
// Gives the file under name the backup name as well, the file staying under name, so that the
// name never stands empty while a new file is put in its place; where the file system keeps one
// name a file, the file moves to the backup name as dos_rename moves it. *linked tells which was
// done. Returns 0 or 1 (nothing changed; one service for the test hook, as a rename).
int dos_keep_as(const char* name, const char* backup, bool* linked);

// Writing a file safely: the data goes to a new file, is flushed to the disk and only then takes
// the real name. Each returns 0, or 1 when the service failed.
int dos_fwrite(const void* bytes, size_t n, FILE* file);
int dos_fsync(FILE* file);  // flushes the stream and the file's data to the disk
int dos_fclose(FILE* file); // closes the stream in every case
// Flushes the stream and starts the file's data on its way to the disk without waiting for it,
// so that the dos_fsync that follows waits less (the work done in between overlaps the writing).
// A hint: nothing is reported; dos_fsync still says whether the data reached the disk.
void dos_start_writeback(FILE* file);
// Renames over an existing file in one step: new_name is the old file or the new one, never
// missing. Both names must be on the same drive.
int dos_replace(const char* old_name, const char* new_name);
// Flushes the directory holding the name to the disk, so that a rename in it is kept. Returns 0,
// or 1 when the directory cannot be flushed.
int dos_sync_dir(const char* dos_name);

// Test hook: the nth call from now (1 = the next) of one kind of file service fails, once, as a
// refusing disk would: dos_fwrite, dos_fsync, dos_rename and dos_replace, dos_remove, dos_fclose.
enum class DosFileOp { write, fsync, rename, remove, close };
void dos_fail_nth(DosFileOp op, int nth);
// Clears the hook.
void dos_files_reset();
