/*
 * Drives edit_comments with scripted keys and checks both the screens it draws and the texts left
 * in the catalogue. With argument 1 the editor goes through db.work_index, which work_list fills;
 * with 0 it asks for a selection and sort keys first. ScreenScript feeds the keys in chunks, and
 * screen n in row, rows, text and attr is the one standing when chunk n is about to be typed, so
 * screen 0 is the first display and screen 1 shows the effect of chunk 0. A final blank in a
 * script answers a "hit any key" message. The catalogue, settings and line editor are global, so
 * the fixture sets them up and clears them around each test.
 */
#include "reports/comments_editor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "catalog/database.h"
#include "dos/memory.h"
#include "dos/terminal.h"
#include "reports/selection.h"
#include "reports/test_catalogue.h"
#include "support/program_state.h"
#include "support/scratch_drive.h"
#include "support/screen_script.h"
#include "ui/config.h"
#include "ui/console.h"
#include "ui/line_editor.h"

using namespace test_catalogue;

namespace {

// Terminal bytes of the keys, as an xterm sends them.
const std::string F1 = "\x1bOP", F2 = "\x1bOQ", F3 = "\x1bOR", F4 = "\x1bOS", F5 = "\x1b[15~",
                  F6 = "\x1b[17~", F7 = "\x1b[18~", F8 = "\x1b[19~", F9 = "\x1b[20~",
                  F10 = "\x1b[21~";
// The number after the semicolon is the modifier: 2 for Shift, 3 for Alt.
const std::string SHIFT_F1 = "\x1b[1;2P", ALT_F1 = "\x1b[1;3P";
// R is the 18th letter, so Ctrl-R is 18, or 0x12. ESC is also the first byte of the function keys
// above, so a lone Esc needs a chunk of its own in a script.
const std::string ENTER = "\r", ESC = "\x1b", CTRL_R = "\x12";

std::string alt(char letter) {
    return std::string("\x1b") + letter;
}

std::string text_of(const char* text) {
    return text ? text : "(null)";
}

const char* const BOTTOM_END = "No more files match specification";

class CommentsEditorTest : public ::testing::Test {
  protected:
    // Tests that loop over cases call this again for each one. It puts ibm_fkeys back to 0, so a
    // case that wants the IBM layout must set it afterwards.
    void SetUp() override {
        reset_program_state();
        ASSERT_EQ(allocate_tables(60, 10, 5), 0);
        cfg.ibm_fkeys = 0; // the keys as the labels of the non-IBM layout name them
        disk_ = add_test_volume("DISK1");
        util_ = add_test_subdir(disk_, "\\UTIL");
    }
    void TearDown() override {
        release_tables();
        // insert_mode and the rest of the line editor's state would otherwise carry over into the
        // next test.
        line_editor = LineEditorState{};
    }

    // The work list as the indexing run leaves it for Auto-Comment.
    static void work_list(std::initializer_list<uint16_t> files) {
        // The count restarts at 0, so a new list replaces the old one. The order given is the
        // order of the forward pass. Nothing checks the table's capacity here; the lists in these
        // tests are far shorter than the 60 files allocated.
        db.work_count = 0;
        for (uint16_t index : files)
            db.work_index[db.work_count++] = index;
    }
    // Counts over all output captured so far, so a test that checks bells clears the output before
    // its script starts.
    static int bells() {
        std::string out = captured_output();
        return static_cast<int>(std::count(out.begin(), out.end(), '\a'));
    }

