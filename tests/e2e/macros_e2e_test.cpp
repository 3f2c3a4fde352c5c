// Keyboard macros, the mouse and the colour form as a user meets them: the real program in a
// terminal.
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

#include "e2e/batch_run.h"
#include "e2e/start_up.h"
#include "harness/vt_harness.h"

namespace {

using vt::SessionOptions;
using vt::VtSession;
namespace key = vt::key;

SessionOptions program(const vt::TempDir& dir, std::vector<std::string> env = {},
                       std::vector<std::string> prefix = {}) {
    SessionOptions options;
    options.argv = {VOLKARTA_BIN};
    options.prefix = std::move(prefix);
    options.cwd = dir.path();
    options.env = {"VKAICNF=VOLKARTA.CNF"};
    for (auto& e : env)
        options.env.push_back(e);
    return options;
}

using e2e::read_file;

void quit(VtSession& s) {
    s.type(vt::ctrl('q'));
    int status = -1;
    ASSERT_TRUE(s.wait_for_exit(&status));
    EXPECT_EQ(status, 0);
}

// The whole screen from rows of text; rows not given are empty.
std::string screen_of(const std::vector<std::string>& rows) {
    std::string text;
    for (int row = 0; row < 25; row++)
        text += (row < static_cast<int>(rows.size()) ? rows[static_cast<size_t>(row)] : "") + "\n";
    return text;
}

// A row of the macro listing: three entries, each a blank, the letter, ": " and a 22-column
// field; trailing blanks are not part of a screen row.
std::string listing_row(const std::string& entries) {
    std::string row = entries;
    while (!row.empty() && row.back() == ' ')
        row.pop_back();
    return row;
}
std::string entry(char letter, const std::string& text = "") {
    return std::string(" ") + letter + ": " + text + std::string(22 - text.size(), ' ');
}

struct Method {
    const char* name;
    const char* vkadisp;
};
const Method METHODS[] = {{"VGA", "VKADISP=V"}, {"MDA", "VKADISP=M"}, {"DOS", "VKADISP=D"}};

TEST(MacrosE2E, TheMacroEditorOnEachMethod) {
    std::vector<std::string> expected = {std::string(22, ' ') + "Keyboard macros (with Alt key)",
                                         ""};
    for (int i = 0; i < 8; i++) {
        char a = static_cast<char>('A' + i);
        expected.push_back(listing_row(entry(a) + entry(static_cast<char>(a + 9)) +
                                       entry(static_cast<char>(a + 18), a == 'H' ? "zz top" : "")));
    }
    expected.push_back(listing_row(entry('I') + entry('R')));
    expected.push_back("");
    expected.push_back(" Hit Alt+key to be changed, or any other to continue:");

    for (const Method& m : METHODS) {
        SCOPED_TRACE(m.name);
        vt::TempDir dir;
        VtSession s(program(dir, {m.vkadisp}));
        ASSERT_TRUE(e2e::reach_main_menu(s));
        s.type("o");
        ASSERT_TRUE(s.wait_for_text("Primary Configuration Menu"));
        s.type("k");
        ASSERT_TRUE(s.wait_for_text("any other to continue:"));
        s.type("\x1bz");
        ASSERT_TRUE(s.wait_for_text("Enter string for Alt-Z: "));
        s.type("zz top\r");
        // The screen and then the cursor: the cursor is placed after the text is drawn.
        ASSERT_TRUE(s.wait_until(
            [&] {
                return s.screen_text() == screen_of(expected) && s.cursor().row == 12 &&
                       s.cursor().col == 54;
            },
            "the listing with Alt-Z and the prompt again, the cursor after the prompt"));
        // The macros are shown in Highlight.
        vt::CellAttrs field = s.cell(9, 60), letter = s.cell(9, 55);
        if (std::string(m.name) == "VGA") {
            EXPECT_EQ(field.fg, 15);
            EXPECT_NE(letter.fg, 15);
        } else {
            EXPECT_TRUE(field.bold);
            EXPECT_FALSE(letter.bold);
        }
        s.type("x");
        ASSERT_TRUE(s.wait_for_text("Save configuration file (Y/N)? "));
        s.type("n");
        ASSERT_TRUE(s.wait_for_text("Primary Configuration Menu"));
    }
}

TEST(MacrosE2E, AMacroSavedAndTypedAfterARestart) {
    vt::TempDir dir;
    {
        VtSession s(program(dir));
        ASSERT_TRUE(e2e::reach_main_menu(s));
        s.type("o");
        ASSERT_TRUE(s.wait_for_text("Primary Configuration Menu"));
        s.type("k");
        ASSERT_TRUE(s.wait_for_text("any other to continue:"));
        s.type("\x1b"
               "a");
        ASSERT_TRUE(s.wait_for_text("Enter string for Alt-A: "));
        s.type("HELLO\r");
        ASSERT_TRUE(s.wait_until([&] { return s.row_text(2).starts_with(" A: HELLO"); },
                                 "HELLO in the listing"));
        s.type("x");
        ASSERT_TRUE(s.wait_for_text("Save configuration file (Y/N)? "));
        s.type("y");
        ASSERT_TRUE(s.wait_for_text("output configuration file name or ESC:"));
        s.type("\r");
        ASSERT_TRUE(s.wait_for_text("Primary Configuration Menu"));
        s.type(key::Esc);
        ASSERT_TRUE(s.wait_for_text("Volkarta Main Menu"));
        quit(s);
    }
    EXPECT_EQ(read_file(dir.path() + "/VOLKARTA.CNF").substr(0, 19), "VKACONfig\nAAAHELLO\n");

    VtSession s(program(dir));
    ASSERT_TRUE(s.wait_for_text("database file name or ESC:"));
    ASSERT_TRUE(s.wait_for_text("C:\\VOLKARTA.DIR"));
    // Alt-A as an Esc prefix, as a CSI-u report and as a modifyOtherKeys report.
    s.type("\x1b"
           "a");
    ASSERT_TRUE(s.wait_for_text("C:\\VOLKARTA.DIRHELLO"));
    s.type("\x1b[97;3u");
    ASSERT_TRUE(s.wait_for_text("C:\\VOLKARTA.DIRHELLOHELLO"));
    s.type("\x1b[27;3;97~");
    ASSERT_TRUE(s.wait_for_text("C:\\VOLKARTA.DIRHELLOHELLOHELLO"));
    s.type(key::Esc);
    ASSERT_TRUE(s.wait_for_text("Volkarta Main Menu"));
    quit(s);
}

// Opens "Set Colors" from the main menu.
void open_colour_form(VtSession& s) {
    s.type("o");
    ASSERT_TRUE(s.wait_for_text("Primary Configuration Menu"));
    s.type("m");
    ASSERT_TRUE(s.wait_for_text("Set Colors"));
    s.type("c");
    ASSERT_TRUE(s.wait_for_text("Attribute   Foreground  Background"));
}

TEST(MacrosE2E, TheColourFormOnEachMethod) {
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
    };
    const std::string selector = "  Selector bar     none        black       magenta";
    const std::string border = "  Border color     none        black";
    for (const Method& m : METHODS) {
        SCOPED_TRACE(m.name);
        std::string method = m.name;
        std::vector<std::string> expected = top;
        if (method != "DOS") expected.push_back(selector);
        if (method != "MDA") expected.push_back(border);
        vt::TempDir dir;
        VtSession s(program(dir, {m.vkadisp}));
        ASSERT_TRUE(e2e::reach_main_menu(s));
        open_colour_form(s);
        // The cursor comes to the first value after the form is drawn.
        ASSERT_TRUE(s.wait_until(
            [&] {
                return s.screen_text() == screen_of(expected) && s.cursor().row == 7 &&
                       s.cursor().col == 19;
            },
            "the colour form with the cursor on the first value"));
        // Each label in its own kind's attribute.
        if (method == "MDA") {
            EXPECT_TRUE(s.cell(8, 2).bold);
            EXPECT_TRUE(s.cell(9, 2).reverse);
            EXPECT_FALSE(s.cell(7, 2).reverse);
        } else {
            EXPECT_EQ(s.cell(9, 2).bg, 7);
            EXPECT_EQ(s.cell(9, 2).fg, 0);
            EXPECT_NE(s.cell(7, 2).bg, 7);
        }
        if (method == "VGA") {
            EXPECT_EQ(s.cell(10, 2).bg, 5);
            EXPECT_EQ(s.cell(7, 19).bg, 5); // the selector bar on the value being changed
            EXPECT_EQ(s.cell(8, 19).bg, 0);
        }
        // Down to the last row: the Border row, or on MDA the Selector row.
        s.type(std::string(key::Down) + std::string(key::Down) + std::string(key::Down) +
               std::string(key::Down) + std::string(key::Down) + "+");
        const char* changed =
            method == "MDA" ? "  Selector bar     bold" : "  Border color     bold";
        ASSERT_TRUE(s.wait_for_text(changed));
        s.type(key::Enter);
        ASSERT_TRUE(s.wait_for_text("Set Colors")); // back in the menu
    }
}

