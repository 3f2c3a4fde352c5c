// "Push to DOS". The screen is handed back to the terminal's own mode, the command processor is
// started with fork and execvp (the setting names the program, so nothing is interpolated by a
// shell) and the program waits for it with SIGINT and SIGQUIT ignored, as a DOS parent would not
// see the child's Ctrl-C. With "Change Prompt in DOS shell" on, PROMPT (and PS1, which a POSIX
// shell shows) reads "EXIT to return>" for the rest of the run.
//
// A Linux shell is given a start-up file of its own in a private temporary directory: it first
// runs the user's own start-up file, then makes EXIT in any letter case mean exit and sets the
// changed prompt, so that neither the user's settings nor the DOS habit are lost. bash gets it
// through --rcfile, sh, dash and ksh through ENV, zsh through ZDOTDIR. The directory is removed
// when the shell ends.
#include "ui/dos_shell.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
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

// A text as one word of the shell language.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a start-up file when it is there. The name is shell text, expanded by the shell.
std::string source_line(const std::string& name) {
    return "if [ -f " + name + " ]; then . " + name + "; fi\n";
}

// EXIT in every mixture of letter cases but the one the shell knows, and the changed prompt.
std::string dos_habits(bool prompt) {
    std::string text = "alias";
    for (unsigned mask = 1; mask < 16; mask++) {
        std::string word = "exit";
        for (unsigned i = 0; i < 4; i++)
            if (mask & (1u << i))
                word[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[i])));
        text += " " + word + "=exit";
    }
    text += "\n";
    if (prompt) text += std::string("PS1=") + quoted(SHELL_PROMPT) + "\n";
    return text;
}

std::string base_name(const std::string& program) {
    std::string name = program.substr(program.rfind('/') + 1);
    return name.starts_with("-") ? name.substr(1) : name;
}

bool write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    return !out.fail();
}

// Makes the program's process group the terminal's foreground group again: a shell killed by a
// signal leaves its own group in charge, and the program could then neither read keys nor set
// the terminal's modes.
void take_terminal_back() {
    if (!isatty(STDIN_FILENO) || tcgetpgrp(STDIN_FILENO) == getpgrp()) return;
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGTTOU);
    sigprocmask(SIG_BLOCK, &block, &old);
    tcsetpgrp(STDIN_FILENO, getpgrp());
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

} // namespace

ShellStart shell_start(const std::string& program, const std::string& temp_dir, bool prompt) {
    ShellStart start;
    start.argv = {program};
    std::string name = base_name(program);
    const char* user_env = std::getenv("ENV");
    if (name == "bash") {
        // The prompt is set again before each one is shown, after any PROMPT_COMMAND of the
        // user's that sets its own.
        std::string text = source_line("~/.bashrc") + dos_habits(prompt);
        if (prompt)
            text += std::string("PROMPT_COMMAND=\"${PROMPT_COMMAND:+$PROMPT_COMMAND\n}PS1=") +
                    quoted(SHELL_PROMPT) + "\"\n";
        std::string rc = temp_dir + "/bashrc";
        if (!write_file(rc, text)) return ShellStart{{program}, {}};
        start.argv = {program, "--rcfile", rc};
    } else if (name == "sh" || name == "dash" || name == "ash" || name == "ksh" ||
               name == "ksh93" || name == "mksh" || name == "posh") {
        // ENV is put back first, so that the user's own file runs as it would have.
        std::string text;
        if (user_env) {
            text = "ENV=" + quoted(user_env) + "; export ENV\n" + source_line(quoted(user_env));
        } else {
            text = "unset ENV\n";
            if (name == "ksh" || name == "ksh93") text += source_line("~/.kshrc");
            if (name == "mksh") text += source_line("~/.mkshrc");
        }
        text += dos_habits(prompt);
        std::string rc = temp_dir + "/shrc";
        if (!write_file(rc, text)) return ShellStart{{program}, {}};
        start.env = {{"ENV", rc}};
    } else if (name == "zsh") {
        // zsh reads .zshenv and .zshrc from ZDOTDIR: ours run the user's from where the user's
        // ZDOTDIR (or their .zshenv) puts them, and ZDOTDIR is the user's again before .zshrc.
        const char* user_zdotdir = std::getenv("ZDOTDIR");
        std::string restore = user_zdotdir ? "ZDOTDIR=" + quoted(user_zdotdir) + "\n"
                                           : std::string("unset ZDOTDIR\n");
        std::string zshenv = restore + source_line("\"${ZDOTDIR:-$HOME}/.zshenv\"") +
                             "_vka_zdotdir=${ZDOTDIR-}\n_vka_zdotdir_set=${ZDOTDIR+1}\n"
                             "ZDOTDIR=" +
                             quoted(temp_dir) + "\n";
        std::string zshrc = "if [ -n \"$_vka_zdotdir_set\" ]; then ZDOTDIR=$_vka_zdotdir; "
                            "else unset ZDOTDIR; fi\nunset _vka_zdotdir _vka_zdotdir_set\n" +
                            source_line("\"${ZDOTDIR:-$HOME}/.zshrc\"") + dos_habits(prompt);
        if (!write_file(temp_dir + "/.zshenv", zshenv) || !write_file(temp_dir + "/.zshrc", zshrc))
            return ShellStart{{program}, {}};
        start.env = {{"ZDOTDIR", temp_dir}};
    }
    return start;
}

