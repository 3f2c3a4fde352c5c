/*
 * Builds small ZOO archives byte by byte and checks what zooadd makes of them. zoo_bytes lays out
 * the header, the comments and the linked directory entries through put16 and put32, and
 * commented_zoo supplies the sample that several tests share. A ZooCase pairs archive bytes with
 * the expected members, comments and corruption report, and ZooReader::check runs it and compares.
 * Other tests cover files that cannot be opened, too little memory, a full file table and damaged
 * input. Runs share the settings, the screen and the catalogue, so each loop body that runs zooadd
 * ends with forget_run.
 */
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "catalog/database.h"
#include "dos/memory.h"
#include "indexing/archive.h"
#include "indexing/archive_test_support.h"
#include "indexing/walk_state.h"
#include "ui/config.h"

namespace {

// The year counts from 1980 above bit 8, the month starts at bit 5 and the day takes the low five
// bits. For 1991-05-17 that is 5632 + 160 + 17 = 5809.
constexpr uint16_t dos_date(int year, int month, int day) {
    return static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
}
// Seconds are kept in units of two, so an odd second would come back one lower; the sample times
// use 26 and 58. 13:04:26 gives 26624 + 128 + 13 = 26765.
constexpr uint16_t dos_time(int hour, int minute, int second) {
    return static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2);
}

// Writes the low byte first and drops whatever lies above bit 15. Both bytes must already exist,
// since nothing here grows the string.
void put16(std::string& bytes, size_t at, uint32_t value) {
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>(value >> 8 & 0xFF);
}
void put32(std::string& bytes, size_t at, uint32_t value) {
    put16(bytes, at, value & 0xFFFF);
    put16(bytes, at + 2, value >> 16);
}

constexpr uint32_t zoo_tag = 0xFDC4A7DC;
// Header and entries are appended zero-filled, so a field that is not written stays 0. An entry's
// name starts at offset 38, which leaves 13 bytes: 12 characters and the zero that ends them.
constexpr size_t header_size = 43, entry_size = 51;

struct ZooMember {
    const char* name;
    uint16_t date, time;
    uint32_t size;
    bool deleted;
    const char* comment; // null: none
};

// A ZOO archive: the header, the archive comment, then each directory entry followed by its
// comment, then the entry that ends the chain. With loop_to >= 0 the last member's entry points
// back at member loop_to instead of the end.
std::string zoo_bytes(const char* archive_comment, const std::vector<ZooMember>& members,
                      int loop_to = -1) {
    std::string bytes(header_size, '\0');
    std::memcpy(bytes.data(), "ZOO 2.10 Archive.\x1a", 18);
    put32(bytes, 20, zoo_tag);
    if (archive_comment) {
        // The comment's position is the size of the string before the comment is appended, so this
        // must come first. In commented_zoo the 14 characters start at 43 and the first entry
        // follows at 57.
        put32(bytes, 35, static_cast<uint32_t>(bytes.size()));
        put16(bytes, 39, static_cast<uint32_t>(std::strlen(archive_comment)));
        bytes += archive_comment;
    }
    put32(bytes, 24, static_cast<uint32_t>(bytes.size()));
    std::vector<size_t> starts;
    for (const ZooMember& m : members) {
        size_t at = bytes.size();
        starts.push_back(at);
        bytes.append(entry_size, '\0');
        put32(bytes, at, zoo_tag);
        put32(bytes, at + 10, 1); // data position: any but 0
        put16(bytes, at + 14, m.date);
        put16(bytes, at + 16, m.time);
        put32(bytes, at + 20, m.size);
        bytes[at + 30] = m.deleted ? 1 : 0;
        std::memcpy(bytes.data() + at + 38, m.name, std::strlen(m.name));
        if (m.comment) {
            put32(bytes, at + 32, static_cast<uint32_t>(bytes.size()));
            put16(bytes, at + 36, static_cast<uint32_t>(std::strlen(m.comment)));
            bytes += m.comment;
        }
        // The next entry begins where the string now ends, so the link can be set only once the
        // member's comment is in. In commented_zoo the first entry is at 57, its 12-character
        // comment at 108, and its link says 120.
        put32(bytes, at + 6, static_cast<uint32_t>(bytes.size()));
    }
    size_t end = bytes.size();
    bytes.append(entry_size, '\0');
    put32(bytes, end, zoo_tag);
    // Needs at least one member, and loop_to must be a valid index among them. The closing entry
    // stays in the bytes, but the chain no longer reaches it.
    if (loop_to >= 0)
        put32(bytes, starts.back() + 6,
              static_cast<uint32_t>(starts[static_cast<size_t>(loop_to)]));
    return bytes;
}

