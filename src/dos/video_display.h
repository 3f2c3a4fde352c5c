// The monitor: shows a text-mode video buffer on the terminal. It remembers what the terminal
// shows and sends only the cells that changed since the last update, each attribute byte as a
// terminal colour (16 colours; on the monochrome adapter intense, underline, reverse and blink)
// and each character as its Unicode form.
#pragma once
#include <cstdint>
#include <string>

struct VideoFrame {
    const uint16_t* cells; // row by row; character in the low byte, attribute in the high byte
    int rows;
    int cols;
    int cursor; // cell index of the hardware cursor; outside the screen hides it
    bool mono;  // monochrome adapter (MDA) meaning of the attribute bytes
};

// Sends the changes since the last update. The whole frame is sent after video_display_repaint,
// when the size or the adapter changes, and when the terminal has grown big enough again. While
// the terminal is smaller than the frame it shows a one-line message instead.
void video_display_update(const VideoFrame& frame);
// Makes the next update clear the terminal and send every cell.
void video_display_repaint();
// Forgets what the terminal shows (tests).
void video_display_reset();

// SGR sequence (ESC "[" ... "m") that shows an attribute byte.
std::string video_attribute_sgr(uint8_t attr, bool mono);
// True when the terminal's size is known and smaller than rows by cols.
bool terminal_too_small(int rows, int cols);
// Clears the terminal and writes "Terminal too small: VOLKARTA needs <cols> x <rows>" on its
// first row.
void send_too_small_message(int rows, int cols);
