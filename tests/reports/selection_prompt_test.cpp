// The selection questions as a user answers them, and the requests of the batch commands that
// stand for the same answers.
#include "reports/selection.h"

#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

#include "catalog/database.h"
#include "dos/memory.h"
#include "dos/terminal.h"
#include "reports/date_order.h"
#include "reports/selection_test_support.h"
#include "reports/test_catalogue.h"
#include "support/program_state.h"
#include "ui/config.h"
#include "ui/line_editor.h"

namespace {

using namespace test_catalogue;
using namespace selection_test;

// Drives the interactive selection by queued keystrokes: type_keys puts the answers in line,
// select_files or ask_date consumes them, and the tests then read the work list, the selection
// state and the captured screen text. Keys have to be queued before the call, in the order in
// which the questions come up. The catalogue, db, cfg and selection_state are shared globals, so a
// test that loops over cases clears what an earlier case could leave behind. Files are named by
// their index in the test catalogue, 0 to 9.
class SelectionPromptTest : public SelectionTest {
  protected:
    // The base set-up comes first, then the date order is derived from the configuration. Clearing
    // the output last means that shown() sees just what the test itself causes to be printed.
    void SetUp() override {
        SelectionTest::SetUp();
        set_date_order();
        term_test_clear_output();
    }
    // Searches everything captured since the last clear, not just the latest question. A loop that
    // checks a message per case therefore has to clear the output first, or a message of an
    // earlier case would satisfy the check.
    static bool shown(const std::string& text) {
        return captured_output().find(text) != std::string::npos;
    }
};

// Return alone at the option question means no restriction, so the work list is the whole
// catalogue in index order. Option 12 is missing from the menu because no subset exists yet when
// it is printed; the run itself then sets subset_valid.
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

// No option is chosen here, so the missing entries 0 and 1 are due to compare_mode alone.
TEST_F(SelectionPromptTest, EmptyOptionListInCompareModeLeavesIdEntriesOut) {
    selection_state.compare_mode = true;
    type_keys("\r");
    EXPECT_EQ(select_files(0), 0);
    EXPECT_EQ(work_list(), (std::vector<uint16_t>{2, 3, 4, 5, 6, 7, 8, 9}));
}

// Each bad list is refused with its own message and the question is put again. Option 12 counts as
// illegal here because subset_valid is false; with a valid subset it is an ordinary choice.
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
        // A made-up count that a refused list must leave alone: the previous work list may only be
        // replaced once a selection really runs.
        db.work_count = 3;
        type_keys(c.typed);
        // Answers the repeated question. Esc ends the dialogue with result 1, which also shows
        // that the bad list did not end it.
        type_keys("\x1b");
        EXPECT_EQ(select_files(0), 1) << c.typed;
        EXPECT_TRUE(shown(c.message)) << c.typed;
        EXPECT_EQ(db.work_count, 3) << c.typed;
    }
}

// A selection request (the batch commands') selects what the same entries typed at the
// questions select, letter case and all.
TEST_F(SelectionPromptTest, ARequestSelectsWhatTheTypedAnswersSelect) {
    // The request's fields are, in order, options, file specs, rejection specs and search strings.
    // So "-1,9" with *.zip fills the third field, and option 11 with txt and fun fills the fourth.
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
        // Empties the list after the typed result has been copied, so that the comparison below
        // cannot succeed on entries left from the typed run.
        db.work_count = 0;
        // The selection state is not reset after the typed run, so set_selection has to replace
        // the options that run left. It only stores the request; run_selection does the selecting.
        ASSERT_EQ(set_selection(c.request), 0);
        ASSERT_EQ(run_selection(), 0);
        EXPECT_EQ(std::vector<uint16_t>(db.work_index, db.work_index + db.work_count), typed);
    }
}

// A request has nobody to ask again, so set_selection returns 1 with the message the questions
// would print. Option 3 is refused although its number is valid, since its disk name is given at a
// question. In {1, -6} the good first option does not save the request.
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
        // Set for each case, as option 12 is illegal only while there is no previous subset.
        db.subset_valid = false;
        SelectionRequest request;
        request.options = c.options;
        // Gives option 1 a spec to work with, so that the case {1, -6} fails for its illegal
        // option and not for an empty spec list.
        request.file_specs = {"*.*"};
        EXPECT_EQ(set_selection(request), 1);
        EXPECT_TRUE(shown(c.message)) << captured_output();
    }
}

