// The monitor: a text-mode video buffer shown on the terminal by minimal updates.
//
// The terminal is driven with cursor movements and SGR only; nothing ever relies on the terminal
// wrapping or scrolling, so a terminal larger than the frame shows it in its top left corner.
// The monitor remembers where it left the terminal's cursor and which attribute was in force;
// while nothing else has been written to the terminal since (term_output_count), the next update
// goes on from there with the shortest move and only the attribute changes. Otherwise it starts
// with an explicit position and attribute, so that other output in between (a bell, report text)
// cannot leave it out of step.
#include "dos/video_display.h"

#include <cstdio>
#include <vector>

#include "dos/console_shadow.h"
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
    int cursor = -1;         // cell the hardware cursor was last placed at, -1 unknown
    int cursor_visible = -1; // -1 unknown
    // What the last update left on the terminal, valid while the output count is still mark.
    uint64_t mark = 0;
    bool left_known = false;
    int left_at = -1;       // cell of the terminal's cursor, -1 unknown
    int left_attr = -1;     // attribute byte in force, -1 unknown
    bool too_small = false; // the message is shown
    int message_rows = 0;   // terminal size when the message was shown
    int message_cols = 0;
};

Monitor monitor;

// The shortest way from cell from (-1: unknown) to cell to. Line feeds only move down within the
// frame, where they never scroll.
void send_move(int from, int to, int cols) {
    std::string move = cursor_move(from < 0 ? -1 : from / cols, from < 0 ? 0 : from % cols,
                                   to / cols, to % cols, true);
    term_write(move.data(), move.size());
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

// Returns the cell the terminal's cursor is at afterwards (-1 unknown).
int place_cursor(const VideoFrame& f, bool moved, int at) {
    bool visible = f.cursor >= 0 && f.cursor < f.rows * f.cols;
    if (visible && (moved || f.cursor != monitor.cursor)) {
        if (at != f.cursor) send_move(at, f.cursor, f.cols);
        monitor.cursor = f.cursor;
        at = f.cursor;
    }
    if ((visible ? 1 : 0) != monitor.cursor_visible) {
        term_write(visible ? "\033[?25h" : "\033[?25l");
        monitor.cursor_visible = visible ? 1 : 0;
    }
    return at;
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
    monitor.left_known = false;
}

// The SGR sequence that changes the terminal from attribute from (-1: unknown) to attr: only the
// parts that differ when from is known, in colour.
std::string attribute_change(int from, uint8_t attr, bool mono) {
    std::string full = video_attribute_sgr(attr, mono);
    if (from < 0 || mono) return full;
    auto old = static_cast<uint8_t>(from);
    std::string parts;
    auto add = [&](int code) {
        parts += parts.empty() ? "" : ";";
        parts += std::to_string(code);
    };
    if ((old & 0x80) != (attr & 0x80)) add(attr & 0x80 ? 5 : 25);
    auto fg = [](uint8_t a) { return ((a & 0x08) ? 90 : 30) + ansi_colour[a & 7]; };
    auto bg = [](uint8_t a) { return 40 + ansi_colour[(a >> 4) & 7]; };
    if (fg(old) != fg(attr)) add(fg(attr));
    if (bg(old) != bg(attr)) add(bg(attr));
    std::string relative = "\033[" + parts + "m";
    return relative.size() < full.size() ? relative : full;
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

    // Where the terminal's cursor is and which attribute is in force, -1 when unknown.
    bool known = monitor.left_known && monitor.mark == term_output_count();
    int at = known ? monitor.left_at : -1;
    int attr_sent = known ? monitor.left_attr : -1;
    bool wrote = false;
    int total = f.rows * f.cols;
    for (int i = 0; i < total; i++) {
        uint16_t cell = f.cells[i];
        if (monitor.shown[static_cast<size_t>(i)] == cell) continue;
        if (at != i) send_move(at, i, f.cols);
        auto attr = static_cast<uint8_t>(cell >> 8);
        if (attr != attr_sent) {
            // Monochrome bytes that look alike need no change.
            if (attr_sent < 0 || video_attribute_sgr(attr, f.mono) !=
                                     video_attribute_sgr(static_cast<uint8_t>(attr_sent), f.mono)) {
                std::string sgr = attribute_change(attr_sent, attr, f.mono);
                term_write(sgr.data(), sgr.size());
            }
            attr_sent = attr;
        }
        send_glyph(cell, f.mono);
        monitor.shown[static_cast<size_t>(i)] = cell;
        // After the last column the terminal's own wrapping is not relied on.
        at = (i % f.cols == f.cols - 1) ? -1 : i + 1;
        wrote = true;
    }
    at = place_cursor(f, wrote, at);
    monitor.left_known = true;
    monitor.left_at = at;
    monitor.left_attr = attr_sent;
    monitor.mark = term_output_count();
}

void video_display_repaint() {
    monitor.repaint = true;
}

void video_display_reset() {
    monitor = Monitor{};
}
