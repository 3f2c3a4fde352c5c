/*
 * Checks the printed and exported file listings, mostly by typing the answers to report_command
 * and comparing the bytes it writes to OUT.TXT with stored reports. The fixture builds a catalogue
 * of two disks, and each case changes settings in cfg or single records before it prints. Some
 * tests replace the catalogue with one of their own, and a few call the formatting helpers
 * directly. Catalogue, settings and output state are global, so tests that loop over cases rebuild
 * them by hand between two cases.
 */
#include "reports/listing.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <string>

#include "catalog/database.h"
#include "catalog/startup.h"
#include "dos/terminal.h"
#include "reports/output.h"
#include "reports/selection.h"
#include "reports/sorting.h"
#include "reports/test_catalogue.h"
#include "support/program_state.h"
#include "support/scratch_drive.h"
#include "ui/config.h"

namespace {

using namespace test_catalogue;

// Stores the seconds in units of two: 14:30:08 becomes 28672 + 960 + 4 = 29636, and an odd second
// is rounded down.
uint16_t dos_time(int hours, int minutes, int seconds) {
    return static_cast<uint16_t>((hours << 11) | (minutes << 5) | (seconds / 2));
}

// Returns the raw bytes; a fixture that cannot be opened is recorded as a failure and read as "".
std::string expected_report(const std::string& fixture) {
    std::ifstream in(std::string(VOLKARTA_TEST_DATA) + "/reports/" + fixture, std::ios::binary);
    EXPECT_TRUE(in.good()) << fixture;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Two disks: DISK1 with its .ID entry, a file in the root, the \UTIL directory's .ID entry, a
// ZIP there and one member; DISK2 with its .ID entry, a second README.TXT and a file without an
// extension.
class ListingTest : public ::testing::Test {
  protected:
    // The order of the calls fixes the file indices that tests below use as plain numbers: 0 is
    // DISK1's .ID entry, 1 README.TXT, 2 the .ID entry of \UTIL, 3 PKZ.ZIP, 4 its member, 5
    // DISK2's .ID entry, 6 the second README.TXT and 7 NOEXT. Add new entries at the end.
    void SetUp() override {
        reset_program_state();
        ASSERT_EQ(allocate_tables(100, 20, 10), 0);
        uint16_t disk1 = add_test_volume("DISK1");
        uint16_t disk2 = add_test_volume("DISK2");
        uint16_t util = add_test_subdir(disk1, "\\UTIL");
        add_test_id(disk1, 0, "First disk");
        uint16_t readme = add_test_file(disk1, 0, "README", "TXT", dos_date(1990, 3, 5), 1234,
                                        "Read me first", "DOCS");
        db.files[readme].time = dos_time(14, 30, 8);
        add_test_id(disk1, util);
        uint16_t zip = add_test_file(disk1, util, "PKZ", "ZIP", dos_date(1991, 6, 1), 5000);
        db.files[zip].time = dos_time(9, 5, 0);
        uint16_t inner = add_test_member(zip, "INNER", "TXT", 200, "Inner, \"quoted\" text");
        db.files[inner].date = dos_date(1991, 5, 31);
        db.files[inner].time = dos_time(23, 59, 58);
        add_test_id(disk2, 0);
        // The literal is split after \x81 because b and e are hex digits and would otherwise be
        // read as part of the escape.
        uint16_t copy = add_test_file(disk2, 0, "README", "TXT", dos_date(1990, 3, 5), 1234,
                                      "Copy \x81"
                                      "ber");
        db.files[copy].time = dos_time(14, 30, 8);
        noext = add_test_file(disk2, 0, "NOEXT", "", dos_date(1987, 1, 1), 10);
        startup_state.database_name = own_text("C:\\CATS\\VOLKARTA.DIR");
        startup_state.start_date = {1990, 12, 25};
    }
    void TearDown() override {
        reset_output_state();
        reset_selection_state();
        release_tables();
    }

    // Select/sort/Print with the keys typed; the report file's bytes.
    std::string print(const std::string& keys) {
        type_keys(keys);
        uint16_t mode = 3;
        report_command(&mode);
        return drive.read("OUT.TXT");
    }

    // Sixty files with only the name column, for page breaks.
    static void sixty_files() {
        free_catalogue();
        init_root();
        uint16_t disk = add_test_volume("PAGES");
        for (int i = 1; i <= 60; i++) {
            // Room for "F60" and its terminator; the two digits keep F02 ahead of F10 when sorted
            // by name.
            char name[4];
            std::snprintf(name, sizeof name, "F%02d", i);
            add_test_file(disk, 0, name, "");
        }
        for (uint16_t* flag :
             {&cfg.print_size, &cfg.print_date, &cfg.print_volume, &cfg.print_subdir,
              &cfg.print_archive_name, &cfg.print_comment, &cfg.print_category})
            *flag = 0;
    }

    ScratchDrive drive;
    uint16_t noext = 0;
};

// Two Enters take the default selection and sort order; then come the disk, the file name and
// Enter for the question after it.
constexpr const char* kDefaultKeys = "\r\rdC:\\OUT.TXT\r\r";
// 95 characters, more than an 80-column line holds, so it has to be wrapped and cut, or only cut
// when truncate_lines is set.
constexpr const char* kLongComment = "This comment is long enough to need a line of its own and "
                                     "then it still goes on past the margin";

// One report to compare: set_up runs on the freshly built fixture, just before keys are typed. It
// is a std::function because some cases capture the fixture to reach noext.
struct ListingCase {
    const char* fixture;
    std::function<void()> set_up;
    const char* keys;
};

// Turns on the optional marks and delimiters together and gives NOEXT the long comment, so that
// one report shows how they combine on a line.
void all_fields(uint16_t noext) {
    cfg.print_dup_flag = 1;
    cfg.comments_first = 1;
    cfg.category_delims = 3;
    cfg.archive_delims = 1;
    db.files[noext].comment = own_text(kLongComment);
}

// The cases that type a sort order such as 1,3,5 also answer one question more at the end;
// blank_lines.txt answers it with 2, the others that do so with Enter.
TEST_F(ListingTest, ReportFilesMatchTheExpectedBytes) {
    const ListingCase cases[] = {
        {"default.txt", [] {}, kDefaultKeys},
        {"all_fields.txt", [this] { all_fields(noext); }, "\r1,3,5\rdC:\\OUT.TXT\r\r\r"},
        {"truncated.txt",
         [this] {
             all_fields(noext);
             cfg.truncate_lines = 1;
         },
         "\r1,3,5\rdC:\\OUT.TXT\r\r\r"},
        {"name_dot.txt", [] { cfg.name_style = 1; }, kDefaultKeys},
        {"date_names.txt",
         [this] {
             cfg.date_style = 3;
             // Month 0 lies outside 1 to 12, so the case covers a date whose month has no name in
             // the style that prints names.
             db.files[noext].date = dos_date(1987, 0, 1);
         },
         kDefaultKeys},
        {"blank_lines.txt", [] { cfg.print_date = 0; }, "\r3,5,1\rdC:\\OUT.TXT\r\r2\r"},
        {"export_plain.txt", [] {}, "\r\re,nC:\\OUT.TXT\r"},
        {"export_quoted.txt", [] {}, "\r\re,yC:\\OUT.TXT\r"},
        {"pages_form_feeds.txt", [] { sixty_files(); }, kDefaultKeys},
        {"pages_line_feeds.txt",
         [] {
             sixty_files();
             cfg.use_form_feeds = 0;
         },
         kDefaultKeys},
    };
    for (const ListingCase& c : cases) {
        SCOPED_TRACE(c.fixture);
        // The order is needed: the tables from the fixture's own SetUp, or from the last case, are
        // released before new ones are allocated. The framework's final TearDown then matches the
        // last SetUp here. The drive is not rebuilt, which is why OUT.TXT is removed separately.
        TearDown();
        SetUp();
        std::filesystem::remove(drive.at("OUT.TXT"));
        c.set_up();
        EXPECT_EQ(print(c.keys), expected_report(c.fixture));
        EXPECT_EQ(sort_state.sort_key_count, 1);
    }
}

// Control characters in names, labels, paths and comments are written as the PC's glyphs; the
// report's own line feeds, form feeds and separators stay controls, whatever separator was typed.
TEST_F(ListingTest, ControlCharactersInTextsAreWrittenAsTheirGlyphs) {
    const struct {
        const char* what;
        const char* keys;
        std::string allowed; // the controls the format writes
        char sep;
    } cases[] = {
        {"report file", kDefaultKeys, "\n\f", 0},
        {"export, tab separated", "\r\re\tnC:\\OUT.TXT\r", "\t\n", '\t'},
        {"export, separator Ctrl-A", "\r\re\x01nC:\\OUT.TXT\r", "\x01\n", '\x01'},
    };
    // tab, line feed, form feed, carriage return and DEL; bell; escape.
    const std::string comment = "a\xE2\x97\x8B"
                                "b\xE2\x97\x99"
                                "c\xE2\x99\x80"
                                "d\xE2\x99\xAA"
                                "e\xE2\x8C\x82";
    const std::string disk = "DISK\xE2\x80\xA2"
                             "2";
    const std::string path = "\\U\xE2\x86\x90TIL";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        std::filesystem::remove(drive.at("OUT.TXT"));
        FileRecord& readme = db.files[1];
        release_text(readme.comment);
        readme.comment = own_text("a\tb\nc\fd\re\x7f");
        // Six characters and five blanks fill the name to 11, the length of a DOS volume label.
        std::strcpy(db.volumes[1].name, "DISK\a2     ");
        // A reference to the pointer in the table, so that the assignment below replaces the path
        // itself. File 3 is the ZIP, which lies in \UTIL.
        char*& util = db.subdirs[db.files[3].subdir].path;
        release_text(util);
        util = own_text("\\U\x1bTIL");
        std::string out = print(c.keys);

        for (size_t i = 0; i < out.size(); i++) {
            // Compared as unsigned, since with a signed char the UTF-8 bytes from 0x80 up would be
            // negative and count as below 0x20.
            auto b = static_cast<unsigned char>(out[i]);
            if (b < 0x20 || b == 0x7F) {
                EXPECT_NE(c.allowed.find(out[i]), std::string::npos) << int{b} << " at " << i;
            }
        }
        // The first README in the output is taken to be DISK1's, whose comment was replaced; the
        // copy on DISK2 sorts after it.
        size_t at = out.find("README");
        ASSERT_NE(at, std::string::npos);
        std::string line = out.substr(at, out.find('\n', at) - at);
        EXPECT_NE(line.find(comment), std::string::npos) << line;
        EXPECT_NE(out.find(disk), std::string::npos);
        EXPECT_NE(out.find(path), std::string::npos);
        if (!c.sep) continue;
        // Every export line has the same fields.
        size_t lines = 0;
        for (size_t start = 0; start < out.size(); start = out.find('\n', start) + 1) {
            std::string l = out.substr(start, out.find('\n', start) - start);
            // Thirteen separators make fourteen fields. A tab inside the comment comes out as a
            // glyph, so it does not add to the count even when the tab is the separator.
            EXPECT_EQ(std::count(l.begin(), l.end(), c.sep), 13) << l;
            lines++;
        }
        // The catalogue has eight entries; without the three .ID entries, five are left for the
        // export.
        EXPECT_EQ(lines, 5u);
    }
}

// The column style always gives 12 characters: the name in 8, a blank, and the extension in 3. The
// dot style does not pad, and keeps the dot even when there is no extension.
TEST_F(ListingTest, FormatNameInBothStyles) {
    EXPECT_EQ(format_name("README", "TXT", NAME_STYLE_COLUMNS), "README   TXT");
    EXPECT_EQ(format_name("NOEXT", "", NAME_STYLE_COLUMNS), "NOEXT       ");
    EXPECT_EQ(format_name("README", "TXT", NAME_STYLE_DOT), "README.TXT");
    EXPECT_EQ(format_name("NOEXT", "", NAME_STYLE_DOT), "NOEXT.");
}

// 2003 comes back as 3, the year within its century. The second 59 is stored as 29 and so comes
// back as 58.
TEST_F(ListingTest, SplitDateTimeGivesTwoDigitYearsAndEvenSeconds) {
    db.files[noext].date = dos_date(2003, 11, 30);
    db.files[noext].time = dos_time(23, 59, 59);
    DateParts d = split_date_time(noext);
    EXPECT_EQ(d.day, 30u);
    EXPECT_EQ(d.month, 11u);
    EXPECT_EQ(d.year, 3u);
    EXPECT_EQ(d.hours, 23u);
    EXPECT_EQ(d.minutes, 59u);
    EXPECT_EQ(d.seconds, 58u);
}

// A .ID entry with only the name column: the volume name in 12 columns, no "Volume label".
TEST_F(ListingTest, IdEntryWithOnlyTheNameColumnShowsTheVolumeName) {
    for (uint16_t* flag : {&cfg.print_size, &cfg.print_date, &cfg.print_volume, &cfg.print_subdir,
                           &cfg.print_archive_name, &cfg.print_comment, &cfg.print_category})
        *flag = 0;
    std::string report = print("\r\rdC:\\OUT.TXT\rn");
    EXPECT_EQ(report.substr(0, 25), "DISK1\nREADME   TXT\n\\UTIL\n");
}

// Leaves only the root set up by init_root. No keys are typed, because the command has to end
// before its first question.
TEST_F(ListingTest, EmptyCatalogueSaysSoAndAsksNothing) {
    free_catalogue();
    init_root();
    uint16_t mode = 1;
    report_command(&mode);
    std::string out = captured_output();
    EXPECT_NE(out.find("No files in database"), std::string::npos);
    EXPECT_EQ(out.find("Enter file selection specs"), std::string::npos);
}

// The empty second line ends the list of search strings. The lower-case "copy" has to find "Copy"
// in the comment of file 6, so the search ignores case.
TEST_F(ListingTest, ZippyTextSearchAsksOnlyForSearchStrings) {
    type_keys("copy\r\r");
    uint16_t mode = 2;
    report_command(&mode);
    std::string out = captured_output();
    EXPECT_NE(out.find("Enter universal search strings (one per line, no * needed): "),
              std::string::npos);
    EXPECT_EQ(out.find("Available selection options"), std::string::npos);
    ASSERT_EQ(db.work_count, 1);
    // The top bit is masked off because the paged report loop sets a mark in the entry that starts
    // a screen.
    EXPECT_EQ(db.work_index[0] & 0x7FFF, 6);
    EXPECT_NE(out.find("Copy"), std::string::npos); // listed on the screen
}

// The flag column marks a file whose name and extension are those of the line before it.
TEST_F(ListingTest, DuplicateFlagNeedsTheNameAndTheExtension) {
    free_catalogue();
    init_root();
    uint16_t disk1 = add_test_volume("DISK1");
    uint16_t disk2 = add_test_volume("DISK2");
    add_test_file(disk1, 0, "README", "DOC");
    add_test_file(disk1, 0, "README", "TXT");
    add_test_file(disk2, 0, "README", "TXT");
    add_test_file(disk2, 0, "READMF", "TXT");
    add_test_file(disk2, 0, "READMF", "");
    // print_volume stays on, as the label is what tells the two README.TXT lines apart.
    for (uint16_t* flag : {&cfg.print_size, &cfg.print_date, &cfg.print_subdir,
                           &cfg.print_archive_name, &cfg.print_comment, &cfg.print_category})
        *flag = 0;
    cfg.print_dup_flag = 1;
    std::string report = print("\r1,-2,3\rdC:\\OUT.TXT\rn");
    std::vector<std::string> files;
    for (size_t start = 0, end; (end = report.find('\n', start)) != std::string::npos;
         start = end + 1)
        if (report.compare(start, 4, "READ") == 0)
            files.push_back(report.substr(start, end - start));
    EXPECT_EQ(files, (std::vector<std::string>{"README   TXT   DISK1", "README   TXT*  DISK2",
                                               "README   DOC   DISK1", "READMF   TXT   DISK2",
                                               "READMF         DISK2"}))
        << report;
}

} // namespace
