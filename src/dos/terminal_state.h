// What the terminal's modes and keyboard (terminal.cpp), its output (terminal_output.cpp) and its
// signal handlers (terminal_signals.cpp) share; only those files include it.
#pragma once
#include "dos/terminal.h"

#include <csignal>
#include <cstddef>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace term_internal {

constexpr int IN_FD = STDIN_FILENO;
constexpr int OUT_FD = STDOUT_FILENO;

// Cursor keys in application mode (DECCKM) and the application keypad (DECKPAM).
constexpr char KEYPAD_ON[] = "\x1b[?1h\x1b=";
// Back to normal: attributes reset, cursor shown, normal cursor keys and keypad.
constexpr char KEYPAD_OFF[] = "\x1b[0m\x1b[?25h\x1b[?1l\x1b>";
// Mouse reporting: presses (the Linux console with a mouse server knows no more), every motion,
// and reports in the SGR form.
constexpr char MOUSE_ON[] = "\x1b[?1000h\x1b[?1003h\x1b[?1006h";
constexpr char MOUSE_OFF[] = "\x1b[?1006l\x1b[?1003l\x1b[?1000l";

// Terminal state shared by the terminal's files; the signal handlers read and set the flags.
struct TermState {
    struct termios raw_tio; // the raw mode enter_raw set, for taking the terminal again on SIGCONT
    volatile sig_atomic_t raw_on = 0;
    volatile sig_atomic_t resize_pending = 0;
    volatile sig_atomic_t redraw_pending = 0; // the terminal was out of the program's hands
    volatile sig_atomic_t mouse_on = 0;       // mouse reporting asked for
    volatile sig_atomic_t output_gone = 0;    // a write to the terminal failed
    // The codeset the terminal is written in when the locale's is not UTF-8 (set at term_open).
    std::string local_codeset;
    // Test attachment.
    bool attached = false;
    bool capture_output = false;
    std::string captured;
    int test_rows = 0;
    int test_cols = 0;
};

extern TermState term_state;

// Output (terminal_output.cpp). Writes all n bytes unless the terminal fails; a failure on the
// terminal marks it gone. Async-signal-safe.
void write_all(int fd, const char* p, size_t n);
// Sends the output buffer. Async-signal-safe.
void flush_out();
// Starts the console device's picture of the terminal afresh, at the terminal's size.
void reset_shadow();

// Signals (terminal_signals.cpp). Installs the handlers, once.
void install_handlers();
// The signals that the wait for a key must not miss.
sigset_t wake_signals();
// Restores the terminal, lets the end hook run and ends the program (see term_set_end_hook).
[[noreturn]] void end_program();
// An end signal has arrived or the terminal's output has gone.
bool end_requested();

} // namespace term_internal
