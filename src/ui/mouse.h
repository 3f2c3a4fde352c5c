// The raw key source of get_key: the pending-key queue, the keyboard (through DOS or the BIOS)
// and the mouse, whose motion becomes arrow keys and whose buttons become Space and Enter.
#pragma once
#include <cstdint>

// The mouse driver stand-in (INT 33h), fed by the terminal's mouse reports: one character cell
// across is 8 mickeys and one row down 16, as the PC driver counts them in text mode.
constexpr int MICKEYS_PER_COLUMN = 8;
constexpr int MICKEYS_PER_ROW = 16;

struct MouseDriver {
    bool installed = false;      // reset found the terminal able to report the mouse
    bool position_known = false; // a report has told where the pointer is
    uint16_t column = 0, row = 0;
    int16_t motion_x = 0, motion_y = 0; // mickeys since the motion counters were last read
    uint16_t presses[3] = {};           // presses since last asked: left, right, middle
    int16_t wheel = 0;                  // notches not yet turned into keys; negative is up
};

struct MouseState {
    bool mouse_ready = false; // the driver has been found and reset (once per run)
    int16_t sum_x = 0, sum_y = 0;
    MouseDriver driver;
};

extern MouseState mouse;

// Back to the start (tests).
void mouse_reset_state();

// True when a terminal of this TERM reports the mouse: not when TERM is unset, empty, "dumb" or
// "unknown", nor for the Linux console without a mouse server, nor for the DEC VT terminals.
bool terminal_has_mouse(const char* term);

// INT 33h function 00h: 0xFFFF when a mouse can be used (its reporting is then turned on), 0 when
// there is none.
uint16_t mouse_driver_reset();
// Function 05h: presses of the button (0 left, 1 right, 2 middle) since it was last asked.
uint16_t mouse_button_presses(int button);
// Function 0Bh: mickeys moved since the last call.
void mouse_motion(int16_t* x, int16_t* y);

// One byte for get_key: a character, or 0 followed on the next call by a scan code.
uint8_t raw_key();
