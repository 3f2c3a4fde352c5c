// The terminal layer: the test attachment, Ctrl-C, CP437 output, the key queue, and one run on
// a real pseudo-terminal (raw mode, keys, resize, restore on a fatal signal).
#include "dos/breaks.h"
#include "dos/terminal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

int break_calls = 0;
void count_break() {
    ++break_calls;
}
int refresh_calls = 0;
void count_refresh() {
    ++refresh_calls;
}
int resize_calls = 0;
void count_resize() {
    ++resize_calls;
}

class TerminalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        term_test_attach(true);
        break_calls = refresh_calls = resize_calls = 0;
    }
    void TearDown() override {
        dos_set_break_handler(nullptr);
        term_set_refresh_hook(nullptr);
        term_set_resize_hook(nullptr);
        term_test_detach();
    }
    static void feed(const std::string& s) { term_test_feed(s.data(), s.size()); }
    static std::string output() {
        size_t n = 0;
        const char* p = term_test_output(&n);
        return std::string(p, n);
    }
};

TEST_F(TerminalTest, CtrlCCallsBreakHandlerAndStaysKey3) {
    dos_set_break_handler(count_break);
    feed("a\x03"
         "b");
    EXPECT_EQ(term_read_key_byte(), 'a');
    EXPECT_EQ(term_read_key_byte(), 3);
    EXPECT_EQ(term_read_key_byte(), 'b');
    EXPECT_EQ(break_calls, 1);
}

TEST_F(TerminalTest, CtrlCNoticedByKeyCheck) {
    dos_set_break_handler(count_break);
    feed("\x03");
    EXPECT_TRUE(term_key_waiting());
    EXPECT_EQ(break_calls, 1);
    EXPECT_EQ(term_read_key_byte(), 3);
    EXPECT_EQ(break_calls, 1); // once per key, not once per look
}

TEST_F(TerminalTest, ScanCode3IsNotABreak) {
    dos_set_break_handler(count_break);
    feed(std::string("\0", 1)); // Ctrl-@: the DOS key 0, 3
    EXPECT_EQ(term_read_key_byte(), 0);
    EXPECT_EQ(term_read_key_byte(), 3);
    EXPECT_EQ(break_calls, 0);
}

TEST_F(TerminalTest, BreakHandlerInstallReturnsPrevious) {
    EXPECT_EQ(dos_set_break_handler(count_break), nullptr);
    EXPECT_EQ(dos_set_break_handler(nullptr), count_break);
    dos_raise_break(); // no handler: nothing happens
    EXPECT_EQ(break_calls, 0);
}

TEST_F(TerminalTest, BreakCheckState) {
    EXPECT_EQ(dos_get_break_check(), 1); // DOS default: on
    dos_set_break_check_state(0);
    EXPECT_EQ(dos_get_break_check(), 0);
    dos_set_break_check_state(1);
    EXPECT_EQ(dos_get_break_check(), 1);
}

TEST_F(TerminalTest, ExtendedKeysAsTwoBytes) {
    feed("\x1b[A\x1b[1;5D\x1b");
    EXPECT_EQ(term_read_key_byte(), 0);
    EXPECT_EQ(term_read_key_byte(), 0x48);
    EXPECT_EQ(term_read_key_byte(), 0);
    EXPECT_EQ(term_read_key_byte(), 0x73);
    EXPECT_EQ(term_read_key_byte(), 27); // a lone Esc at the end of the fed bytes
}

TEST_F(TerminalTest, EachFeedIsOneArrival) {
    feed("\x1b"); // Esc on its own, then a letter
    feed("y");
    EXPECT_EQ(term_read_key_byte(), 27);
    EXPECT_EQ(term_read_key_byte(), 'y');
    feed("\x1by"); // together: Alt-Y
    EXPECT_EQ(term_read_key_byte(), 0);
    EXPECT_EQ(term_read_key_byte(), 0x15);
}

TEST_F(TerminalTest, EndlessReadingWithNothingFedIsStopped) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            for (;;)
                term_read_key_byte();
        },
        "nothing fed");
}