    uint16_t disk_ = 0;
    uint16_t util_ = 0;
};

TEST_F(CommentsEditorTest, StoreTrimsTheLinesAndAnEmptyLineKeepsTheText) {
    uint16_t a = add_test_file(disk_, 0, "A", "TXT", 0, 1, "old comment", "old category");
    uint16_t b = add_test_file(disk_, 0, "B", "TXT", 0, 1, "keep me");
    uint16_t c = add_test_file(disk_, 0, "C", "TXT", 0, 1, "c comment", "c category");
    uint16_t d = add_test_file(disk_, 0, "D", "TXT");
    work_list({a, b, c, d});
    // Screen 3 comes after three F5 presses and so shows the fourth file, D. F10 then leaves
    // without storing anything for it.
    ScreenScript script({"new   " + ENTER + "cat  " + F5, ENTER + "only category" + F5, F5, F10});
    edit_comments(1);

    EXPECT_EQ(text_of(db.files[a].comment), "new");
    EXPECT_EQ(text_of(db.files[a].category), "cat");
    EXPECT_EQ(text_of(db.files[b].comment), "keep me");
    EXPECT_EQ(text_of(db.files[b].category), "only category");
    // F5 with both lines empty stores nothing and moves on; the copy buffers keep their texts.
    EXPECT_EQ(text_of(db.files[c].comment), "c comment");
    EXPECT_EQ(text_of(db.files[c].category), "c category");
    EXPECT_EQ(text_of(db.files[d].comment), "(null)");
    EXPECT_EQ(script.row(3, 2), "Disk id: DISK1       File name:   D.TXT");
    // The two buffers are updated separately. The comment is still the one stored for A, while the
    // category comes from B, whose comment line was left empty.
    EXPECT_EQ(script.row(3, 5), "Copy buffer: new");
    EXPECT_EQ(script.row(3, 6), "             only category");
    EXPECT_TRUE(db.unsaved);
}

TEST_F(CommentsEditorTest, CopyKeysTakeTheFilesOwnTextOrTheLastOneStored) {
    uint16_t a = add_test_file(disk_, 0, "A", "TXT", 0, 1, "alpha", "one");
    uint16_t b = add_test_file(disk_, 0, "B", "TXT");
    uint16_t c = add_test_file(disk_, 0, "C", "TXT", 0, 1, "gamma");
    uint16_t d = add_test_file(disk_, 0, "D", "TXT");
    work_list({a, b, c, d});
    // A takes chunks 0 and 1, B chunks 2 and 3, C chunks 4 to 6 and D the last two. In chunk 5, F2
    // also makes the category line active, which is why the "x" of chunk 6 lands there and not
    // after "gamma2".
    ScreenScript script({F1, "!" + F5, F3, F5, F1, "2" + F2, "x" + F5, F1, F10});
    edit_comments(1);

    // F1 on a file with a comment brings that comment, for changing at its end.
    EXPECT_EQ(script.row(1, 11), "New comment: alpha");
    EXPECT_EQ(text_of(db.files[a].comment), "alpha!");
    // The category line was empty when A was stored, so the old category stays and the category
    // buffer is not filled from it.
    EXPECT_EQ(text_of(db.files[a].category), "one");
    // F3 on a file without texts brings both copy buffers; no category was stored yet.
    EXPECT_EQ(script.row(3, 11), "New comment: alpha!");
    EXPECT_EQ(script.row(3, 12), "   category:");
    EXPECT_EQ(text_of(db.files[b].comment), "alpha!");
    EXPECT_EQ(text_of(db.files[b].category), "(null)");
    // F1 prefers the file's own comment to the copy buffer; F2 the category buffer, still empty.
    EXPECT_EQ(script.row(5, 11), "New comment: gamma");
    EXPECT_EQ(text_of(db.files[c].comment), "gamma2");
    EXPECT_EQ(text_of(db.files[c].category), "x");
    // On a file without a comment F1 brings the last comment stored.
    EXPECT_EQ(script.row(8, 11), "New comment: gamma2");
    // F1 only filled the line on the screen; F10 leaves without storing it.
    EXPECT_EQ(text_of(db.files[d].comment), "(null)");
}

TEST_F(CommentsEditorTest, CopyBothShowsTheCategoryLineToo) {
    uint16_t a = add_test_file(disk_, 0, "A", "TXT", 0, 1, "first", "cat one");
    work_list({a});
    // The file has both texts of its own, so F3 brings those although nothing has been stored in
    // this run.
    ScreenScript script({F3, F10});
    edit_comments(1);
    EXPECT_EQ(script.row(1, 11), "New comment: first");
    EXPECT_EQ(script.row(1, 12), "   category: cat one");
    // The comment line is active: the cursor stands after its text.
    EXPECT_EQ(cursor_row(), 11);
}

TEST_F(CommentsEditorTest, EnterSwitchesLinesAndCtrlREmptiesThem) {
    uint16_t a = add_test_file(disk_, 0, "A", "TXT");
    work_list({a});
    // Each ENTER moves to the other line and keeps its text, with typing going on at the end:
    // "one", then "two", then "+" back on the comment gives "one+". Ctrl-R clears both lines, not
    // just the active one.
    ScreenScript script({"one" + ENTER + "two" + ENTER + "+", CTRL_R, "fresh" + F5, " "});
    edit_comments(1);
    EXPECT_EQ(script.row(1, 11), "New comment: one+");
    EXPECT_EQ(script.row(1, 12), "   category: two");
    EXPECT_EQ(script.row(2, 11), "New comment:");
    EXPECT_EQ(script.row(2, 12), "   category:");
    EXPECT_EQ(text_of(db.files[a].comment), "fresh");
    // The category "two" was cleared before F5, so it never reaches the file.
    EXPECT_EQ(text_of(db.files[a].category), "(null)");
}

TEST_F(CommentsEditorTest, F8ThenF4OnTheFirstFileEndsThePass) {
    uint16_t a = add_test_file(disk_, 0, "A", "TXT");
    uint16_t b = add_test_file(disk_, 0, "B", "TXT");
    work_list({a, b});
    // F8 turns the search backward while A is shown, and before A there is no file, so F4 ends the
    // pass at once although B was not visited.
    ScreenScript script({F8, F4, " "});
    edit_comments(1);
    EXPECT_EQ(script.text(0, 24, 44, 20), " Searching  forward ");
    EXPECT_EQ(script.text(1, 24, 44, 20), " Searching backward ");
    EXPECT_EQ(script.row(2, 24), std::string(BOTTOM_END) + " - hit any key");
    // All three chunks were used, the last one by the message. Skipping stores nothing, so the
    // catalogue does not count as changed.
    EXPECT_EQ(script.typed(), 3u);
    EXPECT_FALSE(db.unsaved);
}

TEST_F(CommentsEditorTest, BackwardsAfterTheSecondFileVisitsTheFirstAgain) {
    uint16_t a = add_test_file(disk_, 0, "A", "TXT");
    uint16_t b = add_test_file(disk_, 0, "B", "TXT");
    work_list({a, b});
    // F4 skips A and shows B. F8 turns round, so the F5 that stores "b" moves back to A, and the
    // F5 after "a" finds nothing before it.
    ScreenScript script({F4, F8 + "b" + F5, "a" + F5, " "});
    edit_comments(1);
    EXPECT_EQ(script.row(2, 2), "Disk id: DISK1       File name:   A.TXT");
    EXPECT_EQ(text_of(db.files[b].comment), "b");
    EXPECT_EQ(text_of(db.files[a].comment), "a");
    EXPECT_EQ(script.row(3, 24).substr(0, std::strlen(BOTTOM_END)), BOTTOM_END);
}

TEST_F(CommentsEditorTest, AltLetterMacrosGoOnTheEndOfTheCategory) {
    struct Case {
        const char* name;
        std::string typed; // typed into the category line first
        std::string keys;
        std::string category;
        int bells;
    };
    // A line holds 64 characters. After 62 the separator ", " fills it and no letter of ALPHA
    // fits; after 63 there is room for one character, too little for the separator, so only "A"
    // goes in.
    const std::string x62(62, 'x'), x63(63, 'x');
    const Case cases[] = {
        {"ThreeMacrosOnAnEmptyLine", "", alt('a') + alt('b') + alt('c'), "ALPHA, BETA, GAMMA", 0},
        // The separator's blank goes with the trailing blanks when the line is stored.
        {"SixtyTwoCharactersTakeTheSeparatorOnly", x62, alt('a'), x62 + ",", 0},
        {"SixtyThreeCharactersTakeOneLetterWithoutSeparator", x63, alt('a'), x63 + "A", 0},
        {"AnEmptyMacroBeeps", "k", alt('z'), "k", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets fresh tables and an empty file, so no category from the case before can
        // be mistaken for a result.
        SetUp();
        std::strcpy(cfg.macros[0], "ALPHA");
        std::strcpy(cfg.macros[1], "BETA");
        std::strcpy(cfg.macros[2], "GAMMA");
        uint16_t a = add_test_file(disk_, 0, "A", "TXT");
        work_list({a});
        // Text for the category line is typed between two ENTERs, which leaves the comment line
        // active again. The macros must reach the category all the same, and the null comment
        // checked below shows they do.
        std::string keys = c.typed.empty() ? c.keys : ENTER + c.typed + ENTER + c.keys;
        term_test_clear_output();
        ScreenScript script({keys, F5, " "});
        edit_comments(1);
        EXPECT_EQ(text_of(db.files[a].category), c.category);
        EXPECT_EQ(text_of(db.files[a].comment), "(null)");
        // The category line shows the text appended.
        EXPECT_EQ(script.row(1, 12), "   category: " + c.category);
        EXPECT_EQ(bells(), c.bells);
        TearDown();
    }
}

TEST_F(CommentsEditorTest, IdEntriesGiveCommentsToTheDiskAndTheDirectory) {
    // Subdirectory 0 makes this the entry for the disk itself, shown as Root, while util_ makes
    // the next one belong to \UTIL. Both appear under the bare name .ID, so only the subdirectory
    // row tells them apart.
    uint16_t disk_id = add_test_id(disk_, 0);
    uint16_t dir_id = add_test_id(disk_, util_);
    work_list({disk_id, dir_id});
    ScreenScript script({"the whole disk" + F5, "tools" + F5, " "});
    edit_comments(1);
    EXPECT_EQ(script.row(0, 2), "Disk id: DISK1       File name:   .ID");
    EXPECT_EQ(script.row(0, 3), "Subdirectory:  Root");
    EXPECT_EQ(script.row(1, 3), "Subdirectory:  \\UTIL");
    EXPECT_EQ(text_of(db.files[disk_id].comment), "the whole disk");
    EXPECT_EQ(text_of(db.files[dir_id].comment), "tools");
}

TEST_F(CommentsEditorTest, ArchiveMemberShowsItsArchiveAndTheArchivesDirectory) {
    uint16_t zip = add_test_file(disk_, util_, "PACK", "ZIP", 0, 100, "the archive");
    uint16_t member = add_test_member(zip, "README", "TXT", 10, "from the zip");
    db.files[member].category = own_text("docs");
    work_list({member});
    ScreenScript script({F10});
    edit_comments(1);
    // The member is shown in the directory of its archive, \UTIL, with the archive's name in
    // brackets. The current comment must be the member's own and not "the archive".
    EXPECT_EQ(script.rows(0, 0, 13), "                               Add comments menu\n"
                                     "\n"
                                     "Disk id: DISK1       File name:   README.TXT  [PACK.ZIP]\n"
                                     "Subdirectory:  \\UTIL\n"
                                     "\n"
                                     "Copy buffer:\n"
                                     "\n"
                                     "\n"
                                     "Current file:from the zip\n"
                                     "             docs\n"
                                     "\n"
                                     "New comment:\n"
                                     "   category:\n"
                                     "\n");
    // Labels in Normal, the file's data in Highlight, the indicators in Status.
    EXPECT_EQ(script.attr(0, 2, 0), con.attr_bytes[ATTR_NORMAL]);
    // Column 9 is where the disk id starts, right after the nine characters of "Disk id: ". Column
    // 34 is the start of the file name, and column 13 in row 8 the start of the comment after
    // "Current file:".
    EXPECT_EQ(script.attr(0, 2, 9), con.attr_bytes[ATTR_HIGHLIGHT]);
    EXPECT_EQ(script.attr(0, 2, 34), con.attr_bytes[ATTR_HIGHLIGHT]);
    EXPECT_EQ(script.attr(0, 8, 13), con.attr_bytes[ATTR_HIGHLIGHT]);
    EXPECT_EQ(script.text(0, 24, 44, 20), " Searching  forward ");
    EXPECT_EQ(script.text(0, 24, 67, 12), " INSERT OFF ");
    EXPECT_EQ(script.attr(0, 24, 44), con.attr_bytes[ATTR_STATUS]);
    EXPECT_EQ(script.attr(0, 24, 67), con.attr_bytes[ATTR_STATUS]);
}

TEST_F(CommentsEditorTest, DeleteKeysRemoveTheFilesTexts) {
    uint16_t a = add_test_file(disk_, 0, "A", "TXT", 0, 1, "a long comment to go", "cat");
    uint16_t b = add_test_file(disk_, 0, "B", "TXT");
    work_list({a, b});
    // Screens 1 and 2 follow the two deletions on A, F4 moves to B, and screen 4 follows the same
    // two keys there.
    ScreenScript script({F6, F7, F4, F6 + F7, F10});
    edit_comments(1);
    // The whole row is compared, so the mark must also wipe the rest of the old comment, which at
    // 20 characters is longer than the 9 of "(deleted)".
    EXPECT_EQ(script.row(1, 8), "Current file:(deleted)");
    EXPECT_EQ(script.row(2, 9), "             (deleted)");
    // The texts are gone from the catalogue although F5 was never pressed: the delete keys act at
    // once.
    EXPECT_EQ(db.files[a].comment, nullptr);
    EXPECT_EQ(db.files[a].category, nullptr);
    EXPECT_TRUE(db.unsaved);
    // On the next file nothing is left to delete and nothing is marked.
    EXPECT_EQ(script.row(4, 8), "Current file:");
    EXPECT_EQ(script.row(4, 9), "");
}

TEST_F(CommentsEditorTest, DeletingNothingLeavesTheCatalogueSaved) {
    uint16_t a = add_test_file(disk_, 0, "A", "TXT");
    work_list({a});
    // Three keys that could each change the file are pressed, but it has no texts and both lines
    // are empty. None of them may mark the catalogue as changed.
    ScreenScript script({F6 + F7 + F5, " "});
    edit_comments(1);
    EXPECT_FALSE(db.unsaved);
}

TEST_F(CommentsEditorTest, UnknownKeysBeepAndTheEditGoesOn) {
    uint16_t a = add_test_file(disk_, 0, "A", "TXT");
    work_list({a});
    term_test_clear_output();
    // Esc is a chunk by itself because an escape byte with more bytes behind it would be read as
    // the start of a key sequence. Each unknown key gives one bell and leaves the text and cursor
    // alone, so "c" still follows "ab".
    ScreenScript script({"ab", ESC, "\x1b[5~c" + F5, " "}); // Esc, then PgUp
    edit_comments(1);
    EXPECT_EQ(bells(), 2);
    EXPECT_EQ(text_of(db.files[a].comment), "abc");
}

TEST_F(CommentsEditorTest, InsertIndicatorStartsOffAndFollowsIns) {
    line_editor.insert_mode = true; // the editor starts every run in overtype
    uint16_t a = add_test_file(disk_, 0, "A", "TXT");
    work_list({a});
    // Two Lefts put the cursor on "b". With insert switched on, X goes in before it and gives
    // "aXbc"; overtype would have given "aXc".
    ScreenScript script({"abc\x1b[D\x1b[D", "\x1b[2~X", F5, " "});
    edit_comments(1);
    EXPECT_EQ(script.text(0, 24, 67, 12), " INSERT OFF ");
    EXPECT_EQ(script.text(2, 24, 67, 12), " INSERT  ON ");
    EXPECT_EQ(text_of(db.files[a].comment), "aXbc");
}

TEST_F(CommentsEditorTest, F9ViewsTheFileBelowTheFieldsAndComesBack) {
    ScratchDrive drive('A');
    // The label holds the same id as the volume made by SetUp, and NOTE.TXT on the drive matches
    // the catalogue entry.
    drive.write(".VOLKARTA.LABEL", "DISK1\n");
    drive.write("NOTE.TXT", "first line\nsecond line\n");
    uint16_t a = add_test_file(disk_, 0, "NOTE", "TXT");
    work_list({a});
    // The F10 in chunk 1 closes only the viewer. The editor goes on, so "!" is added to the
    // "typed" entered before F9.
    ScreenScript script({"typed" + F9, F10, "!" + F5, " "});
    edit_comments(1);
    EXPECT_EQ(script.row(1, 11), "New comment: typed");
    EXPECT_EQ(script.row(1, 14), "first line");
    EXPECT_EQ(script.row(1, 15), "second line");
    EXPECT_EQ(script.row(1, 24).substr(0, 25), "          At end-of-file,");
    // Back in the editor: the help area and the status row as before, the typed text kept.
    EXPECT_EQ(script.rows(2, 14, 24), script.rows(0, 14, 24));
    EXPECT_EQ(text_of(db.files[a].comment), "typed!");
}

// The help area of the editor opened by indexing (edit_comments(1)), whose F10 goes back to the
// next-disk prompt; the "Add/modify Comments" command's F10 returns to the main menu.
const char* const HELP_NON_IBM =
    "\n"
    "F 1 - copy comment                      F 6 - delete comment\n"
    "F 2 - copy category                     F 7 - delete category\n"
    "F 3 - copy both                         F 8 - change search direction\n"
    "F 4 - skip to next                      F 9 - view file\n"
    "F 5 - add comment and advance           F10 - back to the next disk\n"
    "ENTER  - comment/category toggle        INSERT  - insert/overtype toggle\n"
    "Alt-F1 - toggle help                    Ctrl-END - delete to end\n"
    "\n"
    "\n";

// Compared exactly with rows 14 to 23, so the blank rows count too. Both layouts list the same
// actions under other numbers, such as adding and advancing on F9 instead of F5; F10 is the same
// in both.
const char* const HELP_IBM =
    "\n"
    "F 1 - copy comment                      F 2 - delete comment\n"
    "F 3 - copy category                     F 4 - delete category\n"
    "F 5 - copy both                         F 6 - change search direction\n"
    "F 7 - skip to next                      F 8 - view file\n"
    "F 9 - add comment and advance           F10 - back to the next disk\n"
    "ENTER  - comment/category toggle        INSERT  - insert/overtype toggle\n"
    "Alt-F1 - toggle help                    Ctrl-END - delete to end\n"
    "\n"
    "\n";

TEST_F(CommentsEditorTest, HelpAreaInBothKeyLayouts) {
    for (int ibm : {0, 1}) {
        SCOPED_TRACE(ibm ? "IBM layout" : "non-IBM layout");
        SetUp();
        // Must follow SetUp, which sets the non-IBM layout.
        cfg.ibm_fkeys = static_cast<uint16_t>(ibm);
        std::strcpy(cfg.macros[0], "HELLO");
        std::strcpy(cfg.macros[25], "ZED");
        uint16_t a = add_test_file(disk_, 0, "A", "TXT");
        work_list({a});
        // Shift-F1 changes the help area to the macros, seen on screen 1, and Alt-F1 brings back
        // the key list, seen on screen 2.
        ScreenScript script({SHIFT_F1, ALT_F1, F10});
        edit_comments(1);
        EXPECT_EQ(script.rows(0, 14, 23), ibm ? HELP_IBM : HELP_NON_IBM);
        // Help mode 1 lists the keyboard macros in three columns, A to I first.
        EXPECT_EQ(script.row(1, 14).rfind(" A: HELLO ", 0), 0u) << script.row(1, 14);
        EXPECT_NE(script.row(1, 14).find(" J: "), std::string::npos);
        EXPECT_NE(script.row(1, 14).find(" S:"), std::string::npos);
        EXPECT_NE(script.row(1, 21).find(" Z: ZED"), std::string::npos) << script.row(1, 21);
        EXPECT_EQ(script.row(1, 22).rfind(" I: ", 0), 0u) << script.row(1, 22);
        EXPECT_EQ(script.text(1, 24, 44, 20), " Searching  forward ");
        EXPECT_EQ(script.rows(2, 14, 23), ibm ? HELP_IBM : HELP_NON_IBM);
        TearDown();
    }
}

TEST_F(CommentsEditorTest, HelpModeIsKeptForTheNextRun) {
    uint16_t a = add_test_file(disk_, 0, "A", "TXT");
    work_list({a});
    {
        // The block ends the first script before the second begins. Screen numbers start again at
        // 0, so the check below looks at the first display of the second run, before any key.
        ScreenScript script({SHIFT_F1, F10});
        edit_comments(1);
    }
    ScreenScript script({F10});
    edit_comments(1);
    EXPECT_EQ(script.row(0, 14).rfind(" A: ", 0), 0u) << script.row(0, 14);
}

TEST_F(CommentsEditorTest, IbmLayoutActsOnTheKeysItsHelpNames) {
    cfg.ibm_fkeys = 1;
    uint16_t a = add_test_file(disk_, 0, "A", "TXT", 0, 1, "mine", "kind");
    uint16_t b = add_test_file(disk_, 0, "B", "TXT");
    work_list({a, b});
    // Physical F5 copies both, F9 adds and advances, F10 returns.
    ScreenScript script({F5 + "!" + F9, F5 + F9, " "});
    edit_comments(1);
    EXPECT_EQ(text_of(db.files[a].comment), "mine!");
    EXPECT_EQ(text_of(db.files[b].comment), "mine!");
    EXPECT_EQ(text_of(db.files[b].category), "kind");
}

TEST_F(CommentsEditorTest, MemoryWarningAndOutOfMemoryWhileStoring) {
    uint16_t a = add_test_file(disk_, 0, "A", "TXT", 0, 1, "before");
    work_list({a});
    // Room for the editor's four line buffers, not for a copy of the new comment. What a block
    // costs depends on the allocator underneath, so the four are measured.
    const uint64_t before = dos_mem_in_use();
    void* blocks[4];
    // 65 bytes hold 64 characters and the closing zero.
    for (void*& block : blocks)
        block = alloc_zeroed(1, 65);
    const uint64_t buffers = dos_mem_in_use() - before;
    for (void* block : blocks)
        dos_mem_free(block);
    ASSERT_EQ(dos_mem_in_use(), before);
    // Ten bytes remain once the editor has its buffers, which is the number the warning shows. "a
    // longer comment" needs 17 with its closing zero, so storing it must fail.
    dos_mem_set_budget_bytes(before + buffers + 10);
    ScreenScript script({"a longer comment" + F5, " "});
    edit_comments(1);
    EXPECT_EQ(script.row(0, 1), "                    Warning, only 10 bytes of memory left");
    EXPECT_EQ(script.row(1, 24), "Out of memory in addcom - hit any key");
    // A failed store must leave the old comment in place, so it may not be released before its
    // replacement has been obtained.
    EXPECT_EQ(text_of(db.files[a].comment), "before");
    EXPECT_EQ(script.typed(), 2u); // the editor ended after the message
    EXPECT_EQ(dos_mem_in_use(), before);
    dos_mem_set_budget(nullptr);
}

TEST_F(CommentsEditorTest, OutOfMemoryAtTheStart) {
    uint16_t a = add_test_file(disk_, 0, "A", "TXT");
    work_list({a});
    // 100 bytes cannot hold four buffers of 65, though one may still fit. The check of memory in
    // use at the end shows that whatever was obtained is given back.
    dos_mem_set_budget_bytes(dos_mem_in_use() + 100);
    uint64_t before = dos_mem_in_use();
    ScreenScript script({" "});
    edit_comments(1);
    EXPECT_EQ(script.row(0, 24), "Out of memory in addcom - hit any key");
    // The top row is blank because the editor gives up before drawing its menu.
    EXPECT_EQ(script.row(0, 0), "");
    EXPECT_EQ(dos_mem_in_use(), before);
    dos_mem_set_budget(nullptr);
}

TEST_F(CommentsEditorTest, EmptyCatalogue) {
    // SetUp has already added a disk, so the tables are replaced by fresh ones to get a catalogue
    // without any.
    release_tables();
    ASSERT_EQ(allocate_tables(10, 5, 5), 0);
    ScreenScript script({});
    edit_comments(0);
    EXPECT_GE(script.find(ScreenScript::NOW, "No disks in database"), 0);
    // The message needs no key: the editor returns without waiting for input.
    EXPECT_EQ(script.screens(), 0u);
}

// Started from the menu: the selection and sort come first.
TEST_F(CommentsEditorTest, SelectionByNamesAloneAsksForANewFilespecAtTheEnd) {
    uint16_t a1 = add_test_file(disk_, 0, "A1", "TXT");
    uint16_t b1 = add_test_file(disk_, 0, "B1", "TXT");
    uint16_t b2 = add_test_file(disk_, 0, "B2", "TXT");
    // Option 1, one filespec, an empty line to end the specs and an empty line for the sort keys
    // lead to A1 on screen 4. After the new filespec the editor is back on screen 7, so the sort
    // keys are not asked for again. F4 then skips B2, which brings up the prompt a second time.
    ScreenScript script({"1\r", "a*.txt\r", "\r", "\r", "first" + F5, "b*.txt\r", "\r",
                         "second" + F5 + F4, ESC, " "});
    edit_comments(0);
    EXPECT_EQ(script.row(4, 2), "Disk id: DISK1       File name:   A1.TXT");
    EXPECT_EQ(script.row(5, 14), "No more matching files, enter new filespec or ESC");
    EXPECT_EQ(script.row(5, 15), "Enter file selection specs (one per line):");
    EXPECT_EQ(script.row(7, 2), "Disk id: DISK1       File name:   B1.TXT");
    EXPECT_EQ(text_of(db.files[a1].comment), "first");
    EXPECT_EQ(text_of(db.files[b1].comment), "second");
    EXPECT_EQ(text_of(db.files[b2].comment), "(null)");
    // Esc at the new filespec ends the run with the message.
    EXPECT_EQ(script.row(9, 24), std::string(BOTTOM_END) + " - hit any key");
    EXPECT_EQ(script.typed(), 10u);
}

TEST_F(CommentsEditorTest, OtherSelectionsEndWithTheMessage) {
    add_test_file(disk_, 0, "A1", "TXT", 0, 1, "old");
    uint16_t b1 = add_test_file(disk_, 0, "B1", "TXT", 0, 1, "old");
    // Options 1 and 4: names and a comment.
    ScreenScript script({"1,4\r", "b*.txt\r", "\r", "old\r", "\r", "new" + F5, " "});
    edit_comments(0);
    EXPECT_EQ(script.row(5, 2), "Disk id: DISK1       File name:   B1.TXT");
    EXPECT_EQ(script.row(6, 24), std::string(BOTTOM_END) + " - hit any key");
    EXPECT_EQ(text_of(db.files[b1].comment), "new");
    EXPECT_EQ(script.typed(), 7u);
}

TEST_F(CommentsEditorTest, EscAtTheSortKeysEndsBeforeTheEditor) {
    add_test_file(disk_, 0, "A1", "TXT");
    // The empty line accepts the selection without choosing an option, and Esc answers the sort
    // keys.
    ScreenScript script({"\r", ESC});
    edit_comments(0);
    EXPECT_EQ(script.typed(), 2u);
    // NOW is the screen as it stands after the return, so this shows that the editor's title was
    // not drawn.
    EXPECT_EQ(script.row(ScreenScript::NOW, 0).find("Add comments menu"), std::string::npos);
}

} // namespace
