// The program's start-up as a user sees it, run in a pseudo-terminal.
#include "harness/vt_harness.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/wait.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kBanner = "VOLKARTA disk indexing program version 5.05 - October 31, 1990";
constexpr const char* kEdition = "Standard version for most MS/PC-DOS machines";
// Set in the environment, it also shortens the banner pause; it names the default file.
constexpr const char* kShortPause = "VKAICNF=VOLKARTA.CNF";

// Under faketime the sanitizer runtime is no longer first in the library list.
std::string asan_options() {
    const char* old = std::getenv("ASAN_OPTIONS");
    return std::string("ASAN_OPTIONS=") + (old != nullptr ? std::string(old) + ":" : "") +
           "verify_asan_link_order=0";
}

class StartupE2E : public testing::Test {
  protected:
    vt::SessionOptions options(std::vector<std::string> args, bool short_pause = true) {
        vt::SessionOptions o;
        o.argv = {VOLKARTA_BIN};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        o.cwd = dir_.path();
        if (short_pause) o.env.push_back(kShortPause);
        return o;
    }
    vt::TempDir dir_;
};

TEST_F(StartupE2E, ShowsBannerOnClearedScreenAndPauses) {
    struct Case {
        bool short_pause;
        std::chrono::milliseconds min, max;
    };
    const Case cases[] = {{true, 900ms, 2600ms}, {false, 2900ms, 4600ms}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.short_pause ? "VKAICNF set" : "VKAICNF not set");
        vt::VtSession s(options({}, c.short_pause));
        ASSERT_TRUE(s.wait_for_text(kEdition));
        auto shown = Clock::now();
        EXPECT_EQ(s.row_text(0), kBanner) << s.dump();
        EXPECT_EQ(s.row_text(1), "") << s.dump();
        EXPECT_EQ(s.row_text(2), kEdition) << s.dump();
        for (int row = 3; row < s.rows(); ++row)
            EXPECT_EQ(s.row_text(row), "") << s.dump();

        std::string banner_screen = s.screen_text();
        ASSERT_TRUE(s.wait_until([&] { return s.screen_text() != banner_screen; },
                                 "the screen to change after the banner pause", 6s));
        auto pause = Clock::now() - shown;
        EXPECT_GE(pause, c.min);
        EXPECT_LE(pause, c.max);
    }
}

TEST_F(StartupE2E, WarnsAboutAnOldDateAndEndsOnNo) {
    const std::string_view answers[] = {"N", vt::key::Enter};
    for (std::string_view answer : answers) {
        SCOPED_TRACE(answer == "N" ? "answer N" : "answer Enter (default)");
        vt::SessionOptions o = options({});
        o.prefix = {"faketime", "1985-06-01 12:00:00"};
        o.env.push_back(asan_options());
        vt::VtSession s(o);
        ASSERT_TRUE(s.wait_for_text("Do you want to continue? ", 6s));
        vt::Pos at;
        ASSERT_TRUE(s.find_text("You have not initialized the date properly.", &at));
        EXPECT_EQ(s.row_text(at.row),
                  "You have not initialized the date properly.  This will mess up the");
        EXPECT_EQ(s.row_text(at.row + 1),
                  "date indexed field if you add a new disk to the database, as well");
        EXPECT_EQ(s.row_text(at.row + 2),
                  "as giving an incorrect creation date for any volume labels written.");
        EXPECT_EQ(s.row_text(at.row + 3), "");
        EXPECT_EQ(s.row_text(at.row + 4), "");
        EXPECT_EQ(s.row_text(at.row + 5), "Do you want to continue? N") << s.dump();

        s.type(answer);
        int status = -1;
        EXPECT_TRUE(s.wait_for_exit(&status));
    }
}

TEST_F(StartupE2E, ReportsExtraCommandLineParameters) {
    vt::VtSession s(options({"A", "B", "C"}));
    EXPECT_TRUE(s.wait_for_text("Extra command line parameter(s) starting with C ignored", 6s));
}

TEST_F(StartupE2E, EndsWithStatus1WithoutATerminal) {
    std::string command = "cd '" + dir_.path() + "' && " + kShortPause + " timeout 10 '" +
                          VOLKARTA_BIN + "' </dev/null 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, pipe))
        output.append(buf, n);
    int raw = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1) << output;
    EXPECT_FALSE(output.empty());
}

} // namespace
