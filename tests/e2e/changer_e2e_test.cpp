// A drive with a list of media, as a user feeds it: the real program in a terminal, a FAT image,
// CD-ROM images and folders in drive A, the medium's place on the last row at every prompt.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "e2e/start_up.h"
#include "harness/vt_harness.h"

namespace {

using vt::SessionOptions;
using vt::VtSession;
namespace key = vt::key;

bool have_tools() {
    return std::system("command -v mformat mcopy xorriso >/dev/null 2>&1") == 0;
}

int shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

SessionOptions program(const vt::TempDir& dir, const std::string& media,
                       const std::string& method = "V") {
    SessionOptions options;
    options.argv = {VOLKARTA_BIN};
    options.cwd = dir.path();
    options.env = {"VKAICNF=VOLKARTA.CNF", "VKADRIVE_A=" + media, "VKADISP=" + method};
    return options;
}

// A CD-ROM image with one file, made by xorriso.
void make_cd(const vt::TempDir& dir, const std::string& name, const std::string& volume_id) {
    std::string src = dir.path() + "/src-" + volume_id;
    ASSERT_EQ(shell("mkdir -p " + src), 0);
    std::ofstream(src + "/" + volume_id + ".TXT") << volume_id;
    ASSERT_EQ(
        shell("xorriso -as mkisofs -V " + volume_id + " -o " + dir.path() + "/" + name + " " + src),
        0);
}

// From start-up to the first "Hit space bar" of Start Indexing.
void start_indexing(VtSession& s) {
    ASSERT_TRUE(e2e::reach_main_menu(s));
    s.type("a");
    ASSERT_TRUE(s.wait_for_text("Volkarta Indexing Menu"));
    s.type("i");
    ASSERT_TRUE(s.wait_for_text("Hit space bar"));
}

// The lowest row holding text, or -1.
int lowest_row_with(const VtSession& s, const std::string& text) {
    for (int row = s.rows() - 1; row >= 0; row--)
        if (s.row_text(row).find(text) != std::string::npos) return row;
    return -1;
}

int rows_with(const VtSession& s, const std::string& text) {
    int count = 0;
    for (int row = 0; row < s.rows(); row++)
        if (s.row_text(row).find(text) != std::string::npos) count++;
    return count;
}

testing::AssertionResult last_row_is(VtSession& s, const std::string& text) {
    return s.wait_until([&] { return s.row_text(s.rows() - 1) == text; },
                        "the last row to read \"" + text + "\"");
}

// Indexes the three media of the test below in one run, the screen written by method.
void index_three(const vt::TempDir& dir, const char* method) {
    VtSession s(program(dir,
                        dir.path() + "/floppy.img:" + dir.path() + "/SIMTEL01.ISO:" + dir.path() +
                            "/SIMTEL02.ISO",
                        method));
    ASSERT_NO_FATAL_FAILURE(start_indexing(s));
    const char* places[] = {"A: 1 of 3  floppy.img", "A: 2 of 3  SIMTEL01.ISO",
                            "A: 3 of 3  SIMTEL02.ISO"};
    const char* names[] = {"FLOPPY", "CDONE", "CDTWO"};
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(last_row_is(s, places[i]));
        // The prompt itself is as it always was, on a row of its own.
        vt::Pos at;
        ASSERT_TRUE(s.find_text("Hit space bar to read next disk from drive A", &at));
        EXPECT_LT(at.row, s.rows() - 1);
        s.type(" ");
        ASSERT_TRUE(s.wait_for_text(std::string("Volume name: ") + names[i]));
        // Once answered the place goes, and the disk's own lines are whole.
        EXPECT_NE(s.row_text(s.rows() - 1), places[i]);
    }
    ASSERT_TRUE(last_row_is(s, "A: empty, all 3 media read"));
    s.type("x");
    ASSERT_TRUE(s.wait_for_text("Volkarta Indexing Menu"));
    s.type(key::Esc);
    ASSERT_TRUE(s.wait_for_text("Volkarta Main Menu"));
    s.type("d");
    // The statistics in full: the disks' line comes after the subdirectories' line.
    ASSERT_TRUE(s.wait_for_text("subdirectories ("));
    EXPECT_TRUE(s.wait_for_text("         3  disks"));
}

