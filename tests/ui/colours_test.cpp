// The colour form: its screen, the keys and the values they leave in the colour table.
#include "ui/colours.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

#include "dos/terminal.h"
#include "dos/video_ports.h"
#include "support/program_state.h"
#include "ui/config.h"
#include "ui/console.h"
#include "ui/screen.h"

namespace {

const std::string UP = "\x1b[A";
const std::string DOWN = "\x1b[B";
const std::string RIGHT = "\x1b[C";
const std::string LEFT = "\x1b[D";
const std::string HOME = "\x1b[H";

// Indexes into the colour table: styles, then foregrounds, then backgrounds of Normal,
// Highlight, Status, Selector, Border.
constexpr int STYLE = 0, FG = 5, BG = 10;
constexpr int NORMAL = 0, HIGHLIGHT = 1, STATUS = 2, SELECTOR = 3, BORDER = 4;

const uint16_t DEFAULTS[15] = {0, 1, 0, 0, 0, 7, 7, 0, 0, 0, 0, 0, 7, 5, 0};

class ColoursTest : public ::testing::Test {
  protected:
    void SetUp() override { start(METHOD_VGA); }
    void TearDown() override { reset_program_state(); }
    void start(int method) {
        reset_program_state();
        std::copy(std::begin(DEFAULTS), std::end(DEFAULTS), cfg.colours);
        apply_display(method);
    }
    // Runs the form with the keys; Enter leaves it.
    static void run(const std::string& keys) {
        type_keys(keys);
        type_keys("\r");
        term_test_clear_output();
        set_colours();
    }
    static uint16_t cell(uint16_t segment, int row, int col) {
        return video_memory(segment)[row * 80 + col];
    }
    static std::string row_text(uint16_t segment, int row) {
        std::string text;
        for (int col = 0; col < 80; col++)
            text += static_cast<char>(cell(segment, row, col) & 0xFF);
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        return text;
    }
};

TEST_F(ColoursTest, TheFormOnTheColourAndMonochromeMethods) {
    const std::vector<std::string> top = {
        "Use + and - keys to cycle forward and backward through colors,",
        "cursor arrow keys to select which item is to be changed, and ENTER",
        "when done.  On a monochrome system, blue on black will give underline.",
        "",
        "",
        "                   Attribute   Foreground  Background",
        "",
        "  Normal text      none        white       black",
        "  Highlights       bold        white       black",
        "  Status info      none        black       white",
        "  Selector bar     none        black       magenta",
    };
    for (int method : {METHOD_VGA, METHOD_MDA}) {
        SCOPED_TRACE(method);
        start(method);
        run("");
        uint16_t segment = method == METHOD_MDA ? MONO_SEGMENT : COLOUR_SEGMENT;
        for (int row = 0; row < static_cast<int>(top.size()); row++)
            EXPECT_EQ(row_text(segment, row), top[static_cast<size_t>(row)]) << row;
        EXPECT_EQ(row_text(segment, 11),
                  method == METHOD_MDA ? "" : "  Border color     none        black");
        EXPECT_EQ(row_text(segment, 12), "");
        // Each label in its own kind's attribute, the Border label and the values in Normal.
        EXPECT_EQ(cell(segment, 7, 2) >> 8, 0x07);
        EXPECT_EQ(cell(segment, 8, 2) >> 8, 0x0F);
        EXPECT_EQ(cell(segment, 9, 0) >> 8, 0x70);
        EXPECT_EQ(cell(segment, 10, 14) >> 8, 0x50);
        EXPECT_EQ(cell(segment, 9, 19) >> 8, 0x07);
        if (method == METHOD_VGA) {
            EXPECT_EQ(cell(segment, 11, 2) >> 8, 0x07);
        }
        // The selector bar lay on the style of Normal text; Enter put the cursor on row 12.
        EXPECT_EQ(cell(segment, 7, 19) >> 8, 0x50);
        EXPECT_EQ(cell(segment, 7, 28) >> 8, 0x50);
        EXPECT_EQ(cell(segment, 7, 29) >> 8, 0x07);
        EXPECT_EQ(con.cursor, 12 * 80);
    }
}

struct KeyCase {
    const char* name;
    std::vector<int> methods;
    std::string keys;
    std::vector<std::pair<int, uint16_t>> changed; // index into the colour table, new value
};

TEST_F(ColoursTest, KeysChangeTheValueUnderTheCursor) {
    const std::vector<int> ALL = {METHOD_VGA, METHOD_MDA, METHOD_DOS};
    const std::string DOWN6 = DOWN + DOWN + DOWN + DOWN + DOWN + DOWN;
    const KeyCase cases[] = {
        // Where the background is not black: black on black would hide the text (below).
        {"PlusOnWhiteGivesBlack",
         ALL,
         RIGHT + RIGHT + "+" + LEFT + "+",
         {{BG + NORMAL, 1}, {FG + NORMAL, 0}}},
        {"MinusOnNoneGivesBoldAndBlink", ALL, "-", {{STYLE + NORMAL, 3}}},
        {"SpaceIsPlus", ALL, DOWN + DOWN + " ", {{STYLE + STATUS, 1}}},
        {"MinusOnBlackBackgroundGivesWhite",
         ALL,
         RIGHT + "-" + RIGHT + "-",
         {{FG + NORMAL, 6}, {BG + NORMAL, 7}}},
        {"RightFromTheBackgroundStays", ALL, RIGHT + RIGHT + RIGHT + "+", {{BG + NORMAL, 1}}},
        {"LeftAndUpStopAtTheCorner", ALL, LEFT + UP + "+", {{STYLE + NORMAL, 1}}},
        {"HomeGoesBackToTheFirstValue",
         ALL,
         DOWN + DOWN + RIGHT + HOME + "+",
         {{STYLE + NORMAL, 1}}},
        {"DownStopsOnTheBorderRow", {METHOD_VGA}, DOWN6 + "+", {{STYLE + BORDER, 1}}},
        {"DownStopsOnTheSelectorRowOnMda", {METHOD_MDA}, DOWN6 + "+", {{STYLE + SELECTOR, 1}}},
        // The DOS method shows no Selector row: the Border row lies under Status and is edited.
        {"DownStopsOnTheBorderRowOnDos", {METHOD_DOS}, DOWN6 + "+", {{STYLE + BORDER, 1}}},
        {"BorderStylePlusOnBoldGivesNone",
         {METHOD_VGA, METHOD_DOS},
         DOWN6 + "++",
         {{STYLE + BORDER, 0}}},
        {"BorderStyleMinusOnNoneGivesBold",
         {METHOD_VGA, METHOD_DOS},
         DOWN6 + "-",
         {{STYLE + BORDER, 1}}},
        {"RightOnTheBorderForegroundStays",
         {METHOD_VGA, METHOD_DOS},
         DOWN6 + RIGHT + RIGHT + "+",
         {{FG + BORDER, 1}}},
        {"DownOntoTheBorderBackgroundIsRefused",
         {METHOD_VGA},
         RIGHT + RIGHT + DOWN6 + "+",
         {{BG + SELECTOR, 6}}},
        {"DownOntoTheBorderBackgroundIsRefusedOnDos",
         {METHOD_DOS},
         RIGHT + RIGHT + DOWN6 + "-",
         {{BG + STATUS, 6}}},
        {"SelectorBackgroundOnMda",
         {METHOD_MDA},
         RIGHT + RIGHT + DOWN6 + "+",
         {{BG + SELECTOR, 6}}},
        {"OtherKeysChangeNothing", ALL, "x\t", {}},
    };
    for (const KeyCase& c : cases) {
        for (int method : c.methods) {
            SCOPED_TRACE(std::string(c.name) + " on method " + std::to_string(method));
            start(method);
            run(c.keys);
            uint16_t expected[15];
            std::copy(std::begin(DEFAULTS), std::end(DEFAULTS), expected);
            for (auto [index, value] : c.changed)
                expected[index] = value;
            for (int i = 0; i < 15; i++)
                EXPECT_EQ(cfg.colours[i], expected[i]) << "colour table entry " << i;
        }
    }
}

TEST_F(ColoursTest, APairThatHidesTheTextIsRefusedWithAReason) {
    struct Case {
        const char* keys;
        const char* why;
    };
    const Case cases[] = {
        {"\x1b[C+", "Not black on black: the text of Normal text would not show."},
        {"\x1b[C\x1b[C-", "Not white on white: the text of Normal text would not show."},
        {"\x1b[B\x1b[C+", "Not black on black: the text of Highlights would not show."},
        {"\x1b[B\x1b[B\x1b[C\x1b[C+",
         "Not black on black: the text of Status info would not show."},
        {"\x1b[B\x1b[B\x1b[C-", "Not white on white: the text of Status info would not show."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        start(METHOD_VGA);
        run(c.keys);
        for (int i = 0; i < 15; i++)
            EXPECT_EQ(cfg.colours[i], DEFAULTS[i]) << "colour table entry " << i;
        EXPECT_EQ(row_text(COLOUR_SEGMENT, 14), c.why);
        std::string out = captured_output();
        EXPECT_EQ(std::count(out.begin(), out.end(), '\a'), 1);
    }
    // The reason goes with the next change.
    start(METHOD_VGA);
    run(std::string(RIGHT) + "+" + LEFT + "+");
    EXPECT_EQ(row_text(COLOUR_SEGMENT, 14), "");
    EXPECT_EQ(cfg.colours[STYLE + NORMAL], 1);
}

TEST_F(ColoursTest, EscLeavesTheFormWithTheChangesMade) {
    type_keys("+\x1b");
    set_colours(); // returns: Esc left the form
    EXPECT_EQ(cfg.colours[STYLE + NORMAL], 1);
}

TEST_F(ColoursTest, OtherKeysBeep) {
    run("x");
    std::string out = captured_output();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\a'), 1);
}

TEST_F(ColoursTest, EveryChangeShowsAtOnce) {
    // Status foreground black to red, and the border foreground to blue. Enter leaves the form
    // without drawing it again, so the screen is the one the last change was shown on: the
    // Status label is red on white and the EGA/VGA overscan register holds the new border.
    run(DOWN + DOWN + RIGHT + "+" + DOWN + DOWN + "++++");
    EXPECT_EQ(cell(COLOUR_SEGMENT, 9, 2) >> 8, 0x74);
    EXPECT_EQ(row_text(COLOUR_SEGMENT, 9), "  Status info      none        red         white");
    EXPECT_EQ(row_text(COLOUR_SEGMENT, 11), "  Border color     none        blue");
    EXPECT_EQ(overscan_colour(), 0x01);
}

TEST_F(ColoursTest, DosMethodShowsTheBorderRowUnderStatus) {
    start(METHOD_DOS);
    run(DOWN + DOWN + DOWN + "+");
    std::string out = captured_output();
    // The form's rows as sent: the Border row follows Status, and no Selector row is drawn.
    EXPECT_NE(out.find("  Status info  "), std::string::npos);
    EXPECT_NE(out.find("  Border color "), std::string::npos);
    EXPECT_EQ(out.find("  Selector bar "), std::string::npos);
    EXPECT_LT(out.find("  Status info  "), out.find("  Border color "));
    EXPECT_EQ(cfg.colours[STYLE + BORDER], 1);
}

} // namespace
