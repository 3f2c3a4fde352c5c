// The terminal standing in for the PC screen and keyboard: raw input, output, restoring it.
//
// The terminal is driven with termios directly (no curses). term_open saves the settings it
// finds and switches to raw mode: no echo, no canonical input, no signals from the keyboard (ISIG
// off, so Ctrl-C, Ctrl-Z and Ctrl-\ are keys), no XON/XOFF (Ctrl-S and Ctrl-Q are keys), no CR/NL
// translation in either direction (OPOST off: the console layer sends CR LF itself). It also
// puts the cursor keys and the keypad in application mode, as curses' smkx does, so that the
// arrows arrive in one form; the main screen is kept (no alternate screen).
//
// The settings found are put back by term_restore on every way out; the signal handlers that
// end the program, stop it and take the terminal again are in terminal_signals.cpp, the output
// buffer, the glyphs and the console's picture of the screen in terminal_output.cpp.
// term_restore uses only write and tcsetattr, and the output buffer is a fixed array, so that
// it is async-signal-safe.
//
// Mouse: while reporting is on (term_mouse_reporting) the terminal sends a report for every press,
// release, wheel notch and move; the decoder puts them on a queue of their own, which the mouse
// driver stand-in takes. term_restore turns the reporting off and term_resume on again.
//
// Keyboard: bytes read from the terminal are decoded by decode_terminal_input (keydecode.h) into
// a queue of DOS key bytes. An incomplete sequence (a lone Esc above all) is decided after
// ESC_WAIT_MS without further input. Every Ctrl-C (key 3) that enters the queue calls
// dos_raise_break, and the 3 stays in the queue.
#include "dos/terminal.h"

#include "dos/breaks.h"
#include "dos/charset.h"
#include "dos/keydecode.h"
#include "dos/terminal_state.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

using namespace term_internal;

namespace term_internal {

TermState term_state;

} // namespace term_internal

namespace {

// How long an incomplete sequence (a lone Esc) waits for its continuation.
constexpr long long ESC_WAIT_MS = 30;

// Terminal state.
struct termios saved_tio;
volatile sig_atomic_t have_saved = 0;
bool break_sent = false; // term_key_waiting has raised the break for the end

// Keyboard state.
constexpr size_t RAW_CAP = 512;
uint8_t raw_buf[RAW_CAP]; // bytes read but not yet decoded (an incomplete sequence)
size_t raw_len = 0;
long long raw_since_ms = 0; // when bytes were last read
std::deque<uint8_t> key_queue;
std::deque<MouseEvent> mouse_queue;
constexpr size_t MOUSE_QUEUE_CAP = 4096; // reports beyond it, while nobody takes them, are lost
bool input_gone = false;

TermRefreshHook refresh_hook = nullptr;
TermResizeHook resize_hook = nullptr;
TermRedrawHook redraw_hook = nullptr;

// Test attachment.
std::vector<std::string> fed; // one entry per term_test_feed call
// Reads in a row that found nothing fed; a test that keeps reading then is stuck in a loop.
int empty_reads = 0;
constexpr int EMPTY_READS_LIMIT = 10000;

long long now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

namespace {

int enter_raw() {
    struct termios tio = saved_tio;
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON | IXOFF | IXANY);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    tio.c_cflag |= CS8;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    term_state.raw_tio = tio;
    term_state.raw_on = 1; // first, so that a signal from here on restores
    if (tcsetattr(IN_FD, TCSADRAIN, &tio) != 0) {
        term_state.raw_on = 0;
        return 1;
    }
    term_write(KEYPAD_ON, sizeof KEYPAD_ON - 1);
    if (term_state.mouse_on) term_write(MOUSE_ON, sizeof MOUSE_ON - 1);
    term_flush();
    return 0;
}

// Moves decoded keys to the queue; each Ctrl-C calls the break handler once the keys are queued.
void queue_keys(const std::vector<uint8_t>& keys) {
    int breaks = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
        uint8_t b = keys[i];
        key_queue.push_back(b);
        if (b == 0) {
            if (i + 1 < keys.size()) key_queue.push_back(keys[++i]); // the scan code
        } else if (b == 3) {
            ++breaks;
        }
    }
    for (int k = 0; k < breaks; ++k)
        dos_raise_break();
}

// Mouse reports that arrive while the reporting is off are late ones: dropped.
void queue_mouse(const std::vector<MouseEvent>& events) {
    if (!term_state.mouse_on) return;
    for (const MouseEvent& e : events)
        if (mouse_queue.size() < MOUSE_QUEUE_CAP) mouse_queue.push_back(e);
}

void decode_raw(bool at_timeout) {
    if (raw_len == 0) return;
    std::vector<uint8_t> keys;
    std::vector<MouseEvent> events;
    size_t used = decode_terminal_input(raw_buf, raw_len, at_timeout, keys, &events);
    if (used > raw_len) used = raw_len;
    memmove(raw_buf, raw_buf + used, raw_len - used);
    raw_len -= used;
    queue_keys(keys);
    queue_mouse(events);
}

