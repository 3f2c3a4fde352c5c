// The catalogue held in memory: volumes, subdirectories, files and the shared work list.
// Tables have a fixed capacity and refer to one another only by 16-bit indexes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>

constexpr uint16_t MEMBER_FLAG = 0x8000;
constexpr uint16_t VOLUME_MASK = 0x7FFF;

struct VolumeRecord {
    char name[12]; // 11 characters padded with blanks, then NUL
    uint32_t bytes_total;
    uint32_t bytes_free;
    uint16_t nfiles;
    uint16_t nsubdirs;
    uint16_t date_indexed;
    char bootable; // 'Y', 'N' or '?'
};

struct SubdirEntry {
    uint16_t volume;
    char* path; // owned; "\UTIL\DOCS", or "Root" for entry 0
};

struct FileRecord {
    char name[9]; // empty for a .ID entry
    char ext[4];
    uint16_t date;
    uint16_t time;
    uint32_t size;
    uint16_t volume; // bit 15: MEMBER_FLAG
    uint16_t subdir; // subdirectory index, or for a member the index of its archive's record
    char* comment;   // owned or null
    char* category;  // owned or null
};

struct Database {
    FileRecord* files = nullptr;
    uint16_t file_count = 0;
    uint16_t max_files = 0;
    VolumeRecord* volumes = nullptr;
    uint16_t volume_count = 0;
    uint16_t max_volumes = 0;
    SubdirEntry* subdirs = nullptr;
    uint16_t subdir_count = 0;
    uint16_t max_subdirs = 0;
    uint16_t* work_index = nullptr;
    uint16_t work_count = 0;
    bool subset_valid = false;
    bool unsaved = false;
};

extern Database db;

// Catalogue operations.
int add_file();
int add_subdir();
int room_for_volume();
int find_volume(const char* padded_name);
void pad_volume_name(char* name);
int remove_volume(const char* padded_name, const char* verb);
void free_catalogue();
void init_root();
int require_files();
int require_disks();

// A volume taken out of the catalogue while its disk is read again, kept whole so that it can be
// put back exactly where it was.
struct SavedVolume {
    VolumeRecord volume;
    uint16_t index;        // its place in the volume table
    uint16_t first_file;   // where its run of FileRecords began
    uint16_t first_subdir; // where its run of SubdirEntries began
    FileRecord* files;     // its records as they were, texts included (owned)
    uint16_t file_count;
    SubdirEntry* subdirs; // its SubdirEntries as they were, paths included (owned)
    uint16_t subdir_count;
};
// Takes volume index out of the tables into saved, without a word on the screen: the tables
// close the gap and renumber their links as remove_volume does, and the texts move along with the
// records. Returns 0, or 1 with the catalogue unchanged when memory is short or the volume's
// entries do not form the single runs the tables keep (a damaged database).
int detach_volume(uint16_t index, SavedVolume* saved);
// Puts a detached volume back where it was; the tables must hold what detach_volume left (other
// entries added since must be withdrawn first). Returns 0, or 1 when a table has no room.
int restore_volume(SavedVolume* saved);
// Drops a detached volume for good, with its texts.
void release_saved_volume(SavedVolume* saved);

// Allocates the three tables and the work list at the given capacities, empty with Root in place.
// Returns 0, or 1 when memory is short or a table would exceed its 64K block; nothing is
// allocated then.
int allocate_tables(uint16_t max_files, uint16_t max_subdirs, uint16_t max_volumes);

// What the database file's 16-bit counts and indexes can hold: file indexes and volume indexes
// keep bit 15 free (work-list marks, MEMBER_FLAG), a count of 0xFFFF marks a damaged file.
constexpr uint16_t FORMAT_MAX_FILES = 32767;
constexpr uint16_t FORMAT_MAX_SUBDIRS = 65534;
constexpr uint16_t FORMAT_MAX_DISKS = 32767;

// How the tables are sized. By default they start at the configured limits and grow as they
// fill, up to the format's limits, while the memory budget allows; with VKALIMITS=fixed they
// keep the configured sizes, each table in one block of at most 64K as on DOS.
struct TableSizing {
    bool fixed = false;
    // The configured limits the tables were last allocated at (their start sizes).
    uint16_t start_files = 0, start_subdirs = 0, start_disks = 0;
};
extern TableSizing table_sizing;
// Reads VKALIMITS ("fixed", "grow" or unset). Returns 0, or 1 for another value.
int table_sizing_from_env(const char* value);
// Makes room for the record built at file_count (and subdir_count), growing the table when it
// is full and growth is allowed. True when the slot exists; add_file may still refuse it when
// the table cannot grow further.
bool file_slot_free();
bool subdir_slot_free();
// Gives the tables new capacities, keeping everything in them; the capacities must hold what
// is in use. Returns 0, or 1 (nothing changed) when memory is short or a size is out of range.
int resize_tables(uint16_t max_files, uint16_t max_subdirs, uint16_t max_volumes);
// Empties the catalogue and releases the tables.
void release_tables();

// Owned texts of the catalogue and the settings, charged to the memory budget.
char* own_text(const char* text);
void release_text(char*& text);
// A text of n bytes (no NUL among them) read from the catalogue file, packed with the other
// texts a load reads into blocks of their own; charged and released as own_text's are. It is
// never changed in place (a changed text is a new one).
char* own_loaded_text(const char* text, size_t n);

// Helpers.
char* append_upto(size_t limit, char* dest, std::initializer_list<const char*> sources);
size_t trim_blanks(char* text);
void* alloc_zeroed(size_t count, size_t size);
uint32_t free_memory();
char* fget_line(char* buffer, int limit, FILE* file, int strip);
int fput_line(const char* text, FILE* file);

// Thirty-two blanks, the padding source for names.
extern const char blanks32[];
