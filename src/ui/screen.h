// Screen-writing methods: the DOS console method and the direct-video methods (MDA, CGA, EGA,
// VGA), which store cells into the text-mode video buffer and move the hardware cursor.
#pragma once
#include <cstdint>

enum ScreenMethod : uint16_t {
    METHOD_DOS = 0,
    METHOD_MDA = 1,
    METHOD_CGA = 2,
    METHOD_EGA = 3,
    METHOD_VGA = 4,
};

struct Display {
    uint16_t startup_method = METHOD_DOS;
    uint16_t startup_segment = 0;
    uint16_t menu_centre = 40;
    uint8_t cga_off_value = 1;
    uint8_t cga_on_value = 0x2D;
    bool raw_saved = false;
    uint8_t raw_saved_info = 0;
    int break_saved = 0;
};

extern Display display;

// Video buffer segment of a method: 0 for DOS, B000h for MDA, B800h for the others.
uint16_t method_segment(int method);

// True when the active method writes into the video buffer (MDA, CGA, EGA, VGA).
bool screen_is_video();

// Video buffer operations used by the console on the direct-video methods. A cell is the
// tracked cursor's index, row * columns + column.
void video_store(int cell, uint8_t ch, uint8_t attr);
void video_fill(int cell, int n, uint16_t blank);
void video_paint(int cell, int n, uint8_t attr);
void video_scroll();
void video_place_cursor();
// Shows the video buffer's changes on the terminal (direct-video methods); on the DOS method
// it keeps the terminal-too-small message up while the terminal is smaller than the screen.
void screen_refresh();
// True while the terminal is too small to show the screen (it shows a message instead).
bool screen_hidden();
// The screen takes the size the terminal allows now (down to 80 x 24, up to the configured size)
// when that differs from its own: cleared, in the new size. True when the size changed.
bool screen_follow_terminal();
// While set, a change of the terminal's size is followed at once and the hook draws the screen
// again (the menu engine, while it waits for a key).
void screen_set_relayout_hook(void (*hook)());

void apply_colours(int announce);
void apply_display(int method);
void restore_dos_display();
// Hands the terminal back and ends the program.
[[noreturn]] void program_exit(int status);
void set_raw_mode(int mode);
void set_break_check(int mode);

// Puts the display state and the video hardware back to their start (tests).
void screen_reset();
