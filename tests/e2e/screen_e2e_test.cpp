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

} // namespace
