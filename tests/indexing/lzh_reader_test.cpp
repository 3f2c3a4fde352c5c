#include <cstdlib>
#include <ctime>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "catalog/database.h"
#include "dos/clock.h"
#include "dos/memory.h"
#include "indexing/archive.h"
#include "indexing/archive_test_support.h"
#include "indexing/walk_state.h"

namespace {

const char* const corrupt_text = "C:\\X.LZH is corrupted or not an LZH archive";

std::string from_hex(const char* hex) {
    std::string out;
    for (const char* p = hex; p[0] && p[1]; p += 2)
        out += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
    return out;
}

// Made by jlha (jlha-utils) with "jlha a2": level-2 headers holding Read.Me (6 bytes) and
// sub/Data.bin (3 bytes), names in extended headers, Unix time 2026-12-22 11:57:18 UTC.
const std::string level2_archive = from_hex(
    "29002d6c68302d06000000060000009e652a6b2002345a0005000052310a0001526561642e4d65000068656c6c6f"
    "0a31002d6c68302d03000000030000009e652a6b200238970005000045d90b0001446174612e62696e0700027375"
    "62ff000061626300");

const uint16_t entry_date = dos_pack_date(1993, 2, 14);
const uint16_t entry_time = dos_pack_time(9, 30, 0);
const char* const entry_stamp = "1993-02-14 09:30:00";

// A level-0 member header followed by its data.
std::string level0_member(const std::string& name, uint32_t stored, uint32_t size) {
    std::string out;
    out += static_cast<char>(22 + name.size());
    out += '\0'; // header checksum, not checked
    out += "-lh0-";
    append32(out, stored);
    append32(out, size);
    append16(out, entry_time);
    append16(out, entry_date);
    out += std::string("\x20\x00", 2);
    out += static_cast<char>(name.size());
    out += name;
    append16(out, 0xBEEF);
    return out + std::string(stored, 'd');
}

class LzhReader : public ArchiveTest {};

// Members as lhasa's header dumps list them (file name upper case, length, DOS time), for header
// levels 0 (lharc113, larc333) and 1 (lha213, lha255e, lhark04d).
TEST_F(LzhReader, FixturesListAsPeersDo) {
    SKIP_WITHOUT_FIXTURES();
    struct {
        const char* file;
        std::vector<ExpectedMember> members;
        bool corrupt;
    } cases[] = {
        {"lharc113/lh0.lzh", {{"GPL-2", "GZ", 6829, "2010-01-01 00:00:00"}}, false},
        {"lharc113/lh1.lzh", {{"GPL-2", "", 18092, "2010-01-01 00:00:00"}}, false},
        {"lharc113/subdir.lzh", {{"HELLO", "TXT", 12, "2010-01-01 00:00:00"}}, false},
        {"larc333/lz4.lzs", {{"GPL-2", "GZ", 6829, "2010-05-06 23:17:54"}}, false},
        {"larc333/subdir.lzs", {{"HELLO", "TXT", 12, "2010-05-06 23:17:54"}}, false},
        {"lha213/lh0.lzh", {{"GPL-2", "GZ", 6829, "2010-01-01 00:00:00"}}, false},
        {"lha213/lh5_long.lzh", {{"LONG", "TXT", 1241658, "2011-12-11 21:30:14"}}, false},
        {"lha213/subdir.lzh", {{"HELLO", "TXT", 12, "2010-01-01 00:00:00"}}, false},
        {"lha255e/lh5.lzh", {{"GPL-2", "", 18092, "2010-01-01 00:00:00"}}, false},
        {"lhark04d/lh7.lzh", {{"GPL-2", "", 18092, "2010-01-01 00:00:00"}}, false},
        {"regression/unixsep.lzh", {{"HELLO", "TXT", 12, "2010-01-01 00:00:00"}}, false},
        {"regression/multiple.lzh",
         {{"FILE1", "TXT", 11, "2000-01-01 00:00:00"},
          {"FILE2-1", "TXT", 15, "2000-01-01 00:00:00"},
          {"FILE2-2", "TXT", 15, "2000-01-01 00:00:00"},
          {"FILE3", "TXT", 11, "2000-01-01 00:00:00"},
          {"FILE4", "TXT", 12, "2000-01-01 00:00:00"}},
         false},
        {"regression/truncated.lzh", {{"GPL-2", "", 18092, "2010-01-01 00:00:00"}}, true},
        // Ends without the closing 0 byte; its header holds no date.
        {"larc333/initial.lzs", {{"INITIAL", "BIN", 4234, "1980-00-00 00:00:00"}}, true},
        // LHA for OS-9: an extended area after the level-0 name, OS-9 extended headers.
        {"lha_os9_211c/h0_lh0.lzh", {{"GPL2", "GZ", 6829, "2012-09-22 15:57:00"}}, false},
        {"lha_os9_211c/h0_lh1.lzh", {{"GPL2", "", 18092, "1980-01-01 00:00:02"}}, false},
        {"lha_os9_211c/h0_subdir.lzh", {{"HELLO", "TXT", 12, "2012-09-22 15:59:00"}}, false},
        {"lha_os9_211c/h1_lh0.lzh", {{"GPL2", "GZ", 6829, "2012-09-22 15:57:00"}}, false},
        {"lha_os9_211c/h1_subdir.lzh", {{"HELLO", "TXT", 12, "2012-09-22 15:59:00"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        put_fixture(std::string("lzh/") + c.file, "X.LZH");
        EXPECT_EQ(run(lzhadd, "X.LZH", 1), 0);
        expect_members(c.members);
        EXPECT_EQ(screen().find(corrupt_text) != std::string::npos, c.corrupt) << screen();
        forget_run();
    }
}

// Sets TZ for the life of the object, so that Unix times read as the same DOS times everywhere.
class TimeZone {
  public:
    explicit TimeZone(const char* zone) {
        const char* saved = std::getenv("TZ");
        had_ = saved != nullptr;
        saved_ = saved ? saved : "";
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZone() {
        if (had_) {
            setenv("TZ", saved_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    bool had_;
    std::string saved_;
};

// Header levels 2 and 3 keep a Unix time, read here in UTC: lhasa's header dumps give the
// times, lsar the level-3 members (7-Zip cannot read level 3). A member of 4.4 GB, whose size
// is in a 64-bit extended header, is entered with the size 4,294,967,295.
TEST_F(LzhReader, LevelTwoAndThreeFixtures) {
    SKIP_WITHOUT_FIXTURES();
    TimeZone utc("UTC0");
    const std::vector<ExpectedMember> six = {
        {"", "", 0, "1980-01-01 00:00:00"},       {"", "", 0, "1980-01-01 00:00:00"},
        {"FILE1", "", 0, "1980-01-01 00:00:00"},  {"FILE2", "", 0, "1980-01-01 00:00:00"},
        {"FILE1", "", 60, "1980-01-01 00:00:00"}, {"FILE2", "", 78, "1980-01-01 00:00:00"}};
    struct {
        const char* file;
        std::vector<ExpectedMember> members;
    } cases[] = {
        {"lha_os9_211c/h2_lh0.lzh", {{"GPL2", "GZ", 6829, "2012-09-22 20:57:00"}}},
        {"lha_os9_211c/h2_lh1.lzh", {{"GPL2", "", 18092, "1980-01-01 00:00:00"}}},
        {"lha_os9_211c/h2_subdir.lzh", {{"HELLO", "TXT", 12, "2012-09-22 20:59:00"}}},
        {"morphos_lha_2717/h2_huge.lzh", {{"ZERO", "BIN", 0xFFFFFFFF, "2025-07-02 18:15:04"}}},
        {"libarchive/test_read_format_lha_header2.lzh", six},
        {"libarchive/test_read_format_lha_header3.lzh",
         {six[0],
          six[1],
          {"FILE1", "", 60, "1980-01-01 00:00:00"},
          {"FILE2", "", 78, "1980-01-01 00:00:00"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        put_fixture(std::string("lzh/") + c.file, "X.LZH");
        run(lzhadd, "X.LZH", 1);
        expect_members(c.members);
        EXPECT_EQ(screen().find("corrupted"), std::string::npos) << screen();
        forget_run();
    }
    // lsar reads the OS-9 archives of every level alike (the Unix times of level 2 to the
    // second, which DOS times cannot hold).
    for (const std::string level : {"h0", "h1", "h2"}) {
        for (const char* kind : {"lh0", "lh1", "subdir"}) {
            std::string file = "lzh/lha_os9_211c/" + level + "_" + kind + ".lzh";
            SCOPED_TRACE(file);
            expect_lsar_agrees(lzhadd, "X.LZH", read_bytes(fixture_path(file)), level != "h2");
        }
    }
    // Its 19th header, at level 3, claims 4,294,966,908 bytes in a file of 2,537: libarchive's
    // own test, lsar and 7-Zip list the 18 members before it and report the damage.
    put_fixture("lzh/libarchive/test_read_format_lha_oversize_header.lzh", "X.LZH");
    run(lzhadd, "X.LZH", 1);
    EXPECT_EQ(members().size(), 18u);
    EXPECT_NE(screen().find(corrupt_text), std::string::npos) << screen();
}

TEST_F(LzhReader, DamagedFixturesAreSafe) {
    SKIP_WITHOUT_FIXTURES();
    fuzz(lzhadd, "X.LZH", read_bytes(fixture_path("lzh/lha213/subdir.lzh")), 300);
    fuzz(lzhadd, "X.LZH", read_bytes(fixture_path("lzh/regression/multiple.lzh")), 300);
    fuzz(lzhadd, "X.LZH",
         read_bytes(fixture_path("lzh/libarchive/test_read_format_lha_header3.lzh")), 300);
    fuzz(lzhadd, "X.LZH", read_bytes(fixture_path("lzh/morphos_lha_2717/h2_huge.lzh")), 100);
}

// Archives written by jlha with each header level: stored (-lh0-) and compressed (-lh5-)
// members, paths in the name (level 0) or in an extended header (levels 1 and 2), the time as
// DOS date and time (levels 0 and 1) or as a Unix time (level 2).
const std::vector<SourceFile> lzh_sources = {
    {"readme.txt", 12, "1989-04-25 08:23:10"},
    {"sub/Data.Bin", 3000, "1994-07-15 13:45:30"},
    {"zeros.dat", 20000, "2001-02-03 04:05:06"},
    {"a/b/verylongname.text", 1, "2037-12-31 23:59:58"},
};
const std::vector<ExpectedMember> lzh_members = {
    {"README", "TXT", 12, "1989-04-25 08:23:10"},
    {"DATA", "BIN", 3000, "1994-07-15 13:45:30"},
    {"ZEROS", "DAT", 20000, "2001-02-03 04:05:06"},
    {"VERYLONG", "TEX", 1, "2037-12-31 23:59:58"},
};
const char* const lzh_files = "readme.txt sub/Data.Bin zeros.dat a/b/verylongname.text";

std::string jlha_archive(int level) {
    return made_by("jlha a" + std::to_string(level) + " t.lzh " + lzh_files, lzh_sources, "t.lzh");
}

TEST_F(LzhReader, MadeByJlha) {
    for (int level : {0, 1, 2}) {
        SCOPED_TRACE(level);
        put_file("X.LZH", jlha_archive(level));
        EXPECT_EQ(run(lzhadd, "X.LZH", 1), 0);
        expect_members(lzh_members);
        EXPECT_EQ(screen().find("corrupted"), std::string::npos) << screen();
        forget_run();
    }
}

TEST_F(LzhReader, LevelTwoHeaders) {
    TimeZone utc("UTC0");
    put_file("X.LZH", level2_archive);
    run(lzhadd, "X.LZH", 1);
    expect_members(
        {{"READ", "ME", 6, "2026-12-22 11:57:18"}, {"DATA", "BIN", 3, "2026-12-22 11:57:18"}});
    EXPECT_EQ(screen().find(corrupt_text), std::string::npos);
}

TEST_F(LzhReader, NamesAndEnd) {
    const std::string bytes =
        level0_member("\\SRC\\MAIN.C", 5, 9) + level0_member("src\\util.pas", 0, 0);
    put_file("X.LZH", bytes + std::string(1, '\0'));
    run(lzhadd, "X.LZH", 1);
    expect_members({{"MAIN", "C", 9, entry_stamp}, {"UTIL", "PAS", 0, entry_stamp}});
    EXPECT_EQ(screen().find(corrupt_text), std::string::npos);
    forget_run();

    put_file("X.LZH", bytes); // the closing 0 byte is missing
    run(lzhadd, "X.LZH", 1);
    EXPECT_EQ(members().size(), 2u);
    EXPECT_NE(screen().find(corrupt_text), std::string::npos);
}

TEST_F(LzhReader, HandMadeArchiveListsAsLsarDoes) {
    expect_lsar_agrees(lzhadd, "X.LZH",
                       level0_member("\\SRC\\MAIN.C", 5, 9) + level0_member("src\\util.pas", 0, 0) +
                           std::string(1, '\0'));
}

// Headers whose sizes point outside themselves are reported, never followed.
TEST_F(LzhReader, HostileHeaders) {
    const std::string level1 = jlha_archive(1);
    ASSERT_GT(level1.size(), 40u);
    const size_t extension = 25 + static_cast<unsigned char>(level1[21]); // after the name
    auto patched = [](std::string bytes, size_t at, std::string with) {
        return bytes.replace(at, with.size(), with);
    };
    struct {
        const char* what;
        std::function<std::string()> bytes;
    } cases[] = {
        {"extension shorter than its fields",
         [&] { return patched(level1, extension, "\x01\x00"); }},
        {"extension beyond the stored size",
         [&] { return patched(level1, extension, "\xff\x7f"); }},
        {"unknown header level", [&] { return patched(level2_archive, 20, "\x04"); }},
        {"level-2 header marked level 3", [&] { return patched(level2_archive, 20, "\x03"); }},
        {"level-2 header too small", [&] { return patched(level2_archive, 0, "\x10"); }},
        {"extension beyond the header", [&] { return patched(level2_archive, 24, "\x40\x00"); }},
        {"name beyond the file", [&] { return patched(level1, 21, "\xff").substr(0, 60); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put_file("X.LZH", c.bytes());
        run(lzhadd, "X.LZH", 1);
        EXPECT_TRUE(members().empty());
        EXPECT_NE(screen().find(corrupt_text), std::string::npos) << screen();
        forget_run();
    }
}

TEST_F(LzhReader, UnableToOpenOrNoRoom) {
    table_sizing.fixed = true; // tables of the configured size, as VKALIMITS=fixed keeps them
    EXPECT_EQ(run(lzhadd, "NOPE.LZH", 1), 1);
    EXPECT_NE(screen().find("Unable to open C:\\NOPE.LZH"), std::string::npos) << screen();
    forget_run();

    put_file("X.LZH", jlha_archive(1));
    // No reserve check between members: all four are entered on little memory.
    dos_mem_set_budget_bytes(dos_mem_in_use() + 1000);
    run(lzhadd, "X.LZH", 1);
    EXPECT_EQ(members().size(), 4u);
    EXPECT_EQ(screen().find("Almost out of memory"), std::string::npos);
    forget_run();
    dos_mem_set_budget(nullptr);

    db.max_files = static_cast<uint16_t>(db.file_count + 3);
    run(lzhadd, "X.LZH", 1);
    EXPECT_EQ(members().size(), 1u);
    EXPECT_NE(screen().find("Reached limit of"), std::string::npos);
    EXPECT_TRUE(walk_state.abort_walk);
}

TEST_F(LzhReader, DamagedArchivesAreSafe) {
    fuzz(lzhadd, "X.LZH", level2_archive, 300);
    fuzz(lzhadd, "X.LZH", jlha_archive(0), 200);
    fuzz(lzhadd, "X.LZH", jlha_archive(1), 300);
}

} // namespace
