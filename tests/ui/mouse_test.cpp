// The mouse: terminal reports decoded, turned into the driver's counts and then into keys by the
// raw key source; the terminal's reporting turned off on every way out.
#include "ui/mouse.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "dos/keydecode.h"
#include "dos/terminal.h"
#include "support/program_state.h"
#include "ui/config.h"
#include "ui/console.h"
#include "ui/screen.h"

namespace {

// Mode 1000 reports buttons, 1003 adds all motion and 1006 selects the SGR form. The tests look
// for each string whole, so the three sequences must be written together and in this order;
// turning off goes in reverse.
constexpr char MOUSE_ON[] = "\x1b[?1000h\x1b[?1003h\x1b[?1006h";
constexpr char MOUSE_OFF[] = "\x1b[?1006l\x1b[?1003l\x1b[?1000l";

// --- Decoding ----------------------------------------------------------------------------------

struct DecodeCase {
    const char* name;
    std::string input;
    std::string keys; // the key bytes around the reports
    // In the order in which the reports arrive.
    std::vector<MouseEvent> events;
};

// Columns and rows count from 0 here, while the reports count from 1. The button is left at 0 for
// events that are not presses.
MouseEvent ev(MouseEvent::Kind kind, int column, int row, int button = 0) {
    MouseEvent e;
    e.kind = kind;
    e.button = static_cast<uint8_t>(button);
    e.column = static_cast<uint16_t>(column);
    e.row = static_cast<uint16_t>(row);
    return e;
}

// An SGR report is code, column and row, ended by M, or by m for a release. In the code the low
// two bits name the button, 4 is Shift, 16 is Ctrl, 32 is motion and 64 is the wheel. So 35 is 32
// + 3, motion with no button, and 52 is 32 + 16 + 4, motion with modifiers that are ignored. The
// terminal's right button 2 becomes 1 and its middle button 1 becomes 2.
TEST(MouseDecode, ReportsAreEventsAndNeverKeys) {
    using K = MouseEvent;
    // The older form sends three bytes, each raised by 32. In "C*%" the C is 67, so the code is
    // 35, motion; * is 42, column 10, and % is 37, row 5, which become 9 and 4 counted from 0. A #
    // is code 3, a release.
    const DecodeCase cases[] = {
        {"sgr left press and release",
         "\x1b[<0;10;5M\x1b[<0;10;5m",
         "",
         {ev(K::PRESS, 9, 4, 0), ev(K::RELEASE, 9, 4)}},
        {"sgr right and middle in the driver's numbers",
         "\x1b[<2;1;1M\x1b[<1;2;1M",
         "",
         {ev(K::PRESS, 0, 0, 1), ev(K::PRESS, 1, 0, 2)}},
        {"sgr motion without and with a button, modifiers ignored",
         "\x1b[<35;80;25M\x1b[<32;3;4M\x1b[<52;5;6M",
         "",
         {ev(K::MOVE, 79, 24), ev(K::MOVE, 2, 3), ev(K::MOVE, 4, 5)}},
        {"sgr wheel",
         "\x1b[<64;7;8M\x1b[<65;7;8M\x1b[<66;7;8M",
         "",
         {ev(K::WHEEL_UP, 6, 7), ev(K::WHEEL_DOWN, 6, 7), ev(K::MOVE, 6, 7)}},
        {"sgr with shift held is still a press", "\x1b[<4;2;2M", "", {ev(K::PRESS, 1, 1, 0)}},
        {"sgr large coordinates", "\x1b[<35;300;200M", "", {ev(K::MOVE, 299, 199)}},
        {"older form: press, release, motion",
         "\x1b[M !!\x1b[M#!!\x1b[MC*%",
         "",
         {ev(K::PRESS, 0, 0, 0), ev(K::RELEASE, 0, 0), ev(K::MOVE, 9, 4)}},
        {"keys around a report", "a\x1b[<0;1;1Mb", "ab", {ev(K::PRESS, 0, 0, 0)}},
        {"a report with a missing number is dropped whole", "\x1b[<0;1Mz", "z", {}},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> keys;
        std::vector<MouseEvent> events;
        const auto* in = reinterpret_cast<const uint8_t*>(c.input.data());
        // The result is the number of bytes used up. These inputs are complete, so nothing may be
        // left waiting, not even from the malformed report.
        EXPECT_EQ(decode_terminal_input(in, c.input.size(), false, keys, &events), c.input.size());
        EXPECT_EQ(std::string(keys.begin(), keys.end()), c.keys);
        // A fatal check, because the loop below indexes both lists with the same i.
        ASSERT_EQ(events.size(), c.events.size());
        for (size_t i = 0; i < events.size(); i++) {
            EXPECT_EQ(events[i].kind, c.events[i].kind) << i;
            EXPECT_EQ(events[i].button, c.events[i].button) << i;
            EXPECT_EQ(events[i].column, c.events[i].column) << i;
            EXPECT_EQ(events[i].row, c.events[i].row) << i;
        }
        // Without a place for the events the reports are still consumed, never typed.
        keys.clear();
        // The decoder appends to the vector, hence the clear before this second pass.
        decode_terminal_input(in, c.input.size(), false, keys);
        EXPECT_EQ(std::string(keys.begin(), keys.end()), c.keys);
    }
}

// The first four pieces make one SGR report, \x1b[<35;12;4M, and the last four one report in the
// older form. The latter has no end mark, so the decoder must count its three bytes.
TEST(MouseDecode, AReportInPiecesWaitsForItsEnd) {
    const std::string pieces[] = {"\x1b[<3", "5;12", ";4", "M", "\x1b[M", " ", "!", "!"};
    std::string pending;
    std::vector<uint8_t> keys;
    std::vector<MouseEvent> events;
    for (const std::string& p : pieces) {
        pending += p;
        size_t used = decode_terminal_input(reinterpret_cast<const uint8_t*>(pending.data()),
                                            pending.size(), false, keys, &events);
        // Just the bytes used are removed. An unfinished report stays at the front and is offered
        // again with the next piece added.
        pending.erase(0, used);
    }
    EXPECT_TRUE(pending.empty());
    // A piece taken too early would have shown up here as typed characters.
    EXPECT_TRUE(keys.empty());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, MouseEvent::MOVE);
    EXPECT_EQ(events[0].column, 11);
    EXPECT_EQ(events[1].kind, MouseEvent::PRESS);
}

