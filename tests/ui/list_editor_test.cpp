#include "ui/list_editor.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#include "dos/memory.h"
#include "dos/terminal.h"
#include "dos/video_ports.h"
#include "support/program_state.h"
#include "ui/config.h"
#include "ui/console.h"
#include "ui/line_editor.h"
#include "ui/screen.h"

namespace {

// Terminal bytes of the keys the editor acts on.
const std::string UP = "\x1b[A";
const std::string DOWN = "\x1b[B";
const std::string RIGHT = "\x1b[C";
const std::string LEFT = "\x1b[D";
const std::string HOME = "\x1b[H";
const std::string END = "\x1b[F";
const std::string CTRL_LEFT = "\x1b[1;5D";
const std::string CTRL_RIGHT = "\x1b[1;5C";
const std::string F1 = "\x1bOP";
const std::string F10 = "\x1b[21~";
const std::string CTRL_A = "\x01";
const std::string CTRL_E = "\x05";
const std::string CTRL_R = "\x12";

using Specs = std::vector<std::string>;

class ListEditorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_program_state();
        line_editor = LineEditorState{};
        apply_display(METHOD_VGA);
        term_set_refresh_hook(keep_screen);
        seen_screen.assign(80 * 25, 0);
        clear_screen(1);
        term_test_clear_output();
        baseline = dos_mem_in_use();
    }
    void TearDown() override {
        cfg.screen_method = METHOD_DOS;
        cfg.video_segment = 0;
        screen_reset();
        term_set_refresh_hook(nullptr);
        term_set_resize_hook(nullptr);
    }

    // A list of "NAME.EXT" specifications.
    static FilespecNode* make_list(const Specs& specs) {
        FilespecNode* head = nullptr;
        FilespecNode** tail = &head;
        for (const std::string& spec : specs) {
            auto* node = static_cast<FilespecNode*>(dos_mem_alloc(sizeof(FilespecNode)));
            std::memset(node, 0, sizeof *node);
            size_t dot = spec.find('.');
            std::strcpy(node->name, spec.substr(0, dot).c_str());
            std::strcpy(node->ext, spec.substr(dot + 1).c_str());
            *tail = node;
            tail = &node->next;
        }
        return head;
    }
    static Specs specs_of(const FilespecNode* list) {
        Specs specs;
        for (; list; list = list->next)
            specs.push_back(std::string(list->name) + "." + list->ext);
        return specs;
    }
    static Specs numbered(int count) {
        Specs specs;
        for (int k = 0; k < count; k++)
            specs.push_back("F" + std::to_string(k) + ".T");
        return specs;
    }
    // The screen as it was when the keyboard ran out of keys.
    static std::string screen_text(int row, int col, int width) {
        std::string text;
        for (int k = 0; k < width; k++)
            text += static_cast<char>(seen_screen[static_cast<size_t>(row * 80 + col + k)] & 0xFF);
        return text;
    }
    static void keep_screen() {
        const uint16_t* memory = video_memory(COLOUR_SEGMENT);
        seen_screen.assign(memory, memory + 80 * 25);
    }
    static inline std::vector<uint16_t> seen_screen;
    static int bells() {
        std::string out = captured_output();
        return static_cast<int>(std::count(out.begin(), out.end(), '\a'));
    }

    // Runs the editor on `initial` with the key arrivals; the keyboard gives Esc once they are
    // used up. Returns the resulting list, which the test releases with finish().
    FilespecNode* edit(const Specs& initial, uint16_t mode, const std::vector<std::string>& keys) {
        for (const std::string& k : keys)
            type_keys(k);
        list = make_list(initial);
        FilespecNode* result = GET_LIST(&list, &mode);
        EXPECT_EQ(list, result);
        return result;
    }
    // Releases the result; every node of the old and the new list is back in the budget.
    void finish(FilespecNode* result) {
        free_list(result);
        EXPECT_EQ(dos_mem_in_use(), baseline);
    }

    uint64_t baseline = 0;
    FilespecNode* list = nullptr;
};

struct LineCase {
    const char* name;
    Specs initial;
    std::vector<std::string> keys;
    Specs result;
    bool aborted;
    int bells;
};

