#include "ui/screen.h"

#include <vector>

#include "dos/breaks.h"
#include "dos/terminal.h"
#include "ui/config.h"
#include "ui/console.h"

Display display;

namespace {

// ANSI colour numbers of the colour table to the PC's colour numbers.
const uint8_t ibm_colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
const uint8_t style_bits[4] = {0x00, 0x08, 0x80, 0x88};

uint8_t attribute_byte(int entry) {
    uint16_t style = cfg.colours[entry] & 3;
    uint16_t fg = cfg.colours[5 + entry] & 7;
    uint16_t bg = cfg.colours[10 + entry] & 7;
    return static_cast<uint8_t>(ibm_colour[fg] + 16 * ibm_colour[bg] + style_bits[style]);
}

struct VideoBuffer {
    std::vector<uint16_t> cells; // character in the low byte, attribute in the high byte
};
VideoBuffer video;

void ensure_video_size() {
    size_t n = static_cast<size_t>(con.rows) * con.columns;
    if (video.cells.size() != n) video.cells.assign(n, con.blank);
}

} // namespace

bool screen_is_video() {
    return cfg.screen_method != 0;
}

void video_store(int cell, uint8_t ch, uint8_t attr) {
    ensure_video_size();
    if (cell >= 0 && static_cast<size_t>(cell) < video.cells.size())
        video.cells[static_cast<size_t>(cell)] = static_cast<uint16_t>((attr << 8) | ch);
}

void video_fill(int cell, int n, uint16_t blank) {
    ensure_video_size();
    for (int i = 0; i < n; i++) {
        size_t at = static_cast<size_t>(cell + i);
        if (at < video.cells.size()) video.cells[at] = blank;
    }
}

void video_paint(int cell, int n, uint8_t attr) {
    ensure_video_size();
    for (int i = 0; i < n; i++) {
        size_t at = static_cast<size_t>(cell + i);
        if (at < video.cells.size())
            video.cells[at] = static_cast<uint16_t>((attr << 8) | (video.cells[at] & 0xFF));
    }
}

void video_scroll() {
    ensure_video_size();
    size_t cols = con.columns;
    for (size_t row = con.scroll_top; row + 1 < con.rows; row++)
        for (size_t c = 0; c < cols; c++)
            video.cells[row * cols + c] = video.cells[(row + 1) * cols + c];
    for (size_t c = 0; c < cols; c++)
        video.cells[(con.rows - 1u) * cols + c] = con.blank;
}

void video_place_cursor() {}

void apply_colours(int announce) {
    (void)announce;
    for (int entry = 0; entry < 5; entry++)
        con.attr_bytes[entry] = attribute_byte(entry);
    con.attr = con.attr_bytes[ATTR_NORMAL];
    con.attr_kind = ATTR_NORMAL;
    con.blank = static_cast<uint16_t>((con.attr << 8) | ' ');
}

void apply_display(int method) {
    if (method == -1) {
        display.cga_off_value = 1;
        display.cga_on_value = 0x2D;
        display.startup_method = 0;
        display.startup_segment = 0;
        method = display.startup_method;
    }
    // Before the settings are read the screen is the PC's 80 by 25.
    if (cfg.menu_rows == 0) cfg.menu_rows = 25;
    if (cfg.menu_cols == 0) cfg.menu_cols = 80;
    cfg.menu_method = cfg.screen_method = static_cast<uint16_t>(method);
    cfg.screen_rows = cfg.menu_rows;
    cfg.screen_cols = cfg.menu_cols;
    con.rows = cfg.screen_rows;
    con.columns = cfg.screen_cols;
    display.menu_centre = static_cast<uint16_t>(cfg.screen_cols / 2);
    // The console scrolls only the program's own rows, however tall the terminal is.
    char region[24];
    std::snprintf(region, sizeof region, "\033[1;%ur", static_cast<unsigned>(con.rows));
    term_write(region);
    apply_colours(1);
    set_attr_kind(ATTR_NORMAL);
}

void restore_dos_display() {
    set_raw_mode(2);
    apply_colours(1);
    clear_screen(1);
    term_write("\033[0m\033[r\033[H\033[2J");
    term_flush();
}

void set_raw_mode(int mode) {
    if (mode == 2 && !display.raw_saved) return;
    if (mode != 2 && !cfg.raw_output) return;
    // The terminal is always in raw mode; the console byte is kept for the program.
    if (!display.raw_saved) {
        display.raw_saved_info = 0;
        display.raw_saved = true;
    }
}

void set_break_check(int mode) {
    if (mode == 0) display.break_saved = dos_get_break_check();
    dos_set_break_check_state(0);
}