// --- The raw key source -----------------------------------------------------------------------

class MouseKeys : public ::testing::Test {
  protected:
    // The value is copied into a string because setenv may invalidate what getenv returned. A
    // separate flag tells an unset TERM from an empty one, so the destructor can restore either.
    MouseKeys() {
        const char* term = std::getenv("TERM");
        had_term = term != nullptr;
        if (term) old_term = term;
    }
    ~MouseKeys() override {
        if (had_term)
            setenv("TERM", old_term.c_str(), 1);
        else
            unsetenv("TERM");
    }
    void SetUp() override { fresh(); }
    void TearDown() override {
        // A hook left in place would go on typing input into later tests.
        term_set_refresh_hook(nullptr);
        reset_program_state();
    }
    // A terminal that reports the mouse, and "Use Mouse" YES.
    static void fresh() {
        // Tables of cases call this once per case, so it must build the whole starting state. The
        // settings come after the reset so that the reset cannot undo them.
        setenv("TERM", "xterm-256color", 1);
        reset_program_state();
        apply_display(METHOD_DOS); // what is written reaches the terminal as it is written
        cfg.use_mouse = 1;
    }
    // The first key wanted finds the mouse; the keyboard has nothing yet (Esc).
    static void make_ready() {
        // A failed ASSERT leaves just this helper, not the test that called it.
        ASSERT_EQ(get_key(), KEY_ESC);
        ASSERT_TRUE(mouse.mouse_ready);
    }
    // Keys until the keyboard runs dry (Esc), at most ten.
    static std::vector<uint16_t> keys_until_idle() {
        std::vector<uint16_t> keys;
        for (int i = 0; i < 10; i++) {
            uint16_t key = get_key();
            if (key == KEY_ESC) break;
            keys.push_back(key);
        }
        return keys;
    }
    bool had_term = false;
    std::string old_term;
};

struct RawCase {
    const char* name;
    // A vertical sum above this value gives a key; a horizontal one must be above three times the
    // value.
    int sensitivity;
    int bios;
    int16_t mickeys_x, mickeys_y; // put in the driver's counters
    std::string input;            // terminal input
    std::vector<uint16_t> keys;
};