TEST(MacrosE2E, ChangedColoursShowAtOnceAndAreSavedWhereTheFileKeepsThem) {
    vt::TempDir dir;
    VtSession s(program(dir, {"VKADISP=V"}));
    ASSERT_TRUE(e2e::reach_main_menu(s));
    open_colour_form(s);
    s.type("-"); // Normal style: none to bold+blink
    s.type(std::string(key::Down) + std::string(key::Right) + "-"); // Highlight fg: white to cyan
    s.type(std::string(key::Down) + std::string(key::Right) + "-"); // Status bg: white to cyan
    ASSERT_TRUE(s.wait_until([&] { return s.cell(9, 2).bg == 6 && s.cell(9, 2).fg == 0; },
                             "the Status label black on cyan at once"));
    EXPECT_TRUE(s.cell(7, 2).blink);
    s.type(std::string(key::Down) + std::string(key::Down)); // the Border background is refused
    s.type(std::string(key::Left) + std::string(key::Down) + "+"); // Border fg: black to red
    ASSERT_TRUE(s.wait_for_text("  Border color     none        red"));
    s.type(key::Enter);
    ASSERT_TRUE(s.wait_for_text("Set Colors"));
    s.type(key::Esc);
    ASSERT_TRUE(s.wait_for_text("Primary Configuration Menu"));
    s.type("s");
    ASSERT_TRUE(s.wait_for_text("output configuration file name or ESC:"));
    s.type("\r");
    ASSERT_TRUE(s.wait_for_text(" saved"));

    // Signature line, 3 drive letters, 26 empty macro lines, 36 flags and their 0, 9 archive
    // settings and their 0, 24 numbers of 3 bytes and their 0: the colour table follows.
    std::string file = read_file(dir.path() + "/VOLKARTA.CNF");
    const size_t at = 10 + 3 + 26 + 37 + 10 + 73;
    ASSERT_GE(file.size(), at + 30);
    const std::string expected = std::string("\x03\0\x01\0\0\0\0\0\0\0", 10) +   // styles
                                 std::string("\x07\0\x06\0\0\0\0\0\x01\0", 10) + // foregrounds
                                 std::string("\0\0\0\0\x06\0\x05\0\0\0", 10);    // backgrounds
    EXPECT_EQ(file.substr(at, 30), expected);
    EXPECT_EQ(file[at + 30], 'C'); // the exception list, "COMMAND", follows
}

