/*
 * Runs small shell programs in a pseudo-terminal and checks the emulated screen, typed input, the
 * environment passed on, the exit status and the time limits. The tests start a session and wait
 * for a text or for the program's end before they look at the screen, because output reaches it
 * only while a wait pumps. Screen positions count from 0, whereas the escape sequences in the
 * scripts count from 1.
 */
#include "harness/vt_harness.h"

#include <gtest/gtest.h>

namespace {

using vt::SessionOptions;
using vt::VtSession;

SessionOptions run(std::vector<std::string> argv) {
    SessionOptions o;
    o.argv = std::move(argv);
    return o;
}

TEST(VtHarness, ScreenFollowsCursorMovesAndAttributes) {
    // \033[3;5H counts from 1, so B lands in row 2, column 4, and the seven characters fill
    // columns 4 to 10. The backslashes are doubled because the printf program has to decode them.
    VtSession s(run({"printf", "\\033[3;5H\\033[1mB\\033[0m\\033[4mU\\033[0m\\033[7mR\\033[0m"
                               "\\033[5mK\\033[0m\\033[31;44mC\\033[0m\\033[38;5;200mX\\033[0mn"}));
    int status = -1;
    ASSERT_TRUE(s.wait_for_exit(&status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(s.row_text(0), "");
    EXPECT_EQ(s.row_text(2), "    BURKCXn");
    vt::Pos at;
    ASSERT_TRUE(s.find_text("URK", &at));
    EXPECT_EQ(at.row, 2);
    EXPECT_EQ(at.col, 5);
    EXPECT_FALSE(s.find_text("BUX"));

    struct Case {
        int col;
        bool bold, underline, reverse, blink;
        int fg, bg;
    };
    const Case cases[] = {
        {4, true, false, false, false, -1, -1},   {5, false, true, false, false, -1, -1},
        {6, false, false, true, false, -1, -1},   {7, false, false, false, true, -1, -1},
        {8, false, false, false, false, 1, 4},    {9, false, false, false, false, 200, -1},
        {10, false, false, false, false, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("column " + std::to_string(c.col));
        vt::CellAttrs a = s.cell(2, c.col);
        EXPECT_EQ(a.bold, c.bold);
        EXPECT_EQ(a.underline, c.underline);
        EXPECT_EQ(a.reverse, c.reverse);
        EXPECT_EQ(a.blink, c.blink);
        EXPECT_EQ(a.fg, c.fg);
        EXPECT_EQ(a.bg, c.bg);
    }
}

TEST(VtHarness, CursorPositionAndUtf8) {
    VtSession s(run({"printf", "\\033[2J\\033[10;20H\\342\\224\\214\\342\\224\\200x"}));
    ASSERT_TRUE(s.wait_for_text("┌─x"));
    // The two box characters take three bytes each but only one cell: they sit in columns 19 and
    // 20, x in 21, and the cursor rests in 22.
    EXPECT_EQ(s.row_text(9), std::string(19, ' ') + "┌─x");
    vt::Pos at;
    ASSERT_TRUE(s.find_text("x", &at));
    EXPECT_EQ(at.col, 21);
    EXPECT_EQ(s.cursor().row, 9);
    EXPECT_EQ(s.cursor().col, 22);
}

TEST(VtHarness, TypedKeysReachTheProgram) {
    VtSession s(run({"cat"}));
    s.type("hello");
    s.type(vt::key::Enter);
    ASSERT_TRUE(s.wait_for_text("hello"));
    // Ctrl-D means end of input only at the start of a line, so it has to follow Enter.
    s.type(vt::ctrl('d'));
    int status = -1;
    ASSERT_TRUE(s.wait_for_exit(&status));
    EXPECT_EQ(status, 0);
}

TEST(VtHarness, AnswersCursorPositionRequests) {
    // The terminal's reply has no newline, so it could not be read in line mode (hence -icanon).
    // read stops at the R, and ${reply#?} drops the leading escape character.
    VtSession s(run({"bash", "-c",
                     "stty -echo -icanon; printf '\\033[2;3H\\033[6n'; IFS= read -r -d R reply;"
                     " printf '\\r\\ngot%s\\n' \"${reply#?}\""}));
    EXPECT_TRUE(s.wait_for_text("got[2;3"));
}

TEST(VtHarness, PassesEnvironmentDirectoryAndSize) {
    // Declared before the session, so the directory outlives the program that runs in it.
    vt::TempDir dir;
    SessionOptions o = run({"sh", "-c", "echo \"$TERM $VT_HARNESS_X $(pwd) $(stty size)\""});
    o.env = {"VT_HARNESS_X=42"};
    o.cwd = dir.path();
    o.rows = 30;
    o.cols = 100;
    VtSession s(o);
    EXPECT_TRUE(s.wait_for_text("xterm-256color 42 " + dir.path() + " 30 100"));
    EXPECT_EQ(s.rows(), 30);
    EXPECT_EQ(s.cols(), 100);
}

TEST(VtHarness, RunsUnderAPrefixCommand) {
    // The second sh becomes $0, which makes inner $1.
    SessionOptions o = run({"sh", "-c", "echo \"$OUTER $1\"", "sh", "inner"});
    o.prefix = {"env", "OUTER=1"};
    VtSession s(o);
    EXPECT_TRUE(s.wait_for_text("1 inner"));
}

TEST(VtHarness, ReportsExitStatus) {
    struct Case {
        const char* script;
        int status;
    };
    const Case cases[] = {{"exit 3", 3}, {"kill -9 $$", 128 + 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        VtSession s(run({"sh", "-c", c.script}));
        int status = -1;
        ASSERT_TRUE(s.wait_for_exit(&status));
        EXPECT_EQ(status, c.status);
        EXPECT_TRUE(s.exited());
    }
}

TEST(VtHarness, TimeoutsFailWithTheScreen) {
    // The sleep outlasts both waits, 300 ms and 200 ms, so neither can end because the program
    // did.
    VtSession s(run({"sh", "-c", "printf shown; sleep 5"}));
    auto start = std::chrono::steady_clock::now();
    testing::AssertionResult r = s.wait_for_text("absent", std::chrono::milliseconds{300});
    EXPECT_FALSE(r);
    EXPECT_NE(std::string(r.message()).find("shown"), std::string::npos) << r.message();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds{2});
    int status = 0;
    EXPECT_FALSE(s.wait_for_exit(&status, std::chrono::milliseconds{200}));
}

TEST(VtHarness, SessionLifetimeCapsEveryWait) {
    SessionOptions o = run({"sleep", "10"});
    // This lifetime has to win over the 5 seconds that the wait asks for.
    o.lifetime = std::chrono::milliseconds{300};
    VtSession s(o);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(s.wait_for_text("never", std::chrono::seconds{5}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds{2});
}

TEST(VtHarness, MissingProgramEndsWithStatus127) {
    VtSession s(run({"/nonexistent/program"}));
    int status = -1;
    ASSERT_TRUE(s.wait_for_exit(&status));
    EXPECT_EQ(status, 127);
}

} // namespace