// A column counts as 8 mickeys and a row as 16. From column 10 to 29 is 19 * 8 = 152, just over
// the 150 needed, while 18 columns give 144. Four rows give 64, over 50, and three give 48. Wheel
// notches are different: two notches down give two keys, although the excess of a move is dropped.
TEST_F(MouseKeys, MotionButtonsAndKeys) {
    const uint16_t SPACE = ' ';
    // The limits are exclusive. At sensitivity 50, 151 across or 51 down gives a key, but 150 or
    // 50 does not; at 10 the first counts that do are 31 and 11.
    const RawCase cases[] = {
        {"151 mickeys right are one Right", 50, 0, 151, 0, "", {KEY_RIGHT}},
        {"150 mickeys right are none", 50, 0, 150, 0, "", {}},
        {"151 mickeys left are one Left", 50, 0, -151, 0, "", {KEY_LEFT}},
        {"51 mickeys down are one Down", 50, 0, 0, 51, "", {KEY_DOWN}},
        {"50 mickeys down are none", 50, 0, 0, 50, "", {}},
        {"51 mickeys up are one Up", 50, 0, 0, -51, "", {KEY_UP}},
        {"both in one look: horizontal first, the vertical at the next look",
         50,
         0,
         151,
         51,
         "",
         {KEY_RIGHT, KEY_DOWN}},
        {"a lower sensitivity", 10, 0, 31, 11, "", {KEY_RIGHT, KEY_DOWN}},
        {"19 cells across are 152 mickeys",
         50,
         0,
         0,
         0,
         "\x1b[<35;10;5M\x1b[<35;29;5M",
         {KEY_RIGHT}},
        {"18 cells across are 144 mickeys", 50, 0, 0, 0, "\x1b[<35;10;5M\x1b[<35;28;5M", {}},
        {"4 rows down are 64 mickeys", 50, 0, 0, 0, "\x1b[<35;10;5M\x1b[<35;10;9M", {KEY_DOWN}},
        {"3 rows down are 48 mickeys", 50, 0, 0, 0, "\x1b[<35;10;5M\x1b[<35;10;8M", {}},
        {"moves add up", 50, 0, 0, 0, "\x1b[<35;10;5M\x1b[<35;10;7M\x1b[<35;10;9M", {KEY_DOWN}},
        {"the first report only tells where the pointer is", 50, 0, 0, 0, "\x1b[<35;80;25M", {}},
        {"a drag moves too", 50, 0, 0, 0, "\x1b[<32;10;9M\x1b[<32;10;5M", {KEY_UP}},
        {"the wheel up", 50, 0, 0, 0, "\x1b[<64;1;1M", {KEY_UP}},
        {"each notch down is a Down",
         50,
         0,
         0,
         0,
         "\x1b[<65;1;1M\x1b[<65;1;1M",
         {KEY_DOWN, KEY_DOWN}},
        {"notches up and down before a look cancel, as moves do",
         50,
         0,
         0,
         0,
         "\x1b[<64;1;1M\x1b[<65;1;1M",
         {}},
        {"left click is Space", 50, 0, 0, 0, "\x1b[<0;3;3M\x1b[<0;3;3m", {SPACE}},
        {"right click is Enter", 50, 0, 0, 0, "\x1b[<2;3;3M\x1b[<2;3;3m", {KEY_ENTER}},
        {"middle click is nothing", 50, 0, 0, 0, "\x1b[<1;3;3M\x1b[<1;3;3m", {}},
        {"a click in the older form", 50, 0, 0, 0, "\x1b[M !!\x1b[M#!!", {SPACE}},
        // The driver counts presses between looks, and a count above 0 is one Space.
        {"two clicks before a look are one Space",
         50,
         0,
         0,
         0,
         "\x1b[<0;1;1M\x1b[<0;1;1M",
         {SPACE}},
        {"left before right", 50, 0, 0, 0, "\x1b[<2;1;1M\x1b[<0;1;1M", {SPACE, KEY_ENTER}},
        {"buttons before motion", 50, 0, 0, 60, "\x1b[<0;1;1M", {SPACE, KEY_DOWN}},
        {"the keyboard before the mouse", 50, 0, 0, 0, "\x1b[<0;1;1Mx", {'x', SPACE}},
        {"an extended key before the mouse", 50, 0, 0, 0, "\x1b[<0;1;1M\x1b[B", {KEY_DOWN, SPACE}},
        {"an extended key before the mouse, through the BIOS",
         50,
         1,
         0,
         0,
         "\x1b[<0;1;1M\x1b[B",
         {KEY_DOWN, SPACE}},
        {"motion after a key, through the BIOS", 50, 1, 151, 0, "a", {'a', KEY_RIGHT}},
    };
    for (const RawCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Sums and button counts left by one case would otherwise add to the next.
        fresh();
        cfg.mouse_sensitivity = static_cast<uint16_t>(c.sensitivity);
        cfg.bios_keyboard = static_cast<uint16_t>(c.bios);
        // This comes before the counters are filled, because the first key wanted is what starts
        // the mouse; counts put in earlier would meet that start-up.
        make_ready();
        mouse.driver.motion_x = c.mickeys_x;
        mouse.driver.motion_y = c.mickeys_y;
        // The whole input is there before the first look, which is why typed keys come out ahead
        // of clicks that precede them in the string.
        type_keys(c.input);
        EXPECT_EQ(keys_until_idle(), c.keys);
    }
}

