// State of a running directory walk, shared by the walk, the lister and the archive readers.
#pragma once
#include <cstdint>

struct WalkState {
    // Stops a running walk and the archive readers; the catalogue sets it when a table is full.
    bool abort_walk = false;
    // A directory was read only in part: memory ran short (the walk itself went on), a read
    // error was met, or a Ctrl-C stopped its reading.
    bool dir_cut_short = false;
    // Index of the subdirectory entry being listed.
    uint16_t cur_subdir = 0;
    // Lines shown since the last "--More--" pause of a directory listing.
    int list_lines = 0;
    // When the walk last looked at the keyboard for a Ctrl-C (monotonic_ms).
    long long last_key_poll_ms = 0;
};

// Between the entries of a directory the keyboard is looked at this often.
constexpr long long KEY_POLL_INTERVAL_MS = 125;

// Milliseconds of the monotonic clock (coarse: the clock read costs next to nothing).
long long monotonic_ms();

extern WalkState walk_state;
