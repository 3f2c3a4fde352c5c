#include "ui/line_editor.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "catalog/database.h"
#include "dos/memory.h"
#include "dos/terminal.h"
#include "dos/video_ports.h"
#include "support/program_state.h"
#include "ui/config.h"
#include "ui/console.h"
#include "ui/screen.h"

namespace {

// Terminal bytes of the keys the editor acts on.
const std::string LEFT = "\x1b[D";
const std::string RIGHT = "\x1b[C";
const std::string UP = "\x1b[A";
const std::string HOME = "\x1b[H";
const std::string END = "\x1b[F";
const std::string CTRL_LEFT = "\x1b[1;5D";
const std::string CTRL_RIGHT = "\x1b[1;5C";
const std::string CTRL_END = "\x1b[1;5F";
const std::string INS = "\x1b[2~";
const std::string DEL = "\x1b[3~";
const std::string ALT_Q = "\x1bq";
const std::string F1 = "\x1bOP";
const std::string BACKSPACE = "\x7f";

constexpr int FIELD_COLUMN = 10;
constexpr int FIELD_ROW = 5;

class LineEditorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_program_state();
        line_editor = LineEditorState{};
        clear_screen(1);
        term_test_clear_output();
    }
    static int bells() {
        std::string out = captured_output();
        return static_cast<int>(std::count(out.begin(), out.end(), '\a'));
    }
};

struct EditCase {
    const char* name;
    const char* initial;
    int width;
    int flags;
    bool insert;
    std::string keys; // the test keyboard gives Esc once these are used up
    const char* text;
    uint16_t key;
    int column; // cursor within the field when the edit ended with Esc, else -1
    int bells;
};

const EditCase edit_cases[] = {
    {"OvertypeFullFieldBeepsOnce", "", 8, 0, false, "abcdefghi", "abcdefgh", KEY_ESC, 8, 1},
    {"InsertShiftsAndDropsTheLast", "abcdefgh", 8, 0, true, "X", "Xabcdefg", KEY_ESC, 1, 0},
    {"InsertInTheMiddle", "abd", 8, 0, true, RIGHT + RIGHT + "c", "abcd", KEY_ESC, 3, 0},
    {"OvertypeReplaces", "abcd", 8, 0, false, RIGHT + "XY", "aXYd", KEY_ESC, 3, 0},
    {"UpperCaseTyping", "", 8, ED_UPPER, false, "ab\r", "AB", KEY_ENTER, -1, 0},
    {"CtrlJEndsLikeEnter", "a", 8, 0, false, "\n", "a", KEY_ENTER, -1, 0},
    {"CtrlREnds", "a", 8, ED_BEEP, false, "\x12", "a", 18, -1, 0},
    {"CtrlLeftToTheBlank", "abc def", 8, ED_AT_END, false, CTRL_LEFT, "abc def", KEY_ESC, 3, 0},
    {"CtrlLeftTwiceToTheStart", "abc def", 8, ED_AT_END, false, CTRL_LEFT + CTRL_LEFT, "abc def",
     KEY_ESC, 0, 0},
    {"CtrlRightToTheNextWord", "abc def", 8, 0, false, CTRL_RIGHT, "abc def", KEY_ESC, 4, 0},
    {"CtrlRightOverSeparators", "a.-/b", 8, 0, false, RIGHT + CTRL_RIGHT, "a.-/b", KEY_ESC, 5, 0},
    {"CtrlLeftAtStartWithEdges", "ab", 8, ED_EDGES, false, CTRL_LEFT, "ab", KEY_CTRL_LEFT, -1, 0},
    {"CtrlRightAtEndWithEdges", "ab", 8, ED_EDGES | ED_AT_END, false, CTRL_RIGHT, "ab",
     KEY_CTRL_RIGHT, -1, 0},
    {"LeftAtStartWithEdges", "abcd", 8, ED_EDGES, false, LEFT, "abcd", KEY_LEFT, -1, 0},
    {"LeftInsideWithEdgesMoves", "abcd", 8, ED_EDGES, false, RIGHT + RIGHT + LEFT, "abcd", KEY_ESC,
     1, 0},
    {"LeftAtStartWithoutEdges", "abcd", 8, 0, false, LEFT, "abcd", KEY_ESC, 0, 0},
    {"RightAtEndWithEdges", "ab", 8, ED_EDGES | ED_AT_END, false, RIGHT, "ab", KEY_RIGHT, -1, 0},
    {"RightStopsAtTheEnd", "ab", 8, 0, false, RIGHT + RIGHT + RIGHT, "ab", KEY_ESC, 2, 0},
    {"HomeAtStartWithEdges", "ab", 8, ED_EDGES, false, HOME, "ab", KEY_HOME, -1, 0},
    {"HomeMovesFirst", "ab", 8, ED_EDGES | ED_AT_END, false, HOME, "ab", KEY_ESC, 0, 0},
    {"EndAtEndWithEdges", "ab", 8, ED_EDGES | ED_AT_END, false, END, "ab", KEY_END, -1, 0},
    {"EndMovesFirst", "abc", 8, ED_EDGES, false, END, "abc", KEY_ESC, 3, 0},
    {"UpWithoutEdgesBeeps", "ab", 8, 0, false, UP + "x", "xb", KEY_ESC, 1, 1},
    {"UpWithEdgesEnds", "ab", 8, ED_EDGES, false, UP, "ab", KEY_UP, -1, 0},
    {"DelRemovesUnderCursor", "abc", 8, 0, false, RIGHT + DEL, "ac", KEY_ESC, 1, 0},
    {"DelAtEndDoesNothing", "abc", 8, ED_AT_END, false, DEL, "abc", KEY_ESC, 3, 0},
    {"BackspaceRemovesBefore", "abc", 8, ED_AT_END, false, BACKSPACE, "ab", KEY_ESC, 2, 0},
    {"BackspaceAtStartDoesNothing", "abc", 8, 0, false, BACKSPACE, "abc", KEY_ESC, 0, 0},
    {"CtrlEndCuts", "abcdef", 8, 0, false, RIGHT + RIGHT + CTRL_END, "ab", KEY_ESC, 2, 0},
    {"MacroAppendedUpperCaseAtTheEnd", "xyz", 8, ED_MACROS | ED_UPPER, false, RIGHT + ALT_Q,
     "xyzABC", KEY_ESC, 6, 0},
    {"MacroCutToTheField", "xyz", 5, ED_MACROS, false, ALT_Q, "xyzab", KEY_ESC, 5, 0},
    {"MacroKeyWithoutMacrosEnds", "x", 8, 0, false, ALT_Q, "x", 0x1000, -1, 0},
    {"ExtEndBeforeMacrosAndBeep", "x", 8, ED_EXT_END | ED_MACROS | ED_BEEP, false, ALT_Q, "x",
     0x1000, -1, 0},
    {"ExtendedKeyEnds", "x", 8, 0, false, F1, "x", KEY_F1, -1, 0},
    {"ExtendedKeyBeeps", "x", 8, ED_BEEP | ED_MACROS, false, F1, "x", KEY_ESC, 0, 1},
    {"TabEndsWithoutBeepFlag", "x", 8, ED_MACROS | ED_UPPER, false, "\t", "x", KEY_TAB, -1, 0},
    {"TabBeepsWithBeepFlag", "x", 8, 21, false, "\t", "x", KEY_ESC, 0, 1},
};

