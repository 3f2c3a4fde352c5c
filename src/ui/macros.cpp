// Keyboard macros.
#include "ui/macros.h"

#include <cstring>
#include <string>

#include "catalog/database.h"
#include "ui/config.h"
#include "ui/config_file.h"
#include "ui/console.h"
#include "ui/line_editor.h"

namespace {

// One byte of each macro is kept for the terminating zero.
constexpr int MACRO_WIDTH = MACRO_SIZE - 1;
// write_macro_listing puts three entries side by side without moving the cursor, so the four cells
// of the head plus MACRO_WIDTH must come to this width, or rewrite_field misses the field.
constexpr int ENTRY_WIDTH = 26;
constexpr int LISTING_ROW = 2;
constexpr int PROMPT_ROW = 12;
constexpr int PROMPT_END = 54; // after "Hit Alt+key to be changed, or any other to continue: "
constexpr int ENTER_ROW = 14;

// One entry of the listing: a blank, the letter, ": " and the macro in a Highlight field.
void write_entry(int k) {
    char head[5] = {' ', static_cast<char>('A' + k), ':', ' ', '\0'};
    put_text(head, 1);
    put_hilite_field(MACRO_WIDTH, cfg.macros[k]);
}

// The listing runs down in columns of nine: K, with k = 10, is at column 26 * 1 + 4 = 30 and row
// first_row + 1.
void rewrite_field(int k, int first_row) {
    goto_xy(ENTRY_WIDTH * (k / 9) + 4, first_row + k % 9, 1);
    put_hilite_field(MACRO_WIDTH, cfg.macros[k]);
}

// Edits macro k; true when its text changed.
bool edit_macro(int k) {
    goto_xy(1, ENTER_ROW, 1);
    char letter[2] = {static_cast<char>('A' + k), '\0'};
    put_texts(1, {"Enter string for ", MACRO_KEY_NAME, "-", letter, ": "});
    clear_to_eol(1);
    char* text = getname(MACRO_WIDTH, 0, cfg.macros[k]);
    // getname gives null both for an empty text and for an aborted or failed edit; edit_aborted
    // tells them apart. Esc leaves the macro as it was, while an empty line goes on and erases it.
    if (!text && line_editor.edit_aborted) {
        goto_xy(PROMPT_END, PROMPT_ROW, 1);
        return false;
    }
    char old[MACRO_SIZE];
    std::memcpy(old, cfg.macros[k], MACRO_SIZE);
    // Zeroing all MACRO_SIZE bytes first keeps the last one zero, since strncpy writes no
    // terminator when text fills MACRO_WIDTH.
    std::memset(cfg.macros[k], 0, MACRO_SIZE);
    if (text) {
        std::strncpy(cfg.macros[k], text, MACRO_WIDTH);
        release_text(text);
    }
    rewrite_field(k, LISTING_ROW);
    clear_rows(PROMPT_ROW + 1, con.rows - 1);
    goto_xy(PROMPT_END, PROMPT_ROW, 1);
    clear_to_eol(1);
    return std::strcmp(old, cfg.macros[k]) != 0;
}

int macro_editor() {
    clear_screen(1);
    goto_xy(22, 0, 1);
    std::string title = std::string("Keyboard macros (with ") + MACRO_KEY_NAME + " key)";
    put_hilite(title.c_str());
    goto_xy(0, LISTING_ROW, 1);
    write_macro_listing();
    goto_xy(1, PROMPT_ROW, 1);
    put_texts(1, {"Hit ", MACRO_KEY_NAME, "+key to be changed, or any other to continue: "});
    bool changed = false;
    for (;;) {
        int k = macro_index(get_key());
        if (k < 0) break;
        if (edit_macro(k)) changed = true;
    }
    if (!changed) return 0;
    clear_rows(ENTER_ROW, ENTER_ROW);
    put_text("Save configuration file (Y/N)? ", 1);
    // A refusal only skips the file; the edited macros stay in cfg.
    if (!ask_yes_no(-1)) return 0;
    return save_config();
}

} // namespace

void write_macro_listing() {
    for (int i = 0; i < 8; i++) {
        write_entry(i);
        write_entry(9 + i);
        write_entry(18 + i);
        new_line(1);
    }
    write_entry(8);
    write_entry(17);
    clear_to_eol(1);
    new_line(1);
    clear_to_eol(1);
}

int keyboard_macros(int mode) {
    switch (mode) {
    case 0: std::memset(cfg.macros, 0, sizeof cfg.macros); return 0;
    case 1: return macro_editor();
    case 2:
        goto_xy(0, MACRO_HELP_ROW, 1);
        write_macro_listing();
        return 0;
    default: return 0;
    }
}

uint16_t keyboard_macros_command(uint16_t* mode) {
    return static_cast<uint16_t>(keyboard_macros(mode ? *mode : 1));
}