const uint16_t d1 = dos_date(1991, 5, 17), t1 = dos_time(13, 4, 26);
const uint16_t d2 = dos_date(1989, 12, 31), t2 = dos_time(23, 59, 58);

// Two live members around a deleted one, with comments.
std::string commented_zoo() {
    return zoo_bytes("Archive\r\nnotes", {{"readme.txt", d1, t1, 1234, false, "First member"},
                                          {"GONE.DAT", d1, t1, 99, true, "gone"},
                                          {"LONGNAME.C", d2, t2, 77, false, nullptr}});
}

// readme.txt is expected back in capitals, and GONE.DAT is absent because its entry is marked
// deleted.
const std::vector<ExpectedMember> commented_members = {
    {"README", "TXT", 1234, "1991-05-17 13:04:26"},
    {"LONGNAME", "C", 77, "1989-12-31 23:59:58"},
};

// Takes the place of a null comment on both sides of a comparison, so a missing comment does not
// pass for an empty one.
const std::string no_comment = "(no comment)";

std::string comment_text(const char* comment) {
    return comment ? comment : no_comment;
}

std::string fixture(const char* relative) {
    return read_bytes(fixture_path(relative));
}

struct ZooCase {
    const char* what;
    std::string bytes;
    uint16_t setting;
    uint16_t extract_comments;
    std::vector<ExpectedMember> members;
    std::vector<const char*> member_comments; // per member; null: no comment
    const char* archive_comment;              // null: no comment
    bool corrupt;
};

class ZooReader : public ArchiveTest {
  protected:
    // A corrupt archive must still return 0 and leave abort_walk false: damage in one file is
    // reported but does not stop the walk.
    void check(const ZooCase& c) {
        SCOPED_TRACE(c.what);
        cfg.extract_comments = c.extract_comments;
        put_file("X.ZOO", c.bytes);
        EXPECT_EQ(run(zooadd, "X.ZOO", c.setting), 0);
        expect_members(c.members);
        std::vector<Member> got = members();
        // Bounded by both lists, so a wrong member count is left to expect_members to report and
        // neither list is read past its end.
        for (size_t i = 0; i < got.size() && i < c.member_comments.size(); i++)
            EXPECT_EQ(got[i].has_comment ? got[i].comment : no_comment,
                      comment_text(c.member_comments[i]))
                << i;
        EXPECT_EQ(comment_text(archive().comment), comment_text(c.archive_comment));
        bool reported =
            screen().find("C:\\X.ZOO is corrupted or not a ZOO archive") != std::string::npos;
        EXPECT_EQ(reported, c.corrupt) << screen();
        EXPECT_FALSE(walk_state.abort_walk);
        forget_run();
    }
};

// Members as lsar -j lists them.
TEST_F(ZooReader, FixturesListAsPeersDo) {
    SKIP_WITHOUT_FIXTURES();
    check({"t.zoo",
           fixture("zoo/t.zoo"),
           1,
           1,
           {{"T", "TXT", 2, "2012-12-18 11:45:40"}, {"T2", "TXT", 2, "2013-02-22 14:50:36"}},
           {nullptr, nullptr},
           nullptr,
           false});
}

TEST_F(ZooReader, DamagedFixturesAreSafe) {
    SKIP_WITHOUT_FIXTURES();
    fuzz(zooadd, "X.ZOO", fixture("zoo/t.zoo"), 200);
}

