#include "ui/dos_shell.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "dos/video_ports.h"
#include "support/program_state.h"
#include "support/scratch_drive.h"
#include "ui/config.h"
#include "ui/console.h"

namespace {

// Saves and restores the environment variables the shell command reads and writes.
class SavedVariable {
  public:
    explicit SavedVariable(const char* name) : name_(name) {
        if (const char* v = std::getenv(name)) {
            had_ = true;
            value_ = v;
        }
    }
    ~SavedVariable() {
        if (had_)
            setenv(name_, value_.c_str(), 1);
        else
            unsetenv(name_);
    }
    SavedVariable(const SavedVariable&) = delete;
    SavedVariable& operator=(const SavedVariable&) = delete;

  private:
    const char* name_;
    std::string value_;
    bool had_ = false;
};

class DosShellTest : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_program_state();
        unsetenv("PROMPT");
        unsetenv("PS1");
    }
    // A command processor that records where it ran and with which prompt, then exits with code.
    std::string write_script(int code) {
        std::string path = drive.at("shell.sh");
        drive.write("shell.sh", "#!/bin/sh\npwd > \"" + drive.at("seen") +
                                    "\"\necho \"[$PROMPT][$PS1][$#]\" >> \"" + drive.at("seen") +
                                    "\"\nexit " + std::to_string(code) + "\n");
        chmod(path.c_str(), 0755);
        setenv("COMSPEC", path.c_str(), 1);
        return path;
    }
    SavedVariable comspec{"COMSPEC"}, shell{"SHELL"}, prompt{"PROMPT"}, ps1{"PS1"};
    ScratchDrive drive;
};

TEST_F(DosShellTest, ProgramIsComspecThenShellThenBinSh) {
    setenv("COMSPEC", "/x/comspec", 1);
    setenv("SHELL", "/x/shell", 1);
    EXPECT_EQ(shell_program(), "/x/comspec");
    unsetenv("COMSPEC");
    EXPECT_EQ(shell_program(), "/x/shell");
    setenv("SHELL", "", 1);
    EXPECT_EQ(shell_program(), "/bin/sh");
}

TEST_F(DosShellTest, RunsTheProcessorInDriveCWithTheChangedPrompt) {
    write_script(0);
    cfg.shell_prompt = 1;
    con.menu_shown = true;
    uint16_t mode = 0;
    EXPECT_EQ(dos_shell(&mode), 0);
    std::string seen = drive.read("seen");
    char real[PATH_MAX];
    ASSERT_NE(realpath(drive.path().c_str(), real), nullptr);
    EXPECT_EQ(seen, std::string(real) + "\n[EXIT to return>][EXIT to return>][0]\n");
    EXPECT_STREQ(std::getenv("PROMPT"), "EXIT to return>");
    std::string out = captured_output();
    EXPECT_NE(out.find("\nLoading secondary command processor, type EXIT to return to VOLKARTA\n"),
              std::string::npos);
    EXPECT_EQ(out.find("Error executing program"), std::string::npos);
    EXPECT_FALSE(con.menu_shown);
}

TEST_F(DosShellTest, PromptOffPassesTheEnvironmentUnchanged) {
    write_script(0);
    setenv("PROMPT", "$P$G", 1);
    cfg.shell_prompt = 0;
    dos_shell(nullptr);
    std::string seen = drive.read("seen");
    EXPECT_NE(seen.find("[$P$G]["), std::string::npos) << seen;
    EXPECT_EQ(seen.find("EXIT to return>"), std::string::npos) << seen;
}

