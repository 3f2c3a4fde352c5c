// Indexing when a disk does not make it easy, as users meet it: a directory of thousands of names
// indexed in batch whatever standard input is, Ctrl-C in the middle of a long walk in the menus,
// and a FAT image cut short, in batch and in the menus. The real program runs; the catalogue it
// saves is read back here.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "catalog/database.h"
#include "catalog/database_file.h"
#include "catalog/startup.h"
#include "dos/drives.h"
#include "e2e/batch_run.h"
#include "e2e/start_up.h"
#include "harness/vt_harness.h"
#include "reports/test_catalogue.h"
#include "support/program_state.h"
#include "ui/config.h"
#include "ui/config_file.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace key = vt::key;

using e2e::read_file;

int shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

bool have_fat_tools() {
    return shell("command -v mkfs.fat mcopy mmd") == 0;
}

// Runs work in this test process with drive C: on dir, as the program has it when started there.
void with_c_on(const std::string& dir, const std::function<void()>& work) {
    reset_program_state();
    setenv("VKADRIVE_C", dir.c_str(), 1);
    dos_drives_init();
    work();
    release_tables();
    unsetenv("VKADRIVE_C");
    dos_drives_init();
}

// The settings file of dir, with room for files tables of the given size.
void save_limits(const std::string& dir, uint16_t files) {
    with_c_on(dir, [&] {
        cfg.limit_files = files;
        startup_state.config_name = own_text("C:\\VOLKARTA.CNF");
        type_keys("\r");
        save_config();
    });
    ASSERT_TRUE(fs::exists(dir + "/VOLKARTA.CNF"));
}

// Loads dir's VOLKARTA.DIR into this process for check(), in tables of the given size.
void with_saved_catalogue(const std::string& dir, uint16_t files,
                          const std::function<void()>& check) {
    with_c_on(dir, [&] {
        ASSERT_EQ(allocate_tables(files, 600, 300), 0);
        load_database("C:\\VOLKARTA.DIR");
        check();
    });
}

using e2e::Result;

// The disk line of a batch run for a disk of that many files and subdirectories.
std::string disk_line_start(const std::string& name, unsigned files, unsigned subdirs) {
    char line[64];
    std::snprintf(line, sizeof line, "%-11s %6u files %5u subdirectories", name.c_str(), files,
                  subdirs);
    return line;
}

// True when a row below the one holding text starts with start.
bool shown_below(const vt::VtSession& s, const char* text, const char* start) {
    vt::Pos at;
    if (!s.find_text(text, &at)) return false;
    for (int row = at.row + 1; row < s.rows(); row++)
        if (s.row_text(row).rfind(start, 0) == 0) return true;
    return false;
}

// The menu program in a directory without settings or catalogue, from its start to the first
// "Hit space bar" of Start Indexing.
void start_indexing(vt::VtSession& s) {
    ASSERT_TRUE(e2e::reach_main_menu(s));
    s.type("a");
    ASSERT_TRUE(s.wait_for_text("Volkarta Indexing Menu"));
    s.type("i");
    ASSERT_TRUE(s.wait_for_text("Hit space bar"));
}

vt::SessionOptions menu_program(const std::string& dir, const std::string& drive_a) {
    vt::SessionOptions options;
    options.argv = {VOLKARTA_BIN};
    options.cwd = dir;
    options.env = {"VKADRIVE_A=" + drive_a};
    options.lifetime = 120s;
    return options;
}

// Ends the indexing run at its next "Hit space bar", writes the catalogue and quits.
void save_and_quit(vt::VtSession& s) {
    s.type("x");
    ASSERT_TRUE(s.wait_until([&] { return !s.find_text("any other key if done:"); },
                             "the indexing run to end"));
    s.type(key::Esc);
    ASSERT_TRUE(s.wait_for_text("Volkarta Main Menu"));
    s.type("w");
    ASSERT_TRUE(s.wait_for_text("output database file name or ESC:"));
    s.type(key::Enter);
    ASSERT_TRUE(
        s.wait_until([&] { return shown_below(s, "Saving to file", "Ready"); }, "the save to end"));
    s.type(vt::ctrl('q'));
    int status = -1;
    ASSERT_TRUE(s.wait_for_exit(&status));
    EXPECT_EQ(status, 0);
}