TEST_F(TerminalTest, PutCp437SendsGlyphsNotControlCodes) {
    term_put_cp437(0x1B);
    EXPECT_EQ(output(), "\xe2\x86\x90"); // U+2190 LEFTWARDS ARROW
    term_test_clear_output();
    term_put_cp437(0x07);
    term_put_cp437(0x0D);
    term_put_cp437('A');
    term_put_cp437(0x82);
    EXPECT_EQ(output(), "\xe2\x80\xa2\xe2\x99\xaa"
                        "A\xc3\xa9"); // bullet, note, A, e acute
    EXPECT_EQ(output().find('\x1b'), std::string::npos);
}

TEST_F(TerminalTest, WriteSendsBytesAsTheyAre) {
    term_write("\x1b[2J");
    term_write("ab", 1);
    EXPECT_EQ(output(), "\x1b[2Ja");
}

TEST_F(TerminalTest, DrainEmptiesQueue) {
    feed("abc");
    EXPECT_TRUE(term_key_waiting());
    EXPECT_EQ(term_read_key_byte(), 'a');
    term_drain_keys();
    EXPECT_FALSE(term_key_waiting());
    feed("x");
    term_drain_keys(); // fed but not yet looked at
    EXPECT_FALSE(term_key_waiting());
}

TEST_F(TerminalTest, ReadWithNothingFedReturnsEscAfterRefresh) {
    term_set_refresh_hook(count_refresh);
    feed("k");
    EXPECT_EQ(term_read_key_byte(), 'k');
    EXPECT_EQ(refresh_calls, 0); // a key was there: no wait, no refresh
    EXPECT_EQ(term_read_key_byte(), 27);
    EXPECT_EQ(refresh_calls, 1);
}

TEST_F(TerminalTest, ResizeHookCalledFromRead) {
    term_set_resize_hook(count_resize);
    int rows = -1, cols = -1;
    term_size(&rows, &cols);
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(cols, 0);
    term_test_set_size(30, 100);
    EXPECT_EQ(resize_calls, 0);
    feed("z");
    EXPECT_EQ(term_read_key_byte(), 'z'); // a queued key is returned first
    EXPECT_EQ(term_read_key_byte(), 27);
    EXPECT_EQ(resize_calls, 1);
    term_size(&rows, &cols);
    EXPECT_EQ(rows, 30);
    EXPECT_EQ(cols, 100);
}

// --- A real pseudo-terminal --------------------------------------------------------------------

// Reads from fd into acc until it holds needle or timeout_ms pass.
bool read_until(int fd, const std::string& needle, std::string& acc, int timeout_ms = 10000) {
    while (acc.find(needle) == std::string::npos) {
        struct pollfd pfd = {fd, POLLIN, 0};
        int r = poll(&pfd, 1, timeout_ms);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        char buf[256];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        acc.append(buf, static_cast<size_t>(n));
    }
    return true;
}

void child_resize_hook() {
    int rows = 0, cols = 0;
    term_size(&rows, &cols);
    char text[40];
    snprintf(text, sizeof text, " RESIZE %dx%d", rows, cols);
    term_write(text);
}

[[noreturn]] void run_child(int master, int slave) {
    close(master);
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    if (slave > STDOUT_FILENO) close(slave);
    term_test_detach();
    if (term_open() != 0) _exit(2);
    term_set_resize_hook(child_resize_hook);
    term_write("READY");
    term_flush();
    for (;;) {
        uint8_t b = term_read_key_byte();
        char hex[8];
        snprintf(hex, sizeof hex, " %02x", b);
        term_write(hex);
        if (b == 'q') {
            term_write(" END");
            kill(getpid(), SIGTERM); // restores the terminal, then dies of SIGTERM
        }
    }
}

