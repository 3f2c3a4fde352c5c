#include "reports/selection.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

#include "catalog/database.h"
#include "dos/memory.h"
#include "dos/terminal.h"
#include "reports/date_order.h"
#include "reports/test_catalogue.h"
#include "support/program_state.h"
#include "ui/config.h"
#include "ui/line_editor.h"

namespace {

using namespace test_catalogue;

using FileSet = std::set<uint16_t>;

// Ten records on three disks: .ID entries (0, 1), a ZIP archive in \UTIL with one member (3, 4),
// the configured exception COMMAND.COM (5), a lower-case "zip" extension (8) and an ARC (9).
class SelectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_program_state();
        ASSERT_EQ(allocate_tables(100, 20, 10), 0);
        uint16_t a1 = add_test_volume("A1");
        uint16_t a10 = add_test_volume("A10");
        uint16_t xa1y = add_test_volume("XA1Y");
        uint16_t util = add_test_subdir(a1, "\\UTIL");
        uint16_t games = add_test_subdir(a10, "\\GAMES");
        add_test_id(a1, 0, "first disk");                                                     // 0
        add_test_id(a1, util);                                                                // 1
        add_test_file(a1, 0, "README", "TXT", dos_date(1990, 3, 5), 100, "read me", "DOCS");  // 2
        uint16_t zip = add_test_file(a1, util, "PKZ", "ZIP", dos_date(1991, 6, 1), 5000);     // 3
        add_test_member(zip, "INNER", "TXT", 200, "Inner txt");                               // 4
        add_test_file(a1, 0, "COMMAND", "COM", dos_date(1988, 1, 1), 25000);                  // 5
        add_test_file(a10, games, "GAME", "EXE", dos_date(1993, 2, 2), 9000, nullptr, "fun"); // 6
        add_test_file(a10, 0, "NOTES", "DOC", dos_date(1989, 1, 1), 50, "has txt inside");    // 7
        add_test_file(xa1y, 0, "OLD", "zip", dos_date(1990, 1, 1), 10);                       // 8
        add_test_file(xa1y, 0, "NEW", "ARC", dos_date(1992, 1, 1), 20);                       // 9
    }
    void TearDown() override {
        reset_selection_state();
        release_tables();
    }

    static FileSet matching() {
        FileSet out;
        for (uint16_t i = 0; i < db.file_count; i++)
            if (file_matches(i)) out.insert(i);
        return out;
    }
    static FileSet all_but(const FileSet& left_out) {
        FileSet out;
        for (uint16_t i = 0; i < db.file_count; i++)
            if (!left_out.count(i)) out.insert(i);
        return out;
    }
    static FilespecNode* spec_list(const std::vector<std::pair<const char*, const char*>>& specs) {
        FilespecNode* head = nullptr;
        FilespecNode** tail = &head;
        for (const auto& [name, ext] : specs) {
            auto* node = static_cast<FilespecNode*>(dos_mem_alloc(sizeof(FilespecNode)));
            std::memset(node, 0, sizeof *node);
            std::strcpy(node->name, name);
            std::strcpy(node->ext, ext);
            *tail = node;
            tail = &node->next;
        }
        return head;
    }
    static SearchNode* search_list(const char* text) {
        auto* node = static_cast<SearchNode*>(dos_mem_alloc(sizeof(SearchNode)));
        node->text = own_text(text);
        node->next = nullptr;
        return node;
    }
    static std::vector<uint16_t> work_list() {
        return std::vector<uint16_t>(db.work_index, db.work_index + db.work_count);
    }
};

struct MatchCase {
    const char* what;
    std::function<void()> set_up;
    FileSet expected;
};

// "Only archive files and members" takes the archives of kinds beyond the table by the members
// that follow them: an ARJ, a self-extracting program; a plain program stays out.
TEST_F(SelectionTest, ArchivesOfOtherKindsByTheirMembers) {
    uint16_t a1 = 0;
    uint16_t arj = add_test_file(a1, 0, "TOOLS", "ARJ", dos_date(1994, 1, 1), 700);   // 10
    add_test_member(arj, "TOOL", "EXE", 900);                                         // 11
    uint16_t sfx = add_test_file(a1, 0, "SETUP", "EXE", dos_date(1994, 1, 1), 30000); // 12
    add_test_member(sfx, "SETUP", "INF", 90);                                         // 13
    option_used(10) = true;
    EXPECT_EQ(matching(), (FileSet{3, 4, 9, 10, 11, 12, 13}));
}