// Test attachment: each fed piece counts as bytes that arrived together, followed by a pause, so
// that an incomplete sequence at its end is decided at once.
void take_fed() {
    if (fed.empty()) return;
    std::vector<uint8_t> keys;
    std::vector<MouseEvent> events;
    for (const std::string& piece : fed)
        decode_terminal_input(reinterpret_cast<const uint8_t*>(piece.data()), piece.size(), true,
                              keys, &events);
    fed.clear();
    queue_keys(keys);
    queue_mouse(events);
}

void read_some() {
    if (raw_len == RAW_CAP) decode_raw(true); // cannot hold an incomplete sequence this long
    ssize_t n = read(IN_FD, raw_buf + raw_len, RAW_CAP - raw_len);
    if (n > 0) {
        raw_len += static_cast<size_t>(n);
        raw_since_ms = now_ms();
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
        input_gone = true;
    }
}

// Reads what the terminal has within timeout_ms (0: only what is there) and decodes it; an
// incomplete sequence older than ESC_WAIT_MS is decided.
void poll_and_read(int timeout_ms) {
    if (!input_gone) {
        struct pollfd pfd = {IN_FD, POLLIN, 0};
        int r = poll(&pfd, 1, timeout_ms);
        if (r > 0) {
            if (pfd.revents & POLLNVAL)
                input_gone = true;
            else
                read_some();
        }
    }
    decode_raw(false);
    if (raw_len > 0 && (input_gone || now_ms() - raw_since_ms >= ESC_WAIT_MS)) decode_raw(true);
}