std::string shell_program() {
    for (const char* name : {"COMSPEC", "SHELL"}) {
        const char* value = std::getenv(name);
        if (value && *value) return value;
    }
    return "/bin/sh";
}

int run_shell_program(const ShellStart& start, const std::string& dir) {
    std::vector<std::string> args = start.argv;
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The child reports through this pipe why it could not start; a successful exec closes it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return -1;
    struct sigaction ignore = {}, old_int = {}, old_quit = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);
    pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        signal(SIGINT, SIG_DFL);
        signal(SIGQUIT, SIG_DFL);
        for (const auto& [name, value] : start.env)
            setenv(name.c_str(), value.c_str(), 1);
        if (dir.empty() || chdir(dir.c_str()) == 0) execvp(argv[0], argv.data());
        int error = errno;
        ssize_t ignored = write(report[1], &error, sizeof error);
        (void)ignored;
        _exit(127);
    }
    close(report[1]);
    int result = -1;
    if (pid > 0) {
        int error = 0;
        ssize_t got = -1;
        do {
            got = read(report[0], &error, sizeof error);
        } while (got < 0 && errno == EINTR);
        int status = 0;
        pid_t done = -1;
        do {
            done = waitpid(pid, &status, 0);
        } while (done < 0 && errno == EINTR);
        if (got == 0 && done == pid && WIFEXITED(status)) result = WEXITSTATUS(status);
    }
    close(report[0]);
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
    std::error_code no_temp;
    std::filesystem::path temp_root = std::filesystem::temp_directory_path(no_temp);
    std::string temp_dir =
        (no_temp ? std::string("/tmp") : temp_root.string()) + "/volkarta-XXXXXX";
    if (!mkdtemp(temp_dir.data())) temp_dir.clear();
    ShellStart start = temp_dir.empty() ? ShellStart{{program}, {}}
                                        : shell_start(program, temp_dir, cfg.shell_prompt);
    term_restore();
    term_write("\nLoading secondary command processor, type EXIT to return to VOLKARTA\n");
    term_flush();
    int code = run_shell_program(start, dir);
    // A shell that ended abnormally may leave its own process group in charge of the terminal.
    take_terminal_back();
    if (!temp_dir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(temp_dir, ignored);
    }
    term_resume();
    apply_display(cfg.screen_method);
    // The exit status of a shell is that of the last command the user typed, not a failure.
    if (code < 0) {
        show_msg("Error executing program or unable to load ",
                 MSG_BOTTOM | MSG_NO_BELL | MSG_NO_WAIT);
        show_msg(program.c_str(), MSG_NO_BELL | MSG_HERE);
    }
    set_raw_mode(1);
    set_break_check(1);
    con.menu_shown = false;
    return 0;
}