TEST_F(ZooReader, EntersTheDirectoryChain) {
    std::string truncated = commented_zoo();
    // This cuts 277 bytes to 226, exactly where the last member's link points, so both live
    // members are read before the chain fails.
    truncated.resize(truncated.size() - entry_size); // the chain runs off the end of the file
    // Setting 1 lists members; setting 2 lists none but still takes the archive comment when
    // extract_comments is on. The line break in that comment comes back as two blanks, one for
    // each of its bytes. A looping chain must end with each live member listed once.
    const ZooCase cases[] = {
        {"members and comments, deleted entry skipped",
         commented_zoo(),
         1,
         1,
         commented_members,
         {"First member", nullptr},
         "Archive  notes",
         false},
        {"comments off",
         commented_zoo(),
         1,
         0,
         commented_members,
         {nullptr, nullptr},
         nullptr,
         false},
        {"only comments", commented_zoo(), 2, 1, {}, {}, "Archive  notes", false},
        {"entry past the end of the file",
         truncated,
         1,
         0,
         commented_members,
         {nullptr, nullptr},
         nullptr,
         true},
        {"chain loops back through a deleted entry",
         zoo_bytes(nullptr, {{"A.X", d1, t1, 1, false, nullptr}, {"B.X", d1, t1, 2, true, nullptr}},
                   0),
         1,
         1,
         {{"A", "X", 1, "1991-05-17 13:04:26"}},
         {nullptr},
         nullptr,
         true},
        {"chain loops with only comments",
         zoo_bytes(nullptr, {{"A.X", d1, t1, 1, false, nullptr}}, 0),
         2,
         1,
         {},
         {},
         nullptr,
         true},
        {"not a ZOO archive", std::string(100, 'Z'), 1, 1, {}, {}, nullptr, true},
    };
    for (const ZooCase& c : cases)
        check(c);
}

TEST_F(ZooReader, HandMadeArchiveListsAsLsarDoes) {
    expect_lsar_agrees(zooadd, "X.ZOO", commented_zoo());
}

TEST_F(ZooReader, UnableToOpen) {
    // A directory exists under its name but is no readable archive, so it must give the same
    // message and return value 1 as a missing file.
    std::filesystem::create_directory(root_ + "/DIR.ZOO");
    for (const char* name : {"MISSING.ZOO", "DIR.ZOO"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(run(zooadd, name, 1), 1);
        EXPECT_TRUE(members().empty());
        EXPECT_NE(screen().find(std::string("Unable to open C:\\") + name), std::string::npos)
            << screen();
        forget_run();
    }
}

TEST_F(ZooReader, ShortOfMemory) {
    struct {
        const char* what;
        uint32_t spare; // bytes left in the budget
        size_t members;
        const char* message;
        const char* archive_comment;
    } cases[] = {
        {"below the reserve after a member", 4000, 1,
         "Almost out of memory, directory partially processed", "Archive  notes"},
        {"comment cannot be stored", 0, 0, "Out of memory in zooadd", nullptr},
    };
    put_file("X.ZOO", commented_zoo());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The budget is set relative to present use, so earlier allocations do not change the room
        // a case gets. With 4000 bytes spare the archive comment and the first member are stored;
        // with 0 not even the comment is.
        dos_mem_set_budget_bytes(dos_mem_in_use() + c.spare);
        run(zooadd, "X.ZOO", 1);
        dos_mem_set_budget(nullptr);
        EXPECT_EQ(members().size(), c.members);
        EXPECT_NE(screen().find(c.message), std::string::npos) << screen();
        EXPECT_EQ(comment_text(archive().comment), comment_text(c.archive_comment));
        EXPECT_FALSE(walk_state.abort_walk); // the walk goes on with the next file
        forget_run();
    }
}

TEST_F(ZooReader, FileTableFull) {
    table_sizing.fixed = true; // tables of the configured size, as VKALIMITS=fixed keeps them
    put_file("X.ZOO", commented_zoo());
    release_tables();
    ASSERT_EQ(allocate_tables(4, 10, 5), 0);
    db.file_count = 1; // an earlier file; the archive's record and one member still fit
    EXPECT_EQ(run(zooadd, "X.ZOO", 1), 0);
    // Of the two live members the first is kept and the second meets the limit. Unlike a memory
    // shortage or a corrupt archive, a full table ends the whole walk.
    EXPECT_EQ(members().size(), 1u);
    EXPECT_NE(screen().find("Reached limit of 4 files"), std::string::npos);
    EXPECT_TRUE(walk_state.abort_walk);

    // A catalogue loaded with a full table: the member is refused before a slot is written.
    walk_state.abort_walk = false;
    db.file_count = db.max_files;
    EXPECT_EQ(zooadd("C:\\*.*", "X.ZOO", 1), 0);
    EXPECT_EQ(db.file_count, db.max_files);
    // The flag was cleared before this second call, so it cannot be left over from the first.
    EXPECT_TRUE(walk_state.abort_walk);
}

TEST_F(ZooReader, DamagedArchivesAreSafe) {
    // This input needs no fixture guard, and it has comments and a deleted entry in it.
    fuzz(zooadd, "X.ZOO", commented_zoo(), 400);
}

} // namespace
