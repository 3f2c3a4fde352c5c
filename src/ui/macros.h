// Keyboard macros: 26 short texts that Alt + a letter appends to the field being edited, the
// screen that edits them and the listing that shows them.
#pragma once
#include <cstdint>

// Name of the macro key in the prompts.
constexpr const char* MACRO_KEY_NAME = "Alt";
// Row at which mode 2 writes the listing.
constexpr int MACRO_HELP_ROW = 14;

// Mode 0 empties the 26 macros (start-up); mode 1 runs the macro editor and returns the result of
// save_config when the user chose to save, otherwise 0; mode 2 writes the listing from row 14
// (the comments editor's help).
int keyboard_macros(int mode);
// The menu's command: keyboard_macros with the item's mode word.
uint16_t keyboard_macros_command(uint16_t* mode);
// Writes the listing from column 0 of the cursor's row: nine rows, the field of macro k at column
// 26 * (k / 9) + 4 and row first + k % 9, then an empty row.
void write_macro_listing();