TEST(ChangerE2E, FatImageAndTwoCdImagesTellTheirPlace) {
    if (!have_tools()) GTEST_SKIP() << "mtools or xorriso not installed";
    vt::TempDir dir;
    ASSERT_EQ(shell("mformat -C -f 720 -v FLOPPY -i " + dir.path() + "/floppy.img ::"), 0);
    ASSERT_NO_FATAL_FAILURE(make_cd(dir, "SIMTEL01.ISO", "CDONE"));
    ASSERT_NO_FATAL_FAILURE(make_cd(dir, "SIMTEL02.ISO", "CDTWO"));
    // Both ways of writing the screen: the video buffer and the DOS console.
    for (const char* method : {"V", "D"}) {
        SCOPED_TRACE(method);
        ASSERT_NO_FATAL_FAILURE(index_three(dir, method));
    }
}

TEST(ChangerE2E, UnlabeledMediaOfferTheirNames) {
    if (!have_tools()) GTEST_SKIP() << "mtools or xorriso not installed";
    vt::TempDir dir;
    std::string image = dir.path() + "/shareware1.img";
    ASSERT_EQ(shell("mformat -C -f 720 -i " + image + " ::"), 0);
    std::string folder = dir.path() + "/Disk Two";
    ASSERT_EQ(shell("mkdir '" + folder + "'"), 0);
    std::ofstream(folder + "/FILE.TXT") << "x";
    VtSession s(program(dir, image + ":" + folder));
    ASSERT_NO_FATAL_FAILURE(start_indexing(s));
    s.type(" ");
    ASSERT_TRUE(s.wait_for_text("Enter option L,E,D,ENTER: "));
    ASSERT_TRUE(last_row_is(s, "A: 1 of 2  shareware1.img"));
    s.type("e");
    ASSERT_TRUE(s.wait_for_text("Enter name for this disk: SHAREWARE1"));
    s.type(key::Enter);
    ASSERT_TRUE(s.wait_for_text("Volume name: SHAREWARE1"));
    ASSERT_TRUE(s.wait_for_text("Name used but not written to disk"));
    ASSERT_TRUE(last_row_is(s, "A: 2 of 2  Disk Two"));
    s.type(" ");
    ASSERT_TRUE(s.wait_until(
        [&] {
            return lowest_row_with(s, "Enter option L,E,D,ENTER:") >
                   lowest_row_with(s, "Name used but not written to disk");
        },
        "the second disk's menu"));
    s.type("e");
    ASSERT_TRUE(s.wait_for_text("Enter name for this disk: DISK TWO"));
    // Editing changes the name offered.
    s.type(key::End);
    s.type("B\r");
    ASSERT_TRUE(s.wait_for_text("Volume name: DISK TWOB"));
}

TEST(ChangerE2E, UnreadableMediumIsTakenOutOnCancel) {
    if (!have_tools()) GTEST_SKIP() << "mtools or xorriso not installed";
    vt::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(make_cd(dir, "GOOD1.ISO", "CDONE"));
    ASSERT_NO_FATAL_FAILURE(make_cd(dir, "BROKEN.ISO", "CDBAD"));
    ASSERT_NO_FATAL_FAILURE(make_cd(dir, "GOOD2.ISO", "CDTWO"));
    // Cut short before its volume descriptor: no disc can be read from it.
    ASSERT_EQ(shell("truncate -s 20000 " + dir.path() + "/BROKEN.ISO"), 0);
    VtSession s(program(dir, dir.path() + "/GOOD1.ISO:" + dir.path() + "/BROKEN.ISO:" + dir.path() +
                                 "/GOOD2.ISO"));
    ASSERT_NO_FATAL_FAILURE(start_indexing(s));
    s.type(" ");
    ASSERT_TRUE(s.wait_for_text("Volume name: CDONE"));
    ASSERT_TRUE(last_row_is(s, "A: 2 of 3  BROKEN.ISO"));
    s.type(" ");
    ASSERT_TRUE(s.wait_for_text("Error reading drive A:, is disk properly inserted?"));
    ASSERT_TRUE(s.wait_for_text("Hit Y to retry, N to cancel operation: "));
    s.type("y");
    ASSERT_TRUE(s.wait_until([&] { return rows_with(s, "Hit Y to retry") == 2; },
                             "the retry to fail again"));
    s.type("n");
    ASSERT_TRUE(s.wait_for_text("Volkarta Indexing Menu"));
    s.type("i");
    ASSERT_TRUE(last_row_is(s, "A: 3 of 3  GOOD2.ISO"));
    s.type(" ");
    ASSERT_TRUE(s.wait_for_text("Volume name: CDTWO"));
}