class LineEditorKeys : public LineEditorTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(LineEditorKeys, EditsTheBuffer) {
    const EditCase& t = GetParam();
    std::strncpy(cfg.macros[macro_index(0x1000)], "abc", MACRO_SIZE);
    line_editor.insert_mode = t.insert;
    char buffer[16] = {};
    std::strcpy(buffer, t.initial);
    type_keys(t.keys);
    uint16_t key = edit_line(t.width, FIELD_COLUMN, FIELD_ROW, buffer, t.flags);
    EXPECT_STREQ(buffer, t.text);
    EXPECT_EQ(key, t.key);
    EXPECT_EQ(line_editor.edit_aborted, key == KEY_ESC);
    if (t.column >= 0) {
        EXPECT_EQ(cursor_column(), FIELD_COLUMN + t.column);
        EXPECT_EQ(cursor_row(), FIELD_ROW);
    }
    EXPECT_EQ(bells(), t.bells);
}

INSTANTIATE_TEST_SUITE_P(LineEditor, LineEditorKeys, ::testing::ValuesIn(edit_cases),
                         [](const auto& p) { return std::string(p.param.name); });

// Each of the seven separators ends a word for Ctrl-Left and Ctrl-Right; other punctuation of
// file names and patterns does not.
TEST_F(LineEditorTest, WordMotionStopsAtEachSeparatorOnly) {
    const struct {
        char between;
        int left_from_end;  // where Ctrl-Left from the end of "ab?cd" puts the cursor
        int right_from_one; // where Ctrl-Right from position 1 puts it
    } cases[] = {
        {' ', 2, 3}, {'.', 2, 3}, {',', 2, 3}, {';', 2, 3}, {'-', 2, 3}, {'\\', 2, 3},
        {'/', 2, 3}, {':', 0, 5}, {'_', 0, 5}, {'*', 0, 5}, {'?', 0, 5}, {'!', 0, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(1, c.between));
        char buffer[16] = {'a', 'b', c.between, 'c', 'd', '\0'};
        type_keys(CTRL_LEFT);
        EXPECT_EQ(edit_line(8, FIELD_COLUMN, FIELD_ROW, buffer, ED_AT_END), KEY_ESC);
        EXPECT_EQ(cursor_column(), FIELD_COLUMN + c.left_from_end);
        type_keys(RIGHT + CTRL_RIGHT);
        EXPECT_EQ(edit_line(8, FIELD_COLUMN, FIELD_ROW, buffer, 0), KEY_ESC);
        EXPECT_EQ(cursor_column(), FIELD_COLUMN + c.right_from_one);
    }
}

