// Indexing disks as a user does it: the real program in a terminal, disk images in drive A.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "e2e/start_up.h"
#include "harness/vt_harness.h"

namespace {

using namespace std::chrono_literals;
using vt::SessionOptions;
using vt::VtSession;
namespace key = vt::key;

bool have_mformat() {
    return std::system("command -v mformat >/dev/null 2>&1") == 0;
}

SessionOptions program(const vt::TempDir& dir, const std::string& drive_a) {
    SessionOptions options;
    options.argv = {VOLKARTA_BIN};
    options.cwd = dir.path();
    options.env = {"VKAICNF=VOLKARTA.CNF", "VKADRIVE_A=" + drive_a};
    return options;
}

// From start-up to the first "Hit space bar" of Start Indexing.
testing::AssertionResult start_indexing(VtSession& s) {
    auto ok = e2e::reach_main_menu(s);
    if (!ok) return ok;
    s.type("a");
    if (!(ok = s.wait_for_text("Volkarta Indexing Menu"))) return ok;
    s.type("i");
    return s.wait_for_text("Hit space bar");
}

TEST(IndexingE2E, ChangerOfThreeImagesThenTheEmptyDrive) {
    ASSERT_TRUE(have_mformat()) << "mtools is needed (.ci/deps.sh installs it)";
    vt::TempDir dir;
    std::string media;
    for (const char* name : {"ALPHA", "BETA", "GAMMA"}) {
        std::string image = dir.path() + "/" + name + ".img";
        std::string command =
            "mformat -C -f 720 -v " + std::string(name) + " -i " + image + " :: >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        media += (media.empty() ? "" : ":") + image;
    }
    VtSession s(program(dir, media));
    ASSERT_TRUE(start_indexing(s));
    for (const char* name : {"ALPHA", "BETA", "GAMMA"}) {
        s.type(" ");
        ASSERT_TRUE(s.wait_for_text(std::string("Volume name: ") + name));
    }
    s.type(" ");
    ASSERT_TRUE(s.wait_for_text("Error reading drive A:, is disk properly inserted?"));
    ASSERT_TRUE(s.wait_for_text("Hit Y to retry, N to cancel operation: "));
    s.type("n");
    ASSERT_TRUE(s.wait_for_text("Volkarta Indexing Menu"));
    s.type(key::Esc);
    ASSERT_TRUE(s.wait_for_text("Volkarta Main Menu"));
    s.type("d");
    // The statistics in full: the disks' line comes after the subdirectories' line.
    ASSERT_TRUE(s.wait_for_text("subdirectories ("));
    EXPECT_TRUE(s.wait_for_text("         3  disks"));
}

TEST(IndexingE2E, DiskWithoutLabelOffersTheFourChoices) {
    vt::TempDir dir;
    std::string disk = dir.path() + "/floppy";
    ASSERT_EQ(std::system(("mkdir -p " + disk).c_str()), 0);
    std::ofstream(disk + "/FILE.TXT") << "x";
    VtSession s(program(dir, disk));
    ASSERT_TRUE(start_indexing(s));
    s.type(" ");
    ASSERT_TRUE(s.wait_for_text("Enter option L,E,D,ENTER: "));
    vt::Pos at;
    ASSERT_TRUE(s.find_text("No volume name found, enter", &at));
    EXPECT_EQ(s.row_text(at.row + 1), "    L - to write a label on the disk in drive A");
    EXPECT_EQ(s.row_text(at.row + 2), "    E - to enter a name to use without writing on disk");
    EXPECT_EQ(s.row_text(at.row + 3), "    D - to list directory");
    EXPECT_EQ(s.row_text(at.row + 4), "    ENTER - to skip");
    s.type("e");
    ASSERT_TRUE(s.wait_for_text("Enter name for this disk: "));
    s.type("mine\r");
    ASSERT_TRUE(s.wait_for_text("Name used but not written to disk"));
    EXPECT_TRUE(s.find_text("Volume name: MINE"));
}

} // namespace
