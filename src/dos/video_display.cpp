// The monitor: a text-mode video buffer shown on the terminal by minimal updates.
//
// The terminal is driven with cursor positioning (CUP) and SGR only; nothing ever relies on the
// terminal wrapping or scrolling, so a terminal larger than the frame shows it in its top left
// corner. Every update starts with an explicit position and attribute, so that other output to
// the terminal in between (a bell, report text) cannot leave it out of step.
#include "dos/video_display.h"

#include <cstdio>
#include <vector>

#include "dos/terminal.h"

namespace {

// A value no cell can have: a cell the terminal is not known to show.
constexpr uint32_t UNKNOWN_CELL = 0x10000;

// PC colour numbers (blue 1, red 4) to ANSI colour numbers (red 1, blue 4).
const int ansi_colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

struct Monitor {
    std::vector<uint32_t> shown; // what the terminal shows, cell by cell
    int rows = 0;
    int cols = 0;
    bool mono = false;
    bool repaint = true;
    int cursor = -1;         // cell the terminal cursor was left at, -1 unknown
    int cursor_visible = -1; // -1 unknown
    bool too_small = false;  // the message is shown
    int message_rows = 0;    // terminal size when the message was shown
    int message_cols = 0;
};

Monitor monitor;

void send_cup(int row, int col) {
    char seq[32];
    std::snprintf(seq, sizeof seq, "\033[%d;%dH", row + 1, col + 1);
    term_write(seq);
}

bool mono_blank(uint8_t attr) {
    return (attr & 0x77) == 0;
}

void send_glyph(uint16_t cell, bool mono) {
    auto ch = static_cast<uint8_t>(cell & 0xFF);
    auto attr = static_cast<uint8_t>(cell >> 8);
    if (ch == 0 || (mono && mono_blank(attr))) ch = ' ';
    term_put_cp437(ch);
}

void place_cursor(const VideoFrame& f, bool moved) {
    bool visible = f.cursor >= 0 && f.cursor < f.rows * f.cols;
    if (visible && (moved || f.cursor != monitor.cursor)) {
        send_cup(f.cursor / f.cols, f.cursor % f.cols);
        monitor.cursor = f.cursor;
    }
    if ((visible ? 1 : 0) != monitor.cursor_visible) {
        term_write(visible ? "\033[?25h" : "\033[?25l");
        monitor.cursor_visible = visible ? 1 : 0;
    }
}

void start_full_paint(const VideoFrame& f) {
    term_write("\033[0m\033[H\033[2J");
    monitor.shown.assign(static_cast<size_t>(f.rows) * static_cast<size_t>(f.cols), UNKNOWN_CELL);
    monitor.rows = f.rows;
    monitor.cols = f.cols;
    monitor.mono = f.mono;
    monitor.repaint = false;
    monitor.cursor = -1;
    monitor.cursor_visible = -1;
}

void show_message(const VideoFrame& f) {
    int trows = 0, tcols = 0;
    term_size(&trows, &tcols);
    if (monitor.too_small && !monitor.repaint && trows == monitor.message_rows &&
        tcols == monitor.message_cols)
        return;
    send_too_small_message(f.rows, f.cols);
    monitor.too_small = true;
    monitor.message_rows = trows;
    monitor.message_cols = tcols;
    monitor.repaint = false;
    monitor.cursor = -1;
    monitor.cursor_visible = 1;
}

} // namespace

std::string video_attribute_sgr(uint8_t attr, bool mono) {
    int fg = attr & 7, bg = (attr >> 4) & 7;
    bool intense = (attr & 0x08) != 0, blink = (attr & 0x80) != 0;
    std::string sgr = "\033[0";
    if (mono) {
        if (mono_blank(attr)) return "\033[0m";
        bool reverse = (attr & 0x77) == 0x70;
        if (intense && !reverse) sgr += ";1";
        if (!reverse && fg == 1) sgr += ";4";
        if (blink) sgr += ";5";
        if (reverse) sgr += ";7";
        return sgr + "m";
    }
    if (blink) sgr += ";5";
    sgr += ';';
    sgr += std::to_string((intense ? 90 : 30) + ansi_colour[fg]);
    sgr += ';';
    sgr += std::to_string(40 + ansi_colour[bg]);
    sgr += 'm';
    return sgr;
}

bool terminal_too_small(int rows, int cols) {
    int trows = 0, tcols = 0;
    term_size(&trows, &tcols);
    return trows > 0 && tcols > 0 && (trows < rows || tcols < cols);
}

void send_too_small_message(int rows, int cols) {
    int tcols = 0;
    term_size(nullptr, &tcols);
    char text[80];
    int n =
        std::snprintf(text, sizeof text, "Terminal too small: VOLKARTA needs %d x %d", cols, rows);
    if (tcols > 0 && n > tcols) n = tcols; // never wrap onto a second row
    term_write("\033[0m\033[H\033[2J");
    term_write(text, static_cast<size_t>(n));
    term_write("\033[?25h");
}

void video_display_update(const VideoFrame& f) {
    if (!f.cells || f.rows <= 0 || f.cols <= 0) return;
    if (terminal_too_small(f.rows, f.cols)) {
        show_message(f);
        return;
    }
    if (monitor.too_small) {
        monitor.too_small = false;
        monitor.repaint = true;
    }
    if (monitor.repaint || f.rows != monitor.rows || f.cols != monitor.cols ||
        f.mono != monitor.mono)
        start_full_paint(f);

    int at = -1;          // where the terminal cursor is during this update, -1 unknown
    std::string sgr_sent; // attribute in force on the terminal, empty when unknown
    bool wrote = false;
    int total = f.rows * f.cols;
    for (int i = 0; i < total; i++) {
        uint16_t cell = f.cells[i];
        if (monitor.shown[static_cast<size_t>(i)] == cell) continue;
        if (at != i) send_cup(i / f.cols, i % f.cols);
        std::string sgr = video_attribute_sgr(static_cast<uint8_t>(cell >> 8), f.mono);
        if (sgr != sgr_sent) {
            term_write(sgr.c_str());
            sgr_sent = sgr;
        }
        send_glyph(cell, f.mono);
        monitor.shown[static_cast<size_t>(i)] = cell;
        // After the last column the terminal's own wrapping is not relied on.
        at = (i % f.cols == f.cols - 1) ? -1 : i + 1;
        wrote = true;
    }
    place_cursor(f, wrote);
}

void video_display_repaint() {
    monitor.repaint = true;
}

void video_display_reset() {
    monitor = Monitor{};
}