// The horizontal sum goes back to 0 once it gives a key, so 300 is one Right and not two. The
// vertical 40 is below its limit, so it stays and counts towards the next move.
TEST_F(MouseKeys, TheExcessOfAMoveIsNotCarriedButTheOtherDirectionIs) {
    make_ready();
    mouse.driver.motion_x = 300; // twice the threshold: still one key
    mouse.driver.motion_y = 40;
    EXPECT_EQ(keys_until_idle(), std::vector<uint16_t>{KEY_RIGHT});
    EXPECT_EQ(mouse.sum_x, 0);
    EXPECT_EQ(mouse.sum_y, 40);
    mouse.driver.motion_y = 11; // 40 + 11 = 51
    EXPECT_EQ(keys_until_idle(), std::vector<uint16_t>{KEY_DOWN});
}

// Input that arrives only once the program waits for it, one piece per wait.
std::vector<std::string> later;
// Runs as the refresh hook. With nothing left it does nothing, so it can stay installed for the
// second question of the test.
void type_next_piece() {
    if (later.empty()) return;
    type_keys(later.front());
    later.erase(later.begin());
}

TEST_F(MouseKeys, ALeftClickAtAYesNoQuestionIsNoAnswerAndARightClickTakesTheDefault) {
    make_ready();
    // Typed together, the key would come first; the Y comes after the click.
    type_keys("\x1b[<0;1;1M\x1b[<0;1;1m");
    later = {"y"};
    term_set_refresh_hook(type_next_piece);
    term_test_clear_output();
    // The 1 comes from the y that the hook types during the wait.
    EXPECT_EQ(ask_yes_no(-1), 1);
    EXPECT_NE(captured_output().find("Y or N answer required: "), std::string::npos);
    // Shows that the answer did come through the hook.
    EXPECT_TRUE(later.empty());

    type_keys("\x1b[<2;1;1M\x1b[<2;1;1m");
    term_test_clear_output();
    // The right click arrives as Enter, which takes the default 0 with no complaint.
    EXPECT_EQ(ask_yes_no(0), 0);
    EXPECT_EQ(captured_output().find("Y or N answer required: "), std::string::npos);
}

TEST_F(MouseKeys, ReportingFollowsTheSettingAndReportsWhileOffAreDropped) {
    // Cleared before the mouse starts, since the sequence that turns reporting on is written
    // during the first get_key.
    term_test_clear_output();
    make_ready();
    EXPECT_NE(captured_output().find(MOUSE_ON), std::string::npos);

    cfg.use_mouse = 0; // changed in the menu
    // The setting is noticed at the next key wanted. The click typed before the q is then dropped
    // and the q comes through alone.
    type_keys("\x1b[<0;1;1Mq");
    term_test_clear_output();
    EXPECT_EQ(get_key(), 'q');
    EXPECT_NE(captured_output().find(MOUSE_OFF), std::string::npos);
    EXPECT_EQ(get_key(), KEY_ESC); // the click never became a key

    cfg.use_mouse = 1; // on again: no second reset, no message
    term_test_clear_output();
    type_keys("\x1b[<0;1;1M");
    // The click counts again at once, in the same call that turns the reporting back on.
    EXPECT_EQ(get_key(), ' ');
    std::string out = captured_output();
    EXPECT_NE(out.find(MOUSE_ON), std::string::npos);
    EXPECT_EQ(out.find("Mouse driver not installed"), std::string::npos);
}

TEST_F(MouseKeys, NoMouseOnTheTerminalTurnsTheSettingOff) {
    for (const char* term : {"dumb", ""}) {
        SCOPED_TRACE(term);
        fresh();
        // Replaces the TERM that fresh has just set. It has to happen before the first get_key,
        // which looks for the mouse.
        setenv("TERM", term, 1);
        // The message takes the first key, so the q is what get_key returns. Without this Space
        // the q would be used up by the prompt.
        type_keys(" "); // answers " - hit any key"
        type_keys("q");
        term_test_clear_output();
        EXPECT_EQ(get_key(), 'q');
        std::string out = captured_output();
        size_t at = out.find("Mouse driver not installed");
        EXPECT_NE(at, std::string::npos);
        // The search starts at the message, so the prompt has to come after it.
        EXPECT_NE(out.find(" - hit any key", at), std::string::npos);
        EXPECT_NE(out.find('\a'), std::string::npos);
        EXPECT_EQ(out.find(MOUSE_ON), std::string::npos);
        // With the setting off, later keys do not look for the mouse and repeat the message.
        EXPECT_EQ(cfg.use_mouse, 0);
        EXPECT_FALSE(mouse.mouse_ready);
    }
}