// Turns "Use Mouse" on in the screen and keyboard menu and goes back to the main menu.
void turn_mouse_on(VtSession& s) {
    s.type("o");
    ASSERT_TRUE(s.wait_for_text("Primary Configuration Menu"));
    s.type("m");
    ASSERT_TRUE(s.wait_for_text("Use Mouse"));
    s.type("m");
    ASSERT_TRUE(s.wait_until([&] { return s.row_text(12).find("YES") != std::string::npos; },
                             "Use Mouse YES"));
}

TEST(MacrosE2E, TheMouseMovesTheMenuSelectionAndAClickRunsTheItem) {
    vt::TempDir dir;
    VtSession s(program(dir, {"VKADISP=V"}));
    ASSERT_TRUE(e2e::reach_main_menu(s));
    turn_mouse_on(s);
    s.type(key::Esc);
    ASSERT_TRUE(s.wait_for_text("Primary Configuration Menu"));
    s.type(key::Esc);
    ASSERT_TRUE(s.wait_for_text("Volkarta Main Menu"));
    s.type(key::Home);
    ASSERT_TRUE(s.wait_until([&] { return s.cell(4, 8).bg == 5; }, "selector on ^F quick find"));

    // The pointer four rows down (64 mickeys, sensitivity 50): one Down.
    s.type("\x1b[<35;40;10M");
    s.type("\x1b[<35;40;14M");
    ASSERT_TRUE(s.wait_until([&] { return s.cell(5, 8).bg == 5 && s.cell(4, 8).bg != 5; },
                             "selector on Print and other output menu"));
    // A left click is Space, which runs the item.
    s.type("\x1b[<0;40;14M\x1b[<0;40;14m");
    ASSERT_TRUE(s.wait_for_text("File/volume listing Menu"));
    EXPECT_FALSE(s.find_text("[<")); // no report reached the screen as text
    // The wheel moves the selection as the arrows do; a right click is Enter.
    s.type(key::Esc);
    ASSERT_TRUE(s.wait_for_text("Volkarta Main Menu"));
    s.type("\x1b[<64;40;14M"); // Up: back on ^F quick find
    ASSERT_TRUE(s.wait_until([&] { return s.cell(4, 8).bg == 5; }, "selector back on top"));
    s.type("\x1b[<65;40;14M\x1b[<65;40;14M"); // two Downs: on Display statistics
    ASSERT_TRUE(s.wait_until([&] { return s.cell(8, 8).bg == 5; }, "selector two items down"));
    s.type("\x1b[<2;40;14M\x1b[<2;40;14m");
    ASSERT_TRUE(s.wait_for_text("Current database name:"));
}

TEST(MacrosE2E, NoMouseOnADumbTerminal) {
    vt::TempDir dir;
    VtSession s(program(dir, {}, {"env", "TERM=dumb"}));
    ASSERT_TRUE(e2e::reach_main_menu(s));
    turn_mouse_on(s);
    ASSERT_TRUE(s.wait_for_text("Mouse driver not installed - hit any key"));
    s.type(" ");
    s.type(key::Esc);
    ASSERT_TRUE(s.wait_for_text("Primary Configuration Menu"));
    s.type("m");
    ASSERT_TRUE(s.wait_for_text("Use Mouse"));
    ASSERT_TRUE(s.wait_until([&] { return s.row_text(12).find(" NO") != std::string::npos; },
                             "Use Mouse NO"));
}

} // namespace