// A folder GROW: ten files in its root and BIG, a directory of 5,000. The catalogue knows it from
// when BIG held 3,000, every 500th file with a comment.
TEST(WalkE2E, ABigDirectoryIsIndexedWholeWhateverStandardInputIs) {
    vt::TempDir dir, host;
    std::string grow = host.path() + "/grow";
    fs::create_directories(grow + "/BIG");
    for (int i = 0; i < 10; i++)
        std::ofstream(grow + "/R" + std::to_string(i) + ".TXT") << i;
    for (int i = 0; i < 5000; i++)
        std::ofstream(grow + "/BIG/F" + std::to_string(i) + ".TXT") << i;
    constexpr uint16_t kFiles = 6000;
    ASSERT_NO_FATAL_FAILURE(save_limits(dir.path(), kFiles));
    with_c_on(dir.path(), [&] {
        using namespace test_catalogue;
        ASSERT_EQ(allocate_tables(kFiles, 600, 300), 0);
        uint16_t disk = add_test_volume("GROW");
        uint16_t big = add_test_subdir(disk, "\\BIG");
        for (int i = 0; i < 3000; i++) {
            std::string name = "F" + std::to_string(i);
            std::string note = "note " + std::to_string(i);
            add_test_file(disk, big, name.c_str(), "TXT", 0, 1,
                          i % 500 == 0 ? note.c_str() : nullptr);
        }
        db.volumes[disk].nfiles = 3000;
        db.volumes[disk].nsubdirs = 1;
        save_database("C:\\VOLKARTA.DIR");
    });
    auto check_catalogue = [&] {
        with_saved_catalogue(dir.path(), kFiles, [] {
            ASSERT_EQ(db.volume_count, 1);
            EXPECT_EQ(db.volumes[0].nfiles, 5010);
            EXPECT_EQ(db.file_count, 5012); // and the .ID entries of the disk and of BIG
            int notes = 0;
            for (uint16_t j = 0; j < db.file_count; j++) {
                if (!db.files[j].comment) continue;
                notes++;
                EXPECT_EQ(std::string(db.files[j].comment),
                          "note " + std::string(db.files[j].name + 1));
            }
            EXPECT_EQ(notes, 6);
        });
    };
    const std::string expected = disk_line_start("GROW", 5010, 1);
    const std::vector<std::string> env = {"VKADRIVE_A=" + grow};
    struct Case {
        const char* what;
        e2e::Batch input;
    };
    const Case cases[] = {
        {"/dev/null", {}},
        {"a pipe with Ctrl-C in it", {true, "\x03 \x03q\r"}},
        {"a pipe at its end", {true, ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result r = e2e::run(dir.path(), {"--index", "A:"}, env, c.input);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.substr(0, expected.size()), expected) << r.out;
        ASSERT_NO_FATAL_FAILURE(check_catalogue());
    }

    // A terminal nobody types at.
    vt::SessionOptions options;
    options.argv = {VOLKARTA_BIN, "--index", "A:"};
    options.cwd = dir.path();
    options.env = env;
    options.lifetime = 120s;
    vt::VtSession s(options);
    int status = -1;
    ASSERT_TRUE(s.wait_for_exit(&status, 100s));
    EXPECT_EQ(status, 0) << s.dump();
    EXPECT_TRUE(s.find_text(expected)) << s.dump();
    EXPECT_FALSE(s.find_text("volkarta:")) << s.dump();
    ASSERT_NO_FATAL_FAILURE(check_catalogue());
}

// A disk of 300 empty directories fills page after page with "No files found"; Ctrl-C at the
// first "--More--" ends the walk there and then.
TEST(WalkE2E, CtrlCDuringAWalkStopsItAtOnce) {
    vt::TempDir dir, host;
    std::string disk = host.path() + "/many";
    for (int i = 100; i < 400; i++)
        fs::create_directories(disk + "/D" + std::to_string(i));
    std::ofstream(disk + "/D399/LAST.TXT") << "last";
    vt::VtSession s(menu_program(dir.path(), disk));
    ASSERT_NO_FATAL_FAILURE(start_indexing(s));
    s.type(" ");
    ASSERT_TRUE(s.wait_for_text("Enter option L,E,D,ENTER:"));
    s.type("e");
    ASSERT_TRUE(s.wait_for_text("Enter name for this disk:"));
    s.type("MANY");
    s.type(key::Enter);
    ASSERT_TRUE(s.wait_for_text("--More--", 30s));
    std::string page = s.screen_text();
    s.type(vt::ctrl('c'));
    ASSERT_TRUE(
        s.wait_for_text("Indexing interrupted, volume MANY recorded as far as it was read", 30s))
        << s.dump();
    // Nothing was listed after the pause: the page held the last directory named.
    size_t last = page.rfind("No files found in A:\\D");
    ASSERT_NE(last, std::string::npos) << page;
    int last_listed = std::atoi(page.c_str() + last + std::strlen("No files found in A:\\D"));
    EXPECT_LT(last_listed, 399);
    EXPECT_FALSE(s.find_text("--More--")) << s.dump();
    s.type("k");
    ASSERT_TRUE(s.wait_until(
        [&] { return shown_below(s, "recorded as far as it was read", "Hit space bar"); },
        "the next disk to be asked for"));
    ASSERT_NO_FATAL_FAILURE(save_and_quit(s));
    with_saved_catalogue(dir.path(), 3000, [&] {
        ASSERT_EQ(db.volume_count, 1);
        EXPECT_STREQ(db.volumes[0].name, "MANY       ");
        EXPECT_LE(db.volumes[0].nsubdirs, last_listed - 100 + 2);
        EXPECT_GT(db.volumes[0].nsubdirs, 0);
        for (uint16_t j = 0; j < db.file_count; j++)
            EXPECT_STRNE(db.files[j].name, "LAST");
    });
}

// A 1.44 MB floppy image and a copy of it cut to 20,000 bytes: the root directory and the first
// clusters survive, BIG.TXT and the directory SUB lie past the cut.
struct CutFloppy {
    vt::TempDir images;
    std::string whole, cut;
    testing::AssertionResult make() {
        whole = images.path() + "/whole.img";
        cut = images.path() + "/cut.img";
        std::string small = images.path() + "/small", big = images.path() + "/big";
        std::ofstream(small) << "small";
        std::ofstream(big) << std::string(100000, 'b');
        const std::string i = " -i " + whole;
        if (shell("mkfs.fat -C -n FLOPPY " + whole + " 1440") != 0 ||
            shell("mcopy" + i + " " + small + " ::SMALL.TXT") != 0 ||
            shell("mcopy" + i + " " + big + " ::BIG.TXT") != 0 ||
            shell("mmd" + i + " ::SUB") != 0 ||
            shell("mcopy" + i + " " + small + " ::SUB/INNER.TXT") != 0)
            return testing::AssertionFailure() << "mtools failed";
        fs::copy_file(whole, cut);
        fs::resize_file(cut, 20000);
        return testing::AssertionSuccess();
    }
};

constexpr const char* kRootError = "Error reading drive A: in A:\\*.*, is the disk damaged?";
constexpr const char* kSubError = "Error reading drive A: in A:\\SUB\\*.*, is the disk damaged?";

TEST(WalkE2E, AFloppyImageCutShortIsADamagedDiskInBatch) {
    if (!have_fat_tools()) GTEST_SKIP() << "mkfs.fat or mtools not installed";
    CutFloppy floppy;
    ASSERT_TRUE(floppy.make());
    // A new disk: what could be read is recorded, and the run says it was not all.
    vt::TempDir fresh;
    Result r = e2e::run(fresh.path(), {"--index", "A:"}, {"VKADRIVE_A=" + floppy.cut});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::string("volkarta: ") + kRootError + "\n" + "volkarta: " + kSubError +
                         "\n" + "volkarta: Unable to read directory A:\\SUB\n" +
                         "volkarta: Indexing interrupted, volume FLOPPY recorded as far as it "
                         "was read\n");
    EXPECT_EQ(r.out.substr(0, 45), disk_line_start("FLOPPY", 2, 1)) << r.out;
    with_saved_catalogue(fresh.path(), 3000, [] {
        ASSERT_EQ(db.volume_count, 1);
        EXPECT_EQ(db.volumes[0].nfiles, 2);
    });

    // The whole disk catalogued first: the cut copy leaves it as it was.
    vt::TempDir known;
    Result first = e2e::run(known.path(), {"--index", "A:"}, {"VKADRIVE_A=" + floppy.whole});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out.substr(0, 45), disk_line_start("FLOPPY", 3, 1)) << first.out;
    const std::string saved = read_file(known.path() + "/VOLKARTA.DIR");
    r = e2e::run(known.path(), {"--index", "A:"}, {"VKADRIVE_A=" + floppy.cut});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("volkarta: Indexing interrupted, volume FLOPPY kept as it was\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(known.path() + "/VOLKARTA.DIR"), saved);
}

