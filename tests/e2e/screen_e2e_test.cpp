// The direct-video screen methods as a user sees them, run in a pseudo-terminal.
#include "harness/vt_harness.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

constexpr const char* kBanner = "VOLKARTA disk indexing program version 5.05 - October 31, 1990";

class ScreenE2E : public testing::Test {
  protected:
    vt::SessionOptions options(const std::string& method) {
        vt::SessionOptions o;
        o.argv = {VOLKARTA_BIN};
        o.cwd = dir_.path();
        o.env = {"VKAICNF=VOLKARTA.CNF", "VKADISP=" + method};
        return o;
    }
    vt::TempDir dir_;
};

TEST_F(ScreenE2E, BannerIsDrawnFromTheVideoBuffer) {
    struct Case {
        const char* method;
        int fg, bg; // Normal text: white on black in colour, the terminal's own on the MDA
    };
    const Case cases[] = {{"V", 7, 0}, {"mda", -1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        vt::VtSession s(options(c.method));
        ASSERT_TRUE(s.wait_for_text(kBanner, 8s));
        EXPECT_EQ(s.row_text(0), kBanner) << s.dump();
        vt::CellAttrs cell = s.cell(0, 0);
        EXPECT_EQ(cell.fg, c.fg) << s.dump();
        EXPECT_EQ(cell.bg, c.bg) << s.dump();
        EXPECT_FALSE(cell.bold);
    }
}

TEST_F(ScreenE2E, SmallTerminalShowsAMessageInsteadOfTheScreen) {
    vt::SessionOptions o = options("V");
    o.rows = 20;
    vt::VtSession s(o);
    ASSERT_TRUE(s.wait_for_text("Terminal too small: VOLKARTA needs 80 x 25", 8s)) << s.dump();
    EXPECT_FALSE(s.find_text("VOLKARTA disk indexing program")) << s.dump();
}

// The DOS method sends only what changes the screen: after a submenu, a listing and the return to
// the main menu, the terminal shows exactly what it showed the first time, attributes included.
TEST_F(ScreenE2E, DosMethodScreenStaysTrueThroughRedraws) {
    vt::VtSession s(options("D"));
    ASSERT_TRUE(s.wait_for_text("Configuration unchanged - hit any key", 8s));
    s.type(" ");
    ASSERT_TRUE(s.wait_for_text("database file name or ESC:"));
    s.type("\x1b");
    ASSERT_TRUE(s.wait_for_text("Change cOnfiguration info"));
    s.pump(200ms);
    auto menu_rows = [&] {
        std::string text;
        for (int row = 0; row < 17; row++)
            text += s.row_text(row) + "\n";
        return text;
    };
    const std::string first = menu_rows();
    vt::Pos quit;
    ASSERT_TRUE(s.find_text("uit", &quit));
    EXPECT_TRUE(s.cell(quit.row, quit.col - 1).bold) << s.dump(); // the hot key Q
    EXPECT_FALSE(s.cell(quit.row, quit.col).bold) << s.dump();

    s.type("\x1b[B\x1b[B"); // two items down
    ASSERT_TRUE(s.wait_until([&] { return s.cursor().row == 8; }, "cursor two items down"));
    s.type("o");
    ASSERT_TRUE(s.wait_for_text("Primary Configuration Menu"));
    s.type("\x1b");
    ASSERT_TRUE(s.wait_for_text("Volkarta Main Menu"));
    s.type("d"); // Display statistics, in the work area below the menu
    ASSERT_TRUE(s.wait_for_text("max)"));
    s.type("\x1b");
    s.type("\x1b[A");
    ASSERT_TRUE(s.wait_until([&] { return menu_rows() == first; }, "the main menu as it was"));
    EXPECT_TRUE(s.cell(quit.row, quit.col - 1).bold) << s.dump();
    EXPECT_FALSE(s.cell(quit.row, quit.col).bold) << s.dump();
}

} // namespace
