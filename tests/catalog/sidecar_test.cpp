// The long-names file beside the catalogue: kept on the right records through what moves or
// renames them, through a catalogue changed without it, and past a damaged file.
#include "catalog/sidecar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "catalog/database.h"
#include "catalog/database_file.h"
#include "catalog/recovery.h"
#include "dos/drive_table.h"
#include "dos/drives.h"
#include "dos/terminal.h"
#include "support/program_state.h"
#include "support/scratch_drive.h"
#include "ui/config.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* CATALOGUE = "C:\\CAT.DIR";

class SidecarTest : public ::testing::Test {
  protected:
    void SetUp() override {
        unsetenv("VKALONG");
        drive = std::make_unique<ScratchDrive>();
        reset_program_state();
        ASSERT_EQ(allocate_tables(50, 10, 5), 0);
        cfg.make_bak = 1;
    }
    void TearDown() override {
        unsetenv("VKALONG");
        reset_program_state();
        drive.reset();
    }

    static void add_volume(const char* name, uint16_t nfiles) {
        VolumeRecord& v = db.volumes[db.volume_count++];
        std::memset(&v, 0, sizeof v);
        std::strcpy(v.name, name);
        pad_volume_name(v.name);
        v.bytes_total = 1457664;
        v.bytes_free = 2048u * db.volume_count;
        v.nfiles = nfiles;
        v.date_indexed = 0x155F;
        v.bootable = 'N';
    }
    // A file record with a long name and a size of 5 GB in the long-names file.
    static void add_file_with_long_name(const char* name, uint16_t volume, uint16_t subdir,
                                        uint16_t date) {
        uint16_t index = db.file_count;
        FileRecord& f = db.files[index];
        std::memset(&f, 0, sizeof f);
        std::strcpy(f.name, name);
        std::strcpy(f.ext, "TXT");
        f.date = date;
        f.time = 0x645C;
        f.size = 0xFFFFFFFFu;
        f.volume = volume;
        f.subdir = subdir;
        db.file_count++;
        FileFacts facts;
        facts.long_name = std::string("Long name of ") + name + ".txt";
        facts.size = 5000000000ull;
        facts.size_known = true;
        sidecar_note_file(index, facts);
    }
    static uint16_t add_dir(uint16_t volume, const char* path) {
        db.subdirs[db.subdir_count].volume = volume;
        db.subdirs[db.subdir_count].path = own_text(path);
        return db.subdir_count++;
    }
    // Three disks: ALPHA (two files, one in a subdirectory), BETA and GAMMA (one file each).
    // Files of the same name and date stand on different disks.
    static void build() {
        add_volume("ALPHA", 2);
        add_volume("BETA", 1);
        add_volume("GAMMA", 1);
        uint16_t sub = add_dir(0, "\\LONGDI~1");
        add_file_with_long_name("ONE", 0, 0, 0x155F);
        add_file_with_long_name("TWO", 0, sub, 0x155F);
        add_file_with_long_name("ONE", 1, 0, 0x1560);
        add_file_with_long_name("THREE", 2, 0, 0x1561);
        sidecar_note_volume(
            2, VolumeFacts{270000000000ull, 75000000000ull, true, "host", "", "/srv/gamma", ""});
    }