// The same edits on a direct-video screen, which is read back cell by cell.
class LineEditorOnScreen : public LineEditorTest {
  protected:
    void SetUp() override {
        LineEditorTest::SetUp();
        apply_display(METHOD_VGA);
        clear_screen(1);
    }
    void TearDown() override {
        cfg.screen_method = METHOD_DOS;
        cfg.video_segment = 0;
        screen_reset();
        term_set_refresh_hook(nullptr);
        term_set_resize_hook(nullptr);
    }
    // n characters of the screen from (column, row), running on into the next rows.
    static std::string cells(int column, int row, int n) {
        std::string out;
        const uint16_t* memory = video_memory(COLOUR_SEGMENT);
        for (int i = 0; i < n; i++)
            out += static_cast<char>(memory[row * con.columns + column + i] & 0xFF);
        return out;
    }
    static std::string padded(const char* text, int width) {
        std::string out = text;
        out.resize(static_cast<size_t>(width), ' ');
        return out;
    }
};

TEST_F(LineEditorOnScreen, TheFieldShowsTheTextAfterEveryEdit) {
    for (const EditCase& t : edit_cases) {
        SCOPED_TRACE(t.name);
        clear_screen(1);
        std::strncpy(cfg.macros[macro_index(0x1000)], "abc", MACRO_SIZE);
        line_editor.insert_mode = t.insert;
        char buffer[16] = {};
        std::strcpy(buffer, t.initial);
        type_keys(t.keys);
        edit_line(t.width, FIELD_COLUMN, FIELD_ROW, buffer, t.flags);
        // Every cell of the field, and the one after it that a deletion gives up.
        EXPECT_EQ(cells(FIELD_COLUMN, FIELD_ROW, t.width + 1), padded(buffer, t.width + 1));
    }
}

TEST_F(LineEditorOnScreen, AFieldPastTheLastColumnGoesOnOnTheNextRow) {
    goto_xy(76, 5, 1);
    char buffer[9] = "";
    type_keys("abcdefg" + LEFT + LEFT + BACKSPACE + DEL);
    edit_line(8, -1, 0, buffer, 0);
    EXPECT_STREQ(buffer, "abcdg");
    EXPECT_EQ(cells(76, 5, 8), "abcdg   ");
    EXPECT_EQ(cursor_row(), 6); // on the d's old cell, the first of the next row
    EXPECT_EQ(cursor_column(), 0);
}

TEST_F(LineEditorOnScreen, AFieldThatScrolledUpIsFollowed) {
    goto_xy(70, 24, 1);
    char buffer[13] = "";
    // The tenth character lands in the last cell: the screen scrolls once.
    type_keys("abcdefghij" + BACKSPACE + LEFT + BACKSPACE);
    edit_line(12, -1, 0, buffer, 0);
    EXPECT_STREQ(buffer, "abcdefgi");
    EXPECT_EQ(cells(70, 23, 10), "abcdefgi  ");
    EXPECT_EQ(cursor_row(), 23);
    EXPECT_EQ(cursor_column(), 77);
}

TEST_F(LineEditorTest, MacroIndexFollowsTheKeyboardRows) {
    EXPECT_EQ(macro_index(0x1000), 'Q' - 'A');
    EXPECT_EQ(macro_index(0x1900), 'P' - 'A');
    EXPECT_EQ(macro_index(0x1E00), 'A' - 'A');
    EXPECT_EQ(macro_index(0x2600), 'L' - 'A');
    EXPECT_EQ(macro_index(0x2C00), 'Z' - 'A');
    EXPECT_EQ(macro_index(0x3200), 'M' - 'A');
    EXPECT_EQ(macro_index(0x1A00), -1);
    EXPECT_EQ(macro_index(0x2700), -1);
    EXPECT_EQ(macro_index(0x3300), -1);
    EXPECT_EQ(macro_index(0x0F00), -1);
    EXPECT_EQ(macro_index('q'), -1);
}