TEST(MouseTerminal, WhichTerminalsReportTheMouse) {
    // A null pointer is what getenv gives when TERM is not set.
    EXPECT_FALSE(terminal_has_mouse(nullptr));
    for (const char* term : {"", "dumb", "unknown", "vt100", "vt220"})
        EXPECT_FALSE(terminal_has_mouse(term)) << term;
    for (const char* term : {"xterm", "xterm-256color", "screen", "tmux-256color", "rxvt-unicode",
                             "alacritty", "foot"})
        EXPECT_TRUE(terminal_has_mouse(term)) << term;
}

// --- Reporting off on every way out -----------------------------------------------------------

bool read_until(int fd, const std::string& needle, std::string& acc, int timeout_ms = 5000) {
    while (acc.find(needle) == std::string::npos) {
        struct pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, timeout_ms) <= 0) return false;
        char buf[512];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        acc.append(buf, static_cast<size_t>(n));
    }
    return true;
}

// Turns the reporting on, says READY and reads keys: 's' hands the terminal over as Push to DOS
// does and takes it back, 'x' exits, 'k' crashes; signals come from the parent.
[[noreturn]] void run_mouse_child(int master, int slave) {
    // The child must not hold the master end, or the parent's closing it would not hang up the
    // terminal.
    close(master);
    // Just a session leader without a controlling terminal can take one, so setsid comes before
    // the ioctl that makes the slave that terminal.
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    // If the slave already is descriptor 0 or 1, closing it would take away standard input or
    // output.
    if (slave > STDOUT_FILENO) close(slave);
    // The deliberate crash should leave no core file.
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    term_test_detach();
    // _exit skips the exit handlers. The failures in this function use it, while 'x' calls exit so
    // that the handlers run.
    if (term_open() != 0) _exit(2);
    term_mouse_reporting(true);
    // Written after the reporting is on, so a parent that has seen READY has the earlier sequence
    // too.
    term_write("READY");
    term_flush();
    for (;;) {
        uint8_t key = term_read_key_byte();
        if (key == 'x') exit(0);
        if (key == 'k') raise(SIGSEGV);
        if (key == 's') {
            term_restore();
            // Written straight to the descriptor, as a shell would do while it has the terminal.
            // It marks the point between the reporting going off and coming back on.
            if (write(STDOUT_FILENO, "SHELL", 5) != 5) _exit(3);
            term_resume();
            term_write("BACK");
            term_flush();
        }
    }
}

TEST(MouseTerminal, ReportingIsTurnedOffOnEveryWayOut) {
    // Each way sets either a key or a signal and leaves the other 0.
    struct Way {
        const char* name;
        char key; // typed, or 0
        int sig;  // sent, or 0
    };
    const Way ways[] = {{"exit", 'x', 0},       {"end signal", 0, SIGTERM},
                        {"hang-up", 0, SIGHUP}, {"interrupt", 0, SIGINT},
                        {"fault", 'k', 0},      {"quit signal", 0, SIGQUIT}};
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        int master = -1, slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The child does not return from this call, so what follows runs in the parent alone.
        if (pid == 0) run_mouse_child(master, slave);
        std::string out;
        // Waiting here keeps a signal from reaching the child before it has opened the terminal
        // and turned the reporting on.
        ASSERT_TRUE(read_until(master, "READY", out));
        EXPECT_NE(out.find(MOUSE_ON), std::string::npos);

        // Handing the terminal over turns the reporting off, taking it back on again.
        ASSERT_EQ(write(master, "s", 1), 1);
        ASSERT_TRUE(read_until(master, "BACK", out));
        size_t shell = out.find("SHELL");
        // Looks backwards from SHELL for the off sequence, and the next line looks forwards from
        // it for the on sequence; together they prove the order off, shell, on.
        EXPECT_NE(out.rfind(MOUSE_OFF, shell), std::string::npos);
        EXPECT_NE(out.find(MOUSE_ON, shell), std::string::npos);

        // The off sequence from the handover must not satisfy the last search below.
        out.clear();
        if (way.key) {
            ASSERT_EQ(write(master, &way.key, 1), 1);
        }
        if (way.sig) kill(pid, way.sig);
        int status = 0;
        // The child is gone before its last output is read; the terminal keeps those few bytes.
        // The parent still holds the slave open, so a missing sequence ends in the two-second
        // timeout and not in a read error.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(read_until(master, MOUSE_OFF, out, 2000));
        close(master);
        close(slave);
    }
}

} // namespace