TEST_F(DosShellTest, OnlyAProcessorThatDidNotRunOrWasKilledIsAnError) {
    struct Case {
        const char* what;
        const char* script_end; // null: COMSPEC names a program that does not exist
        bool error;
    };
    const Case cases[] = {
        {"missing program", nullptr, true},
        {"killed by a signal", "kill -TERM $$\n", true},
        {"exit code 3", "exit 3\n", false},
        {"exit code 127", "exit 127\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_program_state();
        std::string path = drive.at(c.script_end ? "shell.sh" : "none.sh");
        if (c.script_end) {
            drive.write("shell.sh", std::string("#!/bin/sh\n") + c.script_end);
            chmod(path.c_str(), 0755);
        }
        setenv("COMSPEC", path.c_str(), 1);
        dos_shell(nullptr);
        std::string out = captured_output();
        size_t at = out.find("Error executing program or unable to load ");
        if (!c.error) {
            EXPECT_EQ(at, std::string::npos) << out;
            continue;
        }
        ASSERT_NE(at, std::string::npos);
        EXPECT_NE(out.find(path, at), std::string::npos);
        EXPECT_NE(out.find(" - hit a", at), std::string::npos); // then waits for a key
    }
}

// The start-up files of each Linux shell, run by the real shell: the user's own files still
// run, EXIT in any case leaves with the status given, the prompt is the changed one (or the
// user's with the setting off) and ENV and ZDOTDIR are the user's again.
TEST_F(DosShellTest, ShellStartUpFilesKeepTheUserSettings) {
    struct Case {
        const char* shell;
        const char* rc_file;  // below the home directory
        const char* env_file; // zsh's .zshenv, run first
        const char* variable; // ENV or ZDOTDIR, as the user set it (below the home directory)
        bool prompt;
        const char* ps1;
    };
    const Case cases[] = {
        {"/bin/bash", ".bashrc", nullptr, nullptr, true, "EXIT to return>"},
        {"/bin/bash", ".bashrc", nullptr, nullptr, false, "user> "},
        {"/bin/dash", "shrc", nullptr, "ENV=shrc", true, "EXIT to return>"},
        {"/bin/zsh", ".zshrc", ".zshenv", nullptr, true, "EXIT to return>"},
        {"/bin/zsh", "zdot/.zshrc", "zdot/.zshenv", "ZDOTDIR=zdot", true, "EXIT to return>"},
    };
    SavedVariable home{"HOME"}, env{"ENV"}, zdotdir{"ZDOTDIR"};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.shell) + " " + c.rc_file + (c.prompt ? "" : " prompt off"));
        ASSERT_EQ(access(c.shell, X_OK), 0) << c.shell << " is not installed";
        std::filesystem::remove_all(drive.at("home"));
        std::filesystem::create_directories(drive.at("home/zdot"));
        std::filesystem::create_directories(drive.at("temp"));
        std::string word = "ran";
        if (c.env_file) {
            drive.write(std::string("home/") + c.env_file, "HI_WORD=ran\n");
            word = "$HI_WORD";
        }
        drive.write(std::string("home/") + c.rc_file,
                    "PS1='user> '\nalias hi='echo user rc " + word + "'\n");
        setenv("HOME", drive.at("home").c_str(), 1);
        unsetenv("ENV");
        unsetenv("ZDOTDIR");
        std::string expect_env = "unset", expect_zdotdir = "unset";
        if (c.variable) {
            std::string assignment = c.variable;
            std::string name = assignment.substr(0, assignment.find('='));
            std::string value = drive.at("home/" + assignment.substr(name.size() + 1));
            setenv(name.c_str(), value.c_str(), 1);
            (name == "ENV" ? expect_env : expect_zdotdir) = value;
        }

        ShellStart start = shell_start(c.shell, drive.at("temp"), c.prompt);
        std::string out = drive.at("out");
        start.argv.insert(start.argv.end(),
                          {"-i", "-c",
                           "hi > '" + out +
                               "'; echo \"[$PS1][${ENV-unset}][${ZDOTDIR-unset}]\" >> '" + out +
                               "'; eXiT 7"});
        // Without a terminal an interactive shell complains about job control.
        int saved_err = dup(2);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        int code = run_shell_program(start, "");
        dup2(saved_err, 2);
        close(saved_err);
        close(null);
        EXPECT_EQ(code, 7);
        EXPECT_EQ(drive.read("out"), "user rc ran\n[" + std::string(c.ps1) + "][" + expect_env +
                                         "][" + expect_zdotdir + "]\n");
        std::filesystem::remove_all(drive.at("temp"));
        std::filesystem::remove(out);
    }
}

TEST_F(DosShellTest, OtherProgramsStartPlainly) {
    ShellStart start = shell_start("/usr/bin/fish", drive.path(), true);
    EXPECT_EQ(start.argv, std::vector<std::string>{"/usr/bin/fish"});
    EXPECT_TRUE(start.env.empty());
}

TEST_F(DosShellTest, BiosSizeCallsAroundTheShell) {
    write_script(0);
    cfg.bios_screen_size = 1;
    cfg.use_color = 1;
    cfg.bios_exit_ax = 0x0300;
    cfg.bios_mode_ax = 0x1112;
    bios_video.calls.clear();
    dos_shell(nullptr);
    EXPECT_FALSE(drive.read("seen").empty());
    EXPECT_EQ(std::vector<uint16_t>(bios_video.calls.begin(), bios_video.calls.end()),
              (std::vector<uint16_t>{0x0003, 0x0300, 0x0003, 0x1112}));
}

} // namespace
