#include "catalog/disk_maintenance.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "catalog/database.h"
#include "dos/drives.h"
#include "dos/terminal.h"
#include "reports/test_catalogue.h"
#include "support/program_state.h"
#include "support/scratch_drive.h"
#include "ui/console.h"

using namespace test_catalogue;

namespace {

// The captured output as a transcript: attributes dropped, a move to another row shown as a line
// feed.
std::string plain_output() {
    std::string out = captured_output(), text;
    int row = 1;
    for (size_t i = 0; i < out.size(); i++) {
        if (out[i] == '\033' && i + 1 < out.size() && out[i + 1] == '[') {
            size_t end = i + 2;
            while (end < out.size() && !std::isalpha(static_cast<unsigned char>(out[end])))
                end++;
            if (end < out.size() && out[end] == 'H') {
                int to = std::atoi(out.c_str() + i + 2);
                if (to != row) text += '\n';
                row = to;
            }
            i = end;
        } else if (out[i] != '\r') {
            text += out[i];
        }
    }
    return text;
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

std::vector<std::string> volume_names() {
    std::vector<std::string> names;
    for (uint16_t v = 0; v < db.volume_count; v++)
        names.emplace_back(db.volumes[v].name);
    return names;
}

// Every record and subdirectory belongs to a volume that exists; a member's archive is a plain
// record of the same volume; every subdirectory is used only by its own volume's files.
void expect_consistent() {
    for (uint16_t i = 0; i < db.file_count; i++) {
        const FileRecord& f = db.files[i];
        uint16_t v = f.volume & VOLUME_MASK;
        ASSERT_LT(v, db.volume_count) << "record " << i;
        if (f.volume & MEMBER_FLAG) {
            ASSERT_LT(f.subdir, i) << "record " << i;
            EXPECT_EQ(db.files[f.subdir].volume, v) << "record " << i;
        } else {
            ASSERT_LT(f.subdir, db.subdir_count) << "record " << i;
            if (f.subdir != 0) {
                EXPECT_EQ(db.subdirs[f.subdir].volume, v) << "record " << i;
            }
        }
    }
    for (uint16_t s = 1; s < db.subdir_count; s++)
        EXPECT_LT(db.subdirs[s].volume, db.volume_count) << "subdir " << s;
}

class DiskMaintenanceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_program_state();
        ASSERT_EQ(allocate_tables(100, 20, 10), 0);
        for (const char* name : {"DISK1", "DISK2", "Music", "DISK4"}) {
            uint16_t v = add_test_volume(name);
            add_test_id(v, 0, "disk note");
            uint16_t sub = add_test_subdir(v, "\\UTIL");
            uint16_t zip = add_test_file(v, sub, "PACK", "ZIP", 0, 10, "a comment");
            add_test_member(zip, "INSIDE", "TXT");
            add_test_file(v, 0, "README", "TXT");
        }
        db.unsaved = false;
    }
    void TearDown() override { release_tables(); }

    static void run_rename(uint16_t mode) { rename_disk(&mode); }
    static void run_remove() {
        uint16_t mode = 0;
        remove_disks(&mode);
    }
};

TEST_F(DiskMaintenanceTest, RenameChangesOnlyTheNameAndMarksUnsaved) {
    type_keys("disk2\r");
    type_keys("backup\r");
    run_rename(1);
    std::string out = plain_output();
    EXPECT_NE(out.find("\nEnter old disk name: \n"), std::string::npos) << out;
    EXPECT_NE(out.find("Enter new disk name: "), std::string::npos) << out;
    EXPECT_NE(out.find("Name changed to BACKUP      in database.\n"), std::string::npos) << out;
    EXPECT_EQ(volume_names(), (std::vector<std::string>{"DISK1      ", "BACKUP     ", "Music      ",
                                                        "DISK4      "}));
    EXPECT_EQ(db.file_count, 16);
    EXPECT_TRUE(db.unsaved);
}

TEST_F(DiskMaintenanceTest, MixedCaseRenameKeepsTypedCase) {
    type_keys("DISK1\r");
    type_keys("Tapes\r");
    run_rename(0);
    EXPECT_EQ(find_volume("Tapes      "), 0);
    EXPECT_EQ(find_volume("TAPES      "), -1);
    EXPECT_TRUE(db.unsaved);
}

