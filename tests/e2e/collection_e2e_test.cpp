// Many catalogues searched as one (--in): the real program over catalogues that --index made of
// host folders, each listing under its catalogue's heading, the unreadable ones named, and the
// duplicate report across all of them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "catalog/database.h"
#include "catalog/startup.h"
#include "dos/drives.h"
#include "e2e/batch_run.h"
#include "harness/vt_harness.h"
#include "support/program_state.h"
#include "ui/config.h"
#include "ui/config_file.h"

namespace {

namespace fs = std::filesystem;

using e2e::read_file;
using e2e::Result;
using e2e::run;
using e2e::write_file;

// Indexes a host folder into the catalogue (a path relative to dir, without .DIR).
void index_folder(const std::string& dir, const std::string& folder, const std::string& base) {
    Result r =
        run(dir, {"--index", "A:", "--", base + ".CNF", base + ".DIR"}, {"VKADRIVE_A=" + folder});
    ASSERT_EQ(r.status, 0) << r.err;
}

std::vector<std::string> headings(const std::string& out) {
    std::vector<std::string> found;
    size_t start = 0;
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = out.substr(start, end - start);
        if (!line.empty() && line[0] == '\f') line.erase(0, 1);
        if (line.rfind("Catalogue ", 0) == 0) found.push_back(line.substr(10));
    }
    return found;
}

const fs::file_time_type kWhen = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);

// work/shelf/ONE.DIR holds the disks ALPHA and DELTA, work/shelf/old/TWO.DIR the disk BETA and
// work/shelf/old/THREE.DIR the disk GAMMA. README.TXT is the same file on ALPHA, DELTA and BETA;
// on GAMMA it has the same size and another date; TOOLS.EXE has another size on BETA.
class Collection : public ::testing::Test {
  protected:
    void SetUp() override {
        work = tmp.path() + "/work";
        std::string disks = tmp.path() + "/disks";
        write_file(disks + "/alpha/README.TXT", "read me\n", kWhen);
        write_file(disks + "/alpha/TOOLS.EXE", "MZ tools", kWhen);
        write_file(disks + "/delta/README.TXT", "read me\n", kWhen);
        write_file(disks + "/beta/README.TXT", "read me\n", kWhen);
        write_file(disks + "/beta/TOOLS.EXE", "MZ tools, bigger", kWhen);
        write_file(disks + "/beta/SUB/NOTES.TXT", "notes\n", kWhen);
        write_file(disks + "/gamma/README.TXT", "read me\n", kWhen - std::chrono::hours(48));
        write_file(disks + "/gamma/OTHER.DAT", "x", kWhen);
        fs::create_directories(work + "/shelf/old");
        index_folder(work, disks + "/alpha", "shelf/ONE");
        index_folder(work, disks + "/delta", "shelf/ONE");
        index_folder(work, disks + "/beta", "shelf/old/TWO");
        index_folder(work, disks + "/gamma", "shelf/old/THREE");
    }
    vt::TempDir tmp;
    std::string work;
};