TEST(TerminalPty, RawModeKeysResizeAndRestoreOnSignal) {
    int master = -1, slave = -1;
    struct winsize ws = {};
    ws.ws_row = 25;
    ws.ws_col = 80;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    struct termios before;
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    ASSERT_TRUE(before.c_lflag & ICANON); // a fresh pty is cooked

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) run_child(master, slave);

    std::string out;
    ASSERT_TRUE(read_until(master, "READY", out));
    EXPECT_NE(out.find("\x1b[?1h\x1b="), std::string::npos); // cursor keys and keypad mode

    struct termios raw;
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
    EXPECT_FALSE(raw.c_iflag & (IXON | IXOFF | ICRNL));
    EXPECT_FALSE(raw.c_oflag & OPOST);

    // Keys: an arrow, Ctrl-S and Ctrl-Q, a lone Esc (decided after the wait), Ctrl-C.
    ASSERT_EQ(write(master, "\x1b[A", 3), 3);
    ASSERT_TRUE(read_until(master, " 00 48", out));
    ASSERT_EQ(write(master, "\x13\x11", 2), 2);
    ASSERT_TRUE(read_until(master, " 13 11", out));
    ASSERT_EQ(write(master, "\x1b", 1), 1);
    ASSERT_TRUE(read_until(master, " 1b", out));
    ASSERT_EQ(write(master, "\x03", 1), 1);
    ASSERT_TRUE(read_until(master, " 03", out));
    EXPECT_EQ(out.find("\x1b[A"), std::string::npos); // not echoed

    // A size change reaches the resize hook while the child waits for a key.
    ws.ws_row = 30;
    ws.ws_col = 100;
    ASSERT_EQ(ioctl(master, TIOCSWINSZ, &ws), 0);
    ASSERT_TRUE(read_until(master, " RESIZE 30x100", out));

    ASSERT_EQ(write(master, "q", 1), 1);
    ASSERT_TRUE(read_until(master, "\x1b[?1l\x1b>", out)); // restore sequence
    EXPECT_NE(out.find(" 71 END"), std::string::npos);

    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);

    struct termios after;
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    close(master);
    close(slave);
}

// Child for the exit paths: opens the terminal, says READY, then waits for a key; 'x' ends the
// program with exit, and signals come from the parent.
[[noreturn]] void run_waiting_child(int master, int slave) {
    close(master);
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    if (slave > STDOUT_FILENO) close(slave);
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    term_test_detach();
    if (term_open() != 0) _exit(2);
    term_write("READY");
    for (;;) {
        if (term_read_key_byte() == 'x') exit(0);
    }
}

TEST(TerminalPty, RestoredOnExitAndFatalSignals) {
    // SIGPIPE does not end the program: the 'x' typed after it does.
    const int SIGNALS[] = {0,       SIGTERM, SIGHUP,  SIGINT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE,
                           SIGQUIT, SIGSEGV, SIGABRT, SIGBUS, SIGFPE,  SIGILL,  SIGXCPU};
    for (int sig : SIGNALS) {
        SCOPED_TRACE(sig == 0 ? std::string("exit") : std::string(strsignal(sig)));
        int master = -1, slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        struct termios before;
        ASSERT_EQ(tcgetattr(slave, &before), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) run_waiting_child(master, slave);
        std::string out;
        ASSERT_TRUE(read_until(master, "READY", out));
        struct termios raw;
        ASSERT_EQ(tcgetattr(slave, &raw), 0);
        EXPECT_FALSE(raw.c_lflag & ICANON);
        if (sig != 0) kill(pid, sig);
        if (sig == 0 || sig == SIGPIPE) {
            ASSERT_EQ(write(master, "x", 1), 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (sig == 0 || sig == SIGPIPE) {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0);
        } else {
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), sig); // re-raised with the default action
        }
        EXPECT_TRUE(read_until(master, "\x1b[?1l\x1b>", out, 2000));
        struct termios after;
        ASSERT_EQ(tcgetattr(slave, &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        close(master);
        close(slave);
    }
}

// --- Ending without the user ------------------------------------------------------------------

// What a child reports through its pipe, read until the pipe closes.
std::string read_all(int fd) {
    std::string acc;
    char buf[256];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return acc;
        acc.append(buf, static_cast<size_t>(n));
    }
}

int report_fd = -1;

void report(const char* text) {
    if (write(report_fd, text, strlen(text)) < 0) _exit(3);
}

void reporting_end_hook(int sig) {
    char text[64];
    // The terminal is already restored when the hook runs.
    struct termios now;
    bool cooked = tcgetattr(STDIN_FILENO, &now) != 0 || (now.c_lflag & ICANON);
    snprintf(text, sizeof text, "hook %d%s;", sig, cooked ? " cooked" : " raw");
    report(text);
}

int breaks_seen = 0;
void note_break() {
    ++breaks_seen;
}

enum class ChildPlan { wait_for_key, busy_then_key, pipe_checks };