TEST(WalkE2E, AFloppyImageCutShortAsksToReadAgainInTheMenus) {
    if (!have_fat_tools()) GTEST_SKIP() << "mkfs.fat or mtools not installed";
    CutFloppy floppy;
    ASSERT_TRUE(floppy.make());
    vt::TempDir dir;
    vt::VtSession s(menu_program(dir.path(), floppy.cut));
    ASSERT_NO_FATAL_FAILURE(start_indexing(s));
    s.type(" ");
    ASSERT_TRUE(s.wait_for_text(kRootError)) << s.dump();
    ASSERT_TRUE(s.wait_for_text("Hit Y to retry, N to cancel operation:"));
    // Read again: the image is as short as before.
    s.type("y");
    ASSERT_TRUE(s.wait_until(
        [&] {
            std::string screen = s.screen_text();
            size_t first = screen.find(kRootError);
            return first != std::string::npos &&
                   screen.find(kRootError, first + 1) != std::string::npos;
        },
        "the question asked again"));
    s.type("n");
    ASSERT_TRUE(s.wait_for_text(kSubError)) << s.dump();
    s.type("n");
    ASSERT_TRUE(s.wait_for_text("Unable to read directory A:\\SUB")) << s.dump();
    ASSERT_TRUE(
        s.wait_for_text("Indexing interrupted, volume FLOPPY recorded as far as it was read"));
    s.type("k");
    ASSERT_TRUE(s.wait_until(
        [&] { return shown_below(s, "recorded as far as it was read", "Hit space bar"); },
        "the next disk to be asked for"));
    ASSERT_NO_FATAL_FAILURE(save_and_quit(s));
    with_saved_catalogue(dir.path(), 3000, [] {
        ASSERT_EQ(db.volume_count, 1);
        EXPECT_STREQ(db.volumes[0].name, "FLOPPY     ");
        EXPECT_EQ(db.volumes[0].nfiles, 2);
        EXPECT_EQ(db.volumes[0].nsubdirs, 1);
    });
}

} // namespace
