// Sorting the work list: up to twelve keys, each ascending or descending, an in-place index sort
// and the comparison of catalogue files and of volumes.
#pragma once
#include <cstdint>

constexpr int MAX_SORT_KEYS = 12;

// Key numbers.
enum SortKey : uint16_t {
    SORT_NONE = 0,
    SORT_NAME = 1,
    SORT_EXT = 2,
    SORT_DISK = 3,
    SORT_DISK_NUMBER = 4,
    SORT_SUBDIR = 5,
    SORT_SIZE = 6,
    SORT_DATE = 7,
    SORT_CATEGORY = 8,
    SORT_COMMENT = 9,
    SORT_ARCHIVE_NAME = 10,
    SORT_ARCHIVE_EXT = 11,
    SORT_BACKUP_DISK = 12, // files of the disk being checked for backups first; never typed
};

// The sort state, kept between commands.
struct SortState {
    uint16_t sort_keys[MAX_SORT_KEYS] = {};
    int16_t sort_dirs[MAX_SORT_KEYS] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}; // +1 or -1
    uint16_t sort_key_count = 0;
    // The volume listing's order for compare_volumes: 0 name, 1 free space, 2 date indexed,
    // 3 number in the name.
    uint16_t volume_sort_option = 0;
};

extern SortState sort_state;

// Puts the sort state back to its start (tests).
void reset_sort_state();

using IndexCompare = int (*)(const uint16_t* a, const uint16_t* b);

// Sets the sort keys from their text as typed at the sort question ("3,-6,1"; none: unsorted).
// Returns 0, or 1 after the message of a bad, duplicate, illegal or surplus key.
int set_sort_keys(const char* text);
// Asks for the keys (the list of keys, the configured default to edit) until they are valid.
// Returns 0, or 1 when the user pressed Esc.
int ask_sort_keys();
// Mode 0 asks for the keys, then sorts the work list; mode 1 sorts with the current keys.
// Returns 0, or 1 when the user pressed Esc.
int choose_sort(int mode);
// Sorts n 16-bit entries in place (quicksort on an explicit stack, then one insertion pass).
void index_sort(uint16_t* table, uint16_t n, IndexCompare compare);
// Compares two work-list entries (file indexes) under the current keys.
int compare_files(const uint16_t* a, const uint16_t* b);
// Compares two volume indexes in the volume listing's order.
int compare_volumes(const uint16_t* a, const uint16_t* b);
// The number in a volume name: the digits from the first digit on; 0 without digits.
int32_t label_number(const char* name);
// 1 when the two files differ under the current keys; 0 for previous index -1 or an unsorted list.
int key_changed(int previous, int current);