TEST_F(SelectionTest, FileMatchesEachOption) {
    SelectionState& s = selection_state;
    const MatchCase cases[] = {
        {"no options", [] {}, all_but({})},
        {"1: any spec of the list",
         [&] {
             option_used(1) = true;
             s.select_specs = spec_list({{"G*", "*"}, {"*", "TXT"}});
         },
         {2, 4, 6}},
        {"1: an empty list rejects everything", [] { option_used(1) = true; }, {}},
        {"2: members judged by their archive's directory",
         [&] {
             option_used(2) = true;
             s.subdir_pattern = own_text("\\UTIL");
         },
         {1, 3, 4}},
        {"2: in backup mode only on the disk being checked",
         [&] {
             option_used(2) = true;
             s.subdir_pattern = own_text("\\GAMES");
             s.backup_mode = true;
             s.backup_disk = 1;
         },
         all_but({7})},
        {"3: a padded name matches that disk only",
         [&] {
             option_used(3) = true;
             s.disk_pattern = own_text("A1         ");
         },
         {0, 1, 2, 3, 4, 5}},
        {"3: trailing star",
         [&] {
             option_used(3) = true;
             s.disk_pattern = own_text("A1*");
         },
         {0, 1, 2, 3, 4, 5, 6, 7}},
        {"3: leading star means contains",
         [&] {
             option_used(3) = true;
             s.disk_pattern = own_text("*A1");
         },
         all_but({})},
        {"4: empty pattern passes files without a comment",
         [] { option_used(4) = true; },
         {1, 3, 5, 6, 8, 9}},
        {"4: star passes every file with a comment",
         [&] {
             option_used(4) = true;
             s.comment_pattern = own_text("*");
         },
         {0, 2, 4, 7}},
        {"4: contains, letters folded",
         [&] {
             option_used(4) = true;
             s.comment_pattern = own_text("*TXT");
         },
         {4, 7}},
        {"5: category",
         [&] {
             option_used(5) = true;
             s.category_pattern = own_text("DOCS");
         },
         {2}},
        {"6: date range",
         [&] {
             option_used(6) = true;
             s.earliest_date = dos_date(1990, 1, 2);
             s.latest_date = dos_date(1991, 12, 31);
         },
         {2, 3}},
        {"6: date range, both days included",
         [&] {
             option_used(6) = true;
             s.earliest_date = dos_date(1990, 3, 5);
             s.latest_date = dos_date(1991, 6, 1);
         },
         {2, 3}},
        {"6: a range of one day",
         [&] {
             option_used(6) = true;
             s.earliest_date = s.latest_date = dos_date(1992, 1, 1);
         },
         {9}},
        {"7: size range, both ends included",
         [&] {
             option_used(7) = true;
             s.min_size = 100;
             s.max_size = 5000;
         },
         {2, 3, 4}},
        {"8: configured exceptions", [] { option_used(8) = true; }, all_but({5})},
        {"9: no archive members", [] { option_used(9) = true; }, all_but({4})},
        {"10: archives by exact extension, and members", [] { option_used(10) = true; }, {3, 4, 9}},
        {"11: search strings in name, extension, comment, category",
         [&] {
             option_used(11) = true;
             s.search_strings = search_list("*TXT");
         },
         {2, 4, 7}},
        {"11: selects .ID entries even in compare mode",
         [&] {
             option_used(11) = true;
             s.search_strings = search_list("*FIRST");
             s.compare_mode = true;
         },
         {0}},
        {"compare mode leaves .ID entries out", [&] { s.compare_mode = true; }, all_but({0, 1})},
        {"-1: rejection specs",
         [&] {
             option_used(-1) = true;
             s.reject_specs = spec_list({{"*", "TXT"}});
         },
         all_but({2, 4})},
        {"-2: rejection directory, also for members",
         [&] {
             option_used(-2) = true;
             s.subdir_reject = own_text("\\UTIL");
         },
         all_but({1, 3, 4})},
        {"-2: on every disk in backup mode",
         [&] {
             option_used(-2) = true;
             s.subdir_reject = own_text("\\GAMES");
             s.backup_mode = true;
             s.backup_disk = 0;
         },
         all_but({6})},
        {"-3: rejection disk",
         [&] {
             option_used(-3) = true;
             s.disk_reject = own_text("A1*");
         },
         {8, 9}},
        {"-4: empty pattern rejects nothing", [] { option_used(-4) = true; }, all_but({})},
        {"-4: rejection comment",
         [&] {
             option_used(-4) = true;
             s.comment_reject = own_text("*TXT");
         },
         all_but({4, 7})},
        {"-5: rejection category",
         [&] {
             option_used(-5) = true;
             s.category_reject = own_text("F*");
         },
         all_but({6})},
        {"options combine",
         [&] {
             option_used(9) = true;
             option_used(-3) = true;
             s.disk_reject = own_text("*A10");
             option_used(7) = true;
             s.min_size = 100;
             s.max_size = 100000;
         },
         {2, 3, 5}},
    };
    for (const MatchCase& c : cases) {
        reset_selection_state();
        c.set_up();
        EXPECT_EQ(matching(), c.expected) << c.what;
    }
}

