// Screen-writing methods: the DOS console method and the direct-video methods, which write into
// an emulated text-mode video buffer that the terminal shows.
#pragma once
#include <cstdint>

struct Display {
    uint16_t startup_method = 0;
    uint16_t startup_segment = 0;
    uint16_t menu_centre = 40;
    uint8_t cga_off_value = 1;
    uint8_t cga_on_value = 0x2D;
    bool raw_saved = false;
    uint8_t raw_saved_info = 0;
    int break_saved = 0;
};

extern Display display;

// True when the active method writes into the video buffer (MDA, CGA, EGA, VGA).
bool screen_is_video();

// Video buffer operations used by the console on the direct-video methods.
void video_store(int cell, uint8_t ch, uint8_t attr);
void video_fill(int cell, int n, uint16_t blank);
void video_paint(int cell, int n, uint8_t attr);
void video_scroll();
void video_place_cursor();

void apply_colours(int announce);
void apply_display(int method);
void restore_dos_display();
void set_raw_mode(int mode);
void set_break_check(int mode);
