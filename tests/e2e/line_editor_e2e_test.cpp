// Editing a text setting in place as a user does it: after every key the field on the screen
// shows the value being edited, and the value kept is the one shown.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "e2e/start_up.h"
#include "harness/vt_harness.h"

namespace {

using vt::SessionOptions;
using vt::VtSession;
namespace key = vt::key;

// "Indexing sTarts from" in the indexing menu: its value field.
constexpr int FIELD_ROW = 13;
constexpr int FIELD_COL = 25;
constexpr int FIELD_WIDTH = 54;

// Keys as an xterm sends them.
const std::string BS = "\x7f";
const std::string LEFT = "\x1b[D";
const std::string RIGHT = "\x1b[C";
const std::string HOME = "\x1b[H";
const std::string END = "\x1b[F";
const std::string DEL = "\x1b[3~";
const std::string INS = "\x1b[2~";
const std::string CTRL_END = "\x1b[1;5F";
const std::string CTRL_LEFT = "\x1b[1;5D";
const std::string CTRL_RIGHT = "\x1b[1;5C";

struct Step {
    std::string keys;
    std::string shown; // the field's text afterwards
    int cursor;        // cursor within the field afterwards
};

struct EditCase {
    const char* name;
    std::vector<Step> steps; // from an empty field
};

const EditCase cases[] = {
    {"BackspaceAtTheEnd", {{"ABC", "ABC", 3}, {BS, "AB", 2}, {BS, "A", 1}}},
    {"BackspaceAfterLeft",
     {{"ABCD", "ABCD", 4},
      {LEFT, "ABCD", 3},
      {LEFT, "ABCD", 2},
      {BS, "ACD", 1},
      {BS, "CD", 0},
      {BS + "X", "XD", 1}}},
    {"DelUnderTheCursor",
     {{"ABCD", "ABCD", 4},
      {HOME, "ABCD", 0},
      {DEL, "BCD", 0},
      {RIGHT, "BCD", 1},
      {DEL, "BD", 1},
      {END, "BD", 2},
      {DEL + "E", "BDE", 3}}},
    {"CtrlEndInTheMiddle",
     {{"ABCDEF", "ABCDEF", 6},
      {HOME + RIGHT + RIGHT, "ABCDEF", 2},
      {CTRL_END, "AB", 2},
      {"X", "ABX", 3}}},
    {"Overtype",
     {{"ABCD", "ABCD", 4},
      {HOME, "ABCD", 0},
      {"XY", "XYCD", 2},
      {END, "XYCD", 4},
      {"Z", "XYCDZ", 5}}},
    // Word motion in a DOS path stops at each backslash (a colon is no separator).
    {"CtrlLeftAndCtrlRightStopAtEachBackslash",
     {{"C:\\DOS\\UTIL", "C:\\DOS\\UTIL", 11},
      {CTRL_LEFT, "C:\\DOS\\UTIL", 6},
      {CTRL_LEFT, "C:\\DOS\\UTIL", 2},
      {CTRL_LEFT, "C:\\DOS\\UTIL", 0},
      {CTRL_RIGHT, "C:\\DOS\\UTIL", 3},
      {CTRL_RIGHT, "C:\\DOS\\UTIL", 7},
      {CTRL_RIGHT, "C:\\DOS\\UTIL", 11},
      // The cursor stands on the backslash before the word: overtype replaces it.
      {CTRL_LEFT + "X", "C:\\DOSXUTIL", 7}}},
    {"Insert",
     {{INS + "ABCD", "ABCD", 4},
      {HOME, "ABCD", 0},
      {"XY", "XYABCD", 2},
      {RIGHT + BS, "XYBCD", 2},
      {INS + "Z", "XYZCD", 3}}},
};

std::string field(const std::string& text) {
    return text + std::string(static_cast<size_t>(FIELD_WIDTH) - text.size(), ' ');
}

// Waits until the field shows text with the cursor at that position within it.
testing::AssertionResult field_shows(VtSession& s, const std::string& text, int cursor) {
    return s.wait_until(
        [&] {
            vt::Pos at = s.cursor();
            return s.cells_text(FIELD_ROW, FIELD_COL, FIELD_WIDTH) == field(text) &&
                   at.row == FIELD_ROW && at.col == FIELD_COL + cursor;
        },
        "field showing \"" + text + "\" with the cursor at " + std::to_string(cursor));
}

void run_cases(const char* method) {
    vt::TempDir dir;
    SessionOptions o;
    o.argv = {VOLKARTA_BIN};
    o.cwd = dir.path();
    o.env = {"VKAICNF=VOLKARTA.CNF", std::string("VKADISP=") + method};
    VtSession s(o);
    ASSERT_TRUE(e2e::reach_main_menu(s));
    s.type("a");
    ASSERT_TRUE(s.wait_for_text("Indexing sTarts from"));
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The field opens on the value the last case kept; Ctrl-End at its start empties it.
        s.type("t");
        s.type(CTRL_END);
        ASSERT_TRUE(field_shows(s, "", 0));
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.keys);
            s.type(step.keys);
            ASSERT_TRUE(field_shows(s, step.shown, step.cursor));
        }
        // Enter keeps the value: the item is drawn again from the setting.
        s.type(key::Enter);
        const std::string& kept = c.steps.back().shown;
        ASSERT_TRUE(s.wait_until(
            [&] {
                return s.cells_text(FIELD_ROW, FIELD_COL, FIELD_WIDTH) == field(kept) &&
                       s.cursor().row != FIELD_ROW;
            },
            "the item showing the kept value"));
    }
}

TEST(LineEditorE2E, FieldShowsTheValueAfterEveryKeyOnTheDosMethod) {
    run_cases("D");
}

TEST(LineEditorE2E, FieldShowsTheValueAfterEveryKeyOnTheVgaMethod) {
    run_cases("V");
}

} // namespace
