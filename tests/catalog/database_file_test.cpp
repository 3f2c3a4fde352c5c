// Writing the database file: its bytes field by field, what comes back when it is loaded again,
// and a save that fails at any step or on a full disk keeping the old file and the catalogue.
#include "catalog/database_file.h"

#include <gtest/gtest.h>
#include <memory>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "catalog/database.h"
#include "catalog/database_file_test_support.h"
#include "dos/drives.h"
#include "dos/memory.h"
#include "dos/terminal.h"
#include "support/full_disk.h"
#include "support/program_state.h"
#include "ui/config.h"

namespace {

using namespace database_file_test;

// As shows, where "######" stands for the six letters or digits that make a temporary file's
// name unique to the process.
bool shows_with_temporary(const std::string& text) {
    std::string pattern;
    for (size_t i = 0; i < text.size(); i++) {
        if (text.compare(i, 6, "######") == 0) {
            pattern += "[0-9A-Z]{6}";
            i += 5;
            continue;
        }
        if (std::strchr(".^$|()[]{}*+?\\", text[i])) pattern += '\\';
        pattern += text[i];
    }
    return std::regex_search(captured_output(), std::regex(pattern));
}

TEST_F(DatabaseFileTest, SmallestCatalogueIsEightyBytes) {
    VolumeRecord& v = db.volumes[db.volume_count++];
    std::strcpy(v.name, "DISK1      ");
    v.bytes_total = 1457664;
    v.bytes_free = 1024;
    v.nfiles = 1;
    v.nsubdirs = 0;
    v.date_indexed = 0x155F;
    v.bootable = 'N';
    FileRecord& f = db.files[db.file_count++];
    std::strcpy(f.name, "README");
    std::strcpy(f.ext, "TXT");
    f.date = 0x155F;
    f.time = 0x645C;
    f.size = 0x1234;
    db.unsaved = true;

    save_database("C:\\DB.DIR");
    const std::string expected =
        std::string("VOLKARTA\n5.05\n") + bytes({1, 0, 1, 0, 1, 0}) + "DISK1      " +
        bytes({0x00, 0x3E, 0x16, 0x00, 0x00, 0x04, 0x00, 0x00, 1, 0, 0, 0, 0x5F, 0x15}) + "N" +
        bytes({0, 0}) + "Root\n" + "README" + bytes({0, 0, 0}) + "TXT" +
        bytes({0, 0x5F, 0x15, 0x5C, 0x64, 0x34, 0x12, 0, 0, 0, 0, 0, 0}) + "  ";
    ASSERT_EQ(expected.size(), 80u);
    EXPECT_EQ(read_host("DB.DIR"), expected);
    EXPECT_FALSE(db.unsaved);
    EXPECT_TRUE(shows("Saving to file C:\\DB.DIR..."));
    EXPECT_TRUE(shows("Ready"));

    Snapshot saved = snapshot();
    clear_catalogue();
    load_database("C:\\DB.DIR");
    EXPECT_EQ(snapshot(), saved);

    // A comment turns the first marker into "C" and adds its line.
    db.files[0].comment = own_text("Read me first");
    save_database("C:\\DB.DIR");
    EXPECT_EQ(read_host("DB.DIR"), expected.substr(0, 78) + "CRead me first\n ");
}

TEST_F(DatabaseFileTest, RoundTripKeepsEveryField) {
    add_volume("DISK1");
    add_volume("Second");
    add_record("", "ID", 0, 0, "Disk one comment", "disks");
    uint16_t util = add_dir(0, "\\UTIL");
    add_record("", "ID", 0, util, nullptr, "directory");
    uint16_t archive = add_record("TOOLS", "ZIP", 0, util, "Archive", nullptr);
    add_record("A", "EXE", MEMBER_FLAG, archive, "member comment", "member cat");
    add_record("B", "", MEMBER_FLAG, archive);
    add_record("", "ID", 1, 0, nullptr, nullptr);
    uint16_t docs = add_dir(1, "\\DOCS\\OLD");
    add_record("LETTER", "TXT", 1, docs, "", "letters");
    add_record("COMMAND", "COM", 1, 0);
    // A third disk, so that the subdirectories of the second one lie on a middle volume.
    add_volume("THIRD");
    uint16_t games = add_dir(2, "\\GAMES");
    add_record("CHESS", "EXE", 2, games);
    db.files[6].size = 0xFEDCBA98;
    db.files[6].date = 0xFFFF;
    db.files[6].time = 0x8001;
    db.volumes[1].bootable = '?';
    db.volumes[1].bytes_total = 0x80000001;
    db.unsaved = true;
    db.subset_valid = true;

    Snapshot saved = snapshot();
    uint64_t in_use = dos_mem_in_use();
    save_database("C:\\ROUND.DIR");
    EXPECT_EQ(snapshot(), saved);
    clear_catalogue();
    db.unsaved = true;
    load_database("C:\\ROUND.DIR");
    EXPECT_EQ(snapshot(), saved);
    EXPECT_FALSE(shows("Inconsistent subdirectory info"));
    EXPECT_FALSE(db.unsaved);
    EXPECT_FALSE(db.subset_valid);
    EXPECT_EQ(dos_mem_in_use(), in_use);
    EXPECT_EQ(host_names(), std::vector<std::string>{"ROUND.DIR"});
}

// A name and an extension are written up to their NUL, zeros after it, whatever the record
// holds past the NUL, and never more than 8 and 3 characters (the last byte of each field is
// a NUL in the file).
TEST_F(DatabaseFileTest, NameAndExtensionFieldsEndAtTheirNul) {
    struct Case {
        const char* what;
        std::string name, ext;            // the record's arrays, NULs and all (9 and 4 bytes)
        const char *file_name, *file_ext; // as the file holds them
    } cases[] = {
        {"empty", std::string(9, '\0'), std::string(4, '\0'), "", ""},
        {"short, zeros after", std::string("A\0\0\0\0\0\0\0\0", 9), std::string("T\0\0\0", 4), "A",
         "T"},
        {"bytes past the NUL", std::string("AB\0XYZ\xff\x01Q", 9), std::string("C\0\x80Z", 4), "AB",
         "C"},
        {"full, no NUL before the last byte", "ABCDEFGHI", "TXTX", "ABCDEFGH", "TXT"},
        {"bytes above 127 and 1", std::string("\xe9\x01\x80\xff\0\x01\x01\x01\x01", 9),
         std::string("\xff\x01\0\xff", 4), "\xe9\x01\x80\xff", "\xff\x01"},
        {"a NUL first", std::string("\0BCDEFGHI", 9), std::string("\0XT\x01", 4), "", ""},
    };
    add_volume("FIELDS");
    std::string expected;
    for (const Case& c : cases) {
        uint16_t k = add_record("", "", 0, 0);
        std::memcpy(db.files[k].name, c.name.data(), 9);
        std::memcpy(db.files[k].ext, c.ext.data(), 4);
        expected += file_block(c.file_name, c.file_ext, 0, 0) + "  ";
    }
    save_database("C:\\FIELDS.DIR");
    std::string written = read_host("FIELDS.DIR");
    ASSERT_GE(written.size(), expected.size());
    EXPECT_EQ(written.substr(written.size() - expected.size()), expected);
}

// The longest texts the program stores, 254 characters, come back whole; the file holds each
// as a line of its own.
TEST_F(DatabaseFileTest, TextsOfTheLongestLengthComeBackWhole) {
    const std::string path = "\\" + std::string(253, 'P');
    const std::string comment(254, 'c'), category(254, 'g');
    add_volume("LONG");
    uint16_t dir_index = add_dir(0, path.c_str());
    add_record("FILE", "TXT", 0, dir_index, comment.c_str(), category.c_str());
    add_record("NEXT", "TXT", 0, 0, "after", nullptr);
    Snapshot saved = snapshot();
    save_database("C:\\LONG.DIR");
    EXPECT_NE(read_host("LONG.DIR").find("C" + comment + "\nC" + category + "\n"),
              std::string::npos);
    clear_catalogue();
    load_database("C:\\LONG.DIR");
    EXPECT_EQ(snapshot(), saved);
    EXPECT_FALSE(shows("Error reading database"));
}

class DatabaseFileSaveTest : public DatabaseFileTest {
  protected:
    void SetUp() override {
        DatabaseFileTest::SetUp();
        add_volume("NEW");
        add_record("NEWFILE", "TXT", 0, 0, "fresh comment", "fresh");
        db.unsaved = true;
    }
};

TEST_F(DatabaseFileSaveTest, OldFileMovesToTheBackupName) {
    write_host("DB.DIR", "old database");
    write_host("DB.BAK", "older database");
    save_database("C:\\DB.DIR");
    EXPECT_EQ(read_host("DB.BAK"), "old database");
    EXPECT_EQ(read_host("DB.DIR").substr(0, 14), "VOLKARTA\n5.05\n");
    EXPECT_EQ(host_names(), (std::vector<std::string>{"DB.BAK", "DB.DIR"}));
    std::string out = captured_output();
    size_t erasing = out.find("Erasing old .BAK file");
    size_t renamed = out.find("Old file renamed C:\\DB.BAK");
    size_t saving = out.find("Saving to file C:\\DB.DIR...");
    EXPECT_LT(erasing, renamed);
    EXPECT_LT(renamed, saving);
    EXPECT_NE(saving, std::string::npos);
    EXPECT_FALSE(db.unsaved);

    clear_catalogue();
    load_database("C:\\DB.DIR");
    EXPECT_STREQ(db.files[0].comment, "fresh comment");
}

TEST_F(DatabaseFileSaveTest, RefusalsLeaveTheOldFile) {
    write_host("DB.DIR", "old database");
    save_database("C:\\db.bak");
    EXPECT_TRUE(shows("You don't really want to use .BAK as the file extension do you?"));

    cfg.make_bak = 0;
    type_keys("n");
    save_database("C:\\DB.DIR");
    EXPECT_TRUE(shows("C:\\DB.DIR already exists, OK to overwrite it (Y/N)? "));
    EXPECT_TRUE(shows("Database not saved"));
    EXPECT_EQ(read_host("DB.DIR"), "old database");
    EXPECT_EQ(host_names(), std::vector<std::string>{"DB.DIR"});
    EXPECT_TRUE(db.unsaved);

    type_keys("y");
    save_database("C:\\DB.DIR");
    EXPECT_EQ(read_host("DB.DIR").substr(0, 9), "VOLKARTA\n");
    EXPECT_EQ(host_names(), std::vector<std::string>{"DB.DIR"});
    EXPECT_FALSE(db.unsaved);
}

// After a failed save, the same catalogue saves under another name and loads back.
void expect_save_elsewhere(const Snapshot& before) {
    save_database("C:\\ELSE.DIR");
    EXPECT_FALSE(db.unsaved);
    free_catalogue();
    init_root();
    load_database("C:\\ELSE.DIR");
    EXPECT_EQ(snapshot(), before);
    db.unsaved = true;
}

TEST_F(DatabaseFileSaveTest, FailureAtAnyStepKeepsTheOldFileAndTheCatalogue) {
    const std::vector<std::string> both{"DB.BAK", "DB.DIR"}, database_only{"DB.DIR"};
    struct Case {
        const char* step;
        uint16_t make_bak;
        DosFileOp op;
        int nth; // 0: no fault injected
        const char* message;
        const std::vector<std::string>& left; // the files afterwards
        const char* name = "C:\\DB.DIR";
    };
    const Case cases[] = {
        {"first write", 1, DosFileOp::write, 1, "Error writing file", both},
        {"write of a file record", 1, DosFileOp::write, 6, "Error writing file", both},
        {"flush to the disk", 1, DosFileOp::fsync, 1, "Error writing file", both},
        {"close", 1, DosFileOp::close, 1, "Error closing file", both},
        {"erase the old backup", 1, DosFileOp::remove, 1,
         "Unable to erase old .BAK file, new file not saved", both},
        {"rename to the backup name", 1, DosFileOp::rename, 1,
         "Unable to rename C:\\DB.DIR as C:\\DB.BAK, new file not saved", database_only},
        {"rename into place", 1, DosFileOp::rename, 2,
         "Unable to rename C:\\VK######.$$$ as C:\\DB.DIR, new file not saved", database_only},
        {"write without backups", 0, DosFileOp::write, 1, "Error writing file", both},
        {"rename over the old file", 0, DosFileOp::rename, 1,
         "Unable to rename C:\\VK######.$$$ as C:\\DB.DIR, new file not saved", both},
        {"file cannot be created", 1, DosFileOp::write, 0,
         "Unable to open file C:\\NODIR\\DB.DIR for output", both, "C:\\NODIR\\DB.DIR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        cfg.make_bak = c.make_bak;
        write_host("DB.DIR", "old database");
        write_host("DB.BAK", "older database");
        Snapshot before = snapshot();
        term_test_clear_output();
        if (!c.make_bak) type_keys("y"); // overwrite the old file
        dos_fail_nth(c.op, c.nth);
        save_database(c.name);
        dos_files_reset();
        EXPECT_TRUE(shows_with_temporary(c.message)) << captured_output();
        EXPECT_FALSE(shows("Ready"));
        EXPECT_TRUE(db.unsaved);
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(read_host("DB.DIR"), "old database");
        EXPECT_EQ(host_names(), c.left);
        if (c.left.size() == 2) {
            EXPECT_EQ(read_host("DB.BAK"), "older database");
        }
        expect_save_elsewhere(before);
        fs::remove(fs::path(dir) / "ELSE.DIR");
    }
}

// Fills a filesystem up to its last byte.
void fill_up(const fs::path& file) {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    const std::string chunk(4096, 'x');
    while (std::fwrite(chunk.data(), 1, chunk.size(), out) == chunk.size() && std::fflush(out) == 0)
        ;
    std::fclose(out);
}

TEST_F(DatabaseFileSaveTest, FullDiskKeepsTheOldFileAndTheCatalogue) {
    // A small tmpfs when the test may mount one, otherwise a file-size limit.
    const fs::path full = fs::path(dir) / "FULL";
    fs::create_directory(full);
    SmallFilesystem small(full.string(), 64 * 1024);
    std::vector<std::string> left{"DB.DIR"};
    if (small.mounted()) left.push_back("FILLER");
    for (uint16_t make_bak : {uint16_t{0}, uint16_t{1}}) {
        SCOPED_TRACE(make_bak ? "with backups" : "without backups");
        cfg.make_bak = make_bak;
        std::ofstream(full / "DB.DIR", std::ios::binary) << "old database";
        if (small.mounted()) fill_up(full / "FILLER");
        Snapshot before = snapshot();
        term_test_clear_output();
        if (!make_bak) type_keys("y");
        {
            std::unique_ptr<FullDisk> limit;
            if (!small.mounted()) limit = std::make_unique<FullDisk>();
            save_database("C:\\FULL\\DB.DIR");
        }
        EXPECT_TRUE(shows("Error writing file"));
        EXPECT_TRUE(db.unsaved);
        EXPECT_EQ(snapshot(), before);
        std::ifstream in(full / "DB.DIR", std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old database");
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(full))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, left);
        fs::remove(full / "FILLER");
        expect_save_elsewhere(before);
    }
}

} // namespace