TEST(ChangerE2E, StartIndexingAgainStartsTheListFromItsFirstMedium) {
    if (!have_tools()) GTEST_SKIP() << "mtools or xorriso not installed";
    vt::TempDir dir;
    ASSERT_EQ(shell("mformat -C -f 720 -v ONE -i " + dir.path() + "/one.img ::"), 0);
    ASSERT_EQ(shell("mformat -C -f 720 -v TWO -i " + dir.path() + "/two.img ::"), 0);
    VtSession s(program(dir, dir.path() + "/one.img:" + dir.path() + "/two.img"));
    ASSERT_NO_FATAL_FAILURE(start_indexing(s));
    for (const char* name : {"ONE", "TWO"}) {
        s.type(" ");
        ASSERT_TRUE(s.wait_for_text(std::string("Volume name: ") + name));
    }
    ASSERT_TRUE(last_row_is(s, "A: empty, all 2 media read"));
    s.type("x");
    ASSERT_TRUE(s.wait_for_text("Volkarta Indexing Menu"));
    // The second run goes through the list again, and the last row says so at its first prompt.
    s.type("i");
    ASSERT_TRUE(last_row_is(s, "A: 1 of 2  one.img  (all were read: from the first again)"));
    s.type(" ");
    ASSERT_TRUE(s.wait_for_text("Volume ONE         replaced")) << s.dump();
    EXPECT_FALSE(s.find_text("Error reading drive A:"));
    ASSERT_TRUE(last_row_is(s, "A: 2 of 2  two.img"));
    s.type(" ");
    ASSERT_TRUE(s.wait_for_text("Volume TWO         replaced"));
    ASSERT_TRUE(last_row_is(s, "A: empty, all 2 media read"));
    s.type("x");
    ASSERT_TRUE(s.wait_for_text("Volkarta Indexing Menu"));
    s.type(key::Esc);
    ASSERT_TRUE(s.wait_for_text("Volkarta Main Menu"));
    s.type("d");
    // The statistics in full: the disks' line comes after the subdirectories' line.
    ASSERT_TRUE(s.wait_for_text("subdirectories ("));
    EXPECT_TRUE(s.wait_for_text("         2  disks"));
}

TEST(ChangerE2E, TheNextDiskPromptNamesTheDriveTheDiskIsReadFrom) {
    if (!have_tools()) GTEST_SKIP() << "mtools or xorriso not installed";
    vt::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(make_cd(dir, "ONE.ISO", "CDONE"));
    SessionOptions options;
    options.argv = {VOLKARTA_BIN};
    options.cwd = dir.path();
    // The disks come from D:; the second indexing drive stays at A:, which is no drive here.
    options.env = {"VKAICNF=VOLKARTA.CNF", "VKADRIVE_D=" + dir.path() + "/ONE.ISO"};
    VtSession s(options);
    ASSERT_TRUE(s.wait_for_text("Configuration unchanged - hit any key"));
    s.type(" ");
    ASSERT_TRUE(s.wait_for_text("database file name or ESC:"));
    s.type(key::Esc);
    ASSERT_TRUE(s.wait_for_text("Volkarta Main Menu"));
    s.type("a");
    ASSERT_TRUE(s.wait_for_text("Volkarta Indexing Menu"));
    s.type("f");
    s.type("d");
    ASSERT_TRUE(s.wait_for_text("First indexing drive   D")) << s.dump();
    s.type("i");
    ASSERT_TRUE(s.wait_for_text("Hit space bar to read next disk from drive D"));
    s.type(" ");
    ASSERT_TRUE(s.wait_for_text("Volume name: CDONE"));
    ASSERT_TRUE(s.wait_until(
        [&] {
            return lowest_row_with(s, "Hit space bar to read next disk from drive D") >
                   lowest_row_with(s, "Volume name: CDONE");
        },
        "the next prompt, for drive D"));
    EXPECT_FALSE(s.find_text("from drive A")) << s.dump();
}

} // namespace
