#include "catalog/database_file.h"

#include <gtest/gtest.h>
#include <memory>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <regex>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "catalog/database.h"
#include "dos/drives.h"
#include "dos/memory.h"
#include "dos/terminal.h"
#include "support/full_disk.h"
#include "support/program_state.h"
#include "support/scratch_drive.h"
#include "ui/config.h"

namespace {

namespace fs = std::filesystem;

// ---- File bytes, built independently of the program's writer ----

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values)
        out += static_cast<char>(v);
    return out;
}

std::string le16(uint16_t v) {
    return bytes({v & 0xFF, v >> 8});
}

std::string le32(uint32_t v) {
    return le16(static_cast<uint16_t>(v & 0xFFFF)) + le16(static_cast<uint16_t>(v >> 16));
}

std::string header(const char* version, uint16_t volumes, uint16_t subdirs, uint16_t files) {
    return std::string("VOLKARTA\n") + version + "\n" + le16(volumes) + le16(subdirs) + le16(files);
}

std::string volume_bytes(const char* name) {
    std::string padded = std::string(name) + std::string(11 - std::strlen(name), ' ');
    return padded + le32(1457664) + le32(2048) + le16(3) + le16(1) + le16(0x155F) + "Y";
}

std::string subdir_bytes(uint16_t volume, const char* path) {
    return le16(volume) + path + "\n";
}

std::string file_block(const char* name, const char* ext, uint16_t volume, uint16_t subdir) {
    std::string n(name), e(ext);
    return n + std::string(9 - n.size(), '\0') + e + std::string(4 - e.size(), '\0') +
           le16(0x155F) + le16(0x645C) + le32(4660) + le16(volume) + le16(subdir);
}

constexpr size_t FILE_BLOCK_BYTES = 25;

std::string text_field(const char* text) {
    return text ? std::string("C") + text + "\n" : std::string(" ");
}

// ---- The catalogue, as plain values ----

struct Snapshot {
    std::vector<std::string> volumes, subdirs, files;
    bool operator==(const Snapshot&) const = default;
};

std::string text_or_null(const char* text) {
    return text ? "'" + std::string(text) + "'" : "null";
}

Snapshot snapshot() {
    Snapshot s;
    for (uint16_t i = 0; i < db.volume_count; i++) {
        const VolumeRecord& v = db.volumes[i];
        s.volumes.push_back(std::string(v.name) + "|" + std::to_string(v.bytes_total) + "|" +
                            std::to_string(v.bytes_free) + "|" + std::to_string(v.nfiles) + "|" +
                            std::to_string(v.nsubdirs) + "|" + std::to_string(v.date_indexed) +
                            "|" + v.bootable);
    }
    for (uint16_t j = 0; j < db.subdir_count; j++)
        s.subdirs.push_back(std::to_string(db.subdirs[j].volume) + "|" +
                            text_or_null(db.subdirs[j].path));
    for (uint16_t k = 0; k < db.file_count; k++) {
        const FileRecord& f = db.files[k];
        s.files.push_back(std::string(f.name) + "." + f.ext + "|" + std::to_string(f.date) + "|" +
                          std::to_string(f.time) + "|" + std::to_string(f.size) + "|" +
                          std::to_string(f.volume) + "|" + std::to_string(f.subdir) + "|" +
                          text_or_null(f.comment) + "|" + text_or_null(f.category));
    }
    return s;
}

const Snapshot empty_catalogue{{}, {"0|'Root'"}, {}};

class DatabaseFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        drive = std::make_unique<ScratchDrive>();
        dir = drive->path();
        reset_program_state();
        ASSERT_EQ(allocate_tables(50, 10, 5), 0);
        cfg.make_bak = 1;
    }
    void TearDown() override {
        reset_program_state();
        drive.reset();
    }

    std::string read_host(const char* name) const {
        std::ifstream in(fs::path(dir) / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void write_host(const char* name, const std::string& content) const {
        std::ofstream(fs::path(dir) / name, std::ios::binary) << content;
    }
    std::vector<std::string> host_names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    static void add_volume(const char* name) {
        VolumeRecord& v = db.volumes[db.volume_count++];
        std::memset(&v, 0, sizeof v);
        std::strcpy(v.name, name);
        pad_volume_name(v.name);
        v.bytes_total = 1457664;
        v.bytes_free = 2048;
        v.nfiles = 3;
        v.nsubdirs = 1;
        v.date_indexed = 0x155F;
        v.bootable = 'Y';
    }
    static uint16_t add_dir(uint16_t volume, const char* path) {
        uint16_t index = db.subdir_count;
        db.subdirs[index].volume = volume;
        db.subdirs[index].path = own_text(path);
        db.subdir_count++;
        return index;
    }
    static uint16_t add_record(const char* name, const char* ext, uint16_t volume, uint16_t subdir,
                               const char* comment = nullptr, const char* category = nullptr) {
        uint16_t index = db.file_count;
        FileRecord& f = db.files[index];
        std::memset(&f, 0, sizeof f);
        std::strcpy(f.name, name);
        std::strcpy(f.ext, ext);
        f.date = 0x155F;
        f.time = 0x645C;
        f.size = 4660;
        f.volume = volume;
        f.subdir = subdir;
        f.comment = comment ? own_text(comment) : nullptr;
        f.category = category ? own_text(category) : nullptr;
        db.file_count++;
        return index;
    }
    static void clear_catalogue() {
        free_catalogue();
        init_root();
    }

    std::unique_ptr<ScratchDrive> drive;
    std::string dir;
};

bool shows(const std::string& text) {
    return captured_output().find(text) != std::string::npos;
}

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

TEST_F(DatabaseFileTest, FirstGenerationFileHasNoCategoryMarkers) {
    write_host("OLD.DIR", header("1.20", 1, 2, 3) + volume_bytes("OLD") + subdir_bytes(0, "Root") +
                              subdir_bytes(0, "\\BIN") + file_block("", "ID", 0, 0) +
                              text_field("old disk") + file_block("X", "COM", 0, 1) +
                              text_field(nullptr) + file_block("Y", "", 0, 0) + text_field("last"));
    load_database("C:\\OLD.DIR");
    ASSERT_EQ(db.file_count, 3);
    Snapshot s = snapshot();
    EXPECT_EQ(s.subdirs, (std::vector<std::string>{"0|'Root'", "0|'\\BIN'"}));
    EXPECT_EQ(s.files[0], ".ID|5471|25692|4660|0|0|'old disk'|null");
    EXPECT_EQ(s.files[1], "X.COM|5471|25692|4660|0|1|null|null");
    EXPECT_EQ(s.files[2], "Y.|5471|25692|4660|0|0|'last'|null");
}

// A file of one volume, Root and \D, and six files with comments and categories; the offsets of
// the places where it is cut.
struct CutFile {
    std::string content;
    size_t in_version, in_counts, in_volume, in_subdir_path, in_file0, in_file5, in_comment3,
        at_last_category;
};

CutFile cut_file() {
    CutFile f;
    f.content = header("5.05", 1, 2, 6);
    f.in_version = 11;
    f.in_counts = f.content.size() - 3;
    f.in_volume = f.content.size() + 5;
    f.content += volume_bytes("CUT") + subdir_bytes(0, "Root");
    f.in_subdir_path = f.content.size() + 3;
    f.content += subdir_bytes(0, "\\D");
    for (int k = 0; k < 6; k++) {
        std::string name = "F" + std::to_string(k);
        if (k == 0) f.in_file0 = f.content.size() + 10;
        if (k == 5) f.in_file5 = f.content.size() + 10;
        f.content += file_block(name.c_str(), "TXT", 0, k % 2 ? 1 : 0);
        if (k == 3) f.in_comment3 = f.content.size() + 4;
        f.content += text_field(("comment " + name).c_str());
        if (k == 5) f.at_last_category = f.content.size();
        f.content += text_field("cat");
    }
    return f;
}

TEST_F(DatabaseFileTest, TruncatedFileLeavesAnEmptyCatalogue) {
    const CutFile file = cut_file();
    struct Case {
        size_t length;
        const char* report;
        const char* last_good; // null: no such message
    };
    const Case cases[] = {
        {4, "nv, ns, nf = -1, -1, -1.", nullptr},
        {file.in_version, "nv, ns, nf = -1, -1, -1.", nullptr},
        {file.in_counts, "nv, ns, nf = -1, -1, -1.", nullptr},
        {file.in_volume, "nv, ns, nf = 0, -1, -1.", nullptr},
        {file.in_subdir_path, "nv, ns, nf = 0, 0, -1.", nullptr},
        {file.in_file0, "nv, ns, nf = 0, 1, 0.", nullptr},
        {file.in_comment3, "nv, ns, nf = 0, 1, 3.",
         "Last good, first bad: F2.TXT on CUT         and F3.TXT on CUT        "},
        {file.in_file5, "nv, ns, nf = 0, 1, 5.",
         "Last good, first bad: F4.TXT on CUT         and F5.T on CUT        "},
        {file.at_last_category, "nv, ns, nf = 0, 1, 5.",
         "Last good, first bad: F4.TXT on CUT         and F5.TXT on CUT        "},
    };
    // The whole file loads.
    write_host("CUT.DIR", file.content);
    load_database("C:\\CUT.DIR");
    ASSERT_EQ(db.file_count, 6);
    clear_catalogue();
    const uint64_t empty_in_use = dos_mem_in_use();

    for (const Case& c : cases) {
        SCOPED_TRACE("cut at " + std::to_string(c.length));
        add_volume("BEFORE");
        add_record("KEPT", "", 0, 0, "note");
        db.unsaved = true;
        write_host("CUT.DIR", file.content.substr(0, c.length));
        load_database("C:\\CUT.DIR");
        std::string out = captured_output();
        EXPECT_NE(out.find(std::string("Error reading database, ") + c.report), std::string::npos);
        EXPECT_EQ(out.find("Last good") != std::string::npos, c.last_good != nullptr);
        if (c.last_good) {
            EXPECT_NE(out.find(c.last_good), std::string::npos);
        }
        EXPECT_EQ(snapshot(), empty_catalogue);
        EXPECT_TRUE(db.unsaved);
        EXPECT_EQ(dos_mem_in_use(), empty_in_use);
        reset_program_state();
        ASSERT_EQ(allocate_tables(50, 10, 5), 0);
    }
}

TEST_F(DatabaseFileTest, MissingFileKeepsTheCatalogue) {
    add_volume("KEEP");
    add_record("KEPT", "", 0, 0, "note");
    Snapshot before = snapshot();
    load_database("C:\\NONE.DIR");
    EXPECT_TRUE(shows("File C:\\NONE.DIR not found, any in-memory"));
    EXPECT_TRUE(shows("data preserved, default name updated"));
    EXPECT_EQ(snapshot(), before);
}

TEST_F(DatabaseFileTest, WrongSignatureEmptiesTheCatalogue) {
    add_volume("KEEP");
    add_record("KEPT", "", 0, 0, "note");
    write_host("NOT.DIR",
               "VOLKARTX\n5.05\n" + le16(0) + le16(1) + le16(0) + subdir_bytes(0, "Root"));
    load_database("C:\\NOT.DIR");
    EXPECT_TRUE(shows("C:\\NOT.DIR is not a VOLKARTA database!"));
    EXPECT_FALSE(shows("Error reading"));
    EXPECT_EQ(snapshot(), empty_catalogue);
}

TEST_F(DatabaseFileTest, CountsThatDisagreeWithTheFileOrTheTables) {
    table_sizing.fixed = true; // tables of the configured size, as VKALIMITS=fixed keeps them
    std::string one_volume = volume_bytes("CNT") + subdir_bytes(0, "Root") + subdir_bytes(0, "\\S");
    std::string three_files;
    for (const char* name : {"A", "B", "C"})
        three_files += file_block(name, "TXT", 0, 1) + text_field(nullptr) + text_field(nullptr);
    struct Case {
        std::string content;
        const char* message;
    };
    const Case cases[] = {
        {header("5.05", 1, 2, 4) + one_volume + three_files,
         "Error reading database, nv, ns, nf = 0, 1, 3."},
        {header("5.05", 1, 3, 3) + one_volume + three_files,
         "Error reading database, nv, ns, nf = 0, 1, -1."},
        {header("5.05", 1, 2, 0xFFFF) + one_volume + three_files,
         "Error reading database, nv, ns, nf = -1, -1, -1."},
        {header("5.05", 1, 2, 51) + one_volume + three_files,
         "Database too large, has 51 files, 2 subdirectories, 1 disks"},
        {header("5.05", 6, 2, 3) + one_volume + three_files,
         "Database too large, has 3 files, 2 subdirectories, 6 disks"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        write_host("CNT.DIR", c.content);
        load_database("C:\\CNT.DIR");
        EXPECT_TRUE(shows(c.message));
        EXPECT_EQ(snapshot(), empty_catalogue);
        reset_program_state();
        table_sizing.fixed = true;
        ASSERT_EQ(allocate_tables(50, 10, 5), 0);
    }
    // Too large also says what to do; a file that fills the tables exactly loads.
    write_host("CNT.DIR", header("5.05", 1, 2, 51) + one_volume);
    load_database("C:\\CNT.DIR");
    EXPECT_TRUE(shows("Configuration info must be changed to read this database."));
    std::string full = header("5.05", 1, 2, 50) + one_volume;
    for (int k = 0; k < 50; k++)
        full += file_block("F", "", 0, 0) + text_field(nullptr) + text_field(nullptr);
    write_host("CNT.DIR", full);
    load_database("C:\\CNT.DIR");
    EXPECT_EQ(db.file_count, 50);
    EXPECT_EQ(db.subdir_count, 2);
}

TEST_F(DatabaseFileTest, FileInAnotherVolumesSubdirectoryIsReportedAndKept) {
    std::string content = header("5.05", 2, 3, 4) + volume_bytes("ONE") + volume_bytes("TWO") +
                          subdir_bytes(0, "Root") + subdir_bytes(0, "\\A") + subdir_bytes(1, "\\B");
    content += file_block("OK", "", 0, 1) + text_field(nullptr) + text_field(nullptr);
    content +=
        file_block("MEMBER", "", MEMBER_FLAG | 0, 0) + text_field(nullptr) + text_field(nullptr);
    content += file_block("WRONG", "", 1, 1) + text_field(nullptr) + text_field(nullptr);
    content += file_block("ALSO", "", 0, 2) + text_field(nullptr) + text_field(nullptr);
    write_host("INC.DIR", content);
    db.unsaved = true;
    load_database("C:\\INC.DIR");
    EXPECT_TRUE(shows("Inconsistent subdirectory info found starting at disk TWO        "));
    EXPECT_TRUE(shows("Contact KELDOR for help with data recovery"));
    EXPECT_EQ(db.file_count, 4);
    EXPECT_EQ(db.volume_count, 2);
    EXPECT_FALSE(db.unsaved);

    // A subdirectory index beyond the table counts as well.
    content = header("5.05", 1, 1, 1) + volume_bytes("ONE") + subdir_bytes(0, "Root") +
              file_block("FAR", "", 0, 7) + text_field(nullptr) + text_field(nullptr);
    write_host("INC.DIR", content);
    load_database("C:\\INC.DIR");
    EXPECT_TRUE(shows("starting at disk ONE        "));
    EXPECT_EQ(db.file_count, 1);
    EXPECT_EQ(db.files[0].subdir, 0); // kept, in the root, so that no report reads past a table

    // A disk beyond the volume table and a member whose archive comes after it.
    content = header("5.05", 1, 1, 2) + volume_bytes("ONE") + subdir_bytes(0, "Root") +
              file_block("LOST", "", 5, 0) + text_field(nullptr) + text_field(nullptr) +
              file_block("AHEAD", "", MEMBER_FLAG | 0, 1) + text_field(nullptr) +
              text_field(nullptr);
    write_host("INC.DIR", content);
    load_database("C:\\INC.DIR");
    ASSERT_EQ(db.file_count, 2);
    EXPECT_EQ(db.files[0].volume, 0);
    EXPECT_EQ(db.files[1].volume, 0); // now a plain file in the root
    EXPECT_EQ(db.files[1].subdir, 0);

    // The first inconsistent record on a disk beyond the volume table: the disk's number.
    content = header("5.05", 1, 2, 1) + volume_bytes("ONE") + subdir_bytes(0, "Root") +
              subdir_bytes(0, "\\A") + file_block("STRAY", "", 16, 1) + text_field(nullptr) +
              text_field(nullptr);
    write_host("INC.DIR", content);
    term_test_clear_output();
    load_database("C:\\INC.DIR");
    EXPECT_TRUE(
        shows("Inconsistent subdirectory info found starting at disk number 16 (not listed)"));
    EXPECT_FALSE(shows("disk disk"));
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

// A line longer than a text can be (a file written elsewhere) is cut at 254 characters, the next
// one lost, and what follows is read as the next field, as it always has been, wherever the
// record lies in the file (the load reads a record that lies whole in its block in one pass).
TEST_F(DatabaseFileTest, AnOverlongLineIsCutTheSameAnywhereInTheFile) {
    const std::string overlong = std::string(254, 'c') + "XCtail";
    std::string plain;
    for (int i = 0; i < 40; i++)
        plain += file_block("PLAIN", "TXT", 0, 0) + text_field("a comment") + text_field(nullptr);
    const std::string cut = file_block("CUT", "TXT", 0, 0) + text_field(overlong.c_str());
    for (bool first : {true, false}) {
        SCOPED_TRACE(first ? "first record" : "last record");
        write_host("CUT.DIR", header("5.05", 1, 1, 41) + volume_bytes("ONE") +
                                  subdir_bytes(0, "Root") + (first ? cut + plain : plain + cut));
        term_test_clear_output();
        load_database("C:\\CUT.DIR");
        EXPECT_FALSE(shows("Error reading database")) << captured_output();
        ASSERT_EQ(db.file_count, 41);
        const FileRecord& record = db.files[first ? 0 : 40];
        EXPECT_STREQ(record.name, "CUT");
        EXPECT_STREQ(record.comment, std::string(254, 'c').c_str());
        EXPECT_STREQ(record.category, "tail");
        EXPECT_STREQ(db.files[first ? 40 : 0].comment, "a comment");
    }
}

// Thousands of texts of every length, so that many lie across the blocks the file is read in,
// come back whole; their charge to the memory budget goes as they are released, one by one
// (a comment replaced) or with the catalogue.
TEST_F(DatabaseFileTest, ManyTextsAcrossReadBlocksComeBackAndGiveBackTheirCharge) {
    add_volume("MANY");
    for (int i = 0; i < 3000; i++) {
        std::string name = "F" + std::to_string(i), category = "cat" + std::to_string(i);
        std::string comment(static_cast<size_t>(1 + i % 254), static_cast<char>('a' + i % 26));
        ASSERT_TRUE(file_slot_free());
        add_record(name.c_str(), "TXT", 0, 0, comment.c_str(), i % 3 ? category.c_str() : nullptr);
    }
    Snapshot saved = snapshot();
    const uint64_t full_in_use = dos_mem_in_use();
    save_database("C:\\MANY.DIR");
    clear_catalogue();
    const uint64_t empty_in_use = dos_mem_in_use(); // the grown tables and Root
    EXPECT_LT(empty_in_use + 3000 * 16, full_in_use);
    load_database("C:\\MANY.DIR");
    EXPECT_FALSE(shows("Error reading database"));
    EXPECT_EQ(snapshot(), saved);
    EXPECT_EQ(dos_mem_in_use(), full_in_use);
    release_text(db.files[5].comment);
    db.files[5].comment = own_text("typed later");
    EXPECT_EQ(dos_mem_in_use(), full_in_use - 6 + 11);
    EXPECT_STREQ(db.files[6].comment, std::string(7, 'g').c_str());
    clear_catalogue();
    EXPECT_EQ(dos_mem_in_use(), empty_in_use);
}

// The links just past the end of each table are as wrong as those far beyond it; the last
// entry of each table is right. Each file is two disks, three subdirectories and one record.
TEST_F(DatabaseFileTest, LinksOnePastTheLastEntryAreInconsistentAndTheLastIsNot) {
    const std::string two_disks = volume_bytes("ONE") + volume_bytes("TWO") +
                                  subdir_bytes(0, "Root") + subdir_bytes(0, "\\A") +
                                  subdir_bytes(1, "\\B");
    struct Case {
        const char* what;
        std::string record;
        bool reported;
        uint16_t volume, subdir; // the record's links after loading
    } cases[] = {
        {"root file on the last disk", file_block("LAST", "", 1, 0), false, 1, 0},
        {"root file on the disk past the last", file_block("PAST", "", 2, 0), true, 1, 0},
        {"file in the last subdirectory", file_block("LAST", "", 1, 2), false, 1, 2},
        {"file in the subdirectory past the last", file_block("PAST", "", 0, 3), true, 0, 0},
        {"member on the disk past the last", file_block("PAST", "", MEMBER_FLAG | 2, 0), true, 1,
         0},
        // A member's archive must come before it; one that is its own archive is a plain file.
        {"member of itself",
         file_block("SELF", "", MEMBER_FLAG | 0, 0) + "  " +
             file_block("LOOP", "", MEMBER_FLAG | 0, 1),
         false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string records = c.record + "  ";
        uint16_t count = static_cast<uint16_t>(records.size() / (FILE_BLOCK_BYTES + 2));
        write_host("EDGE.DIR", header("5.05", 2, 3, count) + two_disks + records);
        term_test_clear_output();
        load_database("C:\\EDGE.DIR");
        EXPECT_EQ(shows("Inconsistent subdirectory info found starting at disk "), c.reported)
            << captured_output();
        ASSERT_EQ(db.file_count, count);
        const FileRecord& last = db.files[count - 1];
        EXPECT_EQ(last.volume, c.volume);
        EXPECT_EQ(last.subdir, c.subdir);
    }
    // A subdirectory on the disk past the last is put on the last disk.
    write_host("EDGE.DIR", header("5.05", 2, 3, 0) + volume_bytes("ONE") + volume_bytes("TWO") +
                               subdir_bytes(0, "Root") + subdir_bytes(1, "\\A") +
                               subdir_bytes(2, "\\B"));
    load_database("C:\\EDGE.DIR");
    ASSERT_EQ(db.subdir_count, 3);
    EXPECT_EQ(db.subdirs[1].volume, 1);
    EXPECT_EQ(db.subdirs[2].volume, 1);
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

TEST_F(DatabaseFileTest, OutOfMemoryWhileLoadingEmptiesTheCatalogue) {
    std::string content = header("5.05", 1, 1, 20) + volume_bytes("MEM") + subdir_bytes(0, "Root");
    for (int k = 0; k < 20; k++)
        content += file_block("F", "", 0, 0) + text_field("a comment of thirty characters") +
                   text_field("category");
    write_host("MEM.DIR", content);
    const uint64_t empty_in_use = dos_mem_in_use();
    // Short of the read buffer, then short in the middle of the comments.
    for (uint64_t room : {uint64_t{100}, uint64_t{2048 + 600}}) {
        SCOPED_TRACE(room);
        add_volume("BEFORE");
        add_record("KEPT", "", 0, 0, "note");
        dos_mem_set_budget_bytes(empty_in_use + room);
        load_database("C:\\MEM.DIR");
        EXPECT_TRUE(shows("Out of memory in routine getvka, quit and restart recommended"));
        EXPECT_FALSE(shows("Error reading"));
        EXPECT_EQ(snapshot(), empty_catalogue);
        EXPECT_EQ(dos_mem_in_use(), empty_in_use);
        dos_mem_set_budget(nullptr);
    }
    load_database("C:\\MEM.DIR");
    EXPECT_EQ(db.file_count, 20);
}

} // namespace
