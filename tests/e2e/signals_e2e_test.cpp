// Hang-ups and signals from outside, as they reach the real program in a terminal: unsaved
// changes kept in the recovery file and offered at the next start, the terminal handed back.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "catalog/database.h"
#include "catalog/database_file.h"
#include "catalog/startup.h"
#include "e2e/start_up.h"
#include "harness/vt_harness.h"
#include "reports/test_catalogue.h"
#include "support/program_state.h"
#include "support/scratch_drive.h"

namespace {

namespace fs = std::filesystem;
using vt::SessionOptions;
using vt::VtSession;
namespace key = vt::key;

class SignalsE2E : public testing::Test {
  protected:
    void SetUp() override {
        reset_program_state();
        ASSERT_EQ(allocate_tables(100, 10, 10), 0);
        original_ = catalogue_bytes("DISK2");
        renamed_ = catalogue_bytes("RENAMED");
        drive_.write("VOLKARTA.DIR", original_);
    }
    void TearDown() override {
        release_tables();
        startup_reset();
    }

    // The database file of two disks, the second named second_disk, as the program writes it.
    std::string catalogue_bytes(const char* second_disk) {
        using namespace test_catalogue;
        free_catalogue();
        init_root();
        uint16_t a = add_test_volume("DISK1");
        uint16_t b = add_test_volume(second_disk);
        uint16_t docs = add_test_subdir(b, "\\DOCS");
        add_test_file(a, 0, "README", "TXT", dos_date(1990, 5, 1), 120, "read me first");
        uint16_t zip = add_test_file(b, docs, "PACK", "ZIP", dos_date(1989, 1, 2), 4000);
        add_test_member(zip, "INNER", "DOC", 9000, "inside");
        add_test_file(b, docs, "NOTES", "TXT", 0, 7, nullptr, "work");
        save_database("C:\\MADE.DIR");
        std::string bytes = drive_.read("MADE.DIR");
        fs::remove(drive_.at("MADE.DIR"));
        return bytes;
    }

    SessionOptions program(std::vector<std::string> argv = {VOLKARTA_BIN}) {
        SessionOptions o;
        o.argv = std::move(argv);
        o.cwd = drive_.path();
        o.env = {"VKAICNF=VOLKARTA.CNF"};
        return o;
    }

    // From start-up to the main menu, loading VOLKARTA.DIR.
    // Renames DISK2 to RENAMED: an unsaved change.
    static testing::AssertionResult rename_disk(VtSession& s) {
        s.type("n");
        auto ok = s.wait_for_text("Enter old disk name:");
        if (!ok) return ok;
        s.type("DISK2\r");
        if (!(ok = s.wait_for_text("Enter new disk name:"))) return ok;
        s.type("RENAMED\r");
        return s.wait_for_text("Name changed to RENAMED");
    }

    // Waits until the database holds the recovered catalogue and the save has removed the
    // recovery file.
    testing::AssertionResult saved_as_recovered(VtSession& s) {
        return s.wait_until(
            [&] {
                return drive_.read("VOLKARTA.DIR") == renamed_ &&
                       !fs::exists(drive_.at("VOLKARTA.$R$"));
            },
            "the recovered catalogue in VOLKARTA.DIR and no VOLKARTA.$R$");
    }

    void set_time(const std::string& name, int seconds) {
        struct timespec times[2] = {{600000000 + seconds, 0}, {600000000 + seconds, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, drive_.at(name).c_str(), times, 0), 0);
    }

