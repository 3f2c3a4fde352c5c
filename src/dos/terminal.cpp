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
// end the program, stop it and take the terminal again are in terminal_signals.cpp.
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
#include "dos/console_shadow.h"
#include "dos/cp437.h"
#include "dos/keydecode.h"
#include "dos/terminal_state.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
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

// Output buffer: a fixed array, so that term_restore can send what is pending from a signal
// handler.
constexpr size_t OUT_CAP = size_t{1} << 15;
char out_buf[OUT_CAP];
std::atomic<size_t> out_len{0};

// Keyboard state.
constexpr size_t RAW_CAP = 512;
uint8_t raw_buf[RAW_CAP]; // bytes read but not yet decoded (an incomplete sequence)
size_t raw_len = 0;
long long raw_since_ms = 0; // when bytes were last read
std::deque<uint8_t> key_queue;
std::deque<MouseEvent> mouse_queue;
constexpr size_t MOUSE_QUEUE_CAP = 4096; // reports beyond it, while nobody takes them, are lost
bool input_gone = false;

uint64_t output_count = 0; // bytes handed to term_write

// The DOS method's output passes through the console device's picture of the terminal, which
// sends only what changes the screen (console_shadow.h). Tests that capture the output see the
// console's own bytes.
ConsoleShadow shadow;
std::string shadow_out;
bool shadow_on = false;

void send_bytes(const char* bytes, size_t n);
bool shadow_active();
void reset_shadow();

TermRefreshHook refresh_hook = nullptr;
TermResizeHook resize_hook = nullptr;
TermRedrawHook redraw_hook = nullptr;

// Test attachment.
bool attached = false;
bool capture_output = false;
std::string captured;
std::vector<std::string> fed; // one entry per term_test_feed call
// Reads in a row that found nothing fed; a test that keeps reading then is stuck in a loop.
int empty_reads = 0;
constexpr int EMPTY_READS_LIMIT = 10000;
int test_rows = 0;
int test_cols = 0;

long long now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

namespace term_internal {

// Writes all n bytes unless the terminal fails; a failure on the terminal marks it gone.
// Async-signal-safe.
void write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w > 0) {
            p += w;
            n -= static_cast<size_t>(w);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd pfd = {fd, POLLOUT, 0};
            if (poll(&pfd, 1, 1000) <= 0) return;
        } else {
            if (fd == OUT_FD) term_state.output_gone = 1; // terminal gone: drop the output
            return;
        }
    }
}

// Sends the output buffer. Async-signal-safe.
void flush_out() {
    size_t n = out_len.load();
    if (n == 0) return;
    write_all(OUT_FD, out_buf, n);
    out_len.store(0);
}

} // namespace term_internal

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

struct GlyphTable {
    char bytes[256][4];
    uint8_t len[256];
};

// The codeset the terminal is written in when the locale's is not UTF-8 (set at term_open).
std::string local_codeset;

GlyphTable glyph_table(bool local) {
    GlyphTable t{};
    for (int b = 0; b < 256; ++b) {
        std::string s;
        if (local)
            s = cp437_in_codeset(static_cast<uint8_t>(b), local_codeset);
        else
            cp437_append_utf8(s, static_cast<uint8_t>(b));
        size_t n = s.size() < 4 ? s.size() : 4;
        memcpy(t.bytes[b], s.data(), n);
        t.len[b] = static_cast<uint8_t>(n);
    }
    return t;
}

const GlyphTable& glyphs() {
    static const GlyphTable utf8 = glyph_table(false);
    if (local_codeset.empty()) return utf8;
    static const GlyphTable local = glyph_table(true);
    return local;
}

bool shadow_active() {
    return shadow_on && !attached;
}

void reset_shadow() {
    int rows = 0, cols = 0;
    term_size(&rows, &cols);
    shadow.reset(shadow_active() ? rows : 0, cols);
}

} // namespace

int term_open() {
    if (term_state.raw_on) return 0;
    if (!isatty(IN_FD) || !isatty(OUT_FD)) return 1;
    if (tcgetattr(IN_FD, &saved_tio) != 0) return 1;
    have_saved = 1;
    std::string codeset = locale_codeset();
    if (!codeset_is_utf8(codeset)) local_codeset = codeset;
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

void term_write(const char* bytes, size_t n) {
    output_count += n;
    if (shadow_active()) {
        shadow_out.clear();
        shadow.put_bytes(bytes, n, &shadow_out);
        send_bytes(shadow_out.data(), shadow_out.size());
        return;
    }
    send_bytes(bytes, n);
}

namespace {

void send_bytes(const char* bytes, size_t n) {
    if (attached) {
        if (capture_output) captured.append(bytes, n);
        return;
    }
    size_t len = out_len.load();
    if (len + n > OUT_CAP) {
        flush_out();
        len = 0;
    }
    if (n > OUT_CAP) {
        write_all(OUT_FD, bytes, n);
        return;
    }
    memcpy(out_buf + len, bytes, n);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    out_len.store(len + n);
}

} // namespace

void term_write(const char* text) {
    term_write(text, strlen(text));
}

void term_put_cp437(uint8_t ch) {
    const GlyphTable& t = glyphs();
    if (!shadow_active()) {
        term_write(t.bytes[ch], t.len[ch]);
        return;
    }
    output_count += t.len[ch];
    shadow_out.clear();
    shadow.put_cell(ch, t.bytes[ch], t.len[ch], &shadow_out);
    send_bytes(shadow_out.data(), shadow_out.size());
}

uint64_t term_output_count() {
    return output_count;
}

void term_console_shadow(bool on) {
    if (shadow_active()) { // what was held back goes out first
        shadow_out.clear();
        shadow.settle(&shadow_out);
        send_bytes(shadow_out.data(), shadow_out.size());
    }
    shadow_on = on;
    reset_shadow();
}

void term_flush() {
    if (shadow_active()) {
        shadow_out.clear();
        shadow.settle(&shadow_out);
        send_bytes(shadow_out.data(), shadow_out.size());
    }
    if (attached) return;
    flush_out();
}

void term_size(int* rows, int* cols) {
    int r = 0, c = 0;
    if (attached) {
        r = test_rows;
        c = test_cols;
    } else {
        struct winsize ws;
        memset(&ws, 0, sizeof ws);
        if ((ioctl(OUT_FD, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) ||
            (ioctl(IN_FD, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0)) {
            r = ws.ws_row;
            c = ws.ws_col;
        }
    }
    if (rows) *rows = r;
    if (cols) *cols = c;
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
        if (attached) {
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
    if (term_state.raw_on || attached) {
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
    if (!attached && !have_saved) return false;
    bool ending = end_requested();
    if (!ending) {
        if (!key_queue.empty()) return true;
        if (attached) {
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
    if (attached) {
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
        if (attached) {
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
    attached = attach;
    capture_output = capture;
    captured.clear();
    fed.clear();
    key_queue.clear();
    mouse_queue.clear();
    term_state.mouse_on = 0;
    raw_len = 0;
    term_state.resize_pending = 0;
    term_state.redraw_pending = 0;
    test_rows = 0;
    test_cols = 0;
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
    if (n) *n = captured.size();
    return captured.data();
}

void term_test_clear_output() {
    captured.clear();
}

void term_test_set_size(int rows, int cols) {
    test_rows = rows;
    test_cols = cols;
    term_state.resize_pending = 1;
}

void term_test_detach() {
    clear_test_state(false, false);
}