// Waits until the terminal has input, SIGWINCH arrives or the program is asked to end; race-free
// with the flags.
void wait_for_input() {
    sigset_t block = wake_signals(), old;
    sigprocmask(SIG_BLOCK, &block, &old);
    if (!term_state.resize_pending && !term_state.redraw_pending && !end_requested()) {
        struct pollfd pfd = {IN_FD, POLLIN, 0};
        ppoll(&pfd, 1, nullptr, &old);
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

} // namespace

int term_open() {
    if (term_state.raw_on) return 0;
    if (!isatty(IN_FD) || !isatty(OUT_FD)) return 1;
    if (tcgetattr(IN_FD, &saved_tio) != 0) return 1;
    have_saved = 1;
    std::string codeset = locale_codeset();
    if (!codeset_is_utf8(codeset)) term_state.local_codeset = codeset;
    install_handlers();
    return enter_raw();
}

void term_restore() {
    if (!term_state.raw_on) return;
    flush_out();
    if (term_state.mouse_on) write_all(OUT_FD, MOUSE_OFF, sizeof MOUSE_OFF - 1);
    write_all(OUT_FD, KEYPAD_OFF, sizeof KEYPAD_OFF - 1);
    if (have_saved) tcsetattr(IN_FD, TCSANOW, &saved_tio);
    term_state.raw_on = 0;
}

void term_resume() {
    if (term_state.raw_on || !have_saved) return;
    if (enter_raw() == 0) term_state.resize_pending = 1; // the size may have changed meanwhile
}

bool term_is_open() {
    return term_state.raw_on != 0;
}

namespace {

// Waits until a key is queued, or with want_mouse a mouse report; false when the test attachment
// has nothing fed (the reader then gets Esc).
bool wait_ready(bool want_mouse) {
    term_flush();
    auto ready = [want_mouse] {
        return !key_queue.empty() || (want_mouse && !mouse_queue.empty());
    };
    for (;;) {
        if (end_requested()) end_program();
        if (ready()) {
            empty_reads = 0;
            return true;
        }
        if (term_state.resize_pending) {
            term_state.resize_pending = 0;
            reset_shadow(); // the terminal's size and contents are the terminal's own now
            if (resize_hook) resize_hook();
            continue;
        }
        if (term_state.redraw_pending) {
            term_state.redraw_pending = 0;
            reset_shadow(); // what the terminal shows is not what the program left there
            if (redraw_hook) redraw_hook();
            continue;
        }
        if (term_state.attached) {
            if (!fed.empty()) {
                take_fed();
                continue;
            }
            if (refresh_hook) refresh_hook();
            if (!fed.empty() || ready() || term_state.resize_pending) continue;
            // Nothing fed: Esc, so that a test cannot hang. A test that goes on reading anyway
            // (a question that Esc does not answer) is stopped rather than left to loop.
            if (++empty_reads > EMPTY_READS_LIMIT) {
                static const char MSG[] = "term_read_key_byte: the test keeps reading keys with "
                                          "nothing fed (each read gives Esc); stopping\n";
                write_all(STDERR_FILENO, MSG, sizeof MSG - 1);
                abort();
            }
            return false;
        }
        if (input_gone && raw_len == 0) {
            // The terminal is gone (end of input, hang-up): there is no key to wait for.
            end_program();
        }
        if (raw_len > 0) {
            // An incomplete sequence: wait the rest of the Esc delay for its continuation.
            long long wait = ESC_WAIT_MS - (now_ms() - raw_since_ms);
            poll_and_read(wait > 0 ? static_cast<int>(wait) : 0);
            continue;
        }
        poll_and_read(0);
        if (ready() || raw_len > 0 || input_gone || term_state.resize_pending ||
            term_state.redraw_pending)
            continue;
        if (refresh_hook) refresh_hook();
        term_flush();
        wait_for_input();
        poll_and_read(0);
    }
}

} // namespace

uint8_t term_read_key_byte() {
    if (!wait_ready(false)) return 27;
    uint8_t b = key_queue.front();
    key_queue.pop_front();
    return b;
}

bool term_wait_input() {
    return wait_ready(true);
}

void term_mouse_reporting(bool on) {
    if ((term_state.mouse_on != 0) == on) return;
    term_state.mouse_on = on ? 1 : 0;
    if (!on) mouse_queue.clear();
    if (term_state.raw_on || term_state.attached) {
        if (on)
            term_write(MOUSE_ON, sizeof MOUSE_ON - 1);
        else
            term_write(MOUSE_OFF, sizeof MOUSE_OFF - 1);
        term_flush();
    }
}

bool term_take_mouse_event(MouseEvent* event) {
    if (mouse_queue.empty()) return false;
    *event = mouse_queue.front();
    mouse_queue.pop_front();
    return true;
}

bool term_key_waiting() {
    // Without a terminal (a batch run) there is no keyboard: nothing is read, and the end of
    // standard input is no Ctrl-C.
    if (!term_state.attached && !have_saved) return false;
    bool ending = end_requested();
    if (!ending) {
        if (!key_queue.empty()) return true;
        if (term_state.attached) {
            take_fed();
        } else {
            poll_and_read(0);
        }
        if (!key_queue.empty()) return true;
        ending = end_requested() || (input_gone && raw_len == 0);
    }
    if (ending && !break_sent) {
        break_sent = true;
        dos_raise_break();
    }
    return false;
}

void term_drain_keys() {
    key_queue.clear();
    raw_len = 0;
    if (term_state.attached) {
        fed.clear();
        return;
    }
    // What the terminal holds; input that is not a terminal (a script on a pipe) is kept.
    if (isatty(IN_FD)) tcflush(IN_FD, TCIFLUSH);
}

namespace {

// Takes the first Ctrl-C out of the decoded keys (a scan code of 3 is no Ctrl-C).
bool take_ctrl_c() {
    for (size_t i = 0; i < key_queue.size(); i++) {
        if (key_queue[i] == 0) {
            i++;
        } else if (key_queue[i] == 3) {
            key_queue.erase(key_queue.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
    }
    return false;
}

} // namespace

int term_hold_keys(TermHiddenCheck hidden) {
    bool waited = false;
    for (;;) {
        if (term_state.resize_pending) {
            term_state.resize_pending = 0;
            if (resize_hook) resize_hook();
        }
        if (term_state.redraw_pending) { // back from a stop while the screen is hidden
            term_state.redraw_pending = 0;
            reset_shadow();
            if (redraw_hook) redraw_hook();
        }
        if (!hidden()) break;
        waited = true;
        if (take_ctrl_c()) return 1;
        if (term_state.attached) {
            if (fed.empty()) break;
            take_fed();
            continue;
        }
        if (input_gone) break; // the read that follows ends the program
        if (raw_len > 0) {
            long long wait = ESC_WAIT_MS - (now_ms() - raw_since_ms);
            poll_and_read(wait > 0 ? static_cast<int>(wait) : 0);
            continue;
        }
        if (refresh_hook) refresh_hook();
        term_flush();
        wait_for_input();
        poll_and_read(0);
    }
    if (waited && refresh_hook) refresh_hook();
    return 0;
}

void term_set_refresh_hook(TermRefreshHook hook) {
    refresh_hook = hook;
}

void term_set_resize_hook(TermResizeHook hook) {
    resize_hook = hook;
}

void term_set_redraw_hook(TermRedrawHook hook) {
    redraw_hook = hook;
}

namespace {

// Puts the test attachment's input and output back to nothing.
void clear_test_state(bool attach, bool capture) {
    term_state.attached = attach;
    term_state.capture_output = capture;
    term_state.captured.clear();
    fed.clear();
    key_queue.clear();
    mouse_queue.clear();
    term_state.mouse_on = 0;
    raw_len = 0;
    term_state.resize_pending = 0;
    term_state.redraw_pending = 0;
    term_state.test_rows = 0;
    term_state.test_cols = 0;
    empty_reads = 0;
    break_sent = false;
    reset_shadow();
}

} // namespace

void term_test_attach(bool capture) {
    clear_test_state(true, capture);
}

void term_test_feed(const char* bytes, size_t n) {
    fed.emplace_back(bytes, n);
}

const char* term_test_output(size_t* n) {
    if (n) *n = term_state.captured.size();
    return term_state.captured.data();
}

void term_test_clear_output() {
    term_state.captured.clear();
}

void term_test_set_size(int rows, int cols) {
    term_state.test_rows = rows;
    term_state.test_cols = cols;
    term_state.resize_pending = 1;
}

void term_test_detach() {
    clear_test_state(false, false);
}