TEST_F(Collection, EachCataloguesListingStandsUnderItsHeading) {
    // A catalogue's part is exactly what the listing of that catalogue alone gives; one without
    // a match has no heading.
    Result r = run(work, {"--find", "README.TXT", "--in", "shelf"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    Result one = run(work, {"--find", "README.TXT", "--", "shelf/ONE.CNF", "shelf/ONE.DIR"});
    Result three =
        run(work, {"--find", "README.TXT", "--", "shelf/THREE.CNF", "shelf/old/THREE.DIR"});
    Result two = run(work, {"--find", "README.TXT", "--", "shelf/TWO.CNF", "shelf/old/TWO.DIR"});
    ASSERT_EQ(one.status, 0);
    EXPECT_EQ(r.out, "Catalogue shelf/ONE.DIR\n" + one.out + "Catalogue shelf/old/THREE.DIR\n" +
                         three.out + "Catalogue shelf/old/TWO.DIR\n" + two.out);
    EXPECT_NE(one.out.find("ALPHA"), std::string::npos);
    EXPECT_NE(one.out.find("DELTA"), std::string::npos);

    r = run(work, {"--search", "NOTES", "--in", "shelf"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(headings(r.out), std::vector<std::string>{"shelf/old/TWO.DIR"});
    EXPECT_NE(r.out.find("\\SUB"), std::string::npos) << r.out;

    // Nothing anywhere: status 1 and one line, not one per catalogue.
    r = run(work, {"--find", "NOTHERE.XYZ", "--in", "shelf"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "volkarta: Nothing found in any of the 3 catalogues\n");

    // The catalogues in the order named, a directory's in path order; export lines carry no
    // headings.
    r = run(work, {"--volumes", "--in", "shelf/old", "shelf/ONE.DIR"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(headings(r.out), (std::vector<std::string>{"shelf/old/THREE.DIR", "shelf/old/TWO.DIR",
                                                         "shelf/ONE.DIR"}));
    size_t gamma = r.out.find("GAMMA"), beta = r.out.find("BETA"), delta = r.out.find("DELTA");
    EXPECT_LT(r.out.find("THREE.DIR"), gamma);
    EXPECT_LT(gamma, r.out.find("Catalogue shelf/old/TWO.DIR"));
    EXPECT_LT(r.out.find("Catalogue shelf/old/TWO.DIR"), beta);
    EXPECT_LT(r.out.find("Catalogue shelf/ONE.DIR"), delta);
    r = run(work, {"--volumes", "--export", ";", "--in", "shelf"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("Catalogue"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"GAMMA      \";"), std::string::npos) << r.out;

    r = run(work, {"--stats", "--in", "shelf/old/TWO.DIR", "shelf/ONE.DIR"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(headings(r.out), (std::vector<std::string>{"shelf/old/TWO.DIR", "shelf/ONE.DIR"}));
    EXPECT_NE(r.out.find("2  disks"), std::string::npos) << r.out;
}

TEST_F(Collection, RecordsNameTheirCatalogueAndTsvHasOneHeaderRow) {
    std::string root = fs::canonical(work).string();
    Result r = run(work, {"--find", "README.TXT", "--tsv", "--in", "shelf"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> rows;
    size_t start = 0;
    for (size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1)
        rows.push_back(r.out.substr(start, end - start));
    ASSERT_EQ(rows.size(), 5u) << r.out;
    EXPECT_EQ(rows[0].rfind("catalogue\tdisk\t", 0), 0u);
    const char* expected[][2] = {{"/shelf/ONE.DIR", "ALPHA"},
                                 {"/shelf/ONE.DIR", "DELTA"},
                                 {"/shelf/old/THREE.DIR", "GAMMA"},
                                 {"/shelf/old/TWO.DIR", "BETA"}};
    for (size_t i = 0; i < 4; i++)
        EXPECT_EQ(rows[i + 1].rfind(root + expected[i][0] + "\t" + expected[i][1] + "\t", 0), 0u)
            << rows[i + 1];
    r = run(work, {"--volumes", "--json", "--in", "shelf/old"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("Catalogue"), std::string::npos);
    size_t three =
        r.out.find("{\"catalogue\":\"" + root + "/shelf/old/THREE.DIR\",\"disk\":\"GAMMA\"");
    size_t two = r.out.find("{\"catalogue\":\"" + root + "/shelf/old/TWO.DIR\",\"disk\":\"BETA\"");
    EXPECT_NE(three, std::string::npos) << r.out;
    EXPECT_NE(two, std::string::npos) << r.out;
    EXPECT_LT(three, two);
}

TEST_F(Collection, AnUnreadableCatalogueIsNamedAndTheOthersAreStillListed) {
    write_file(work + "/shelf/BAD.DIR", "not a catalogue at all\n");
    fs::create_directories(work + "/empty");
    Result r = run(work, {"--find", "README.TXT", "--in", "shelf", "missing.DIR", "empty"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(headings(r.out), (std::vector<std::string>{"shelf/ONE.DIR", "shelf/old/THREE.DIR",
                                                         "shelf/old/TWO.DIR"}));
    EXPECT_NE(r.err.find("volkarta: Catalogue shelf/BAD.DIR cannot be read"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("volkarta: Catalogue missing.DIR not found"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("volkarta: Directory empty holds no catalogue"), std::string::npos)
        << r.err;
    // Nothing found in the readable ones is still an error when one could not be read.
    r = run(work, {"--find", "NOTHERE.XYZ", "--in", "shelf"});
    EXPECT_EQ(r.status, 2);
}

TEST_F(Collection, MoreDirectoriesThanDriveLettersAreEachRead) {
    // Outside the start directory each directory needs a drive letter of its own while its
    // catalogue is read: thirty of them are more than there are letters.
    std::string far = tmp.path() + "/far";
    for (int i = 10; i < 40; i++) {
        std::string dir = far + "/" + std::to_string(i);
        fs::create_directories(dir);
        fs::copy_file(work + "/shelf/old/TWO.DIR", dir + "/TWO.DIR");
    }
    Result r = run(work, {"--find", "NOTES.TXT", "--in", far});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(headings(r.out).size(), 30u) << r.err;
    EXPECT_EQ(headings(r.out).back(), far + "/39/TWO.DIR");
}

TEST_F(Collection, DuplicatesAcrossCataloguesNameTheCatalogueAndTheDisk) {
    Result r = run(work, {"--duplicates", "--in", "shelf"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(r.out.substr(start, end - start));
    ASSERT_EQ(lines.size(), 5u) << r.out;
    EXPECT_EQ(lines[0], " Duplicate File Listing");
    EXPECT_EQ(lines[1], "");
    // Same name, size, date and time: ALPHA and DELTA in one catalogue, BETA in another; not
    // GAMMA's older copy, nor the TOOLS.EXE of another size. The catalogue column is as wide
    // as its longest name.
    const char* expected[][2] = {{"shelf/ONE.DIR      ", "ALPHA"},
                                 {"shelf/ONE.DIR      ", "DELTA"},
                                 {"shelf/old/TWO.DIR  ", "BETA"}};
    for (size_t i = 0; i < 3; i++) {
        const std::string& line = lines[i + 2];
        SCOPED_TRACE(line);
        EXPECT_EQ(line.rfind("README   TXT        8  ", 0), 0u);
        size_t at = line.find(expected[i][0]);
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(line.compare(at + 19, std::strlen(expected[i][1]), expected[i][1]), 0);
        EXPECT_NE(line.find("Root", at), std::string::npos);
    }
    r = run(work, {"--duplicates", "--in", "shelf/old/THREE.DIR", "shelf/old/TWO.DIR"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "volkarta: No duplicate files\n");
    // Without --in, the configured catalogue alone.
    r = run(work, {"--duplicates", "--", "shelf/ONE.CNF", "shelf/ONE.DIR"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("ALPHA"), std::string::npos);
    EXPECT_NE(r.out.find("DELTA"), std::string::npos);
}

TEST(CollectionCrc, ArchiveMembersOfOneNameSizeAndDateDifferByTheirCrc) {
    if (std::system("command -v zip >/dev/null 2>&1") != 0) GTEST_SKIP() << "zip not installed";
    vt::TempDir tmp;
    std::string work = tmp.path() + "/work";
    fs::create_directories(work + "/cats");
    // Three ZIPs, each on a disk of its own catalogue, holding INNER.TXT of one size and date;
    // the second's has other bytes. The long-names file keeps each member's CRC-32.
    const char* texts[] = {"aaaa", "bbbb", "aaaa"};
    for (int i = 0; i < 3; i++) {
        std::string n = std::to_string(i + 1);
        std::string src = tmp.path() + "/src" + n, disk = tmp.path() + "/disk" + n;
        write_file(src + "/INNER.TXT", texts[i], kWhen);
        fs::create_directories(disk);
        std::string zip = "cd '" + src + "' && zip -qX '" + disk + "/A" + n + ".ZIP' INNER.TXT";
        ASSERT_EQ(std::system(zip.c_str()), 0);
        index_folder(work, disk, "cats/C" + n);
    }
    Result r = run(work, {"--duplicates", "--in", "cats"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("cats/C1.DIR  DISK1        Root  A1.ZIP\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("cats/C3.DIR  DISK3        Root  A3.ZIP\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("DISK2"), std::string::npos) << r.out;
    // Without the long-names files the CRC-32 is not known: name, size and date decide.
    r = run(work, {"--duplicates", "--in", "cats"}, {"VKALONG=0"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("DISK2"), std::string::npos) << r.out;
}

// The settings file dir/STYLE.CNF with the date style, saved as the menus save it.
void save_date_style(const std::string& dir, uint16_t style) {
    reset_program_state();
    setenv("VKADRIVE_C", dir.c_str(), 1);
    dos_drives_init();
    cfg.date_style = style;
    startup_state.config_name = own_text("C:\\STYLE.CNF");
    type_keys("\r");
    save_config();
    unsetenv("VKADRIVE_C");
    dos_drives_init();
    ASSERT_TRUE(fs::exists(dir + "/STYLE.CNF"));
}

// The duplicate report across catalogues writes the date as the settings' date style has it; the
// files are of 23 July 1994, a day no month number stands for.
TEST(CollectionDates, DuplicatesAcrossCataloguesWriteTheDateInTheSettingsStyle) {
    vt::TempDir tmp;
    std::string work = tmp.path() + "/work";
    fs::create_directories(work + "/cats");
    for (const char* n : {"1", "2"}) {
        std::string disk = tmp.path() + "/disk" + n;
        write_file(disk + "/SAME.TXT", "same");
        ASSERT_EQ(e2e::shell_run("touch -d '1994-07-23 10:30:00' " + disk + "/SAME.TXT"), 0);
        index_folder(work, disk, std::string("cats/C") + n);
    }
    const struct {
        uint16_t style;
        const char* date;
    } cases[] = {{0, " 7/23/94"}, {1, "23/ 7/94"}, {2, "94/ 7/23"}, {3, "23-Jul-94"}};
    for (const auto& c : cases) {
        SCOPED_TRACE("date style " + std::to_string(c.style));
        ASSERT_NO_FATAL_FAILURE(save_date_style(work, c.style));
        Result r = run(work, {"--duplicates", "--in", "cats", "--", "STYLE.CNF"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string line = std::string("SAME     TXT        4  ") + c.date + "  10:30  ";
        EXPECT_NE(r.out.find("\n" + line + "cats/C1.DIR  DISK1"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\n" + line + "cats/C2.DIR  DISK2"), std::string::npos) << r.out;
    }
}

} // namespace
