#include "ui/config.h"

#include <cstring>

#include "dos/memory.h"
#include "indexing/arc_table.h"

Config cfg;

namespace {

uint16_t Config::*const flag_fields[CONFIG_FLAG_COUNT] = {
    &Config::print_archive_name, &Config::auto_category,  &Config::auto_comment,
    &Config::print_category,     &Config::shell_prompt,   &Config::comments_first,
    &Config::print_comment,      &Config::reserved_flag,  &Config::print_date,
    &Config::dummy_subdirs,      &Config::print_dup_flag, &Config::extract_comments,
    &Config::ibm_fkeys,          &Config::invert_pgupdn,  &Config::make_id_entries,
    &Config::make_bak,           &Config::no_new_line,    &Config::pause_pages,
    &Config::ask_extract,        &Config::ask_replace,    &Config::print_seconds,
    &Config::alarm_off,          &Config::print_size,     &Config::snow_suppress,
    &Config::strip_high_bit,     &Config::print_subdir,   &Config::print_time,
    &Config::truncate_lines,     &Config::use_form_feeds, &Config::use_mouse,
    &Config::raw_output,         &Config::use_color,      &Config::print_volume,
    &Config::index_hidden,       &Config::bios_keyboard,  &Config::bios_screen_size,
};

uint16_t Config::*const number_fields[CONFIG_NUMBER_COUNT] = {
    &Config::archive_width,     &Config::archive_delims,     &Config::bottom_margin,
    &Config::category_delims,   &Config::comment_width,      &Config::screen_method,
    &Config::name_style,        &Config::lines_after_header, &Config::lines_between_headers,
    &Config::paper_left_margin, &Config::paper_length,       &Config::limit_disks,
    &Config::limit_files,       &Config::limit_subdirs,      &Config::mouse_sensitivity,
    &Config::paper_width,       &Config::video_segment,      &Config::screen_rows,
    &Config::screen_cols,       &Config::subdir_width,       &Config::top_margin,
    &Config::date_style,        &Config::bios_mode_ax,       &Config::bios_exit_ax,
};

const uint8_t default_flags[CONFIG_FLAG_COUNT] = {
    1, 0, 0, 1, 1, 0, 1, 0, 1, 0, 0, 0, 1, 0, 1, 1, 1, 0,
    0, 0, 1, 0, 1, 0, 0, 1, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0,
};

const uint16_t default_colours[COLOUR_COUNT] = {
    0, 1, 0, 0, 0, // styles
    7, 7, 0, 0, 0, // foregrounds
    0, 0, 7, 5, 0, // backgrounds
};

} // namespace

uint16_t* config_flag(int index) {
    return &(cfg.*flag_fields[index]);
}
uint16_t* config_number(int index) {
    return &(cfg.*number_fields[index]);
}

void set_drive_letter(DriveSetting* drive, char letter) {
    std::strcpy(drive->root, "A:\\");
    std::strcpy(drive->spec, "A:\\*.*");
    drive->root[0] = letter;
    drive->spec[0] = letter;
}

void free_exceptions() {
    ExceptionNode* node = cfg.exceptions;
    while (node) {
        ExceptionNode* next = node->next;
        dos_mem_free(node);
        node = next;
    }
    cfg.exceptions = nullptr;
}

int append_exception(const char* name, const char* ext) {
    auto* node = static_cast<ExceptionNode*>(dos_mem_alloc(sizeof(ExceptionNode)));
    if (!node) return 1;
    std::memset(node, 0, sizeof *node);
    // Longer names are cut to the field; the zeroed node keeps each field ended.
    std::memcpy(node->name, name, strnlen(name, sizeof node->name - 1));
    std::memcpy(node->ext, ext, strnlen(ext, sizeof node->ext - 1));
    ExceptionNode** tail = &cfg.exceptions;
    while (*tail)
        tail = &(*tail)->next;
    *tail = node;
    return 0;
}

void set_default_config() {
    set_drive_letter(&cfg.index_drive1, 'A');
    set_drive_letter(&cfg.index_drive2, 'A');
    set_drive_letter(&cfg.label_drive, 'A');
    for (int i = 0; i < CONFIG_FLAG_COUNT; i++)
        *config_flag(i) = default_flags[i];

    // The screen method and its segment are the display's own; the defaults leave them alone.
    uint16_t method = cfg.screen_method, segment = cfg.video_segment;
    for (int i = 0; i < CONFIG_NUMBER_COUNT; i++)
        *config_number(i) = 0;
    cfg.screen_method = method;
    cfg.video_segment = segment;
    cfg.bottom_margin = 8;
    cfg.paper_length = 66;
    cfg.mouse_sensitivity = 50;
    cfg.paper_width = 80;
    cfg.screen_rows = 25;
    cfg.screen_cols = 80;
    cfg.top_margin = 3;
    bool roomy = dos_mem_available() > 119000;
    cfg.limit_disks = roomy ? 300 : 100;
    cfg.limit_files = roomy ? 3000 : 1000;
    cfg.limit_subdirs = roomy ? 600 : 200;
    cfg.menu_method = cfg.screen_method;
    cfg.menu_rows = cfg.screen_rows;
    cfg.menu_cols = cfg.screen_cols;

    std::memcpy(cfg.colours, default_colours, sizeof cfg.colours);
    for (ArcRow& row : arc_table)
        row.setting = 0;
    free_exceptions();
    append_exception("COMMAND", "COM");
    cfg.auto_category_text[0] = '\0';
    std::strcpy(cfg.start_path, "A:");
    cfg.default_selection[0] = '\0';
    cfg.default_sort_keys[0] = '\0';
}
