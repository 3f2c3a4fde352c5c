// "Push to DOS" as a user meets it: the command processor takes the terminal, and the menu comes
// back when it ends.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "e2e/start_up.h"
#include "harness/vt_harness.h"

namespace {

using vt::SessionOptions;
using vt::VtSession;
namespace key = vt::key;

// A command processor that shows its prompt and directory, then exits with the code typed.
std::string write_processor(const vt::TempDir& dir) {
    std::string path = dir.path() + "/processor.sh";
    std::ofstream(path) << "#!/bin/sh\n"
                           "echo \"child prompt [$PROMPT] in $(pwd)\"\n"
                           "read code\n"
                           "exit $code\n";
    chmod(path.c_str(), 0755);
    return path;
}

SessionOptions program(const vt::TempDir& dir, const std::string& comspec,
                       std::vector<std::string> env = {}) {
    SessionOptions options;
    options.argv = {VOLKARTA_BIN};
    options.cwd = dir.path();
    options.env = {"VKAICNF=VOLKARTA.CNF", "COMSPEC=" + comspec};
    for (auto& e : env)
        options.env.push_back(e);
    return options;
}

// The menu is back, drawn afresh, with nothing of the shell left on the screen and no message.
void expect_menu_back(VtSession& s, const std::string& shell_text) {
    ASSERT_TRUE(s.wait_for_text("Change cOnfiguration info"));
    ASSERT_TRUE(s.wait_until([&] { return !s.find_text(shell_text); }, "shell output gone"));
    EXPECT_TRUE(s.find_text("Volkarta Main Menu"));
    EXPECT_FALSE(s.find_text("Error executing program")) << s.dump();
}

TEST(DosShellE2E, PushToDosRunsComspecAndTheMenuComesBack) {
    for (const char* method : {"DOS", "VGA"}) {
        SCOPED_TRACE(method);
        vt::TempDir dir;
        std::string processor = write_processor(dir);
        VtSession s(program(dir, processor, {std::string("VKADISP=") + method}));
        ASSERT_TRUE(e2e::reach_main_menu(s));

        s.type("s");
        ASSERT_TRUE(s.wait_for_text("Loading secondary command processor, type EXIT to return to "
                                    "VOLKARTA"));
        ASSERT_TRUE(s.wait_for_text("child prompt [EXIT to return>] in " + dir.path()));
        EXPECT_FALSE(s.find_text("Volkarta Main Menu"));
        s.type("0\r");
        expect_menu_back(s, "child prompt");

        // The exit code of a processor that ran is the last command's: it is no failure.
        s.type("s");
        ASSERT_TRUE(s.wait_for_text("child prompt"));
        s.type("5\r");
        expect_menu_back(s, "child prompt");
        s.type(vt::ctrl('q'));
        int status = -1;
        ASSERT_TRUE(s.wait_for_exit(&status));
        EXPECT_EQ(status, 0);
    }
}

TEST(DosShellE2E, AShellThatCannotStartOrIsKilledIsReported) {
    struct Case {
        const char* what;
        const char* comspec;
        const char* typed; // typed to the shell once it runs
    };
    const Case cases[] = {
        {"missing program", "/nonexistent/sh", nullptr},
        {"killed by a signal", "/bin/bash", "kill -KILL $$\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vt::TempDir dir, home;
        std::string comspec = c.comspec;
        VtSession s(program(dir, comspec, {"HOME=" + home.path()}));
        ASSERT_TRUE(e2e::reach_main_menu(s));
        s.type("s");
        if (c.typed) {
            ASSERT_TRUE(s.wait_for_text("EXIT to return>"));
            s.type(c.typed);
        }
        ASSERT_TRUE(s.wait_for_text("Error executing program or unable to load " + comspec +
                                    " - hit any key"));
        s.type(" ");
        ASSERT_TRUE(s.wait_for_text("Volkarta Main Menu"));
        // The program has the terminal again: keys reach it and it ends normally.
        s.type(vt::ctrl('q'));
        int status = -1;
        ASSERT_TRUE(s.wait_for_exit(&status));
        EXPECT_EQ(status, 0);
    }
}

// A Linux shell with the user's own start-up file, which sets a prompt of its own and an alias:
// the file still runs, the changed prompt shows, and EXIT in any case or exit returns, whatever
// the last command's status.
TEST(DosShellE2E, LinuxShellsReturnOnExitInAnyCaseWithTheChangedPrompt) {
    struct Case {
        const char* shell;
        const char* rc_file;  // in the home directory
        const char* env_file; // run before it when not null (zsh's .zshenv)
        bool set_env;         // ENV names the rc file (POSIX shells)
    };
    const Case cases[] = {
        {"/bin/bash", ".bashrc", nullptr, false},
        {"/bin/dash", ".shrc", nullptr, true},
        {"/bin/zsh", ".zshrc", ".zshenv", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shell);
        ASSERT_EQ(access(c.shell, X_OK), 0) << c.shell << " is not installed";
        vt::TempDir dir, home, tmp;
        std::string word = "ran";
        if (c.env_file) {
            std::ofstream(home.path() + "/" + c.env_file) << "HI_WORD=ran\n";
            word = "$HI_WORD";
        }
        std::ofstream(home.path() + "/" + c.rc_file)
            << "PS1='user> '\nalias hi='echo user rc " << word << "'\n";
        std::vector<std::string> env = {"HOME=" + home.path(), "SHELL=/bin/false",
                                        "TMPDIR=" + tmp.path()};
        if (c.set_env) env.push_back("ENV=" + home.path() + "/" + c.rc_file);
        VtSession s(program(dir, c.shell, env));
        ASSERT_TRUE(e2e::reach_main_menu(s));

        for (const char* leave : {"EXIT\r", "false; exit\r", "eXiT\r"}) {
            SCOPED_TRACE(leave);
            s.type("s");
            ASSERT_TRUE(s.wait_for_text("type EXIT to return to VOLKARTA"));
            ASSERT_TRUE(s.wait_for_text("EXIT to return>"));
            EXPECT_FALSE(s.find_text("user> ")) << s.dump();
            s.type("hi\r");
            ASSERT_TRUE(s.wait_for_text("user rc ran"));
            s.type(leave);
            expect_menu_back(s, "user rc ran");
            // The shell's start-up files are gone with it.
            EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
        }
        s.type(vt::ctrl('q'));
        int status = -1;
        ASSERT_TRUE(s.wait_for_exit(&status));
        EXPECT_EQ(status, 0);
    }
}

} // namespace
