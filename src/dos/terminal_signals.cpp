// The terminal's signals: ending on request, faults, job control, resizes and broken pipes.
//
// The settings found are put back by term_restore on every way out: atexit; the signals that ask
// the program to end (END_SIGNALS, SIGQUIT among them), whose handler only notes the signal so
// that the next key read ends the program in order (see term_set_end_hook); and the faults
// (FATAL_SIGNALS), whose handler restores the terminal and then raises the signal again with its
// default action. term_restore uses only write and tcsetattr, and the output buffer is a fixed
// array, so that it is async-signal-safe.
//
// Job control: SIGTSTP (a stop asked for from the shell) hands the terminal back as an ending
// does, then stops the program; SIGCONT takes the terminal again, in raw mode, and has the whole
// screen drawn afresh (the redraw hook) before the next key is read. SIGKILL and SIGSTOP cannot
// be caught: after them the terminal stays as the program left it.
//
// SIGPIPE is caught by a handler that does nothing rather than ignored: the program sees EPIPE
// from the failing write either way, but a caught signal goes back to its default action in a
// program started with exec (the DOS shell, the printer command), as those programs expect.
#include "dos/terminal.h"

#include "dos/terminal_state.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

using namespace term_internal;

namespace {

// Whole-screen scrolling again, the cursor to the last row and one line further.
constexpr char LEAVE_SCREEN[] = "\x1b[r\x1b[999;1H\r\n";

volatile sig_atomic_t stopped_raw = 0; // a stop handed back the terminal, raw before it
bool handlers_installed = false;

// Signals that ask the program to end; their handler only notes the first one.
constexpr int END_SIGNALS[] = {SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};
// Faults: the handler restores the terminal and raises the signal again.
constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGXCPU};
volatile sig_atomic_t end_signal = 0; // the first of END_SIGNALS that arrived
TermEndHook end_hook = nullptr;

void at_exit_restore() {
    term_restore();
}

void fatal_signal(int sig) {
    int saved_errno = errno;
    term_restore();
    // SA_RESETHAND has put the default action back and SA_NODEFER lets it act at once.
    raise(sig);
    errno = saved_errno;
}

void end_request_signal(int sig) {
    if (end_signal == 0) end_signal = sig;
}

void winch_signal(int) {
    term_state.resize_pending = 1;
}

void set_handler(int sig, void (*handler)(int), int flags);

// Takes the terminal again after a stop: raw mode, the keypad and the mouse as they were, and
// the whole screen to be drawn again. Async-signal-safe.
void take_terminal_again() {
    if (!stopped_raw && !term_state.raw_on) return;
    stopped_raw = 0;
    term_state.raw_on = 1;
    if (tcsetattr(IN_FD, TCSADRAIN, &term_state.raw_tio) != 0) {
        term_state.raw_on = 0;
        return;
    }
    write_all(OUT_FD, KEYPAD_ON, sizeof KEYPAD_ON - 1);
    if (term_state.mouse_on) write_all(OUT_FD, MOUSE_ON, sizeof MOUSE_ON - 1);
    term_state.resize_pending = 1; // the terminal may have changed size meanwhile
    term_state.redraw_pending = 1;
}

void continue_signal(int) {
    int saved_errno = errno;
    take_terminal_again();
    errno = saved_errno;
}

// SIGTSTP: the terminal is handed back as at an ending, the program stops, and once it goes on
// it takes the terminal again (SIGCONT does that as well; a stop the system refuses, in a
// process group without a shell, goes on at once).
void stop_signal(int sig) {
    int saved_errno = errno;
    if (term_state.raw_on) {
        flush_out();
        write_all(OUT_FD, LEAVE_SCREEN, sizeof LEAVE_SCREEN - 1);
        stopped_raw = 1;
        term_restore();
    }
    set_handler(sig, SIG_DFL, 0);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
    set_handler(sig, stop_signal, SA_RESTART);
    take_terminal_again();
    errno = saved_errno;
}

void pipe_signal(int) {}

bool is_ignored(int sig) {
    struct sigaction old;
    return sigaction(sig, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) &&
           old.sa_handler == SIG_IGN;
}

void set_handler(int sig, void (*handler)(int), int flags) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    sigaction(sig, &sa, nullptr);
}

} // namespace

namespace term_internal {

// The signals that the wait for a key must not miss.
sigset_t wake_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGWINCH);
    sigaddset(&set, SIGCONT);
    for (int sig : END_SIGNALS)
        sigaddset(&set, sig);
    return set;
}

void install_handlers() {
    if (handlers_installed) return;
    handlers_installed = true;
    atexit(at_exit_restore);
    // An ignored signal (nohup, a background job's SIGINT) stays ignored.
    for (int sig : END_SIGNALS)
        if (!is_ignored(sig)) set_handler(sig, end_request_signal, SA_RESTART);
    for (int sig : FATAL_SIGNALS)
        if (!is_ignored(sig)) set_handler(sig, fatal_signal, SA_RESETHAND | SA_NODEFER);
    if (!is_ignored(SIGPIPE)) set_handler(SIGPIPE, pipe_signal, SA_RESTART);
    if (!is_ignored(SIGTSTP)) set_handler(SIGTSTP, stop_signal, SA_RESTART);
    set_handler(SIGCONT, continue_signal, SA_RESTART);
    // No SA_RESTART: a wait for a key ends so that the resize hook runs.
    set_handler(SIGWINCH, winch_signal, 0);
}

// Restores the terminal, lets the end hook run and ends the program (see term_set_end_hook).
[[noreturn]] void end_program() {
    sigset_t block = wake_signals();
    sigprocmask(SIG_BLOCK, &block, nullptr); // a second hang-up signal must not cut the hook short
    int sig = end_signal;
    // The screen stays as it was; whatever the shell writes next starts on a fresh bottom row.
    if (term_state.raw_on) term_write(LEAVE_SCREEN, sizeof LEAVE_SCREEN - 1);
    term_restore();
    if (end_hook) end_hook(sig);
    if (sig > 0) {
        // The program has ended in order: SIGQUIT leaves no core file behind.
        if (sig == SIGQUIT) {
            struct rlimit no_core = {0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
        }
        signal(sig, SIG_DFL);
        raise(sig);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, sig);
        sigprocmask(SIG_UNBLOCK, &only, nullptr);
        _exit(128 + sig);
    }
    exit(1);
}

bool end_requested() {
    return end_signal != 0 || term_state.output_gone;
}

} // namespace term_internal

void term_set_end_hook(TermEndHook hook) {
    end_hook = hook;
}
