/*
 * Runs the duplicate, unique and not-backed-up comparison modes over a small catalogue of three
 * disks. One group of tests types keys into report_command and compares the bytes of OUT.TXT, or
 * the captured screen text, with what is expected. The other fills db.work_index by hand and calls
 * duplicate_pass or compact_work_list directly. In that list an entry equal to db.file_count
 * stands for a file the pass has dropped. The tests share the global program state, so the fixture
 * rebuilds it before each test and releases it afterwards.
 */
#include "reports/comparison.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

#include "catalog/database.h"
#include "catalog/startup.h"
#include "dos/terminal.h"
#include "reports/listing.h"
#include "reports/output.h"
#include "reports/selection.h"
#include "reports/sorting.h"
#include "reports/test_catalogue.h"
#include "support/program_state.h"
#include "support/scratch_drive.h"
#include "ui/config.h"

namespace {

using namespace test_catalogue;

// Packs hours from bit 11 and minutes from bit 5, with the seconds left at zero: 10:00 gives 10 *
// 2048 = 20480.
uint16_t dos_time(int hours, int minutes) {
    return static_cast<uint16_t>((hours << 11) | (minutes << 5));
}

// Reads in binary so that line ends are compared as they stand. A missing fixture uses EXPECT,
// since ASSERT cannot be used in a function that returns a value; the caller then gets "" and
// carries on.
std::string expected_report(const std::string& fixture) {
    std::ifstream in(std::string(VOLKARTA_TEST_DATA) + "/reports/comparison/" + fixture,
                     std::ios::binary);
    EXPECT_TRUE(in.good()) << fixture;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint16_t> work_list() {
    return std::vector<uint16_t>(db.work_index, db.work_index + db.work_count);
}

// DISK1 holds its .ID entry, files in the root and in \UTIL (a ZIP with one member there);
// DISK2 and DISK3 hold copies of some of them, newer, older or equal.
class ComparisonTest : public ::testing::Test {
  protected:
    // Each name covers one relation between copies: A is equal on both disks, B is newer on DISK2,
    // E is newer on DISK1, and PK and ZZ have no copy. The expected report files depend on these
    // entries, so a change here changes them too.
    void SetUp() override {
        reset_program_state();
        ASSERT_EQ(allocate_tables(100, 20, 10), 0);
        uint16_t disk1 = add_test_volume("DISK1");
        uint16_t disk2 = add_test_volume("DISK2");
        uint16_t disk3 = add_test_volume("DISK3");
        uint16_t util = add_test_subdir(disk1, "\\UTIL");
        add_test_id(disk1, 0, "First disk");
        file(disk1, 0, "A", "TXT", dos_date(1990, 1, 1), 10, dos_time(10, 0));
        file(disk2, 0, "A", "TXT", dos_date(1990, 1, 1), 10, dos_time(10, 0));
        file(disk1, util, "B", "COM", dos_date(1990, 1, 1), 20);
        file(disk2, 0, "B", "COM", dos_date(1991, 1, 1), 20);
        file(disk1, 0, "E", "BAT", dos_date(1990, 6, 1), 30);
        file(disk2, 0, "E", "BAT", dos_date(1990, 1, 1), 30);
        // F tells date and time apart: on DISK2 the date is equal and only the time is an hour
        // older, while on DISK3 the time is later but the date a year older.
        file(disk1, 0, "F", "SYS", dos_date(1990, 1, 1), 40, dos_time(12, 0));
        file(disk2, 0, "F", "SYS", dos_date(1990, 1, 1), 40, dos_time(11, 0));
        file(disk3, 0, "F", "SYS", dos_date(1989, 1, 1), 40, dos_time(13, 0));
        uint16_t zip = file(disk1, util, "PK", "ZIP", dos_date(1990, 1, 1), 500);
        uint16_t member = add_test_member(zip, "D", "TXT", 50);
        // add_test_member takes no date, so it is set here; the loose D.TXT on DISK3 is then one
        // month newer than the member inside the ZIP.
        db.files[member].date = dos_date(1990, 1, 1);
        file(disk3, 0, "D", "TXT", dos_date(1990, 2, 1), 50);
        file(disk1, 0, "ZZ", "TXT", dos_date(1990, 1, 1), 60);
        startup_state.database_name = own_text("C:\\CATS\\VOLKARTA.DIR");
        // A fixed start date, so that the expected bytes do not depend on the day the tests run.
        startup_state.start_date = {1990, 12, 25};
        cfg.print_dup_flag = 1;
        cfg.print_comment = 0;
        cfg.print_category = 0;
    }
    void TearDown() override {
        reset_output_state();
        reset_selection_state();
        release_tables();
    }

    // Adds a file and then sets its time, which add_test_file does not take; without the last
    // argument the time is 0.
    static uint16_t file(uint16_t volume, uint16_t subdir, const char* name, const char* ext,
                         uint16_t date, uint32_t size, uint16_t time = 0) {
        uint16_t index = add_test_file(volume, subdir, name, ext, date, size);
        db.files[index].time = time;
        return index;
    }

    // Runs a comparison mode with the keys typed; the report file's bytes ("" when none).
    std::string run(uint16_t mode, const std::string& keys) {
        // Removes the report of an earlier run first, so that a run which writes nothing gives ""
        // and not the old bytes.
        std::filesystem::remove(drive.at("OUT.TXT"));
        type_keys(keys);
        report_command(&mode);
        return std::filesystem::exists(drive.at("OUT.TXT")) ? drive.read("OUT.TXT") : "";
    }

    // Puts the given files in the work list, already in sorted order.
    static void set_work_list(std::initializer_list<uint16_t> files) {
        // The order given matters: duplicate_pass finds copies by looking at neighbours, so files
        // of one name must be passed next to each other.
        db.work_count = 0;
        for (uint16_t f : files)
            db.work_index[db.work_count++] = f;
    }

    ScratchDrive drive;
};

// Chooses the disk, names the file and ends the name with Enter; the second Enter answers the
// question that follows the name.
constexpr const char* kToFile = "dC:\\OUT.TXT\r\r";

// After the first Enter, two answers decide whether date and size must match: Enter counts like Y
// in the exact case, and "nn" compares by name alone. The not-backed-up mode asks for the disk
// first, and takes it in lower case. The cases run on one catalogue without a rebuild, so a run
// must leave it usable for the next, with sort_key_count back at 1.
TEST_F(ComparisonTest, ReportFilesMatchTheExpectedBytes) {
    struct Case {
        const char* fixture;
        uint16_t mode;
        std::string keys;
    } cases[] = {
        {"duplicates_exact.txt", MODE_DUPLICATES, std::string("\r\r\r") + kToFile},
        {"duplicates_by_name.txt", MODE_DUPLICATES, std::string("\rnn") + kToFile},
        {"unique_exact.txt", MODE_UNIQUE, std::string("\ryy") + kToFile},
        {"not_backed_up.txt", MODE_NOT_BACKED_UP, std::string("disk1\r\r") + kToFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        EXPECT_EQ(run(c.mode, c.keys), expected_report(c.fixture));
        EXPECT_EQ(sort_state.sort_key_count, 1);
    }
}

// X.TXT has three copies with three dates and the sizes 5, 6 and 5, and Y.TXT shares date and size
// with the last of them. Matching by date finds no pair, so keep_unique 1 leaves all four;
// matching by name alone splits the list into the three X files and Y.
TEST_F(ComparisonTest, DuplicatePassOverThreeCopiesOfOneName) {
    uint16_t disk = 0;
    uint16_t a = file(disk, 0, "X", "TXT", dos_date(1990, 1, 1), 5);
    uint16_t b = file(disk, 0, "X", "TXT", dos_date(1991, 1, 1), 6);
    uint16_t c = file(disk, 0, "X", "TXT", dos_date(1992, 1, 1), 5);
    uint16_t other = file(disk, 0, "Y", "TXT", dos_date(1992, 1, 1), 5);
    struct Case {
        DuplicateCriteria criteria;
        int keep_unique;
        std::vector<uint16_t> expected;
    } cases[] = {
        {{true, true}, 0, {}},
        {{true, false}, 1, {a, b, c, other}},
        {{false, false}, 0, {a, b, c}},
        {{false, false}, 1, {other}},
        // Ordered by date, the two files of size 5 do not stand together.
        {{false, true}, 0, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message()
                     << k.criteria.match_date << k.criteria.match_size << k.keep_unique);
        // Filled again for each case, because the pass overwrites the entries it drops.
        set_work_list({a, b, c, other});
        duplicate_pass(k.criteria, k.keep_unique);
        std::vector<uint16_t> left;
        for (uint16_t f : work_list())
            if (f != db.file_count) left.push_back(f);
        EXPECT_EQ(left, k.expected);
    }
    // The list is circular: the first and the last entry are neighbours.
    set_work_list({a, b, c});
    // By size, a and c match across the ends of the list (both 5), while b with 6 matches neither
    // neighbour and is replaced by db.file_count.
    duplicate_pass({false, true}, 0);
    EXPECT_EQ(work_list(), (std::vector<uint16_t>{a, db.file_count, c}));
}

// A copy has the name and the extension: README.DOC beside README.TXT is no copy of it.
TEST_F(ComparisonTest, OneNameWithTwoExtensionsIsNoDuplicate) {
    uint16_t doc = file(0, 0, "README", "DOC", dos_date(1990, 1, 1), 5);
    uint16_t txt = file(1, 0, "README", "TXT", dos_date(1990, 1, 1), 5);
    set_work_list({doc, txt});
    duplicate_pass({true, true}, 0);
    EXPECT_EQ(work_list(), (std::vector<uint16_t>{db.file_count, db.file_count}));
    set_work_list({doc, txt});
    duplicate_pass({false, false}, 1);
    EXPECT_EQ(work_list(), (std::vector<uint16_t>{doc, txt}));
}

// In a circular list of one entry the file is its own neighbour. It must not count as its own
// copy: it is dropped when duplicates are wanted and kept when unique files are wanted.
TEST_F(ComparisonTest, ASingleFileIsUnique) {
    set_work_list({1});
    duplicate_pass({false, false}, 0);
    EXPECT_EQ(work_list(), std::vector<uint16_t>{db.file_count});
    set_work_list({1});
    duplicate_pass({false, false}, 1);
    EXPECT_EQ(work_list(), std::vector<uint16_t>{1});
}

// The indices 5, 3 and 7 are deliberately not ascending, which shows that the gaps are closed
// without sorting. The result is 0 while three files are left, so it is not the count; that only
// appears in the message.
TEST_F(ComparisonTest, CompactKeepsTheOrderAndReportsTheCount) {
    set_work_list({5, db.file_count, 3, db.file_count, 7});
    EXPECT_EQ(compact_work_list(), 0);
    EXPECT_EQ(work_list(), (std::vector<uint16_t>{5, 3, 7}));
    EXPECT_NE(captured_output().find("3 of these match dup/unique/backedup criteria"),
              std::string::npos);
}

// Option 3 limits the selection to DISK3. The keys for a report file are typed as well, so a
// command that wrongly went on to the output question would leave an OUT.TXT and fail the first
// check.
TEST_F(ComparisonTest, NothingLeftWaitsAndWritesNoReport) {
    // The two files of DISK3 have different names.
    EXPECT_EQ(run(MODE_DUPLICATES, "3\rDISK3\ryy" + std::string(kToFile)), "");
    std::string out = captured_output();
    EXPECT_NE(out.find("0 of these match dup/unique/backedup criteria"), std::string::npos);
    EXPECT_NE(out.find("Hit any key to return to menu..."), std::string::npos);
    EXPECT_EQ(out.find("Output to Printer"), std::string::npos);
}

// Neither a pattern nor the beginning of a name is accepted, although DISK1 to DISK3 would fit
// both. The command ends before the selection questions.
TEST_F(ComparisonTest, DiskToCheckMustBeNamedExactly) {
    for (const char* typed : {"DISK*\r", "DISK\r"}) {
        SCOPED_TRACE(typed);
        // Cleared for each name, so that the message of the first run cannot satisfy the check of
        // the second.
        term_test_clear_output();
        EXPECT_EQ(run(MODE_NOT_BACKED_UP, typed), "");
        std::string out = captured_output();
        EXPECT_NE(out.find("Disk not found in database"), std::string::npos);
        EXPECT_EQ(out.find("Available selection options"), std::string::npos);
    }
}

// Enter alone leaves the command before the selection options are shown.
TEST_F(ComparisonTest, EmptyDiskNameEndsTheCommand) {
    EXPECT_EQ(run(MODE_NOT_BACKED_UP, "\r"), "");
    EXPECT_EQ(captured_output().find("Available selection options"), std::string::npos);
}

} // namespace
