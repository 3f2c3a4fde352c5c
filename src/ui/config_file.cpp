#include "ui/config_file.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "catalog/database.h"
#include "catalog/names.h"
#include "catalog/replace_file.h"
#include "catalog/session.h"
#include "dos/drives.h"
#include "indexing/arc_table.h"
#include "reports/date_order.h"
#include "ui/config.h"
#include "ui/console.h"
#include "ui/line_editor.h"
#include "ui/screen.h"

namespace {

constexpr const char* SIGNATURE = "VKACONfig";
constexpr size_t SIGNATURE_COMPARED = 8;
constexpr int NAME_WIDTH = 60;

enum ReadStatus { READ_OK = 0, READ_FAILED = 1, READ_NO_MEMORY = 2 };

const char* name_or_empty(const char* name) {
    return name ? name : "";
}

// One byte of the file, or -1 at the end of the file; a byte 255 counts as the end as well.
int read_byte(FILE* file) {
    int c = std::fgetc(file);
    return (c == EOF || c == 255) ? -1 : c;
}

// A 16-bit little-endian word, or -1 at the end of the file; 0xFFFF counts as the end as well.
int32_t read_word(FILE* file) {
    int low = std::fgetc(file);
    int high = std::fgetc(file);
    if (low == EOF || high == EOF) return -1;
    int32_t word = low | (high << 8);
    return word == 0xFFFF ? -1 : word;
}

// Skips the bytes of a longer run up to and including its 0 byte.
int skip_run(FILE* file) {
    for (;;) {
        int c = read_byte(file);
        if (c < 0) return READ_FAILED;
        if (c == 0) return READ_OK;
    }
}

uint16_t* arc_setting(int index) {
    return &arc_table[index].setting;
}

// A run of "N", "Y" and "M" bytes ended by a 0 byte; a short run leaves the rest unchanged.
int read_values(FILE* file, int count, uint16_t* (*slot)(int)) {
    for (int i = 0; i < count; i++) {
        int c = read_byte(file);
        if (c < 0) return READ_FAILED;
        if (c == 0) return READ_OK;
        *slot(i) = c == 'M' ? 2 : c == 'Y' ? 1 : 0;
    }
    return skip_run(file);
}

int read_numbers(FILE* file) {
    for (int i = 0; i < CONFIG_NUMBER_COUNT; i++) {
        int marker = read_byte(file);
        if (marker < 0) return READ_FAILED;
        if (marker == 0) return READ_OK;
        int32_t word = read_word(file);
        if (word < 0) return READ_FAILED;
        *config_number(i) = static_cast<uint16_t>(word);
    }
    return skip_run(file);
}

int read_signature(FILE* file) {
    char line[10];
    if (!fget_line(line, sizeof line, file, 0)) return READ_FAILED;
    return std::strncmp(line, SIGNATURE, SIGNATURE_COMPARED) == 0 ? READ_OK : READ_FAILED;
}

int read_drives(FILE* file) {
    DriveSetting* drives[3] = {&cfg.index_drive1, &cfg.index_drive2, &cfg.label_drive};
    for (DriveSetting* drive : drives) {
        int c = read_byte(file);
        if (c < 0) return READ_FAILED;
        set_drive_letter(drive, static_cast<char>(c));
    }
    return READ_OK;
}

int read_macros(FILE* file) {
    for (auto& macro : cfg.macros)
        if (!fget_line(macro, MACRO_SIZE, file, 0)) return READ_FAILED;
    return READ_OK;
}

int read_colours(FILE* file) {
    unsigned char bytes[2 * COLOUR_COUNT];
    if (std::fread(bytes, 1, sizeof bytes, file) != sizeof bytes) return READ_FAILED;
    for (int i = 0; i < COLOUR_COUNT; i++)
        cfg.colours[i] = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return READ_OK;
}

int read_exceptions(FILE* file) {
    free_exceptions();
    for (;;) {
        char name[9], ext[4];
        if (!fget_line(name, sizeof name, file, 0)) return READ_FAILED;
        if (!fget_line(ext, sizeof ext, file, 0)) return READ_FAILED;
        if (!name[0] && !ext[0]) return READ_OK;
        if (append_exception(name, ext)) return READ_NO_MEMORY;
    }
}

int read_strings(FILE* file) {
    if (!fget_line(cfg.auto_category_text, sizeof cfg.auto_category_text, file, 0) ||
        !fget_line(cfg.start_path, sizeof cfg.start_path, file, 0) ||
        !fget_line(cfg.default_selection, sizeof cfg.default_selection, file, 0) ||
        !fget_line(cfg.default_sort_keys, sizeof cfg.default_sort_keys, file, 0))
        return READ_FAILED;
    return READ_OK;
}

// Reads the sections in file order, each setting replacing the current one as it is read.
int read_config(FILE* file) {
    if (read_signature(file) || read_drives(file) || read_macros(file) ||
        read_values(file, CONFIG_FLAG_COUNT, config_flag))
        return READ_FAILED;
    if (cfg.raw_output) set_raw_mode(1);
    if (read_values(file, ARC_TABLE_ROWS, arc_setting) || read_numbers(file)) return READ_FAILED;
    set_date_order();
    cfg.menu_method = cfg.screen_method;
    cfg.menu_rows = cfg.screen_rows;
    cfg.menu_cols = cfg.screen_cols;
    if (read_colours(file)) return READ_FAILED;
    apply_colours(0);
    set_attr_kind(ATTR_NORMAL);
    int status = read_exceptions(file);
    if (status) return status;
    return read_strings(file);
}

void report_read_error(const char* name) {
    apply_display(display.startup_method);
    clear_screen(1);
    std::snprintf(con.msg_buf, MSG_BUF_SIZE, "\nError reading configuration file %s", name);
    show_msg(con.msg_buf, MSG_NO_WAIT);
    show_msg("possibly created by a previous version of VOLKARTA?", MSG_NO_BELL);
}

char value_letter(uint16_t value) {
    return value == 2 ? 'M' : value ? 'Y' : 'N';
}

void append_word(std::string* out, uint16_t word) {
    *out += static_cast<char>(word & 0xFF);
    *out += static_cast<char>(word >> 8);
}

void append_line(std::string* out, const char* text) {
    *out += text;
    *out += '\n';
}

// The whole file as it is written.
std::string config_image() {
    std::string out;
    append_line(&out, SIGNATURE);
    out += cfg.index_drive1.root[0];
    out += cfg.index_drive2.root[0];
    out += cfg.label_drive.root[0];
    for (const auto& macro : cfg.macros)
        append_line(&out, macro);
    for (int i = 0; i < CONFIG_FLAG_COUNT; i++)
        out += value_letter(*config_flag(i));
    out += '\0';
    for (const auto& row : arc_table)
        out += value_letter(row.setting);
    out += '\0';
    for (int i = 0; i < CONFIG_NUMBER_COUNT; i++) {
        out += 'V';
        append_word(&out, *config_number(i));
    }
    out += '\0';
    for (uint16_t colour : cfg.colours)
        append_word(&out, colour);
    for (const ExceptionNode* node = cfg.exceptions; node; node = node->next) {
        append_line(&out, node->name);
        append_line(&out, node->ext);
    }
    out += "\n\n";
    append_line(&out, cfg.auto_category_text);
    append_line(&out, cfg.start_path);
    append_line(&out, cfg.default_selection);
    append_line(&out, cfg.default_sort_keys);
    return out;
}

// Shows the prompt and edits the owned name in place.
void ask_file_name(char** name, const char* direction, const char* kind) {
    put_texts(1, {"Enter/edit ", direction, kind, "ESC", ":\n"});
    char buffer[NAME_WIDTH + 1] = {};
    std::strncpy(buffer, name_or_empty(*name), NAME_WIDTH);
    edit_line(NAME_WIDTH, -1, cursor_row(), buffer, ED_MACROS | ED_UPPER | ED_BEEP);
    char* edited = own_text(buffer);
    if (!edited) return;
    release_text(*name);
    *name = edited;
}

} // namespace