TEST_F(ListEditorTest, LineMode) {
    const LineCase cases[] = {
        {"TwoSpecsAndAnEmptyLineReplaceTheOldList",
         {"OLD.TXT"},
         {"a.txt\r", "*.c\r", "\r"},
         {"A.TXT", "*.C"},
         false,
         0},
        {"NoDotGivesAnEmptyExtension", {}, {"readme\r", "\r"}, {"README."}, false, 0},
        // The field takes twelve characters, a whole 8.3 name; the thirteenth rings the bell.
        {"TwelveCharactersAreAWholeName", {}, {"pkz204g1.exe\r", "\r"}, {"PKZ204G1.EXE"}, false, 0},
        {"AThirteenthCharacterIsRefused",
         {},
         {"pkz204g1.exe?\r", "\r"},
         {"PKZ204G1.EXE"},
         false,
         1},
        {"OnlyADotStoresNothing", {"OLD.TXT"}, {".\r", "x.y\r", "\r"}, {"X.Y"}, false, 0},
        {"EmptyLineAtOnceLeavesAnEmptyList", {"OLD.TXT"}, {"\r"}, {}, false, 0},
        {"EscKeepsWhatWasTyped", {"OLD.TXT"}, {"a.b\r"}, {"A.B"}, true, 0},
        {"OtherKeyBeepsAndAsksAgain", {}, {"ab" + F1, "c.d\r", "\r"}, {"C.D"}, false, 1},
        {"TabAtOnceOpensTheCallersList", {"A.B", "C.D"}, {"\t", F10}, {"A.B", "C.D"}, false, 0},
        {"TabAfterTypingKeepsTheTypedList",
         {"OLD.X"},
         {"a.b\r", "c.d\t", F10},
         {"A.B", "C.D"},
         false,
         0},
        {"TabStoresTheFieldAfterTheCallersList", {"A.B"}, {"c.d\t", F10}, {"A.B", "C.D"}, false, 0},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        FilespecNode* result = edit(c.initial, LIST_LINE_MODE, c.keys);
        EXPECT_EQ(specs_of(result), c.result);
        EXPECT_EQ(line_editor.edit_aborted, c.aborted);
        EXPECT_EQ(bells(), c.bells);
        finish(result);
        TearDown();
    }
}

TEST_F(ListEditorTest, LineModeShowsPromptAndFieldBelowTheOutput) {
    goto_xy(0, 3, 1);
    FilespecNode* result = edit({}, LIST_LINE_MODE, {"a.b\r", "\r"});
    keep_screen();
    EXPECT_EQ(screen_text(3, 0, 49), "Hit TAB to edit filespec's in full-screen display");
    EXPECT_EQ(screen_text(4, 0, 13), "Filespec: A.B");
    EXPECT_EQ(screen_text(5, 0, 9), "Filespec:");
    finish(result);
}

TEST_F(ListEditorTest, LineModeSwitchesToTheGridAfter100Specs) {
    std::string keys;
    for (int k = 0; k < 100; k++)
        keys += "f" + std::to_string(k) + ".t\r";
    FilespecNode* result = edit({"OLD.X"}, LIST_LINE_MODE, {keys});
    EXPECT_EQ(screen_text(19, 60, 5), "F99.T");
    EXPECT_EQ(screen_text(24, 50, 10), "F10 - done");
    EXPECT_EQ(specs_of(result), numbered(100));
    finish(result);
}

TEST_F(ListEditorTest, GridShowsTheEntriesAndTheHelpLine) {
    FilespecNode* result = edit(numbered(45), LIST_FULL_SCREEN, {});
    EXPECT_EQ(screen_text(0, 0, 5), "F0.T ");
    EXPECT_EQ(screen_text(1, 15, 6), "F21.T ");
    EXPECT_EQ(screen_text(4, 30, 6), "F44.T ");
    EXPECT_EQ(screen_text(5, 30, 5), "     ");
    EXPECT_EQ(screen_text(24, 0, 60),
              "^R - Redraw,  ^A - delete All, ^E - delete Entry, F10 - done");
    finish(result);
}

TEST_F(ListEditorTest, CtrlEShowsDeletedAndCtrlRRedrawsWithoutIt) {
    FilespecNode* result = edit(numbered(3), LIST_FULL_SCREEN, {HOME + DOWN + CTRL_E});
    EXPECT_EQ(screen_text(1, 0, 12), "(deleted)   ");
    EXPECT_EQ(specs_of(result), (Specs{"F0.T", "F2.T"}));
    finish(result);

    SetUp();
    result = edit(numbered(3), LIST_FULL_SCREEN, {HOME + DOWN + CTRL_E + CTRL_R, "new"});
    EXPECT_EQ(screen_text(1, 0, 12), "F2.T        ");
    EXPECT_EQ(screen_text(2, 0, 12), "NEW         ");
    EXPECT_EQ(specs_of(result), (Specs{"F0.T", "F2.T"}));
    finish(result);
}

// Grid moves: entries F0.T, F1.T, ... ; the edit starts on the append cell. A move is seen by
// the entry Ctrl-E deletes there, or by where a typed entry lands.
struct GridCase {
    const char* name;
    int count;
    std::vector<std::string> keys;
    std::map<int, std::string> changed; // entry index -> new text, "" when gone
    Specs appended;
    int bells;
};

