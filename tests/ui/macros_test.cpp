// Keyboard macros: the listing, the editor and its save question.
#include "ui/macros.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "catalog/database.h"
#include "catalog/startup.h"
#include "dos/terminal.h"
#include "dos/video_ports.h"
#include "support/program_state.h"
#include "support/scratch_drive.h"
#include "ui/config.h"
#include "ui/console.h"
#include "ui/line_editor.h"
#include "ui/screen.h"

namespace {

// The literal is in two parts because a hex escape takes every hex digit that follows: "\x1ba"
// would be one escape, not Esc and an a. The same holds for the b below.
const std::string ALT_A = "\x1b"
                          "a";
const std::string ALT_B = "\x1b"
                          "b";
// In this form 99 is the code of c, and the modifier 3 is 1 plus 2 for Alt. The next form carries
// the same modifier 3 before 100, the code of d.
const std::string ALT_C_CSI_U = "\x1b[99;3u";          // Alt-C reported as CSI u
const std::string ALT_D_OTHER_KEYS = "\x1b[27;3;100~"; // Alt-D reported by modifyOtherKeys
const std::string HOME = "\x1b[H";
const std::string CTRL_END = "\x1b[1;5F";

class MacrosTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The old drive goes before the new one is built. Assigning alone would build the second
        // while the first still exists, which matters because Editing calls SetUp again for each
        // case.
        drive.reset();
        drive = std::make_unique<ScratchDrive>();
        reset_program_state();
        release_text(startup_state.config_name);
        startup_state.config_name = own_text("C:\\MACROS.CNF");
        // The tests read cells from video memory, so the screen has to be one that is written
        // there and not a stream of terminal output.
        apply_display(METHOD_VGA);
        clear_screen(1);
    }
    void TearDown() override {
        reset_program_state();
        drive.reset();
    }
    // A is slot 0 and Z is slot 25. The copy checks no length, so the text and its terminator must
    // fit the slot.
    static void set_macro(char letter, const char* text) {
        std::strcpy(cfg.macros[letter - 'A'], text);
    }
    static std::string macro(char letter) { return cfg.macros[letter - 'A']; }
    // A cell holds the character in its low byte and the attribute in its high byte, with 80 cells
    // to a row: (14, 4) is index 14 * 80 + 4 = 1124.
    static uint16_t cell(int row, int col) { return video_memory(COLOUR_SEGMENT)[row * 80 + col]; }
    static std::string row_text(int row) {
        std::string text;
        for (int col = 0; col < 80; col++)
            text += static_cast<char>(cell(row, col) & 0xFF);
        return text;
    }
    // All keys are queued before the editor starts, so the list must also hold the key that leaves
    // the editor and the answers to its questions.
    static int run_editor(const std::vector<std::string>& keys) {
        for (const std::string& k : keys)
            type_keys(k);
        term_test_clear_output();
        return keyboard_macros(1);
    }
    std::unique_ptr<ScratchDrive> drive;
};

// The text must not be longer than the width: the subtraction is unsigned and would wrap to a huge
// count.
std::string padded(const std::string& text, size_t width = 80) {
    return text + std::string(width - text.size(), ' ');
}

TEST_F(MacrosTest, ListingFromRow14HasThreeColumnsAndANinthRowOfTwo) {
    set_macro('A', "DIR /W");
    set_macro('J', "jump");
    set_macro('S', "0123456789012345678901"); // a full 22 characters
    set_macro('I', "eye");
    set_macro('R', "are");
    set_macro('Z', "last");
    // The # marks tell cells that the listing leaves alone from cells that it blanks.
    for (int row = 0; row < 24; row++) {
        goto_xy(0, row, 1);
        put_text("################################################################################",
                 1);
    }
    keyboard_macros(2);
    const std::string blank22(22, ' ');
    EXPECT_EQ(row_text(13), std::string(80, '#')); // rows above the listing are left alone
    // The eight full rows are 78 columns wide and leave the last two as they were; the ninth
    // row and the one below it are cleared to their ends.
    EXPECT_EQ(row_text(14), " A: DIR /W" + std::string(16, ' ') + " J: jump" +
                                std::string(18, ' ') + " S: 0123456789012345678901##");
    EXPECT_EQ(row_text(15), " B: " + blank22 + " K: " + blank22 + " T: " + blank22 + "##");
    EXPECT_EQ(row_text(21),
              " H: " + blank22 + " Q: " + blank22 + " Z: last" + std::string(18, ' ') + "##");
    EXPECT_EQ(row_text(22), padded(" I: eye" + std::string(19, ' ') + " R: are"));
    EXPECT_EQ(row_text(23), std::string(80, ' '));
    // The letters are in Normal, the fields in Highlight.
    EXPECT_EQ(cell(14, 1) >> 8, 0x07);
    // Each column is 4 cells of label and 22 of field, so the first field covers cells 4 to 25 and
    // cell 26 is already the next label.
    EXPECT_EQ(cell(14, 4) >> 8, 0x0F);
    EXPECT_EQ(cell(14, 25) >> 8, 0x0F);
    EXPECT_EQ(cell(14, 26) >> 8, 0x07);
    EXPECT_EQ(con.cursor, 23 * 80);
}

