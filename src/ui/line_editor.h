// The line editor: one-line fields edited in place, with insert mode, word motion and macros.
#pragma once
#include <cstdint>

// edit_line flags.
constexpr int ED_MACROS = 1;
constexpr int ED_UPPER = 2;
constexpr int ED_BLANK = 4;
constexpr int ED_EDGES = 8;
constexpr int ED_BEEP = 16;
constexpr int ED_EXT_END = 32;
constexpr int ED_AT_END = 64;

constexpr uint16_t KEY_CTRL_LEFT = 0x7300;
constexpr uint16_t KEY_CTRL_RIGHT = 0x7400;
constexpr uint16_t KEY_CTRL_END = 0x7500;

struct LineEditorState {
    bool insert_mode = false;
    bool edit_aborted = false;
    bool number_error = false;
};

extern LineEditorState line_editor;

// Edits buffer (at least width + 1 bytes) in a field of width cells at (column, row); a negative
// column starts the field at the cursor. Returns the key that ended the edit.
uint16_t edit_line(int width, int column, int row, char* buffer, int flags);
// A newly allocated text typed at the cursor (release with release_text), or null when empty,
// aborted or out of memory.
char* getname(int width, int upper, const char* initial);
// A number typed into an empty field at the cursor; the default when nothing or no number.
int32_t get_number(int32_t default_value, int width);
// 0..25 for Alt+A .. Alt+Z, -1 for any other key.
int macro_index(uint16_t key);
