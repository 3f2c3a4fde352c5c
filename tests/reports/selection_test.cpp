// Which files each selection option takes, alone and combined.
#include "reports/selection.h"

#include <functional>
#include <gtest/gtest.h>

#include "catalog/database.h"
#include "reports/selection_test_support.h"
#include "reports/test_catalogue.h"

namespace {

using namespace test_catalogue;
using namespace selection_test;

// Checks the matching rules directly, without questions: a case fills the global selection_state
// by hand, and matching() returns the set of catalogue files that pass. A case's set_up runs right
// after a reset, so it states just what differs from the empty state. An option takes effect
// through its option_used flag, while its pattern or limits sit in separate fields. The patterns
// are given in the stored form, upper case and padded where needed, since no dialogue prepares
// them here.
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
    // The member has to be added straight after its archive: the entries that follow a file are
    // what show it to be an archive of another kind.
    add_test_member(arj, "TOOL", "EXE", 900);                                         // 11
    uint16_t sfx = add_test_file(a1, 0, "SETUP", "EXE", dos_date(1994, 1, 1), 30000); // 12
    add_test_member(sfx, "SETUP", "INF", 90);                                         // 13
    option_used(10) = true;
    // 3, 4 and 9 come from the standard catalogue. SETUP.EXE, number 12, gets in although its
    // extension is that of a program, because member 13 follows it.
    EXPECT_EQ(matching(), (FileSet{3, 4, 9, 10, 11, 12, 13}));
}

TEST_F(SelectionTest, FileMatchesEachOption) {
    SelectionState& s = selection_state;
    const MatchCase cases[] = {
        {"no options", [] {}, all_but({})},
        {"1: any spec of the list",
         [&] {
             // One matching spec is enough: G* takes 6 and *.TXT takes 2 and 4.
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
             // The directory is tested just for files on disk 1, so 7 drops out there, while files
             // on other disks pass whatever their directory.
             option_used(2) = true;
             s.subdir_pattern = own_text("\\GAMES");
             s.backup_mode = true;
             s.backup_disk = 1;
         },
         all_but({7})},
        {"3: a padded name matches that disk only",
         [&] {
             // The trailing blanks are part of the comparison; they keep A1 from also matching
             // A10.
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
             // Adds 8 and 9 to the files of A1*: their disk name contains A1 but does not begin
             // with it.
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
             // File 2 has a comment too, but without TXT in it. Option 11 finds 2 all the same,
             // since it also looks at the name, extension and category.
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
             // Works only if both limits are inclusive; a strict comparison at either end would
             // leave the set empty.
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
             // Compare mode alone drops 0 and 1. A search string that matches wins over that rule,
             // so 0 is selected, while 1 does not contain FIRST.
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
             // Unlike option 2, the rejection is not limited to backup_disk: file 6 is rejected
             // although that field is set to disk 0.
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
             // The same pattern as for option 4, but in comment_reject, so exactly the files
             // selected there are left out here.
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
             // A file must pass each option in use. Option 9 removes 4, the size range removes 0
             // and 1, and A10 or the size range removes 6 to 9. File 5 stays because the upper
             // limit is 100000 here, not the 5000 of the size case above.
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
        // Must come before set_up, or flags and patterns of the previous case would narrow this
        // one as well.
        reset_selection_state();
        c.set_up();
        EXPECT_EQ(matching(), c.expected) << c.what;
    }
}

} // namespace
