#include "ui/console.h"

#include <gtest/gtest.h>
#include <string>

#include "dos/drives.h"
#include "dos/terminal.h"
#include "support/program_state.h"
#include "ui/config.h"
#include "ui/screen.h"

namespace {

class ConsoleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_program_state();
        clear_screen(1);
        term_test_clear_output();
    }
    static std::string stream_text(void (*write)()) {
        FILE* f = tmpfile();
        con.output_stream = f;
        write();
        std::fflush(f);
        std::rewind(f);
        char buffer[256] = {};
        size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
        std::fclose(f);
        con.output_stream = stdout;
        return std::string(buffer, n);
    }
};

TEST_F(ConsoleTest, FieldsAdvanceByTheirWidth) {
    put_field(5, "ABCDEFG", 1);
    EXPECT_EQ(con.cursor, 5);
    put_field(5, "AB", 1);
    EXPECT_EQ(con.cursor, 10);
    put_field(0, "AB", 1);
    EXPECT_EQ(con.cursor, 10);
    uint16_t before = con.cursor;
    EXPECT_EQ(stream_text([] { put_field(5, "AB", 0); }), "AB   ");
    EXPECT_EQ(con.cursor, before); // the report stream leaves the screen cursor alone
}

TEST_F(ConsoleTest, NumbersToTheStream) {
    EXPECT_EQ(stream_text([] { put_int(42, 5, 0); }), "   42");
    EXPECT_EQ(stream_text([] { put_int(42, -5, 0); }), "42   ");
    EXPECT_EQ(stream_text([] { put_int(12345, 3, 0); }), "12345");
    EXPECT_EQ(stream_text([] { put_int(-7, 3, 0); }), " -7");
    EXPECT_EQ(stream_text([] { put_long(1234567, 9, 0); }), "  1234567");
    EXPECT_EQ(stream_text([] { put_text("A\fB\tC\n", 0); }), "A\fB\tC\n");
}

TEST_F(ConsoleTest, GotoClampsTheRow) {
    goto_xy(0, 200, 1);
    EXPECT_EQ(cursor_row(), 24);
    goto_xy(7, 3, 0);
    EXPECT_EQ(cursor_row(), 24);
}

TEST_F(ConsoleTest, MessagesStackBelowEachOther) {
    for (int i = 0; i < 3; i++) {
        show_msg("note", MSG_NO_BELL | MSG_NO_WAIT);
        EXPECT_EQ(cursor_row(), i) << i;
        new_line(1);
    }
    goto_xy(10, 5, 1);
    show_msg("later", MSG_NO_BELL | MSG_NO_WAIT);
    EXPECT_EQ(cursor_row(), 6);
    EXPECT_TRUE(con.area_dirty);
}

TEST_F(ConsoleTest, MessageOnTheLastRowScrolls) {
    con.menu_shown = true;
    goto_xy(0, 24, 1);
    con.msg_row = 24;
    show_msg("one", MSG_NO_BELL | MSG_NO_WAIT);
    EXPECT_FALSE(con.menu_shown);
    EXPECT_EQ(cursor_row(), 23);
}

// A message after a partly written last row scrolls that row up and takes the freed last row.
TEST_F(ConsoleTest, MessageAfterAPartlyWrittenLastRowKeepsThatRow) {
    goto_xy(0, 24, 1);
    put_text("partial", 1);
    show_msg("one", MSG_NO_BELL | MSG_NO_WAIT);
    EXPECT_EQ(cursor_row(), 24);
    EXPECT_EQ(con.msg_row, 25);
    show_msg("two", MSG_NO_BELL | MSG_NO_WAIT);
    EXPECT_EQ(cursor_row(), 24);
}

TEST_F(ConsoleTest, HighlightCodesDoNotChangeTheCurrentAttribute) {
    captured_output();
    term_test_clear_output();
    put_text("a\fb", 1);
    std::string out = captured_output();
    // Highlight (style 1) is switched on for "b", and Normal is sent again after the text.
    size_t hi = out.find("\033[0;1;1;37;40;50m");
    size_t normal = out.rfind("\033[0;0;0;37;40;50m");
    ASSERT_NE(hi, std::string::npos) << out;
    ASSERT_NE(normal, std::string::npos) << out;
    EXPECT_LT(hi, out.find('b'));
    EXPECT_GT(normal, out.find('b'));
    EXPECT_EQ(con.attr_kind, ATTR_NORMAL);
}

TEST_F(ConsoleTest, TabEndsHighlightInNormalAndTheKindComesBack) {
    set_attr_kind(ATTR_STATUS);
    term_test_clear_output();
    put_text("a\fb\tc", 1);
    std::string out = captured_output();
    const std::string status = "\033[0;0;0;30;47;50m";
    EXPECT_LT(out.find("\033[0;0;0;37;40;50m"), out.find('c')) << out; // tab: Normal
    size_t last = out.rfind(status);
    ASSERT_NE(last, std::string::npos) << out;
    EXPECT_GT(last, out.find('c')) << out; // then the current kind again
}

TEST_F(ConsoleTest, ControlCodesNeverReachTheTerminal) {
    term_test_clear_output();
    put_text("x\033[2Jy\x07", 1);
    std::string out = captured_output();
    EXPECT_EQ(out.find('\033'), std::string::npos) << out;
    EXPECT_EQ(out.find('\x07'), std::string::npos);
    EXPECT_NE(out.find("\u2190[2Jy\u2022"), std::string::npos) << out;
}

