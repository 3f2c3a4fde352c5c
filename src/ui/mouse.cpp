// The raw key source and the mouse.
//
// The PC program asked the mouse driver (INT 33h) for button presses and motion counts between
// looks at the keyboard. Here the terminal stands in for the mouse: with reporting on it sends a
// report for each press, wheel notch and move of the pointer from cell to cell, and the driver
// stand-in below turns the reports into what the driver kept, presses per button and mickeys
// moved. raw_key then works on those exactly as on the PC, but where the PC polled it waits for
// the terminal's next report or key.
#include "ui/mouse.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sys/stat.h>

#include "dos/keydecode.h"
#include "dos/terminal.h"
#include "ui/config.h"
#include "ui/console.h"
#include "ui/screen.h"

MouseState mouse;

namespace {

constexpr uint8_t SCAN_UP = 0x48;
constexpr uint8_t SCAN_LEFT = 0x4B;
constexpr uint8_t SCAN_RIGHT = 0x4D;
constexpr uint8_t SCAN_DOWN = 0x50;

int16_t saturate(int value) {
    if (value > 32767) return 32767;
    if (value < -32768) return -32768;
    return static_cast<int16_t>(value);
}

// The driver counts what the terminal has reported since the last look.
void take_reports() {
    MouseDriver& d = mouse.driver;
    MouseEvent e;
    while (term_take_mouse_event(&e)) {
        if (d.position_known) {
            d.motion_x = saturate(d.motion_x + (e.column - d.column) * MICKEYS_PER_COLUMN);
            d.motion_y = saturate(d.motion_y + (e.row - d.row) * MICKEYS_PER_ROW);
        }
        d.position_known = true;
        d.column = e.column;
        d.row = e.row;
        if (e.kind == MouseEvent::PRESS && e.button < 3 && d.presses[e.button] < 0xFFFF)
            d.presses[e.button]++;
        else if (e.kind == MouseEvent::WHEEL_UP)
            d.wheel = saturate(d.wheel - 1);
        else if (e.kind == MouseEvent::WHEEL_DOWN)
            d.wheel = saturate(d.wheel + 1);
    }
}

void push_extended(uint8_t scan) {
    push_key(0);
    push_key(scan);
}

// Adds the motion counters to the accumulators; a sum beyond its threshold becomes an arrow key
// on the pending-key queue, the horizontal one first. True when a key was pushed.
bool look_at_motion() {
    int16_t x = 0, y = 0;
    mouse_motion(&x, &y);
    mouse.sum_x = saturate(mouse.sum_x + x);
    mouse.sum_y = saturate(mouse.sum_y + y);
    int sensitivity = cfg.mouse_sensitivity;
    if (std::abs(mouse.sum_x) > 3 * sensitivity) {
        push_extended(mouse.sum_x > 0 ? SCAN_RIGHT : SCAN_LEFT);
        mouse.sum_x = 0;
        return true;
    }
    if (std::abs(mouse.sum_y) > sensitivity) {
        push_extended(mouse.sum_y > 0 ? SCAN_DOWN : SCAN_UP);
        mouse.sum_y = 0;
        return true;
    }
    return false;
}

// A wheel notch is an arrow key.
bool look_at_wheel() {
    MouseDriver& d = mouse.driver;
    if (d.wheel == 0) return false;
    push_extended(d.wheel < 0 ? SCAN_UP : SCAN_DOWN);
    d.wheel = static_cast<int16_t>(d.wheel < 0 ? d.wheel + 1 : d.wheel - 1);
    return true;
}

uint8_t take_pending() {
    uint8_t byte = con.key_queue[0];
    con.key_count--;
    std::memmove(con.key_queue, con.key_queue + 1, static_cast<size_t>(con.key_count));
    return byte;
}

// What is on the screen goes to the terminal before a key or a report is waited for.
void show_screen() {
    if (screen_is_video()) screen_refresh();
    term_flush();
}

// Reads a key, waiting for it: DOS input without echo, or the BIOS, which gives an extended key
// as 0 with its scan code, put on the pending-key queue.
uint8_t read_keyboard() {
    show_screen();
    uint8_t ch = term_read_key_byte();
    if (cfg.bios_keyboard && ch == 0) push_key(term_read_key_byte());
    return ch;
}

} // namespace

void mouse_reset_state() {
    mouse = MouseState{};
}

bool terminal_has_mouse(const char* term) {
    if (!term) return false;
    std::string_view name(term);
    if (name.empty() || name == "dumb" || name == "unknown") return false;
    if (name.substr(0, 2) == "vt") return false;
    if (name == "linux" || name.substr(0, 6) == "linux-") {
        // The console reports the mouse only through a mouse server (gpm).
        struct stat st;
        return stat("/dev/gpmctl", &st) == 0;
    }
    return true;
}

uint16_t mouse_driver_reset() {
    mouse.driver = MouseDriver{};
    if (!terminal_has_mouse(std::getenv("TERM"))) return 0;
    term_mouse_reporting(true);
    return 0xFFFF;
}

uint16_t mouse_button_presses(int button) {
    if (button < 0 || button > 2) return 0;
    take_reports();
    uint16_t count = mouse.driver.presses[button];
    mouse.driver.presses[button] = 0;
    return count;
}

void mouse_motion(int16_t* x, int16_t* y) {
    take_reports();
    *x = mouse.driver.motion_x;
    *y = mouse.driver.motion_y;
    mouse.driver.motion_x = mouse.driver.motion_y = 0;
}

uint8_t raw_key() {
    for (;;) {
        if (screen_is_video()) video_place_cursor();
        if (con.key_count > 0) return take_pending();
        if (cfg.use_mouse && !mouse.mouse_ready) {
            if (mouse_driver_reset() != 0xFFFF) {
                cfg.use_mouse = 0;
                show_msg("Mouse driver not installed", 0);
                return read_keyboard();
            }
            mouse.mouse_ready = true;
        }
        // The reporting follows the setting, which the menus may change.
        term_mouse_reporting(cfg.use_mouse && mouse.mouse_ready);
        if (!cfg.use_mouse) return read_keyboard();

        show_screen();
        if (term_key_waiting()) return cfg.bios_keyboard ? read_keyboard() : term_read_key_byte();
        if (mouse_button_presses(0) > 0) return ' ';
        if (mouse_button_presses(1) > 0) return KEY_ENTER;
        if (look_at_wheel() || look_at_motion()) continue;
        // Nothing yet: wait for the terminal's next key or report, then look again.
        if (!term_wait_input()) return read_keyboard();
    }
}
