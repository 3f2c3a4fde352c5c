// Settings and forms as a new user meets them: the real program in a terminal, quitting after a
// changed setting, the colour form, the questions of the main menu and the drive-letter items.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "harness/vt_harness.h"

namespace {

using vt::SessionOptions;
using vt::VtSession;
namespace key = vt::key;

SessionOptions program(const vt::TempDir& dir, std::vector<std::string> env = {}) {
    SessionOptions options;
    options.argv = {VOLKARTA_BIN};
    options.cwd = dir.path();
    options.env = {"VKAICNF=VOLKARTA.CNF"};
    for (auto& e : env)
        options.env.push_back(e);
    return options;
}

void reach_main_menu(VtSession& s, bool have_config = false) {
    if (!have_config) {
        ASSERT_TRUE(s.wait_for_text("Configuration unchanged - hit any key"));
        s.type(" ");
    }
    ASSERT_TRUE(s.wait_for_text("database file name or ESC:"));
    s.type(key::Esc);
    ASSERT_TRUE(s.wait_for_text("Volkarta Main Menu"));
}

TEST(SettingsE2E, ReturnToDosAnsweredNoClearsTheQuestion) {
    // With a catalogue not saved (the question then defaults to N), on both screen methods.
    for (const char* method : {"VKADISP=D", "VKADISP=V"}) {
        SCOPED_TRACE(method);
        vt::TempDir dir;
        VtSession s(program(dir, {method, "VKADRIVE_A=" + dir.path()}));
        reach_main_menu(s);
        s.type("a");
        ASSERT_TRUE(s.wait_for_text("Volkarta Indexing Menu"));
        s.type("i");
        ASSERT_TRUE(s.wait_for_text("Hit space bar"));
        s.type(" ");
        ASSERT_TRUE(s.wait_for_text("Enter option L,E,D,ENTER: "));
        s.type("e");
        s.type("X\r");
        ASSERT_TRUE(s.wait_for_text("Name used but not written to disk"));
        s.type("x");
        ASSERT_TRUE(s.wait_for_text("Volkarta Indexing Menu"));
        s.type(key::Esc);
        ASSERT_TRUE(s.wait_for_text("Volkarta Main Menu"));
        s.type("q");
        ASSERT_TRUE(s.wait_for_text("Return to DOS? "));
        ASSERT_TRUE(s.find_text("Warning: in-memory data has not been saved to disk"));
        s.type("n");
        ASSERT_TRUE(s.wait_until(
            [&] { return !s.find_text("Return to DOS?") && !s.find_text("Warning: in-memory"); },
            "the question to go"));
    }
}

TEST(SettingsE2E, EnterAfterATypedDriveLetterEndsTheItem) {
    vt::TempDir dir;
    VtSession s(program(dir));
    reach_main_menu(s);
    s.type("a");
    ASSERT_TRUE(s.wait_for_text("Volkarta Indexing Menu"));
    s.type("f");
    s.type("d");
    s.type(key::Enter);
    s.type("s");
    s.type("e");
    ASSERT_TRUE(s.wait_for_text("Second indexing drive  E")) << s.dump();
    EXPECT_TRUE(s.find_text("First indexing drive   D")) << s.dump();
}

TEST(SettingsE2E, QuittingAfterAChangedSettingOffersToSaveIt) {
    vt::TempDir dir;
    {
        VtSession s(program(dir));
        reach_main_menu(s);
        s.type("a");
        ASSERT_TRUE(s.wait_for_text("Volkarta Indexing Menu"));
        s.type("f");
        s.type("d");
        ASSERT_TRUE(s.wait_for_text("First indexing drive   D"));
        s.type(key::Esc);
        ASSERT_TRUE(s.wait_for_text("Volkarta Main Menu"));
        s.type("q");
        ASSERT_TRUE(s.wait_for_text("Save configuration file? Y"));
        s.type(key::Enter);
        ASSERT_TRUE(s.wait_for_text("Enter/edit output configuration file name or ESC:"));
        s.type(key::Enter);
        ASSERT_TRUE(s.wait_for_text("Configuration file C:\\VOLKARTA.CNF saved"));
        ASSERT_TRUE(s.wait_for_text("Return to DOS? "));
        s.type("y");
        int status = -1;
        ASSERT_TRUE(s.wait_for_exit(&status));
        EXPECT_EQ(status, 0);
    }
    ASSERT_TRUE(std::filesystem::exists(dir.path() + "/VOLKARTA.CNF"));
    {
        // Read back and unchanged: no question.
        VtSession s(program(dir));
        reach_main_menu(s, true);
        s.type("a");
        ASSERT_TRUE(s.wait_for_text("First indexing drive   D"));
        s.type(key::Esc);
        ASSERT_TRUE(s.wait_for_text("Volkarta Main Menu"));
        s.type("q");
        ASSERT_TRUE(s.wait_for_text("Return to DOS? "));
        EXPECT_FALSE(s.find_text("Save configuration file?"));
        s.type("n");
        ASSERT_TRUE(s.wait_until([&] { return !s.find_text("Return to DOS?"); }, "staying"));
        // Changed again, quick quit asks too; N leaves the file as it was.
        s.type("a");
        ASSERT_TRUE(s.wait_for_text("Volkarta Indexing Menu"));
        s.type("s");
        s.type("e");
        ASSERT_TRUE(s.wait_for_text("Second indexing drive  E"));
        s.type(key::Esc);
        ASSERT_TRUE(s.wait_for_text("Volkarta Main Menu"));
        s.type("\x11"); // ^Q
        ASSERT_TRUE(s.wait_for_text("Save configuration file? Y"));
        s.type("n");
        int status = -1;
        ASSERT_TRUE(s.wait_for_exit(&status));
        EXPECT_EQ(status, 0);
    }
    VtSession s(program(dir));
    reach_main_menu(s, true);
    s.type("a");
    ASSERT_TRUE(s.wait_for_text("First indexing drive   D"));
    EXPECT_TRUE(s.find_text("Second indexing drive  A"));
}

} // namespace
