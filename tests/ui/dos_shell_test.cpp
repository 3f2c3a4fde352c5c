#include "ui/dos_shell.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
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

TEST_F(DosShellTest, FailureOrNonZeroExitNamesTheProcessor) {
    struct Case {
        const char* what;
        bool missing;
        int code;
    };
    const Case cases[] = {{"exit code 3", false, 3}, {"missing program", true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_program_state();
        std::string path = write_script(c.code);
        if (c.missing) {
            path = drive.at("none.sh");
            setenv("COMSPEC", path.c_str(), 1);
        }
        dos_shell(nullptr);
        std::string out = captured_output();
        size_t at = out.find("Error executing program or unable to load ");
        ASSERT_NE(at, std::string::npos);
        EXPECT_NE(out.find(path, at), std::string::npos);
        EXPECT_NE(out.find(" - hit a", at), std::string::npos); // then waits for a key
    }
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