// A spec *.* among the file specs takes every file without testing each (.ID entries and
// members too); the options beside it, and the compare mode's leaving out of .ID entries, still
// apply: the list selected is the one that testing each file gives.
TEST_F(SelectionPromptTest, StarDotStarTakesWhatTestingEachFileTakes) {
    // The expected sets show what still applies beside *.*: option 9 takes out member 4, the
    // rejection spec *.zip takes out 3 and 8, and compare mode takes out 0 and 1. The second case
    // puts *.* behind another spec, so its place in the list must not matter.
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
        // Has to come between set_selection and run_selection: it tests the files against the
        // request just stored, and a run may release patterns when it ends, as the disk name test
        // shows.
        FileSet each = matching();
        ASSERT_EQ(run_selection(), 0);
        std::vector<uint16_t> selected = work_list();
        EXPECT_EQ(FileSet(selected.begin(), selected.end()), each);
        // Checked as well as the comparison above, since two results that agree could both be
        // wrong.
        EXPECT_EQ(each, c.expected);
        reset_selection_state();
    }
}

// The typed name a1 is padded with blanks, so it takes files 0 to 5 and not those on A10. With a
// leading star it is left as typed and means contains, which takes all ten. Lower case is
// accepted.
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
    // Each entry holds the option, the prompt it must bring up, the answers and the files that
    // remain. An empty answer differs by option: it ends the list of specs, makes the subdirectory
    // question come again, and for a comment is a valid pattern that rejects nothing.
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
        // Options and patterns of the case before would otherwise still be in the state. It also
        // means that select_specs is null after the loop unless one of these dialogues filled the
        // wrong list.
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
    // A typed spec is split at the dot and folded to upper case: *.txt is stored with the
    // extension TXT.
    EXPECT_STREQ(selection_state.reject_specs->ext, "TXT");
}

// The specs are alternatives: *.txt takes 2 and 4, and g*, typed without an extension, adds 6. The
// empty line ends the list. The first spec typed is at the head, so finding * and TXT there shows
// that the old OLD.* entry is gone.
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
    // The key for the wait after the message. Nothing was selected, so the result is 1, as for a
    // cancelled dialogue, but here work_count becomes 0 instead of keeping its old value.
    type_keys(" ");
    EXPECT_EQ(select_files(0), 1);
    EXPECT_TRUE(shown("No files match selection criteria"));
    EXPECT_EQ(db.work_count, 0);
}