class SelectionPromptTest : public SelectionTest {
  protected:
    void SetUp() override {
        SelectionTest::SetUp();
        set_date_order();
        term_test_clear_output();
    }
    static bool shown(const std::string& text) {
        return captured_output().find(text) != std::string::npos;
    }
};

TEST_F(SelectionPromptTest, EmptyOptionListSelectsEveryFile) {
    type_keys("\r");
    EXPECT_EQ(select_files(0), 0);
    EXPECT_EQ(db.work_count, 10);
    EXPECT_EQ(work_list(), (std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_TRUE(db.subset_valid);
    EXPECT_TRUE(shown("Available selection options"));
    EXPECT_FALSE(shown("12 - select from previous subset"));
    EXPECT_TRUE(shown("10 files match selection criteria"));
}

TEST_F(SelectionPromptTest, EmptyOptionListInCompareModeLeavesIdEntriesOut) {
    selection_state.compare_mode = true;
    type_keys("\r");
    EXPECT_EQ(select_files(0), 0);
    EXPECT_EQ(work_list(), (std::vector<uint16_t>{2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(SelectionPromptTest, BadOptionListsAskAgain) {
    db.subset_valid = false;
    const struct {
        const char* typed;
        const char* message;
    } cases[] = {
        {"9,9\r", "Duplicate selection option 9"},
        {"13\r", "Illegal selection option 13"},
        {"-6\r", "Illegal selection option -6"},
        {"12\r", "Illegal selection option 12"},
        {"8 x\r", "Error, bad selection option x"},
        {"8,8,8,8,8,8,8,8,8,8,8,8,8,8,8,8,8,8,8,8\r", "Too many selection options"},
        // Nineteen are not too many: the duplicate is what is wrong with them.
        {"8,8,8,8,8,8,8,8,8,8,8,8,8,8,8,8,8,8,8\r", "Duplicate selection option 8"},
    };
    for (const auto& c : cases) {
        term_test_clear_output();
        db.work_count = 3;
        type_keys(c.typed);
        type_keys("\x1b");
        EXPECT_EQ(select_files(0), 1) << c.typed;
        EXPECT_TRUE(shown(c.message)) << c.typed;
        EXPECT_EQ(db.work_count, 3) << c.typed;
    }
}

// A selection request (the batch commands') selects what the same entries typed at the
// questions select, letter case and all.
TEST_F(SelectionPromptTest, ARequestSelectsWhatTheTypedAnswersSelect) {
    const struct {
        const char* typed;
        SelectionRequest request;
    } cases[] = {
        {"1\r*.txt\rpkz.*\r\r", {{1}, {"*.txt", "pkz.*"}, {}, {}}},
        {"11\rtxt\rfun\r\r", {{11}, {}, {}, {"txt", "fun"}}},
        {"-1,9\r*.zip\r\r", {{-1, 9}, {}, {"*.zip"}, {}}},
        {"10\r", {{10}, {}, {}, {}}},
        {"\r", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        type_keys(c.typed);
        ASSERT_EQ(select_files(0), 0);
        std::vector<uint16_t> typed(db.work_index, db.work_index + db.work_count);
        db.work_count = 0;
        ASSERT_EQ(set_selection(c.request), 0);
        ASSERT_EQ(run_selection(), 0);
        EXPECT_EQ(std::vector<uint16_t>(db.work_index, db.work_index + db.work_count), typed);
    }
}

TEST_F(SelectionPromptTest, ARequestIsRefusedWhereTheQuestionsWouldRefuseOrAsk) {
    const struct {
        std::vector<int16_t> options;
        const char* message;
    } cases[] = {
        {{8, 8}, "Duplicate selection option 8"},
        {{12}, "Illegal selection option 12"}, // no previous subset
        {{3}, "Selection option 3 is only asked"},
        {{1, -6}, "Illegal selection option -6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        term_test_clear_output();
        db.subset_valid = false;
        SelectionRequest request;
        request.options = c.options;
        request.file_specs = {"*.*"};
        EXPECT_EQ(set_selection(request), 1);
        EXPECT_TRUE(shown(c.message)) << captured_output();
    }
}

// A spec *.* among the file specs takes every file without testing each (.ID entries and
// members too); the options beside it, and the compare mode's leaving out of .ID entries, still
// apply: the list selected is the one that testing each file gives.
TEST_F(SelectionPromptTest, StarDotStarTakesWhatTestingEachFileTakes) {
    const struct {
        SelectionRequest request;
        bool compare_mode;
        FileSet expected;
    } cases[] = {
        {{{1}, {"*.*"}, {}, {}}, false, all_but({})},
        {{{1}, {"*.txt", "*.*"}, {}, {}}, false, all_but({})},
        {{{1, 9}, {"*.*"}, {}, {}}, false, all_but({4})},
        {{{1, -1}, {"*.*"}, {"*.zip"}, {}}, false, all_but({3, 8})},
        {{{1}, {"*.*"}, {}, {}}, true, all_but({0, 1})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.file_specs.size());
        selection_state.compare_mode = c.compare_mode;
        ASSERT_EQ(set_selection(c.request), 0);
        FileSet each = matching();
        ASSERT_EQ(run_selection(), 0);
        std::vector<uint16_t> selected = work_list();
        EXPECT_EQ(FileSet(selected.begin(), selected.end()), each);
        EXPECT_EQ(each, c.expected);
        reset_selection_state();
    }
}

TEST_F(SelectionPromptTest, DiskNameIsPaddedUnlessItStartsWithAStar) {
    const struct {
        const char* typed;
        std::vector<uint16_t> expected;
    } cases[] = {{"a1\r", {0, 1, 2, 3, 4, 5}}, {"*a1\r", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}};
    for (const auto& c : cases) {
        type_keys("3\r");
        type_keys(c.typed);
        EXPECT_EQ(select_files(0), 0) << c.typed;
        EXPECT_EQ(work_list(), c.expected) << c.typed;
        EXPECT_EQ(selection_state.disk_pattern, nullptr); // released after the run
    }
}

// The rejection options' prompts, answered as a user types them.
TEST_F(SelectionPromptTest, RejectionOptionsAskForTheirPatterns) {
    const struct {
        const char* option;
        const char* prompt;
        std::vector<const char*> typed;
        FileSet expected;
    } cases[] = {
        {"-1\r", "Enter file rejection specs (one per line):", {"*.txt\r", "\r"}, all_but({2, 4})},
        {"-2\r",
         "Enter subdirectory rejection name (with leading \\):",
         {"\r", "\\util\r"}, // an empty name asks again
         all_but({1, 3, 4})},
        {"-3\r", "Enter disk rejection name: ", {"a1\r"}, {6, 7, 8, 9}}, // padded: not A10
        {"-4\r",
         "Enter comment to reject (* matches any, return matches none):",
         {"*txt\r"},
         all_but({4, 7})},
        {"-4\r",
         "Enter comment to reject (* matches any, return matches none):",
         {"\r"},
         all_but({})},
        {"-5\r",
         "Enter category to reject (* matches any, return matches none):",
         {"f*\r"},
         all_but({6})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.option) + c.typed[0]);
        reset_selection_state();
        term_test_clear_output();
        type_keys(c.option);
        for (const char* keys : c.typed)
            type_keys(keys);
        EXPECT_EQ(select_files(0), 0);
        EXPECT_TRUE(shown(c.prompt));
        std::vector<uint16_t> list = work_list();
        EXPECT_EQ(FileSet(list.begin(), list.end()), c.expected);
    }
    // The typed rejection specs are kept in their own list, for the next run.
    EXPECT_EQ(selection_state.select_specs, nullptr);
    type_keys("-1\r");
    type_keys("*.txt\r");
    type_keys("\r");
    EXPECT_EQ(select_files(0), 0);
    EXPECT_EQ(selection_state.select_specs, nullptr);
    ASSERT_NE(selection_state.reject_specs, nullptr);
    EXPECT_STREQ(selection_state.reject_specs->ext, "TXT");
}

TEST_F(SelectionPromptTest, FileSpecsAreTypedOnePerLine) {
    selection_state.select_specs = spec_list({{"OLD", "*"}}); // replaced by the typed list
    type_keys("1\r");
    type_keys("*.txt\r");
    type_keys("g*\r");
    type_keys("\r");
    EXPECT_EQ(select_files(0), 0);
    EXPECT_TRUE(shown("Enter file selection specs (one per line):"));
    EXPECT_EQ(work_list(), (std::vector<uint16_t>{2, 4, 6}));
    ASSERT_NE(selection_state.select_specs, nullptr);
    EXPECT_STREQ(selection_state.select_specs->name, "*");
    EXPECT_STREQ(selection_state.select_specs->ext, "TXT");
}

TEST_F(SelectionPromptTest, NothingMatchingSaysSoAndWaits) {
    type_keys("3\r");
    type_keys("ZZZ\r");
    type_keys(" ");
    EXPECT_EQ(select_files(0), 1);
    EXPECT_TRUE(shown("No files match selection criteria"));
    EXPECT_EQ(db.work_count, 0);
}

TEST_F(SelectionPromptTest, EscInAParameterCancelsAndReleasesThePatterns) {
    uint64_t in_use = dos_mem_in_use();
    db.work_count = 2;
    type_keys("4,2\r");
    type_keys("*\r");
    type_keys("\x1b");
    EXPECT_EQ(select_files(0), 1);
    EXPECT_TRUE(shown("Enter subdirectory name (with leading \\): "));
    EXPECT_EQ(selection_state.comment_pattern, nullptr);
    EXPECT_EQ(dos_mem_in_use(), in_use);
    EXPECT_EQ(db.work_count, 2);
}

TEST_F(SelectionPromptTest, EmptySubdirectoryAsksAgain) {
    type_keys("2\r");
    type_keys("\r");
    type_keys("\\games\r");
    EXPECT_EQ(select_files(0), 0);
    EXPECT_EQ(work_list(), (std::vector<uint16_t>{6}));
}

TEST_F(SelectionPromptTest, PreviousSubsetClearsPageMarks) {
    db.subset_valid = true;
    db.work_index[0] = 2 | 0x8000;
    db.work_index[1] = 5;
    db.work_index[2] = 7 | 0x8000;
    db.work_count = 3;
    type_keys("12,8\r");
    EXPECT_EQ(select_files(0), 0);
    EXPECT_TRUE(shown("12 - select from previous subset"));
    EXPECT_TRUE(shown("Selection starting from previous subset"));
    EXPECT_EQ(work_list(), (std::vector<uint16_t>{2, 7}));
}

TEST_F(SelectionPromptTest, PresetOptionsAreUsedWithoutAsking) {
    selection_state.selection_options[0] = 4;
    selection_state.option_count = 1;
    type_keys("\r"); // no comment
    EXPECT_EQ(select_files(1), 0);
    EXPECT_FALSE(shown("Available selection options"));
    EXPECT_EQ(work_list(), (std::vector<uint16_t>{1, 3, 5, 6, 8, 9}));

    selection_state.selection_options[1] = 4;
    selection_state.option_count = 2;
    term_test_clear_output();
    type_keys("\r");
    EXPECT_EQ(select_files(1), 1); // a preset with a duplicate is refused
    EXPECT_TRUE(shown("Duplicate selection option 4"));
}

TEST_F(SelectionPromptTest, SizeAndDateRanges) {
    type_keys("7,6\r");
    type_keys("100\r");
    type_keys("5000\r");
    type_keys("1/2/90\r");
    type_keys("\r");
    EXPECT_EQ(select_files(0), 0);
    EXPECT_EQ(selection_state.earliest_date, dos_date(1990, 1, 2));
    EXPECT_EQ(selection_state.latest_date, 0xFFFF);
    EXPECT_EQ(work_list(), (std::vector<uint16_t>{2, 3}));
}

TEST_F(SelectionPromptTest, TypedDateRangeHoldsTheFilesOfBothDaysTyped) {
    type_keys("6\r");
    type_keys("3/5/90\r");
    type_keys("6/1/91\r");
    EXPECT_EQ(select_files(0), 0);
    EXPECT_TRUE(shown("Enter latest date (mm/dd/yy): (no limit)"));
    EXPECT_EQ(work_list(), (std::vector<uint16_t>{2, 3}));
    EXPECT_TRUE(shown("2 files match selection criteria"));
}

TEST_F(SelectionPromptTest, SearchStringsAreUpperCasedContainsPatterns) {
    type_keys("11\r");
    type_keys("txt\r");
    type_keys("fun\r");
    type_keys("\r");
    EXPECT_EQ(select_files(0), 0);
    ASSERT_NE(selection_state.search_strings, nullptr);
    EXPECT_STREQ(selection_state.search_strings->text, "*TXT");
    ASSERT_NE(selection_state.search_strings->next, nullptr);
    EXPECT_STREQ(selection_state.search_strings->next->text, "*FUN");
    EXPECT_EQ(work_list(), (std::vector<uint16_t>{2, 4, 6, 7}));
}

TEST_F(SelectionPromptTest, GetZipEscReturnsNothing) {
    uint64_t in_use = dos_mem_in_use();
    type_keys("abc\r");
    type_keys("\x1b");
    EXPECT_EQ(get_zip(), nullptr);
    EXPECT_TRUE(line_editor.edit_aborted);
    EXPECT_EQ(dos_mem_in_use(), in_use);
}

TEST_F(SelectionPromptTest, AskDateFollowsTheDateStyle) {
    const struct {
        uint16_t style;
        const char* typed;
        const char* style_name;
        uint16_t expected;
    } cases[] = {
        {0, "7/4/89\r", "mm/dd/yy", dos_date(1989, 7, 4)},
        {0, "7/4/1989\r", "mm/dd/yy", dos_date(1989, 7, 4)},
        {0, "1/1/5\r", "mm/dd/yy", dos_date(2005, 1, 1)},
        // Two-digit years run from 80 (1980, where DOS dates begin) to 79 (2079).
        {0, "1/1/80\r", "mm/dd/yy", dos_date(1980, 1, 1)},
        {0, "12/31/79\r", "mm/dd/yy", dos_date(2079, 12, 31)},
        {1, "4/7/89\r", "dd/mm/yy", dos_date(1989, 7, 4)},
        {3, "4/7/89\r", "dd/mm/yy", dos_date(1989, 7, 4)},
        {2, "89/7/4\r", "yy/mm/dd", dos_date(1989, 7, 4)},
        {0, "\r", "mm/dd/yy", 0x1234},
    };
    for (const auto& c : cases) {
        cfg.date_style = c.style;
        set_date_order();
        term_test_clear_output();
        type_keys(c.typed);
        EXPECT_EQ(ask_date("earliest", 0x1234), c.expected) << c.typed << " style " << c.style;
        EXPECT_TRUE(shown(std::string("Enter earliest date (") + c.style_name + "): (no limit)"))
            << c.style;
    }
}

TEST_F(SelectionPromptTest, AskDateRefusesFewerThanThreeNumbers) {
    type_keys("7/4\r");
    type_keys("7/4/90\r");
    EXPECT_EQ(ask_date("latest", 0xFFFF), dos_date(1990, 7, 4));
    EXPECT_TRUE(shown("Invalid date"));
}

} // namespace