TEST_F(DiskMaintenanceTest, RenameRefusals) {
    struct Case {
        uint16_t mode;
        const char* old_name;
        const char* new_name; // null: not asked
        const char* message;
    };
    const Case cases[] = {
        {1, "disk1", "disk1", "That name already exists in the database"},
        {1, "disk1", "disk2", "That name already exists in the database"},
        {0, "Disk1", nullptr, "Not found in database"},
        {1, "music", nullptr, "Not found in database"},
        {0, "Music", "DISK4", "That name already exists in the database"},
    };
    const std::vector<std::string> before = volume_names();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.old_name) + " -> " + (c.new_name ? c.new_name : "-"));
        term_test_clear_output();
        type_keys(std::string(c.old_name) + "\r");
        if (c.new_name) type_keys(std::string(c.new_name) + "\r");
        run_rename(c.mode);
        std::string out = plain_output();
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_EQ(out.find('\a'), std::string::npos) << "no bell";
        EXPECT_EQ(out.find("hit any key"), std::string::npos) << "no wait";
        EXPECT_EQ(out.find("Enter new disk name") != std::string::npos, c.new_name != nullptr);
        EXPECT_EQ(volume_names(), before);
        EXPECT_FALSE(db.unsaved);
    }
}

TEST_F(DiskMaintenanceTest, RenameEndsQuietlyOnEmptyOrEscapedNames) {
    const std::vector<std::vector<std::string>> inputs = {
        {"\r"}, {"\x1b"}, {"disk1\r", "\r"}, {"disk1\r", "\x1b"}};
    for (const auto& keys : inputs) {
        term_test_clear_output();
        for (const std::string& k : keys)
            type_keys(k);
        run_rename(1);
        std::string out = plain_output();
        EXPECT_EQ(out.find("Name changed"), std::string::npos) << out;
        EXPECT_EQ(out.find("database"), std::string::npos) << out;
    }
    EXPECT_EQ(volume_names()[0], "DISK1      ");
    EXPECT_FALSE(db.unsaved);
}

TEST_F(DiskMaintenanceTest, CommandsOnAnEmptyCatalogue) {
    release_tables();
    ASSERT_EQ(allocate_tables(100, 20, 10), 0);
    run_rename(1);
    run_remove();
    std::string out = plain_output();
    EXPECT_EQ(count_of(out, "No disks in database"), 2u) << out;
    EXPECT_EQ(out.find("Enter old disk name"), std::string::npos) << out;
    EXPECT_EQ(out.find("Hit space"), std::string::npos) << out;
}

TEST_F(DiskMaintenanceTest, RemoveByNameSeveralInARow) {
    type_keys("e");
    type_keys("disk2\r");
    type_keys("\x05");
    type_keys("Music\r");
    type_keys("E");
    type_keys("nosuchdisk1\r");
    type_keys("\r");
    run_remove();
    std::string out = plain_output();
    EXPECT_EQ(count_of(out, "\nHit space to read volume name from disk drive A, E to enter by\n"
                            "hand (^E mixed case), or ENTER to return to main menu: "),
              4u)
        << out;
    EXPECT_EQ(count_of(out, "Enter name of volume to remove: "), 3u) << out;
    EXPECT_NE(out.find("Volume DISK2       deleted"), std::string::npos) << out;
    EXPECT_NE(out.find("Volume Music       deleted"), std::string::npos) << out;
    EXPECT_NE(out.find("Volume NOSUCHDISK1not found in database\n"), std::string::npos) << out;
    EXPECT_EQ(volume_names(), (std::vector<std::string>{"DISK1      ", "DISK4      "}));
    EXPECT_EQ(db.file_count, 8);
    EXPECT_EQ(db.subdir_count, 3);
    expect_consistent();
    EXPECT_TRUE(db.unsaved);
}

TEST_F(DiskMaintenanceTest, UpperCaseEntryDoesNotFindAMixedCaseName) {
    type_keys("E");
    type_keys("music\r");
    type_keys("\x1b");
    run_remove();
    EXPECT_NE(plain_output().find("Volume MUSIC      not found in database"), std::string::npos);
    EXPECT_EQ(db.volume_count, 4);
    EXPECT_FALSE(db.unsaved);
}