// The star answers the comment question of option 4 and Esc then breaks off at the subdirectory of
// option 2. By that time a pattern has already been allocated, and cancelling must give it back
// and leave the old work list's count of 2 as it was.
TEST_F(SelectionPromptTest, EscInAParameterCancelsAndReleasesThePatterns) {
    // Taken before any key is read, so the later comparison covers all memory the dialogue
    // allocates.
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

// An empty name is no answer for option 2, so the first Return only brings the question back;
// \games then selects file 6.
TEST_F(SelectionPromptTest, EmptySubdirectoryAsksAgain) {
    type_keys("2\r");
    type_keys("\r");
    type_keys("\\games\r");
    EXPECT_EQ(select_files(0), 0);
    EXPECT_EQ(work_list(), (std::vector<uint16_t>{6}));
}

TEST_F(SelectionPromptTest, PreviousSubsetClearsPageMarks) {
    db.subset_valid = true;
    // Work list entries carry a page mark in their top bit: 2 | 0x8000 is 0x8002 and still stands
    // for file 2. The mark must be taken off before the entry is used as an index or copied to the
    // new list.
    db.work_index[0] = 2 | 0x8000;
    db.work_index[1] = 5;
    db.work_index[2] = 7 | 0x8000;
    db.work_count = 3;
    type_keys("12,8\r");
    EXPECT_EQ(select_files(0), 0);
    EXPECT_TRUE(shown("12 - select from previous subset"));
    EXPECT_TRUE(shown("Selection starting from previous subset"));
    // Option 8 leaves out file 5, and option 12 limits the candidates to 2, 5 and 7, which gives 2
    // and 7. Without option 12 the result would be everything but 5.
    EXPECT_EQ(work_list(), (std::vector<uint16_t>{2, 7}));
}

// The argument 1 makes select_files take selection_options and option_count as they stand. Only
// the menu is skipped: the comment for option 4 is still asked, and the empty answer selects the
// files that have none.
TEST_F(SelectionPromptTest, PresetOptionsAreUsedWithoutAsking) {
    selection_state.selection_options[0] = 4;
    selection_state.option_count = 1;
    type_keys("\r"); // no comment
    EXPECT_EQ(select_files(1), 0);
    EXPECT_FALSE(shown("Available selection options"));
    EXPECT_EQ(work_list(), (std::vector<uint16_t>{1, 3, 5, 6, 8, 9}));

    // Relies on slot 0 still holding the 4 from the first run, so the second 4 makes a duplicate.
    // Preset options go through the same check as typed ones.
    selection_state.selection_options[1] = 4;
    selection_state.option_count = 2;
    term_test_clear_output();
    type_keys("\r");
    EXPECT_EQ(select_files(1), 1); // a preset with a duplicate is refused
    EXPECT_TRUE(shown("Duplicate selection option 4"));
}

// Parameters are asked in the order the options were typed: both sizes for 7, then both dates for
// 6. The empty latest date becomes 0xFFFF, the highest 16-bit value, and so no limit. Sizes 100 to
// 5000 alone would give 2, 3 and 4; the earliest date removes 4.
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

// Both limits belong to the range, so a file dated on the first or the last day is taken.
TEST_F(SelectionPromptTest, TypedDateRangeHoldsTheFilesOfBothDaysTyped) {
    type_keys("6\r");
    type_keys("3/5/90\r");
    type_keys("6/1/91\r");
    EXPECT_EQ(select_files(0), 0);
    EXPECT_TRUE(shown("Enter latest date (mm/dd/yy): (no limit)"));
    EXPECT_EQ(work_list(), (std::vector<uint16_t>{2, 3}));
    EXPECT_TRUE(shown("2 files match selection criteria"));
}

// Each string is stored in upper case with a star in front, the form that means contains, and in
// the order typed: txt becomes *TXT. A file needs to contain just one of them: *TXT finds 2, 4 and
// 7, and *FUN adds 6.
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

// Entering abc does not end the dialogue; the Esc after it does. The result is then null with
// edit_aborted set, and memory in use is back at its starting value, so nothing is left for the
// caller to release.
TEST_F(SelectionPromptTest, GetZipEscReturnsNothing) {
    uint64_t in_use = dos_mem_in_use();
    type_keys("abc\r");
    type_keys("\x1b");
    EXPECT_EQ(get_zip(), nullptr);
    EXPECT_TRUE(line_editor.edit_aborted);
    EXPECT_EQ(dos_mem_in_use(), in_use);
}

// Styles 1 and 3 both put the day first, so 4/7/89 is 4 July there, while style 0 needs 7/4/89 for
// the same day. An empty answer returns the caller's second argument unchanged; 0x1234 is used
// because it is easy to recognise.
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
        // Needed after each change of date_style: the order used for reading and prompting is set
        // up here, not looked up in cfg at each question.
        set_date_order();
        term_test_clear_output();
        type_keys(c.typed);
        EXPECT_EQ(ask_date("earliest", 0x1234), c.expected) << c.typed << " style " << c.style;
        EXPECT_TRUE(shown(std::string("Enter earliest date (") + c.style_name + "): (no limit)"))
            << c.style;
    }
}

// Two numbers are not completed with a default year. The message appears and the question comes
// again, so the second line supplies the result.
TEST_F(SelectionPromptTest, AskDateRefusesFewerThanThreeNumbers) {
    type_keys("7/4\r");
    type_keys("7/4/90\r");
    EXPECT_EQ(ask_date("latest", 0xFFFF), dos_date(1990, 7, 4));
    EXPECT_TRUE(shown("Invalid date"));
}

} // namespace