TEST_F(ConsoleTest, YesNoQuestions) {
    for (char key : std::string("\r\x1by"))
        push_key(static_cast<uint8_t>(key));
    EXPECT_EQ(ask_yes_no(-1), 1);
    std::string out = captured_output();
    size_t first = out.find("Y or N answer required: ");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(out.find("Y or N answer required: ", first + 1), std::string::npos); // Esc too
    type_keys("\r");
    EXPECT_EQ(ask_yes_no(0), 0);
    type_keys("n");
    EXPECT_EQ(ask_yes_no(1), 0);
}

TEST_F(ConsoleTest, AskLetterEchoesControlCodes) {
    term_test_clear_output();
    type_keys("\033OP");
    EXPECT_EQ(ask_letter(255), 0);
    EXPECT_NE(captured_output().find("^@"), std::string::npos);
    type_keys("\x02");
    EXPECT_EQ(ask_letter(255), 2);
    EXPECT_NE(captured_output().find("^B"), std::string::npos);
    type_keys("\r");
    EXPECT_EQ(ask_letter('Q'), 'Q');
    type_keys("z");
    EXPECT_EQ(ask_letter(255), 'Z');
}

TEST_F(ConsoleTest, FunctionKeyAndPageRemaps) {
    struct Case {
        const char* typed;
        uint16_t ibm, inverted;
        uint16_t code;
    } cases[] = {
        {"\033OP", 1, 0, 0x3B00},  {"\033OQ", 1, 0, 0x4000},   {"\033[21~", 1, 0, 0x4400},
        {"\033OR", 1, 0, 0x3C00},  {"\033[20~", 1, 0, 0x3F00}, {"\033OQ", 0, 0, 0x3C00},
        {"\033[5~", 1, 1, 0x5100}, {"\033[6~", 0, 1, 0x4900},  {"\033[5~", 0, 0, 0x4900},
    };
    for (const Case& c : cases) {
        cfg.ibm_fkeys = c.ibm;
        cfg.invert_pgupdn = c.inverted;
        type_keys(c.typed);
        EXPECT_EQ(get_key(), c.code) << c.typed + 1;
    }
}

TEST_F(ConsoleTest, PendingKeysComeFirstAndTheQueueHolds19) {
    type_keys("k");
    for (int i = 0; i < 20; i++)
        push_key(static_cast<uint8_t>('a' + i));
    EXPECT_EQ(con.key_count, 19);
    for (int i = 0; i < 19; i++)
        EXPECT_EQ(get_key(), 'a' + i);
    EXPECT_EQ(get_key(), 'k');
}

TEST_F(ConsoleTest, KeysWaitWhileTheTerminalIsTooSmallButCtrlCDoesNot) {
    term_test_set_size(20, 80); // the screen has 25 rows
    type_keys("x\x1b[A\x03y");
    EXPECT_EQ(get_key(), KEY_CTRL_C);
    term_test_set_size(25, 80);
    EXPECT_EQ(get_key(), 'x');
    EXPECT_EQ(get_key(), KEY_UP);
    EXPECT_EQ(get_key(), 'y');
}

TEST_F(ConsoleTest, CtrlCAtAWaitSetsBreak) {
    type_keys("\x03");
    show_msg("Stop", MSG_NO_BELL);
    EXPECT_TRUE(con.break_requested);
}

TEST_F(ConsoleTest, BellFollowsTheAlarmSetting) {
    term_test_clear_output();
    beep();
    EXPECT_EQ(captured_output(), "\a");
    cfg.alarm_off = 1;
    term_test_clear_output();
    beep();
    EXPECT_EQ(captured_output(), "");
}

TEST_F(ConsoleTest, CheckDriveAsksAgainOrGivesUp) {
    char missing[] = "/nonexistent/volkarta-drive";
    setenv("VKADRIVE_B", missing, 1);
    dos_drives_init();
    type_keys("yn");
    EXPECT_EQ(check_drive("b:\\FILE.DAT"), 1);
    std::string out = captured_output();
    size_t first = out.find("Error reading drive B:, is disk properly inserted?");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find("Error reading drive B:", first + 1), std::string::npos); // retried once
    EXPECT_NE(out.find("Hit Y to retry, N to cancel operation: "), std::string::npos);

    type_keys("x");
    EXPECT_EQ(check_drive("Q:\\X"), 1);
    EXPECT_NE(captured_output().find("Invalid drive mode letter Q:"), std::string::npos);
    unsetenv("VKADRIVE_B");
    dos_drives_init();
    EXPECT_EQ(check_drive("C:\\X"), 0);
}

} // namespace

// A damaged configuration file can set a screen of a few cells; messages written on it keep the
// cursor on the screen (the fuzzed configuration reader found one that wrote far past it).
TEST(ConsoleTinyScreen, MessagesStayOnTheScreen) {
    const uint16_t sizes[][2] = {{2, 3}, {1, 1}, {1, 80}, {25, 1}};
    for (auto& size : sizes) {
        SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1]);
        reset_program_state();
        cfg.menu_rows = size[0];
        cfg.menu_cols = size[1];
        apply_display(METHOD_DOS);
        show_msg("\nError reading configuration file C:\\FUZZ.CNF", MSG_NO_WAIT);
        show_msg("Second message", MSG_BOTTOM | MSG_NO_WAIT);
        EXPECT_LE(con.cursor, con.rows * con.columns); // at most just past the last cell
    }
    reset_program_state();
}
