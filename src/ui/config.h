// The configuration record: every user setting, with its default.
#pragma once
#include <cstdint>

// A drive setting: the letter kept in a root form ("A:\") and a search form ("A:\*.*").
struct DriveSetting {
    char root[4];
    char spec[7];
};

// One entry of the exception list: a file specification excluded from selections.
struct ExceptionNode {
    char name[9];
    char ext[4];
    ExceptionNode* next;
};

constexpr int CONFIG_FLAG_COUNT = 36;
constexpr int CONFIG_NUMBER_COUNT = 24;
constexpr int COLOUR_COUNT = 15;
constexpr int MACRO_COUNT = 26;
constexpr int MACRO_SIZE = 23;

struct Config {
    DriveSetting index_drive1, index_drive2, label_drive;
    char macros[MACRO_COUNT][MACRO_SIZE];

    // Flags, in the order the configuration file keeps them.
    uint16_t print_archive_name, auto_category, auto_comment, print_category, shell_prompt,
        comments_first, print_comment, reserved_flag, print_date, dummy_subdirs, print_dup_flag,
        extract_comments, ibm_fkeys, invert_pgupdn, make_id_entries, make_bak, no_new_line,
        pause_pages, ask_extract, ask_replace, print_seconds, alarm_off, print_size, snow_suppress,
        strip_high_bit, print_subdir, print_time, truncate_lines, use_form_feeds, use_mouse,
        raw_output, use_color, print_volume, index_hidden, bios_keyboard, bios_screen_size;

    // Numbers, in file order.
    uint16_t archive_width, archive_delims, bottom_margin, category_delims, comment_width,
        screen_method, name_style, lines_after_header, lines_between_headers, paper_left_margin,
        paper_length, limit_disks, limit_files, limit_subdirs, mouse_sensitivity, paper_width,
        video_segment, screen_rows, screen_cols, subdir_width, top_margin, date_style, bios_mode_ax,
        bios_exit_ax;

    // The video board menu edits these copies; leaving it applies them.
    uint16_t menu_method, menu_rows, menu_cols;

    // Styles of Normal, Highlight, Status, Selector, Border; then their foregrounds; then
    // their backgrounds.
    uint16_t colours[COLOUR_COUNT];

    ExceptionNode* exceptions;

    char auto_category_text[26];
    char start_path[67];
    char default_selection[33];
    char default_sort_keys[33];
};

extern Config cfg;

// The flags and numbers in file order, for the configuration file and the menus.
uint16_t* config_flag(int index);   // 0..35
uint16_t* config_number(int index); // 0..23

// Sets a drive setting's letter into both of its strings.
void set_drive_letter(DriveSetting* drive, char letter);
// Releases the exception list.
void free_exceptions();
// Appends an exception entry; returns 0, or 1 when memory is short.
int append_exception(const char* name, const char* ext);
// Gives every setting its default (the size limits depend on the memory left).
void set_default_config();
