// The menus as a user meets them: the real program in a terminal.
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "e2e/start_up.h"
#include "harness/vt_harness.h"

namespace {

using vt::SessionOptions;
using vt::VtSession;
namespace key = vt::key;

SessionOptions program(const vt::TempDir& dir, std::vector<std::string> env = {},
                       std::vector<std::string> args = {}) {
    SessionOptions options;
    options.argv = {VOLKARTA_BIN};
    for (auto& a : args)
        options.argv.push_back(a);
    options.cwd = dir.path();
    options.env = {"VKAICNF=VOLKARTA.CNF"};
    for (auto& e : env)
        options.env.push_back(e);
    return options;
}

TEST(MenuE2E, MainMenuOnTheVideoMethodHasItsFrameAndItems) {
    vt::TempDir dir;
    VtSession s(program(dir, {"VKADISP=VGA"}));
    ASSERT_TRUE(e2e::reach_main_menu(s));
    ASSERT_TRUE(s.wait_for_text("^R remove all disks"));
    vt::Pos at;
    ASSERT_TRUE(s.find_text("Volkarta Main Menu", &at));
    EXPECT_EQ(at.row, 1);
    EXPECT_EQ(at.col, 31);
    ASSERT_TRUE(s.find_text("^F quick find", &at));
    EXPECT_EQ(at.row, 4);
    EXPECT_EQ(at.col, 8);
    ASSERT_TRUE(s.find_text("Change cOnfiguration info", &at));
    EXPECT_EQ(at.row, 14);
    EXPECT_EQ(at.col, 46);
    // The selector bar (magenta background by default) lies on the selected item only.
    ASSERT_TRUE(s.wait_until([&] { return s.cell(4, 8).bg == 5; }, "selector on ^F quick find"));
    EXPECT_NE(s.cell(5, 8).bg, 5);
    s.type(key::Down);
    ASSERT_TRUE(s.wait_until([&] { return s.cell(5, 8).bg == 5 && s.cell(4, 8).bg != 5; },
                             "selector moved down"));
    // The double frame runs from column 4 to 76, rows 0 to 16.
    EXPECT_EQ(s.row_text(0).substr(4, 3), "\u2554");
    EXPECT_NE(s.row_text(16).find("\u255a"), std::string::npos);
    EXPECT_NE(s.row_text(16).find("\u255d"), std::string::npos);
}

TEST(MenuE2E, MainMenuOnTheDosMethodHasNoFrameAndTheCursorShowsTheSelection) {
    vt::TempDir dir;
    VtSession s(program(dir, {"VKADISP=D"}));
    ASSERT_TRUE(e2e::reach_main_menu(s));
    ASSERT_TRUE(s.wait_for_text("Change cOnfiguration info"));
    EXPECT_EQ(s.row_text(0).find("\u2554"), std::string::npos);
    ASSERT_TRUE(s.wait_until([&] { return s.cursor().row == 4 && s.cursor().col == 8; },
                             "cursor on ^F quick find"));
    s.type(key::Down);
    ASSERT_TRUE(s.wait_until([&] { return s.cursor().row == 5; }, "cursor on the next item"));
    s.type(key::Right); // Right of "Print and other output menu" is "Add/modify Comments"
    ASSERT_TRUE(s.wait_until([&] { return s.cursor().col == 46; }, "cursor in the right column"));
}

TEST(MenuE2E, QuitAndQuickQuit) {
    vt::TempDir dir;
    {
        VtSession s(program(dir));
        ASSERT_TRUE(e2e::reach_main_menu(s));
        s.type("q");
        ASSERT_TRUE(s.wait_for_text("Return to DOS? "));
        s.type("y");
        int status = -1;
        ASSERT_TRUE(s.wait_for_exit(&status));
        EXPECT_EQ(status, 0);
    }
    {
        VtSession s(program(dir));
        ASSERT_TRUE(e2e::reach_main_menu(s));
        s.type(vt::ctrl('q'));
        int status = -1;
        ASSERT_TRUE(s.wait_for_exit(&status)); // nothing at risk: no question
        EXPECT_EQ(status, 0);
    }
}

TEST(MenuE2E, SubmenusNestAndEscReturns) {
    vt::TempDir dir;
    VtSession s(program(dir));
    ASSERT_TRUE(e2e::reach_main_menu(s));
    s.type("o");
    ASSERT_TRUE(s.wait_for_text("Primary Configuration Menu"));
    s.type("p");
    ASSERT_TRUE(s.wait_for_text("Paper Width to right margin"));
    s.type(key::Esc);
    ASSERT_TRUE(s.wait_for_text("Primary Configuration Menu"));
    s.type(key::Esc);
    ASSERT_TRUE(s.wait_for_text("Volkarta Main Menu"));
}

TEST(MenuE2E, LimitsSavedInTheConfigurationShowInTheStatistics) {
    vt::TempDir dir;
    {
        VtSession s(program(dir));
        ASSERT_TRUE(e2e::reach_main_menu(s));
        s.type("o");
        ASSERT_TRUE(s.wait_for_text("SiZe limits"));
        s.type("z");
        ASSERT_TRUE(s.wait_for_text("Maximum number of Files"));
        s.type("f");
        s.type("2000\r");
        s.type("m"); // Allocate Memory shows the statistics
        ASSERT_TRUE(s.wait_for_text("(2000 max)"));
        s.type(key::Esc);
        ASSERT_TRUE(s.wait_for_text("Save configuration file"));
        s.type("s");
        ASSERT_TRUE(s.wait_for_text("output configuration file name or ESC:"));
        s.type("\r");
        ASSERT_TRUE(s.wait_for_text(" saved"));
        s.type(key::Esc);
        ASSERT_TRUE(s.wait_for_text("Volkarta Main Menu"));
        s.type(vt::ctrl('q'));
        int status = -1;
        ASSERT_TRUE(s.wait_for_exit(&status));
    }
    VtSession s(program(dir));
    ASSERT_TRUE(e2e::reach_main_menu(s, {.notice = ""}));
    s.type("d");
    ASSERT_TRUE(s.wait_for_text("files          (2000 max)"));
}

TEST(MenuE2E, SecondArgumentSkipsTheDatabasePromptOnlyWithAConfiguration) {
    vt::TempDir dir;
    {
        // Without a configuration file the database name is asked for in spite of the argument.
        VtSession s(program(dir, {}, {"*", "MINE"}));
        ASSERT_TRUE(s.wait_for_text("Configuration unchanged - hit any key"));
        s.type(" ");
        ASSERT_TRUE(s.wait_for_text("Enter/edit input database file name or ESC:"));
        ASSERT_TRUE(s.wait_for_text("C:\\MINE.DIR"));
        s.type(key::Esc);
        ASSERT_TRUE(s.wait_for_text("Volkarta Main Menu"));
        s.type("os"); // save the configuration file under its default name
        ASSERT_TRUE(s.wait_for_text("output configuration file name or ESC:"));
        s.type("\r");
        ASSERT_TRUE(s.wait_for_text(" saved"));
        s.type(key::Esc);
        s.type(vt::ctrl('q'));
        int status = -1;
        ASSERT_TRUE(s.wait_for_exit(&status));
    }
    VtSession s(program(dir, {}, {"*", "MINE"}));
    ASSERT_TRUE(s.wait_for_text("Configuration initialized from file C:\\VOLKARTA.CNF"));
    ASSERT_TRUE(s.wait_for_text("C:\\MINE.DIR")); // the load is tried at once
    EXPECT_FALSE(s.find_text("database file name or ESC"));
}

TEST(MenuE2E, ExceptionListGridMarksADeletedEntry) {
    vt::TempDir dir;
    VtSession s(program(dir, {"VKADISP=VGA"}));
    ASSERT_TRUE(e2e::reach_main_menu(s));
    s.type("o");
    ASSERT_TRUE(s.wait_for_text("Configured Exception list"));
    s.type("e");
    ASSERT_TRUE(s.wait_for_text("F10 - done"));
    ASSERT_TRUE(s.wait_for_text("COMMAND.COM"));
    s.type(key::Home);     // the editor starts on the empty cell after the last entry
    s.type(vt::ctrl('e')); // delete the entry under the cursor
    ASSERT_TRUE(s.wait_for_text("(deleted)"));
    s.type(key::F10);
    ASSERT_TRUE(s.wait_for_text("Primary Configuration Menu"));
}

// A multiple-choice item steps through its values and comes round to the first after the last.
TEST(MenuE2E, ChoiceItemsComeRoundAfterTheirLastValue) {
    vt::TempDir dir;
    VtSession s(program(dir));
    ASSERT_TRUE(e2e::reach_main_menu(s));
    s.type("o");
    ASSERT_TRUE(s.wait_for_text("Primary Configuration Menu"));
    s.type("f");
    ASSERT_TRUE(s.wait_for_text("Output format configuration menu"));
    const struct {
        const char* label;
        const char* hot_key;
        std::vector<std::string> values;
    } items[] = {
        {"File name style", "f", {"FN  EXT", "FN.EXT"}},
        {"Date style", "d", {"mm/dd/yy", "dd/mm/yy", "yy/mm/dd", "01-Jan-87"}},
        {"Archive file delImiter", "i", {"none", "(...)", "<...>", "[...]"}},
        {"Category deliMiter", "m", {"none", "(...)", "<...>", "[...]"}},
    };
    for (const auto& item : items) {
        SCOPED_TRACE(item.label);
        vt::Pos at;
        ASSERT_TRUE(s.find_text(item.label, &at));
        auto value = [&] {
            std::string row = s.row_text(at.row);
            size_t end = row.find(item.label) + std::string(item.label).size();
            size_t start = row.find_first_not_of(' ', end);
            return start == std::string::npos ? std::string() : row.substr(start);
        };
        size_t n = item.values.size();
        auto first = std::find_if(item.values.begin(), item.values.end(),
                                  [&](const std::string& v) { return value().rfind(v, 0) == 0; });
        ASSERT_NE(first, item.values.end()) << s.dump();
        size_t start = static_cast<size_t>(first - item.values.begin());
        for (size_t step = 1; step <= n; step++) {
            const std::string& expected = item.values[(start + step) % n];
            s.type(item.hot_key);
            ASSERT_TRUE(s.wait_until([&] { return value().rfind(expected, 0) == 0; },
                                     "the item showing " + expected));
        }
    }
}

} // namespace