TEST_F(ListEditorTest, GridMoves) {
    const GridCase cases[] = {
        {"HomeGoesToTheFirstCell", 45, {HOME, CTRL_E, F10}, {{0, ""}}, {}, 0},
        {"UpOnRow0WrapsToRow19", 45, {HOME, UP, CTRL_E, F10}, {{19, ""}}, {}, 0},
        {"DownOnRow19WrapsToRow0OfTheSameColumn",
         45,
         {HOME, UP, END + RIGHT, DOWN, CTRL_E, F10},
         {{20, ""}},
         {},
         0},
        {"DownBeyondTheAppendCellGoesToRow0", 45, {DOWN, CTRL_E, F10}, {{40, ""}}, {}, 0},
        {"UpBeyondTheAppendCellGoesToTheAppendRow", 45, {DOWN, UP, "new", F10}, {}, {"NEW."}, 0},
        {"RightOnColumn4WrapsToColumn0", 85, {RIGHT, CTRL_E, F10}, {{5, ""}}, {}, 0},
        {"RightBeyondTheAppendCellGoesToColumn0",
         45,
         {UP, END + RIGHT, CTRL_E, F10},
         {{4, ""}},
         {},
         0},
        {"LeftOnColumn0GoesToTheLastColumnOfTheRow",
         45,
         {HOME, LEFT, CTRL_E, F10},
         {{40, ""}},
         {},
         0},
        {"LeftOnColumn0OfAShortRow", 45, {HOME, UP, LEFT, CTRL_E, F10}, {{39, ""}}, {}, 0},
        {"CtrlLeftGoesToColumn0", 45, {CTRL_LEFT, CTRL_E, F10}, {{5, ""}}, {}, 0},
        {"CtrlRightGoesToTheLastColumnOfTheRow",
         45,
         {HOME, DOWN, END + CTRL_RIGHT, CTRL_E, F10},
         {{41, ""}},
         {},
         0},
        {"EndGoesToTheAppendCell", 45, {HOME, END + END, "new.txt\r", F10}, {}, {"NEW.TXT"}, 0},
        {"EnterStoresAndGoesToTheNextCell",
         45,
         {HOME, "Z\r", CTRL_E, F10},
         {{0, "Z0.T"}, {1, ""}},
         {},
         0},
        {"TypedOverAnEmptyExtensionKeepsTheDot",
         3,
         {HOME, "readme\r", HOME, END, "X", F10},
         {{0, "README.X"}},
         {},
         0},
        {"OnlyADotInTheAppendCellStoresNothing", 3, {".\r", "x\r", F10}, {}, {"X."}, 0},
        {"OtherKeyStoresAndBeeps",
         45,
         {HOME, "Z" + F1, CTRL_E + DOWN, "Y\r", F10},
         {{0, ""}, {1, "Y1.T"}},
         {},
         1},
        {"CtrlEOnTheAppendCellDoesNothing", 3, {CTRL_E, "x\r", F10}, {}, {"X."}, 0},
        {"EscLeavesEditsAndDropsDeletedEntries",
         3,
         {HOME, "Z", DOWN, CTRL_E},
         {{0, "Z0.T"}, {1, ""}},
         {},
         0},
    };
    for (const GridCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        FilespecNode* result = edit(numbered(c.count), LIST_FULL_SCREEN, c.keys);
        Specs expected;
        Specs before = numbered(c.count);
        for (int k = 0; k < c.count; k++) {
            auto it = c.changed.find(k);
            if (it == c.changed.end())
                expected.push_back(before[static_cast<size_t>(k)]);
            else if (!it->second.empty())
                expected.push_back(it->second);
        }
        expected.insert(expected.end(), c.appended.begin(), c.appended.end());
        EXPECT_EQ(specs_of(result), expected);
        EXPECT_EQ(line_editor.edit_aborted, c.keys.back() != F10);
        EXPECT_EQ(bells(), c.bells);
        finish(result);
        TearDown();
    }
}

TEST_F(ListEditorTest, CtrlADeletesAll) {
    FilespecNode* result = edit({"A.B", "C.D", "E.F"}, LIST_FULL_SCREEN, {CTRL_A, "x.y\r", F10});
    EXPECT_EQ(specs_of(result), Specs{"X.Y"});
    finish(result);

    SetUp();
    result = edit({"A.B"}, LIST_FULL_SCREEN, {CTRL_A, F10});
    EXPECT_EQ(result, nullptr);
    finish(result);
}

TEST_F(ListEditorTest, FindListFollowsTheLinks) {
    FilespecNode* head = make_list({"A.B", "C.D"});
    EXPECT_EQ(find_list(1, head), head->next);
    EXPECT_EQ(find_list(2, head), nullptr);
    EXPECT_EQ(count_list(head), 2);
    type_keys(" ");
    EXPECT_EQ(find_list(-1, head), head);
    EXPECT_NE(captured_output().find("find_list called with n < 0"), std::string::npos);
    finish(head);
}

TEST_F(ListEditorTest, OutOfMemoryKeepsTheEntriesBuiltSoFar) {
    void* probe = dos_mem_alloc(sizeof(FilespecNode));
    uint64_t node_charge = dos_mem_in_use() - baseline;
    dos_mem_free(probe);
    FilespecNode* old = nullptr;
    dos_mem_set_budget_bytes(dos_mem_in_use() + node_charge);
    type_keys("a.b\r");
    type_keys("c.d\r");
    uint16_t mode = LIST_LINE_MODE;
    FilespecNode* result = GET_LIST(&old, &mode);
    EXPECT_EQ(specs_of(result), Specs{"A.B"});
    EXPECT_TRUE(line_editor.edit_aborted);
    EXPECT_NE(captured_output().find("Out of memory in GET_LIST"), std::string::npos);
    dos_mem_set_budget(nullptr);
    finish(result);
}

} // namespace