[[noreturn]] void run_ending_child(int master, int slave, int pipe_out, ChildPlan plan,
                                   bool ignore_hup) {
    close(master);
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    if (slave > STDOUT_FILENO) close(slave);
    report_fd = pipe_out;
    if (ignore_hup) signal(SIGHUP, SIG_IGN);
    term_test_detach();
    if (term_open() != 0) _exit(2);
    term_set_end_hook(reporting_end_hook);
    dos_set_break_handler(note_break);
    if (plan == ChildPlan::pipe_checks) {
        // A write to a pipe nobody reads fails and the program goes on.
        int fds[2];
        if (pipe(fds) != 0) _exit(4);
        close(fds[0]);
        bool epipe = write(fds[1], "x", 1) < 0 && errno == EPIPE;
        // A program started from here gets the default action back.
        int status = system("kill -PIPE $$; exit 7");
        char text[96];
        snprintf(text, sizeof text, "epipe %d; child %s;", epipe ? 1 : 0,
                 WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE ? "killed" : "survived");
        report(text);
        exit(0);
    }
    term_write("READY");
    term_flush();
    if (plan == ChildPlan::busy_then_key) {
        // A long operation that looks at the keyboard now and then, as a walk does.
        bool said_busy = false;
        while (breaks_seen == 0) {
            if (term_key_waiting()) term_read_key_byte();
            if (!said_busy) {
                report("busy;");
                said_busy = true;
            }
        }
        for (int i = 0; i < 3; i++)
            term_key_waiting();
        char text[32];
        snprintf(text, sizeof text, "breaks %d;", breaks_seen);
        report(text);
    }
    for (;;)
        term_read_key_byte();
}

struct EndingRun {
    std::string report;
    int status = 0;
};

// Runs the child on a fresh pseudo-terminal; act(pid, master, report pipe, report so far) does
// what ends it and may close the master (setting it to -1).
EndingRun run_ending(ChildPlan plan, bool ignore_hup,
                     const std::function<void(pid_t, int&, int, std::string&)>& act) {
    EndingRun run;
    int master = -1, slave = -1;
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        run_ending_child(master, slave, fds[1], plan, ignore_hup);
    }
    close(fds[1]);
    act(pid, master, fds[0], run.report);
    run.report += read_all(fds[0]);
    close(fds[0]);
    EXPECT_EQ(waitpid(pid, &run.status, 0), pid);
    if (master >= 0) close(master);
    close(slave);
    return run;
}

TEST(TerminalPty, EndSignalRunsTheHookAfterRestoringThenEndsByTheSignal) {
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        EndingRun run = run_ending(ChildPlan::wait_for_key, false,
                                   [&](pid_t pid, int& master, int, std::string&) {
                                       std::string out;
                                       ASSERT_TRUE(read_until(master, "READY", out));
                                       kill(pid, sig);
                                   });
        EXPECT_EQ(run.report, "hook " + std::to_string(sig) + " cooked;");
        ASSERT_TRUE(WIFSIGNALED(run.status));
        EXPECT_EQ(WTERMSIG(run.status), sig);
    }
}

TEST(TerminalPty, TerminalGoneRunsTheHookAndEndsWithStatus1) {
    // SIGHUP ignored (nohup): the hang-up is seen as the end of the terminal's input.
    EndingRun run =
        run_ending(ChildPlan::wait_for_key, true, [](pid_t, int& master, int, std::string&) {
            std::string out;
            ASSERT_TRUE(read_until(master, "READY", out));
            close(master);
            master = -1;
        });
    EXPECT_EQ(run.report.substr(0, 6), "hook 0") << run.report;
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 1);
}

TEST(TerminalPty, EndSignalDuringALongOperationBreaksItOnce) {
    EndingRun run = run_ending(ChildPlan::busy_then_key, false,
                               [](pid_t pid, int&, int pipe_in, std::string& report) {
                                   ASSERT_TRUE(read_until(pipe_in, "busy;", report));
                                   kill(pid, SIGTERM);
                               });
    EXPECT_EQ(run.report, "busy;breaks 1;hook 15 cooked;");
    ASSERT_TRUE(WIFSIGNALED(run.status));
    EXPECT_EQ(WTERMSIG(run.status), SIGTERM);
}

TEST(TerminalPty, SigpipeFailsTheWriteAndProgramsStartedGetTheDefaultBack) {
    EndingRun run =
        run_ending(ChildPlan::pipe_checks, false, [](pid_t, int&, int, std::string&) {});
    EXPECT_EQ(run.report, "epipe 1; child killed;");
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
}

} // namespace