TEST_F(DiskMaintenanceTest, RemoveLoopEnds) {
    const std::vector<std::vector<std::string>> inputs = {
        {"\r"}, {"\x1b"}, {"x"}, {"E", "\r"}, {"E", "\x1b"}};
    for (const auto& keys : inputs) {
        term_test_clear_output();
        for (const std::string& k : keys)
            type_keys(k);
        run_remove();
        std::string out = plain_output();
        EXPECT_EQ(count_of(out, "Hit space"), 1u) << out;
        EXPECT_EQ(out.find("not found"), std::string::npos) << out;
    }
    EXPECT_EQ(db.volume_count, 4);
    EXPECT_FALSE(db.unsaved);
}

TEST_F(DiskMaintenanceTest, RemovingTheLastDiskEndsTheLoop) {
    release_tables();
    ASSERT_EQ(allocate_tables(100, 20, 10), 0);
    add_test_volume("ONLY");
    type_keys("E");
    type_keys("only\r");
    run_remove();
    std::string out = plain_output();
    EXPECT_NE(out.find("Volume ONLY        deleted"), std::string::npos) << out;
    EXPECT_NE(out.find("No disks in database"), std::string::npos) << out;
    EXPECT_EQ(db.volume_count, 0);
}

class RemoveByLabelTest : public DiskMaintenanceTest {
  protected:
    ScratchDrive drive_{'A'};
};

TEST_F(RemoveByLabelTest, LabelOfTheDiskInTheDrive) {
    ASSERT_EQ(dos_write_label(1, "DISK4"), 0);
    type_keys(" ");
    type_keys("\r");
    run_remove();
    std::string out = plain_output();
    EXPECT_NE(out.find("Volume DISK4       deleted"), std::string::npos) << out;
    EXPECT_EQ(volume_names(),
              (std::vector<std::string>{"DISK1      ", "DISK2      ", "Music      "}));
    expect_consistent();
    EXPECT_TRUE(db.unsaved);
}

TEST_F(RemoveByLabelTest, LabelsThatRemoveNothing) {
    type_keys(" ");
    type_keys("\r");
    run_remove();
    EXPECT_NE(plain_output().find("No volume name found\n"), std::string::npos);

    term_test_clear_output();
    ASSERT_EQ(dos_write_label(1, "music"), 0); // labels are upper case: no match for Music
    type_keys(" ");
    type_keys("\r");
    run_remove();
    EXPECT_NE(plain_output().find("Volume MUSIC      not found in database\n"), std::string::npos);
    EXPECT_EQ(db.volume_count, 4);
    EXPECT_FALSE(db.unsaved);
}

TEST_F(RemoveByLabelTest, CancelledDriveCheckReturnsToThePrompt) {
    ASSERT_EQ(dos_write_label(1, "DISK1"), 0);
    std::filesystem::rename(drive_.path(), drive_.path() + ".out"); // the disk is taken out
    type_keys(" ");
    type_keys("n");
    type_keys("\r");
    run_remove();
    std::filesystem::rename(drive_.path() + ".out", drive_.path());
    std::string out = plain_output();
    EXPECT_NE(out.find("Error reading drive A:, is disk properly inserted?"), std::string::npos)
        << out;
    EXPECT_EQ(count_of(out, "Hit space"), 2u) << out;
    EXPECT_EQ(db.volume_count, 4);
}

TEST(RemoveByLabelImageTest, LabelOfAFatImage) {
    if (std::system("command -v mformat >/dev/null 2>&1") != 0) GTEST_SKIP() << "no mtools";
    reset_program_state();
    ScratchDrive host('B');
    std::string image = host.at("disk.img");
    ASSERT_EQ(std::system(("mformat -C -f 1440 -v DISK2 -i '" + image + "' ::").c_str()), 0);
    setenv("VKADRIVE_A", image.c_str(), 1);
    dos_drives_init();
    ASSERT_EQ(allocate_tables(20, 5, 5), 0);
    add_test_volume("DISK1");
    add_test_volume("DISK2");
    type_keys(" ");
    type_keys("\r");
    uint16_t mode = 0;
    remove_disks(&mode);
    unsetenv("VKADRIVE_A");
    dos_drives_init();
    EXPECT_EQ(volume_names(), std::vector<std::string>{"DISK1      "});
    release_tables();
}

} // namespace