    // Each record's disk, 8.3 name and long name ("-" for none), by record.
    static std::map<std::string, std::string> long_names() {
        std::map<std::string, std::string> out;
        for (uint16_t k = 0; k < db.file_count; k++) {
            const FileRecord& f = db.files[k];
            std::string disk(db.volumes[f.volume & VOLUME_MASK].name, 11);
            disk.erase(disk.find_last_not_of(' ') + 1);
            const char* long_name = sidecar_long_name(k);
            out[disk + ":" + f.name + ":" + std::to_string(f.date)] = long_name ? long_name : "-";
        }
        return out;
    }
    std::string host(const char* name) const { return drive->at(name); }
    std::string read_host(const char* name) const {
        std::ifstream in(host(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::unique_ptr<ScratchDrive> drive;
};

TEST_F(SidecarTest, LongNamesComeBackOnTheirRecordsAfterSaveAndLoad) {
    build();
    save_database(CATALOGUE);
    ASSERT_TRUE(fs::exists(host("CAT.VKX")));
    std::map<std::string, std::string> before = long_names();
    EXPECT_EQ(before.at("BETA:ONE:5472"), "Long name of ONE.txt");
    sidecar_reset();
    EXPECT_EQ(long_names().at("BETA:ONE:5472"), "-");
    term_test_clear_output();
    load_database(CATALOGUE);
    EXPECT_EQ(long_names(), before);
    EXPECT_EQ(captured_output().find("Long names file"), std::string::npos) << captured_output();
    const FileFacts* facts = sidecar_file(3);
    ASSERT_NE(facts, nullptr);
    EXPECT_EQ(facts->size, 5000000000ull);
    const VolumeFacts* gamma = sidecar_volume(2);
    ASSERT_NE(gamma, nullptr);
    EXPECT_EQ(gamma->total, 270000000000ull);
    EXPECT_EQ(gamma->source, "/srv/gamma");
    EXPECT_EQ(sidecar_volume(0), nullptr);
}

// The files' rows go into the file many to a statement and in the order of their keys, not of
// the records: each of enough records for two full statements and a short one comes back with
// what was known of it (records out of key order, one with no facts, facts of every kind).
TEST_F(SidecarTest, ManyRecordsComeBackEachWithItsOwnFacts) {
    ASSERT_EQ(allocate_tables(200, 10, 5), 0);
    add_volume("ALPHA", 150);
    add_volume("BETA", 1);
    for (uint16_t k = 0; k < 150; k++) {
        char name[9];
        std::snprintf(name, sizeof name, "F%05u", 149u - k); // the last record's key first
        uint16_t volume = k == 75 ? 1 : 0;
        FileRecord& f = db.files[db.file_count++];
        std::memset(&f, 0, sizeof f);
        std::strcpy(f.name, name);
        std::strcpy(f.ext, "DAT");
        f.date = 0x155F;
        f.size = k;
        f.volume = volume;
        if (k % 10 == 9) continue; // nothing beyond the record
        FileFacts facts;
        if (k % 3 != 0) facts.long_name = "Long file " + std::to_string(k) + ".data";
        facts.size_known = k % 4 == 0;
        facts.size = 5000000000ull + k;
        if (k % 5 == 0) facts.modified = 1000000001 + k;
        facts.crc_known = k % 7 == 0;
        facts.crc = 0xC0000000u + k;
        sidecar_note_file(k, facts);
    }
    auto facts_of = [] {
        std::map<std::string, std::string> out;
        for (uint16_t k = 0; k < db.file_count; k++) {
            const FileFacts* f = sidecar_file(k);
            std::string text = "-";
            if (f)
                text = f->long_name + "|" +
                       (f->size_known ? std::to_string(f->size) : std::string("?")) + "|" +
                       std::to_string(f->modified) + "|" +
                       (f->crc_known ? std::to_string(f->crc) : std::string("?"));
            out[std::string(db.files[k].name) + "/" + std::to_string(k)] = text;
        }
        return out;
    };
    const std::map<std::string, std::string> before = facts_of();
    ASSERT_EQ(before.at("F00140/9"), "-");
    ASSERT_EQ(before.at("F00149/0"), "|5000000000|1000000001|3221225472");
    save_database(CATALOGUE);
    sidecar_reset();
    term_test_clear_output();
    load_database(CATALOGUE);
    EXPECT_EQ(captured_output().find("Long names file"), std::string::npos) << captured_output();
    EXPECT_EQ(facts_of(), before);
}

// What the walk notes is kept in a list and keyed a few hundred at a time, each directory's path
// written once for the records that follow each other in it: more records than one batch, in
// directories and on disks that change within a batch, each get their own facts, before and
// after a save and a load; a name that says no more than the 8.3 name and a DOS-exact time are
// not kept.
TEST_F(SidecarTest, FactsTheWalkNotesComeBackOnTheirOwnRecords) {
    ASSERT_EQ(allocate_tables(1300, 10, 5), 0);
    add_volume("ALPHA", 700);
    add_volume("BETA", 600);
    const uint16_t dirs[] = {add_dir(0, "\\ONE"), add_dir(0, "\\ONE\\TWO"), add_dir(1, "\\ONE")};
    for (uint16_t k = 0; k < 1300; k++) {
        FileRecord& f = db.files[db.file_count++];
        std::memset(&f, 0, sizeof f);
        std::snprintf(f.name, sizeof f.name, "F%05u", k % 700u);
        std::strcpy(f.ext, "DAT");
        dos_stamp(1000000000, &f.date, &f.time);
        f.size = k % 700u;
        f.volume = k < 700 ? 0 : 1;
        f.subdir = k < 700 ? dirs[k / 100 % 2] : dirs[2];
        std::string name =
            k % 3 == 0 ? std::string(f.name) + ".DAT" : "walked " + std::to_string(k);
        sidecar_note_found(k, name, k % 5 == 0 ? 5000000000ull + k : f.size,
                           k % 7 == 0 ? 1000000001 : 1000000000);
    }
    auto facts_of = [] {
        std::vector<std::string> out;
        for (uint16_t k = 0; k < db.file_count; k++) {
            const FileFacts* f = sidecar_file(k);
            out.push_back(f ? f->long_name + "|" +
                                  (f->size_known ? std::to_string(f->size) : std::string("?")) +
                                  "|" + std::to_string(f->modified)
                            : "-");
        }
        return out;
    };
    const std::vector<std::string> before = facts_of();
    for (uint16_t k = 0; k < 1300; k++) {
        std::string expected = "-";
        if (k % 3 != 0 || k % 5 == 0 || k % 7 == 0)
            expected = (k % 3 == 0 ? std::string() : "walked " + std::to_string(k)) + "|" +
                       (k % 5 == 0 ? std::to_string(5000000000ull + k) : std::string("?")) + "|" +
                       std::to_string(k % 7 == 0 ? int64_t{1000000001} : NO_TIME);
        ASSERT_EQ(before[k], expected) << "record " << k;
    }
    save_database(CATALOGUE);
    sidecar_reset();
    term_test_clear_output();
    load_database(CATALOGUE);
    EXPECT_EQ(captured_output().find("Long names file"), std::string::npos) << captured_output();
    EXPECT_EQ(facts_of(), before);
}

// Archive members are noted in a list and keyed when next needed: by the records as they are
// then, across a save and a load, and never on a record that took a dropped member's place.
TEST_F(SidecarTest, MembersNotedDuringAReadAreKeyedOnTheirOwnRecords) {
    add_volume("ALPHA", 1);
    auto add_record = [](const char* name, const char* ext, uint16_t volume, uint16_t subdir) {
        FileRecord& f = db.files[db.file_count];
        std::memset(&f, 0, sizeof f);
        std::strcpy(f.name, name);
        std::strcpy(f.ext, ext);
        f.date = 0x155F;
        f.size = 100;
        f.volume = volume;
        f.subdir = subdir;
        return db.file_count++;
    };
    uint16_t archive = add_record("BOX", "ZIP", 0, 0);
    uint16_t member = MEMBER_FLAG;
    uint16_t deep = add_record("LONGFI~1", "TXT", member, archive);
    sidecar_note_member(deep, "docs/Long file name.txt", 100, true, 0x1234ABCD);
    uint16_t plain = add_record("\x84"
                                "BC",
                                "TXT", member, archive); // CP437 for "äBC"
    sidecar_note_member(plain,
                        "\xc3\xa4"
                        "BC.TXT",
                        100, false, 0);
    uint16_t dropped = add_record("GONE", "TXT", member, archive);
    sidecar_note_member(dropped, "a dropped member.txt", 100, false, 0);
    db.file_count--; // the read given up: its record leaves, another takes its place
    uint16_t other = add_record("OTHER", "TXT", member, archive);
    ASSERT_EQ(other, dropped);

    ASSERT_NE(sidecar_long_name(deep), nullptr);
    EXPECT_STREQ(sidecar_long_name(deep), "docs/Long file name.txt");
    EXPECT_EQ(sidecar_file(plain), nullptr); // its whole name is its 8.3 name
    EXPECT_EQ(sidecar_file(other), nullptr);
    sidecar_note_member(other, "late note.txt", 100, false, 0);
    save_database(CATALOGUE);
    sidecar_reset();
    load_database(CATALOGUE);
    const FileFacts* facts = sidecar_file(deep);
    ASSERT_NE(facts, nullptr);
    EXPECT_EQ(facts->long_name, "docs/Long file name.txt");
    EXPECT_TRUE(facts->crc_known);
    EXPECT_EQ(facts->crc, 0x1234ABCDu);
    ASSERT_NE(sidecar_long_name(other), nullptr);
    EXPECT_STREQ(sidecar_long_name(other), "late note.txt");
}

// A file written before disks kept their image's comment (no image_comment column) still gives
// its disks' details and long names; one written now gives the comment back.
TEST_F(SidecarTest, FileWithoutTheImageCommentColumnIsStillRead) {
    if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3";
    build();
    sidecar_note_volume(1, VolumeFacts{1457664, 1000, true, "FAT12", "", "/i/beta.td0", "Kept"});
    save_database(CATALOGUE);
    std::map<std::string, std::string> before = long_names();
    sidecar_reset();
    load_database(CATALOGUE);
    ASSERT_NE(sidecar_volume(1), nullptr);
    EXPECT_EQ(sidecar_volume(1)->image_comment, "Kept");
    std::string vkx = host("CAT.VKX");
    ASSERT_EQ(
        std::system(
            ("sqlite3 '" + vkx + "' 'ALTER TABLE volumes DROP COLUMN image_comment'").c_str()),
        0);
    sidecar_reset();
    term_test_clear_output();
    load_database(CATALOGUE);
    EXPECT_EQ(long_names(), before);
    EXPECT_EQ(captured_output().find("Long names file"), std::string::npos) << captured_output();
    ASSERT_NE(sidecar_volume(1), nullptr);
    EXPECT_EQ(sidecar_volume(1)->source, "/i/beta.td0");
    EXPECT_EQ(sidecar_volume(1)->image_comment, "");
    ASSERT_NE(sidecar_volume(2), nullptr);
    EXPECT_EQ(sidecar_volume(2)->total, 270000000000ull);
}

// A file whose rows of files have row numbers beside an index of their key (as they were written
// before) gives the same long names, and is written again in the order of the key alone.
TEST_F(SidecarTest, FileWithRowNumbersIsStillRead) {
    if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3";
    build();
    save_database(CATALOGUE);
    std::map<std::string, std::string> before = long_names();
    ASSERT_FALSE(before.empty());
    std::string vkx = host("CAT.VKX");
    auto schema = [&] {
        std::string out;
        FILE* pipe = popen(("sqlite3 '" + vkx + "' .schema").c_str(), "r");
        char buffer[512];
        while (pipe && std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        if (pipe) pclose(pipe);
        return out;
    };
    EXPECT_NE(schema().find("WITHOUT ROWID"), std::string::npos);
    const char* rows =
        "CREATE TABLE old(volume TEXT NOT NULL, place TEXT NOT NULL, long_name TEXT, size "
        "INTEGER, modified INTEGER, crc32 INTEGER, PRIMARY KEY(volume, place)); INSERT INTO old "
        "SELECT * FROM files; DROP TABLE files; ALTER TABLE old RENAME TO files;";
    ASSERT_EQ(std::system(("sqlite3 '" + vkx + "' '" + rows + "'").c_str()), 0);
    ASSERT_EQ(schema().find("WITHOUT ROWID"), std::string::npos);
    sidecar_reset();
    term_test_clear_output();
    load_database(CATALOGUE);
    EXPECT_EQ(long_names(), before);
    EXPECT_EQ(captured_output().find("Long names file"), std::string::npos) << captured_output();
    save_database(CATALOGUE);
    EXPECT_NE(schema().find("WITHOUT ROWID"), std::string::npos);
    sidecar_reset();
    load_database(CATALOGUE);
    EXPECT_EQ(long_names(), before);
}

// The long-names file is written beside the catalogue before the catalogue is flushed, and put
// in place after it: a save that fails at a later step leaves the old catalogue, the old
// long-names file beside it and no temporary file. The next save writes both without asking
// (the catalogue moved back from the backup name is still the one this program wrote).
TEST_F(SidecarTest, FailedSaveLeavesTheOldLongNamesFileAndNoTemporaryFile) {
    build();
    save_database(CATALOGUE);
    save_database(CATALOGUE); // a backup for the saves below to replace
    const std::string old_catalogue = read_host("CAT.DIR"), old_long_names = read_host("CAT.VKX");
    sidecar_note_volume(0, VolumeFacts{1457664, 512, true, "FAT12", "", "/i/alpha.img", ""});
    const std::vector<std::string> all{"CAT.BAK", "CAT.DIR", "CAT.VKB", "CAT.VKX"},
        backup_erased{"CAT.DIR", "CAT.VKB", "CAT.VKX"};
    auto host_names = [&] {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(fs::path(host("CAT.DIR")).parent_path()))
            out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    };
    struct Case {
        const char* step;
        DosFileOp op;
        int nth;
        const std::vector<std::string>& left;
    };
    const Case cases[] = {
        {"the catalogue's flush", DosFileOp::fsync, 1, all},
        {"erasing the old backup", DosFileOp::remove, 1, all},
        {"renaming the catalogue to the backup name", DosFileOp::rename, 1, backup_erased},
        {"renaming the new catalogue into place", DosFileOp::rename, 2, backup_erased},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        db.unsaved = true;
        dos_fail_nth(c.op, c.nth);
        save_database(CATALOGUE);
        dos_files_reset();
        EXPECT_TRUE(db.unsaved);
        EXPECT_EQ(read_host("CAT.DIR"), old_catalogue);
        EXPECT_EQ(read_host("CAT.VKX"), old_long_names);
        EXPECT_EQ(host_names(), c.left);
    }
    term_test_clear_output();
    save_database(CATALOGUE);
    EXPECT_FALSE(db.unsaved) << captured_output();
    EXPECT_EQ(host_names(), all);
    EXPECT_NE(read_host("CAT.VKX"), old_long_names);
    sidecar_reset();
    load_database(CATALOGUE);
    ASSERT_NE(sidecar_volume(0), nullptr);
    EXPECT_EQ(sidecar_volume(0)->source, "/i/alpha.img");
}

TEST_F(SidecarTest, DatabaseFileIsTheSameByteForByteWithAndWithoutLongNames) {
    build();
    save_database(CATALOGUE);
    setenv("VKALONG", "0", 1);
    sidecar_switch_reset();
    save_database("C:\\PLAIN.DIR");
    EXPECT_FALSE(fs::exists(host("PLAIN.VKX")));
    EXPECT_EQ(read_host("CAT.DIR"), read_host("PLAIN.DIR"));
    // Switched off, a long-names file beside the catalogue is not read either.
    load_database(CATALOGUE);
    EXPECT_EQ(long_names().at("ALPHA:ONE:5471"), "-");
}

// As the DOS program leaves it: a disk removed and one renamed, the long-names file untouched.
TEST_F(SidecarTest, CatalogueChangedWithoutTheFileKeepsTheLongNamesThatStillMatch) {
    build();
    save_database(CATALOGUE);
    setenv("VKALONG", "0", 1);
    sidecar_switch_reset();
    load_database(CATALOGUE);
    std::string kept = read_host("CAT.VKX");
    ASSERT_EQ(remove_volume("ALPHA      ", "deleted"), 0);
    int gamma = find_volume("GAMMA      ");
    ASSERT_GE(gamma, 0);
    std::memcpy(db.volumes[gamma].name, "OMEGA      ", 11);
    save_database(CATALOGUE);
    EXPECT_EQ(read_host("CAT.VKX"), kept);
    unsetenv("VKALONG");
    sidecar_switch_reset();
    term_test_clear_output();
    load_database(CATALOGUE);
    EXPECT_NE(captured_output().find("does not match the catalogue"), std::string::npos)
        << captured_output();
    std::map<std::string, std::string> expected = {{"BETA:ONE:5472", "Long name of ONE.txt"},
                                                   {"OMEGA:THREE:5473", "Long name of THREE.txt"}};
    EXPECT_EQ(long_names(), expected);
    const VolumeFacts* omega = sidecar_volume(static_cast<uint16_t>(find_volume("OMEGA      ")));
    ASSERT_NE(omega, nullptr);
    EXPECT_EQ(omega->source, "/srv/gamma");
    // Written anew at the next save, it matches again.
    save_database(CATALOGUE);
    term_test_clear_output();
    load_database(CATALOGUE);
    EXPECT_EQ(long_names(), expected);
    EXPECT_EQ(captured_output().find("Long names file"), std::string::npos) << captured_output();
}

// The recovery file holds the catalogue in the database format; loaded, it finds its long names
// in the file beside the database, for every record the last save knew.
TEST_F(SidecarTest, RecoveryFileLoadsWithTheLongNamesOfItsRecords) {
    build();
    save_database(CATALOGUE);
    std::map<std::string, std::string> before = long_names();
    ASSERT_EQ(remove_volume("BETA       ", "deleted"), 0);
    before.erase("BETA:ONE:5472");
    std::string host_path;
    ASSERT_EQ(write_recovery(CATALOGUE, &host_path), 0);
    sidecar_reset();
    load_database(recovery_name(CATALOGUE).c_str());
    EXPECT_EQ(db.volume_count, 2);
    EXPECT_EQ(long_names(), before);
}

TEST_F(SidecarTest, RenamingAndRemovingDisksHereKeepTheOthersRight) {
    build();
    sidecar_rename_volume("BETA       ", "DELTA      ");
    std::memcpy(db.volumes[1].name, "DELTA      ", 11);
    ASSERT_EQ(remove_volume("ALPHA      ", "deleted"), 0);
    save_database(CATALOGUE);
    load_database(CATALOGUE);
    std::map<std::string, std::string> expected = {{"DELTA:ONE:5472", "Long name of ONE.txt"},
                                                   {"GAMMA:THREE:5473", "Long name of THREE.txt"}};
    EXPECT_EQ(long_names(), expected);
    // A disk of the removed one's name, indexed again later, does not inherit its long names.
    add_volume("ALPHA", 1);
    FileRecord& f = db.files[db.file_count++];
    std::memset(&f, 0, sizeof f);
    std::strcpy(f.name, "ONE");
    std::strcpy(f.ext, "TXT");
    f.date = 0x155F;
    f.time = 0x645C;
    f.size = 0xFFFFFFFFu;
    f.volume = static_cast<uint16_t>(db.volume_count - 1);
    EXPECT_EQ(sidecar_long_name(static_cast<uint16_t>(db.file_count - 1)), nullptr);
}

TEST_F(SidecarTest, DamagedFileLoadsTheCatalogueWithOneLineAndIsWrittenAnew) {
    build();
    save_database(CATALOGUE);
    const struct {
        const char* what;
        std::string bytes;
    } damage[] = {
        {"not SQLite", std::string(4096, 'x')},
        {"cut short", read_host("CAT.VKX").substr(0, 1500)},
        {"empty", ""},
    };
    for (const auto& d : damage) {
        SCOPED_TRACE(d.what);
        drive->write("CAT.VKX", d.bytes);
        term_test_clear_output();
        load_database(CATALOGUE);
        EXPECT_EQ(db.volume_count, 3);
        EXPECT_EQ(db.file_count, 4);
        std::string out = captured_output();
        EXPECT_NE(out.find("Long names file C:\\CAT.VKX damaged"), std::string::npos) << out;
        EXPECT_EQ(long_names().at("ALPHA:ONE:5471"), "-");
    }
    // The next save writes a sound file again, which the next load takes without a word.
    sidecar_note_file(0, FileFacts{"Alpha one.txt", 0, false, NO_TIME, 0, false});
    save_database(CATALOGUE);
    term_test_clear_output();
    load_database(CATALOGUE);
    EXPECT_EQ(long_names().at("ALPHA:ONE:5471"), "Alpha one.txt");
    EXPECT_EQ(captured_output().find("Long names file"), std::string::npos) << captured_output();
}

TEST_F(SidecarTest, OldFileIsKeptUnderTheBackupNameAndNoTemporaryFileStays) {
    build();
    save_database(CATALOGUE);
    std::string first = read_host("CAT.VKX");
    sidecar_note_file(0, FileFacts{"Changed.txt", 0, false, NO_TIME, 0, false});
    save_database(CATALOGUE);
    EXPECT_EQ(read_host("CAT.VKB"), first);
    EXPECT_NE(read_host("CAT.VKX"), first);
    for (const auto& entry : fs::directory_iterator(drive->path()))
        EXPECT_NE(entry.path().extension(), ".$$$") << entry.path();
    // A catalogue that never had long names gets no second file.
    reset_program_state();
    ASSERT_EQ(allocate_tables(50, 10, 5), 0);
    add_volume("PLAIN", 0);
    save_database("C:\\PLAIN.DIR");
    EXPECT_TRUE(fs::exists(host("PLAIN.DIR")));
    EXPECT_FALSE(fs::exists(host("PLAIN.VKX")));
}

} // namespace
