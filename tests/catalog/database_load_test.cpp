// Reading the database file: a file of the first generation, and damaged ones (cut short,
// counts that disagree, links past their tables, overlong lines, too little memory).
#include "catalog/database_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/database.h"
#include "catalog/database_file_test_support.h"
#include "dos/memory.h"
#include "dos/terminal.h"
#include "support/program_state.h"

namespace {

using namespace database_file_test;

const Snapshot empty_catalogue{{}, {"0|'Root'"}, {}};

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