namespace {

// The settings as the configuration file holds them, to tell a changed setting at quitting.
struct ConfigKept {
    bool noted = false;
    std::string image;
};
ConfigKept config_kept;

} // namespace

void note_config_kept() {
    config_kept.noted = true;
    config_kept.image = config_image();
}

bool config_changed() {
    return config_kept.noted && config_image() != config_kept.image;
}

void config_file_reset() {
    config_kept = ConfigKept{};
}

bool config_file_exists() {
    FILE* file = dos_fopen(name_or_empty(startup_state.config_name), "rb");
    if (!file) return false;
    std::fclose(file);
    return true;
}

void set_first_run_config() {
    for (ArcRow& row : arc_table)
        row.setting = 1;
    cfg.extract_comments = 1;
}

int getconf(int mode) {
    con.area_dirty = true;
    if (mode == 0) {
        ask_config_name("input");
        if (line_editor.edit_aborted) return 1;
    }
    const char* name = name_or_empty(startup_state.config_name);
    if (check_drive(name)) return 1;
    FILE* file = dos_fopen(name, "rb");
    if (!file) {
        std::snprintf(con.msg_buf, MSG_BUF_SIZE,
                      "Configuration file %s not found.\nConfiguration unchanged", name);
        show_msg(con.msg_buf, MSG_NO_BELL);
        return 1;
    }
    int status = read_config(file);
    if (status == READ_NO_MEMORY) show_msg("Out of memory in getconf", 0);
    if (status == READ_FAILED) report_read_error(name);
    std::fclose(file);
    if (status) return 1;
    apply_display(cfg.screen_method);
    clear_screen(1);
    put_texts(1, {"Configuration initialized from file ", name, "\n"});
    note_config_kept();
    return 0;
}

int save_config() {
    ask_config_name("output");
    if (line_editor.edit_aborted) return 1;
    char* name = startup_state.config_name;
    if (!name) return 1;
    trim_blanks(name);
    if (std::strchr(name, ' ')) {
        show_msg("You don't really want a blank in the middle\nof the file name do you?",
                 MSG_NO_BELL);
        return 1;
    }
    if (check_drive(name)) return 1;
    // The new file is written in full and flushed under a temporary name of its own beside the
    // file it replaces (a link followed), then renamed over it, so that a failed save leaves the
    // old file as it was.
    std::string target = save_target(name);
    std::string temp;
    FILE* file = create_temporary(target.c_str(), ".$$$", &temp);
    if (!file) {
        std::snprintf(con.msg_buf, MSG_BUF_SIZE, "Unable to open %s, configuration info not saved",
                      name);
        show_msg(con.msg_buf, 0);
        return 1;
    }
    std::string image = config_image();
    bool written = dos_fwrite(image.data(), image.size(), file) == 0 && dos_fsync(file) == 0;
    bool closed = dos_fclose(file) == 0;
    if (!written || !closed || dos_replace(temp.c_str(), target.c_str()) != 0) {
        dos_remove(temp.c_str());
        show_msg("Error writing configuration file", 0);
        return 1;
    }
    dos_sync_dir(target.c_str());
    put_texts(1, {"\nConfiguration file ", name, " saved"});
    note_config_kept();
    return 0;
}

void ask_config_name(const char* direction) {
    ask_file_name(&startup_state.config_name, direction, " configuration file name or ");
}

void ask_database_name(const char* direction) {
    ask_file_name(&startup_state.database_name, direction, " database file name or ");
}