TEST_F(LineEditorTest, InsShowsTheModeAndKeepsIt) {
    char buffer[9] = "ab";
    type_keys(INS);
    edit_line(8, FIELD_COLUMN, FIELD_ROW, buffer, 0);
    EXPECT_TRUE(line_editor.insert_mode);
    std::string out = captured_output();
    EXPECT_NE(out.find("\x1b[25;68H"), std::string::npos);
    EXPECT_NE(out.find(" INSERT  ON "), std::string::npos);
    EXPECT_EQ(con.attr_kind, ATTR_NORMAL);
    EXPECT_EQ(cursor_row(), FIELD_ROW);
    EXPECT_EQ(cursor_column(), FIELD_COLUMN);

    type_keys("c" + INS);
    edit_line(8, FIELD_COLUMN, FIELD_ROW, buffer, 0);
    EXPECT_STREQ(buffer, "cab"); // the next field starts in insert mode
    EXPECT_FALSE(line_editor.insert_mode);
    EXPECT_NE(captured_output().find(" INSERT OFF "), std::string::npos);
}

TEST_F(LineEditorTest, BlankFlagClearsAnEmptyFieldOnce) {
    char buffer[9] = "";
    type_keys("a" + BACKSPACE + "b");
    edit_line(8, FIELD_COLUMN, FIELD_ROW, buffer, ED_BLANK);
    EXPECT_STREQ(buffer, "b");
    std::string out = captured_output();
    size_t first = out.find("        ");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(out.find("        ", first + 1), std::string::npos);

    term_test_clear_output();
    char text[9] = "abc";
    type_keys("x");
    edit_line(8, FIELD_COLUMN, FIELD_ROW, text, ED_BLANK);
    EXPECT_EQ(captured_output().find("        "), std::string::npos);
}

TEST_F(LineEditorTest, NegativeColumnStartsAtTheCursor) {
    goto_xy(30, 7, 1);
    char buffer[9] = "ab";
    type_keys(RIGHT);
    edit_line(8, -1, 0, buffer, 0);
    EXPECT_EQ(cursor_column(), 31);
    EXPECT_EQ(cursor_row(), 7);
}

struct NumberCase {
    const char* keys;
    int32_t value;
    bool error;
    int bells;
};

TEST_F(LineEditorTest, GetNumber) {
    const NumberCase cases[] = {
        {"12ab\r", 12, false, 0}, {"\r", 99, false, 0}, {"ab\r", 99, true, 1},
        {" -7\r", -7, false, 0},  {"-\r", 99, true, 1},
    };
    for (const NumberCase& t : cases) {
        SetUp();
        std::strcpy(con.msg_buf, "stale");
        type_keys(t.keys);
        EXPECT_EQ(get_number(99, 6), t.value) << t.keys;
        EXPECT_EQ(line_editor.number_error, t.error) << t.keys;
        EXPECT_EQ(bells(), t.bells) << t.keys;
    }
}

TEST_F(LineEditorTest, GetnameReturnsAnOwnedText) {
    uint64_t before = dos_mem_in_use();
    type_keys(RIGHT + "x\r");
    char* name = getname(4, 1, "abcdef");
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "aXcd"); // cut to the width; only typed keys are upper-cased
    EXPECT_TRUE(con.area_dirty);
    EXPECT_FALSE(line_editor.edit_aborted);
    release_text(name);
    EXPECT_EQ(dos_mem_in_use(), before);

    type_keys(CTRL_END + "\r");
    EXPECT_EQ(getname(8, 0, "abc"), nullptr); // an emptied text is no name
    EXPECT_FALSE(line_editor.edit_aborted);
    EXPECT_EQ(dos_mem_in_use(), before);
}

TEST_F(LineEditorTest, GetnameEscAbortsOnAFreshLineNearTheEdge) {
    uint64_t before = dos_mem_in_use();
    goto_xy(70, 3, 1);
    type_keys("abc");
    EXPECT_EQ(getname(8, 0, ""), nullptr);
    EXPECT_TRUE(line_editor.edit_aborted);
    EXPECT_NE(captured_output().find("*** Command aborted ***"), std::string::npos);
    EXPECT_EQ(cursor_row(), 5); // a new line first, then the message and its line end
    EXPECT_EQ(dos_mem_in_use(), before);

    goto_xy(10, 3, 1);
    EXPECT_EQ(getname(8, 0, "abc"), nullptr);
    EXPECT_EQ(cursor_row(), 4); // room enough: the message follows the field
}

TEST_F(LineEditorTest, GetnameOutOfMemory) {
    dos_mem_set_budget_bytes(dos_mem_in_use());
    EXPECT_EQ(getname(8, 0, "abc"), nullptr);
    EXPECT_TRUE(line_editor.edit_aborted);
    std::string out = captured_output();
    EXPECT_NE(out.find("Out of memory in getname"), std::string::npos);
    EXPECT_EQ(out.find("abc"), std::string::npos); // no edit
}

} // namespace