    ScratchDrive drive_;
    std::string original_, renamed_;
};

TEST_F(SignalsE2E, UnsavedChangesAreKeptWhenTheProgramIsEndedFromOutside) {
    const std::string sh_ignoring_hup = "trap '' HUP; exec \"$0\"";
    struct Case {
        const char* what;
        int sig;         // 0: the terminal is closed
        bool ignore_hup; // SIGHUP ignored (nohup): the closed terminal is seen on reading
        int status;      // -1: any non-zero status
        bool says_where; // the note on the restored terminal can be seen
    } const cases[] = {
        {"SIGHUP", SIGHUP, false, 128 + SIGHUP, true},
        {"SIGTERM", SIGTERM, false, 128 + SIGTERM, true},
        {"SIGQUIT", SIGQUIT, false, 128 + SIGQUIT, true},
        {"terminal closed", 0, false, -1, false},
        {"terminal closed, SIGHUP ignored", 0, true, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(drive_.at("VOLKARTA.$R$"));
        VtSession s(c.ignore_hup ? program({"sh", "-c", sh_ignoring_hup, VOLKARTA_BIN})
                                 : program());
        ASSERT_TRUE(e2e::reach_main_menu(s, {.load = true}));
        ASSERT_TRUE(rename_disk(s));
        if (c.sig != 0)
            kill(s.pid(), c.sig);
        else
            s.hang_up();
        int status = -1;
        ASSERT_TRUE(s.wait_for_exit(&status));
        if (c.status >= 0)
            EXPECT_EQ(status, c.status);
        else
            EXPECT_NE(status, 0);
        if (c.says_where) {
            EXPECT_TRUE(
                s.find_text("volkarta: unsaved changes written to " + drive_.at("VOLKARTA.$R$")))
                << s.dump();
        }
        EXPECT_EQ(drive_.read("VOLKARTA.$R$"), renamed_);
        EXPECT_EQ(drive_.read("VOLKARTA.DIR"), original_);
        for (const auto& entry : fs::directory_iterator(drive_.path()))
            EXPECT_NE(entry.path().extension(), ".$RT") << entry.path(); // no temporary file left
    }
}

TEST_F(SignalsE2E, TheNextStartOffersTheRecoveryFile) {
    const char* question = "is newer than the database. Load it (Y/N)? ";
    for (const char* answer : {"y", "n"}) {
        SCOPED_TRACE(answer);
        drive_.write("VOLKARTA.DIR", original_);
        drive_.write("VOLKARTA.$R$", renamed_);
        set_time("VOLKARTA.DIR", 0);
        set_time("VOLKARTA.$R$", 60);
        VtSession s(program());
        ASSERT_TRUE(e2e::reach_database_prompt(s));
        s.type(key::Enter);
        ASSERT_TRUE(s.wait_for_text(question));
        EXPECT_TRUE(s.find_text("Recovery file C:\\VOLKARTA.$R$")) << s.dump();
        s.type(answer);
        ASSERT_TRUE(s.wait_for_text("Volkarta Main Menu"));
        s.type("q");
        ASSERT_TRUE(s.wait_for_text("Return to DOS? "));
        if (answer[0] == 'y') {
            // Loaded as changes not yet saved; writing the database takes them in and ends the
            // recovery file.
            EXPECT_TRUE(s.find_text("Warning: in-memory data has not been saved to disk"))
                << s.dump();
            s.type("n");
            ASSERT_TRUE(s.wait_for_text("Volkarta Main Menu"));
            s.type("w");
            ASSERT_TRUE(s.wait_for_text("database file name or ESC:"));
            s.type(key::Enter);
            EXPECT_TRUE(saved_as_recovered(s));
        } else {
            EXPECT_FALSE(s.find_text("Warning: in-memory data has not been saved")) << s.dump();
            s.type(key::Enter);
            int status = -1;
            ASSERT_TRUE(s.wait_for_exit(&status));
            EXPECT_EQ(status, 0);
            EXPECT_EQ(drive_.read("VOLKARTA.$R$"), renamed_);
            EXPECT_EQ(drive_.read("VOLKARTA.DIR"), original_);
        }
    }
}

TEST_F(SignalsE2E, TheOfferWithoutADatabaseAndNoOfferForAnOlderRecoveryFile) {
    fs::remove(drive_.at("VOLKARTA.DIR"));
    drive_.write("VOLKARTA.$R$", renamed_);
    {
        VtSession s(program());
        ASSERT_TRUE(e2e::reach_database_prompt(s));
        s.type(key::Enter);
        ASSERT_TRUE(s.wait_for_text("not found"));
        s.type(" ");
        ASSERT_TRUE(s.wait_for_text("Recovery file C:\\VOLKARTA.$R$ found and no database. Load "
                                    "it (Y/N)? "));
        s.type("y");
        ASSERT_TRUE(s.wait_for_text("Volkarta Main Menu"));
        s.type("w");
        ASSERT_TRUE(s.wait_for_text("database file name or ESC:"));
        s.type(key::Enter);
        EXPECT_TRUE(saved_as_recovered(s));
    }
    drive_.write("VOLKARTA.$R$", renamed_);
    set_time("VOLKARTA.$R$", 0);
    set_time("VOLKARTA.DIR", 60);
    VtSession s(program());
    ASSERT_TRUE(e2e::reach_main_menu(s, {.load = true}));
    EXPECT_FALSE(s.find_text("Recovery file")) << s.dump();
}

TEST_F(SignalsE2E, TerminalModesAreAsBeforeAfterSignalsFromOutside) {
    // The shell keeps the modes before and after; the program runs with the inner shell's pid.
    const std::string script =
        "stty -g >before.stty; sh -c 'echo $$ >pid; exec \"$0\"' \"$0\"; stty -g >after.stty; "
        "echo modes-checked";
    for (int sig : {SIGINT, SIGUSR1, SIGPIPE}) {
        SCOPED_TRACE(strsignal(sig));
        for (const char* name : {"before.stty", "after.stty", "pid"})
            fs::remove(drive_.at(name));
        VtSession s(program({"sh", "-c", script, VOLKARTA_BIN}));
        ASSERT_TRUE(e2e::reach_main_menu(s, {.load = true}));
        pid_t pid = std::stoi(drive_.read("pid"));
        ASSERT_GT(pid, 1);
        kill(pid, sig);
        if (sig == SIGPIPE) {
            // Not an ending signal: the program goes on and is left as usual.
            s.type("d");
            ASSERT_TRUE(s.wait_for_text("subdirectories ("));
            s.type("q");
            ASSERT_TRUE(s.wait_for_text("Return to DOS? "));
            s.type(key::Enter);
        }
        ASSERT_TRUE(s.wait_for_text("modes-checked"));
        int status = -1;
        ASSERT_TRUE(s.wait_for_exit(&status));
        std::string before = drive_.read("before.stty");
        EXPECT_FALSE(before.empty());
        EXPECT_EQ(drive_.read("after.stty"), before);
        // Nothing was changed, so nothing is kept.
        EXPECT_FALSE(fs::exists(drive_.at("VOLKARTA.$R$")));
    }
}

// Ctrl-Z as the shell's job control delivers it, then fg: while the program is stopped the
// terminal has the shell's modes; once it goes on it has the terminal again, draws the whole
// screen afresh and takes each key as it is typed.
TEST_F(SignalsE2E, AStopHandsTheTerminalBackAndGoingOnTakesItAgain) {
    // A shell with job control runs the program as a job of its own and keeps the modes before,
    // during the stop and after; while the program is stopped it writes on the terminal, and
    // it takes the program back (fg) once the test has seen that.
    const std::string script =
        "set -m; stty -g >before.stty; sh -c 'echo $$ >pid; exec \"$0\"' \"$0\"; "
        "stty -g >during.stty; echo SHELL-WROTE-THIS; while [ ! -e go ]; do sleep 0.05; done; "
        "fg >/dev/null; stty -g >after.stty; echo modes-checked";
    for (const char* method : {"VGA", "DOS"}) {
        SCOPED_TRACE(method);
        for (const char* name : {"before.stty", "during.stty", "after.stty", "pid", "go"})
            fs::remove(drive_.at(name));
        SessionOptions options = program({"sh", "-c", script, VOLKARTA_BIN});
        options.env.push_back(std::string("VKADISP=") + method);
        VtSession s(options);
        ASSERT_TRUE(e2e::reach_main_menu(s, {.load = true}));
        pid_t pid = std::stoi(drive_.read("pid"));
        ASSERT_GT(pid, 1);
        kill(pid, SIGTSTP);
        ASSERT_TRUE(s.wait_for_text("SHELL-WROTE-THIS"));
        std::string before = drive_.read("before.stty");
        EXPECT_FALSE(before.empty());
        EXPECT_EQ(drive_.read("during.stty"), before);

        // fg: the menu is drawn again over what the shell wrote.
        drive_.write("go", "");
        ASSERT_TRUE(s.wait_until([&] { return !s.find_text("SHELL-WROTE-THIS"); },
                                 "the screen drawn again after fg"));
        EXPECT_TRUE(s.find_text("Volkarta Main Menu")) << s.dump();
        // One key, no Enter: it acts at once, and so does each key after it.
        s.type("d");
        ASSERT_TRUE(s.wait_for_text("subdirectories ("));
        s.type("q");
        ASSERT_TRUE(s.wait_for_text("Return to DOS? "));
        s.type("y");
        ASSERT_TRUE(s.wait_for_text("modes-checked"));
        int status = -1;
        ASSERT_TRUE(s.wait_for_exit(&status));
        EXPECT_EQ(status, 0);
        EXPECT_EQ(drive_.read("after.stty"), before);
    }
}

} // namespace