TEST_F(MacrosTest, EditorScreen) {
    set_macro('Q', "quit");
    run_editor({"x"});
    EXPECT_EQ(row_text(0), padded(std::string(22, ' ') + "Keyboard macros (with Alt key)"));
    EXPECT_EQ(cell(0, 22) >> 8, 0x0F);
    EXPECT_EQ(row_text(1), std::string(80, ' '));
    // In the editor the listing starts at row 2, so H, seven letters after A, is in row 9.
    EXPECT_EQ(row_text(9), padded(" H: " + std::string(22, ' ') + " Q: quit" +
                                  std::string(18, ' ') + " Z: " + std::string(22, ' ')));
    EXPECT_EQ(row_text(12), padded(" Hit Alt+key to be changed, or any other to continue: "));
}

struct EditCase {
    const char* name;
    std::vector<std::string> keys;
    // Just the letters named here are compared.
    std::vector<std::pair<char, std::string>> macros; // afterwards
    bool asked;                                       // the save question came
};

TEST_F(MacrosTest, Editing) {
    // A changed case ends with "x", which leaves the list, and "n", which answers the save
    // question. Where no question is expected there is no "n" either.
    const EditCase cases[] = {
        {"AnyOtherKeyAtOnceLeavesWithoutTheQuestion", {"x"}, {{'A', "old"}}, false},
        {"TypedTextBecomesTheMacro", {ALT_B, "hello\r", "x", "n"}, {{'B', "hello"}}, true},
        {"AltInItsCsiUAndModifyOtherKeysForms",
         {ALT_C_CSI_U, "cc\r", ALT_D_OTHER_KEYS, "dd\r", "x", "n"},
         {{'C', "cc"}, {'D', "dd"}},
         true},
        {"TheFieldStartsWithTheOldTextAndKeepsItsCase",
         {ALT_A, "\x1b[F", "Er\r", "x", "n"},
         {{'A', "oldEr"}},
         true},
        {"EscKeepsTheMacroAndCountsAsNoChange", {ALT_A, "new", "\x1b", "x"}, {{'A', "old"}}, false},
        {"EmptiedFieldClearsTheMacro", {ALT_A, HOME + CTRL_END, "\r", "x", "n"}, {{'A', ""}}, true},
        {"TheSameTextAgainIsNoChange", {ALT_A, "\r", "x"}, {{'A', "old"}}, false},
        {"TwentyTwoCharactersAtMost",
         {ALT_B, "abcdefghijklmnopqrstuvwxyz\r", "x", "n"},
         {{'B', "abcdefghijklmnopqrstuv"}},
         true},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's own SetUp has already run once; this call gives each case fresh macros and
        // an empty drive, so that no edit reaches the next case.
        SetUp();
        set_macro('A', "old");
        int result = run_editor(c.keys);
        EXPECT_EQ(result, 0);
        for (const auto& [letter, text] : c.macros)
            EXPECT_EQ(macro(letter), text) << letter;
        // Searching backwards from position 0 can match just at the start of the row, so this is a
        // prefix test.
        EXPECT_EQ(row_text(14).rfind("Save configuration file (Y/N)? ", 0) == 0, c.asked);
        EXPECT_EQ(drive->read("MACROS.CNF"), ""); // nothing saved without Y
        TearDown();
    }
}

TEST_F(MacrosTest, AfterAnEditTheListingShowsItAndTheRowsBelowAreCleared) {
    // No split literal is needed here, as r is not a hex digit. R is letter 17, and 17 % 9 = 8
    // puts it in row 2 + 8 = 10.
    run_editor({"\x1br", "text for r\r", "x", "n"});
    EXPECT_EQ(row_text(10),
              padded(" I: " + std::string(22, ' ') + " R: text for r" + std::string(12, ' ')));
    // The Enter row of the edit is gone again; the save question is on row 14.
    EXPECT_EQ(row_text(13), std::string(80, ' '));
    EXPECT_EQ(row_text(14).substr(0, 31), "Save configuration file (Y/N)? ");
}

TEST_F(MacrosTest, YesSavesTheConfigurationAndReturnsItsResult) {
    // "y" agrees to save and the last Enter accepts the file name offered, which SetUp made
    // MACROS.CNF.
    int result = run_editor({ALT_A, "HELLO\r", "x", "y", "\r"});
    EXPECT_EQ(result, 0);
    std::string file = drive->read("MACROS.CNF");
    // The lengths are 10 for the first line with its newline, 3 for "AAA" and 6 for "HELLO" with
    // its newline. What follows in the file is not compared.
    EXPECT_EQ(file.substr(0, 10 + 3 + 6), "VKACONfig\nAAAHELLO\n");

    // Esc at the file name: save_config fails, and so does the editor.
    result = run_editor({ALT_A, "\r", ALT_B, "x\r", "x", "y", "\x1b"});
    // Enter on A changed nothing, so it was the edit of B that brought the question.
    EXPECT_EQ(result, 1);
    // A failed save does not take back the edit in memory.
    EXPECT_EQ(macro('B'), "x");
}

TEST_F(MacrosTest, ModeZeroEmptiesEveryMacro) {
    // Every slot is filled first, so a slot that the clearing missed would show.
    for (char letter = 'A'; letter <= 'Z'; letter++)
        set_macro(letter, "something");
    EXPECT_EQ(keyboard_macros(0), 0);
    for (char letter = 'A'; letter <= 'Z'; letter++)
        EXPECT_EQ(macro(letter), "");
}

} // namespace
