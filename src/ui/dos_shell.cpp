// "Push to DOS". The screen is handed back to the terminal's own mode, the command processor is
// started with fork and execvp (the setting names the program, so nothing is interpolated by a
// shell) and the program waits for it with SIGINT and SIGQUIT ignored, as a DOS parent would not
// see the child's Ctrl-C. With "Change Prompt in DOS shell" on, PROMPT (and PS1, which a POSIX
// shell shows) reads "EXIT to return>" for the rest of the run.
#include "ui/dos_shell.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include "dos/drives.h"
#include "dos/terminal.h"
#include "ui/config.h"
#include "ui/console.h"
#include "ui/screen.h"

namespace {

constexpr const char* SHELL_PROMPT = "EXIT to return>";

// The host directory behind the current directory of drive C:, or "" when C: has no host
// directory behind it (a disk image) or is not mapped.
std::string drive_c_directory() {
    char dir[256] = {};
    if (dos_current_dir(3, dir, sizeof dir) != 0) return "";
    std::string host;
    if (dos_host_path((std::string("C:\\") + dir).c_str(), false, &host) != 0) return "";
    return host;
}

} // namespace

std::string shell_program() {
    for (const char* name : {"COMSPEC", "SHELL"}) {
        const char* value = std::getenv(name);
        if (value && *value) return value;
    }
    return "/bin/sh";
}

int run_shell_program(const std::string& program, const std::string& dir) {
    std::string arg0 = program;
    char* argv[] = {arg0.data(), nullptr};
    struct sigaction ignore = {}, old_int = {}, old_quit = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGINT, SIG_DFL);
        signal(SIGQUIT, SIG_DFL);
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
        execvp(argv[0], argv);
        _exit(127);
    }
    int status = 0;
    int result = -1;
    if (pid > 0) {
        pid_t done = -1;
        do {
            done = waitpid(pid, &status, 0);
        } while (done < 0 && errno == EINTR);
        if (done == pid && WIFEXITED(status)) result = WEXITSTATUS(status);
    }
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    return result;
}

uint16_t dos_shell(uint16_t*) {
    restore_dos_display();
    if (cfg.shell_prompt) {
        setenv("PROMPT", SHELL_PROMPT, 1);
        setenv("PS1", SHELL_PROMPT, 1);
    }
    std::string program = shell_program();
    std::string dir = drive_c_directory();
    term_restore();
    term_write("\nLoading secondary command processor, type EXIT to return to VOLKARTA\n");
    term_flush();
    int code = run_shell_program(program, dir);
    term_resume();
    apply_display(cfg.screen_method);
    if (code != 0) {
        show_msg("Error executing program or unable to load ",
                 MSG_BOTTOM | MSG_NO_BELL | MSG_NO_WAIT);
        show_msg(program.c_str(), MSG_NO_BELL | MSG_HERE);
    }
    set_raw_mode(1);
    set_break_check(1);
    con.menu_shown = false;
    return 0;
}
