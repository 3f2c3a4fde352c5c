// Decoding terminal input bytes into DOS key bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Decodes bytes typed at an xterm-family terminal, tmux, screen or the Linux console into DOS key
// bytes: an ordinary key is its code (UTF-8 characters become CP437 bytes), an extended key is 0
// followed by its scan code (arrows, Home, End, PgUp, PgDn, Ins, Del, F1..F10, Shift-F1, Ctrl-F1,
// Alt-F1, Ctrl-Left, Ctrl-Right, Ctrl-End, Alt+letter). Appends to out and returns the number of
// input bytes consumed. An incomplete sequence at the end of the input is left unconsumed unless
// at_timeout is true, in which case a lone Esc is the Esc key and other unknown prefixes are
// dropped. (ESC [ and ESC O alone at a timeout are Alt-[ and Alt-O, typed keys that start like a
// sequence.) Complete sequences that are not keys (unknown keys, focus and paste marks) are
// dropped whole.
//
// Mouse reports (SGR: ESC [ < b ; x ; y M, or m for a release; the older ESC [ M b x y) are never
// keys: they are appended to *mouse when it is given and dropped otherwise.
struct MouseEvent;
size_t decode_terminal_input(const uint8_t* in, size_t len, bool at_timeout,
                             std::vector<uint8_t>& out, std::vector<MouseEvent>* mouse = nullptr);

// One mouse report: where the pointer is (cells, from 0) and what happened there.
struct MouseEvent {
    enum Kind : uint8_t { MOVE, PRESS, RELEASE, WHEEL_UP, WHEEL_DOWN };
    Kind kind = MOVE;
    uint8_t button = 0; // PRESS: 0 left, 1 right, 2 middle, as the mouse driver numbers them
    uint16_t column = 0;
    uint16_t row = 0;
};
