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

namespace {

constexpr size_t entry_size = 32;
const char* const stamp0 = "1980-01-01 00:00:00"; // day counts before 1980

void put16(std::string& bytes, size_t at, uint32_t value) {
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>(value >> 8 & 0xFF);
}

struct LbrEntry {
    unsigned char status;
    const char* name;
    const char* ext;
    uint16_t sectors;
    unsigned char pad;
    uint16_t days;
    uint16_t time;
    const char* text_stamp = nullptr; // bytes 16 to 31 of the text-date layout
};

std::string entry_bytes(const LbrEntry& e) {
    std::string bytes(entry_size, '\0');
    bytes[0] = static_cast<char>(e.status);
    std::memcpy(bytes.data() + 1, "           ", 11);
    std::memcpy(bytes.data() + 1, e.name, std::strlen(e.name));
    std::memcpy(bytes.data() + 9, e.ext, std::strlen(e.ext));
    put16(bytes, 14, e.sectors);
    put16(bytes, 18, e.days);
    put16(bytes, 22, e.time);
    bytes[26] = static_cast<char>(e.pad);
    if (e.text_stamp) std::memcpy(bytes.data() + 16, e.text_stamp, std::strlen(e.text_stamp));
    return bytes;
}

// A library directory of the given length in sectors: the directory's own entry with the given
// 11-byte name, the members, and unused entries up to the directory's end.
std::string lbr_bytes(const char* directory_name, uint16_t sectors,
                      const std::vector<LbrEntry>& members) {
    std::string bytes = entry_bytes({0, "", "", sectors, 0, 0, 0});
    std::memcpy(bytes.data() + 1, directory_name, 11);
    for (const LbrEntry& m : members)
        bytes += entry_bytes(m);
    while (bytes.size() < size_t{sectors} * 128)
        bytes += entry_bytes({0xFF, "", "", 0, 0, 0, 0});
    return bytes;
}

const char* const standard = "           ";
const char* const text_dated = "********DIR";

// One sector, filled: three members, one of them deleted.
std::string full_library() {
    return lbr_bytes(standard, 1,
                     {{0, "README", "", 2, 0, 0, 0},
                      {0xE5, "OLD", "TXT", 1, 0, 0, 0},
                      {0, "PADDED", "BIN", 3, 100, 2223, 0x6A4D}});
}

// The text covers the pad count byte (offset 26: the colon after the hour, 58).
std::string text_date_library() {
    return lbr_bytes(text_dated, 1,
                     {{0, "LEAP", "DOC", 1, 0, 0, 0, "02/29/8412:30:58"},
                      {0, "LATE", "", 2, 0, 0, 0, "12/31/0523:59:59"}});
}

std::string with_byte(std::string bytes, size_t at, char value) {
    bytes[at] = value;
    return bytes;
}

std::string fixture(const char* relative) {
    return read_bytes(fixture_path(relative));
}

struct LbrCase {
    const char* what;
    std::string bytes;
    std::vector<ExpectedMember> members;
    std::vector<std::string> reports; // texts the screen must show; none: nothing about X.LBR
};

class LbrReader : public ArchiveTest {
  protected:
    void check(const LbrCase& c) {
        SCOPED_TRACE(c.what);
        put_file("X.LBR", c.bytes);
        EXPECT_EQ(run(lbradd, "X.LBR", 1), 0);
        expect_members(c.members);
        for (const std::string& report : c.reports)
            EXPECT_NE(screen().find(report), std::string::npos) << report << "\n" << screen();
        if (c.reports.empty()) {
            EXPECT_EQ(screen().find("X.LBR"), std::string::npos) << screen();
        }
        EXPECT_FALSE(walk_state.abort_walk);
        forget_run();
    }
};

TEST_F(LbrReader, FixturesListAsPeersDo) {
    SKIP_WITHOUT_FIXTURES();
    const LbrCase cases[] = {
        {"crlzh20.lbr",
         fixture("lbr/crlzh20.lbr"),
         {{"-READ", "1ST", 1024, stamp0},     {"-SOURCE", "NYT", 2688, stamp0},
          {"COMMONLZ", "LYB", 28672, stamp0}, {"CRLZH", "RYL", 2688, stamp0},
          {"CRLZH", "SYR", 2176, stamp0},     {"CRLZH20", "CYG", 2432, stamp0},
          {"CRLZH20", "CYM", 5888, stamp0},   {"CRLZH20", "FOR", 512, stamp0},
          {"CRLZH20", "ZY0", 10624, stamp0},  {"CRLZH20Z", "CYM", 5504, stamp0},
          {"CRLZHCF", "TYT", 1920, stamp0},   {"CRLZHCF", "ZY0", 4480, stamp0},
          {"FILE", "LYT", 1408, stamp0},      {"LZH-OVL", "AYM", 2560, stamp0},
          {"LZHREL", "DYC", 6912, stamp0},    {"NOTES20", "DYC", 13824, stamp0},
          {"PARSEFCB", "REL", 512, stamp0},   {"PARSEFCB", "SYR", 512, stamp0},
          {"PATCH20", "DYC", 640, stamp0},    {"RELEASE", "NYT", 2688, stamp0},
          {"UCRLZH20", "COM", 8704, stamp0},  {"UCRLZH20", "ZY0", 18304, stamp0},
          {"UNCR1", "RYL", 896, stamp0},      {"UNCR1", "SYR", 768, stamp0},
          {"UNLZH", "RYL", 2048, stamp0},     {"UNLZH", "SYR", 1664, stamp0},
          {"UNLZH20Z", "CYM", 6016, stamp0},  {"USAGE20", "DYC", 5504, stamp0},
          {"USQREL", "RYL", 512, stamp0},     {"USQREL", "SYR", 512, stamp0}},
         {}},
        {"test2.lbr",
         fixture("lbr/test2.lbr"),
         {{"-LT31FIL", "LYT", 512, stamp0},
          {"-LT31LBR", "DYC", 2048, stamp0},
          {"-README", "1ST", 512, stamp0},
          {"LT31", "COM", 6912, stamp0},
          {"LT31", "DYC", 21888, stamp0},
          {"LT31", "FOR", 1152, stamp0},
          {"LT31", "MYC", 24576, stamp0},
          {"UNC", "REL", 1664, stamp0},
          {"UNC", "SYR", 1536, stamp0},
          {"UNLZH", "RYL", 1920, stamp0},
          {"UNLZH", "SYR", 1664, stamp0}},
         {}},
        {"test.lbr, member data one byte short",
         fixture("lbr/test.lbr"),
         {{"TEST", "TXT", 128, stamp0}},
         {}},
    };
    for (const LbrCase& c : cases)
        check(c);
}

TEST_F(LbrReader, EntersTheDirectory) {
    const std::string not_valid = "C:\\X.LBR is not a valid Novosielski .LBR file";
    std::string two_sectors =
        lbr_bytes(standard, 2, {{0, "A", "X", 1, 0, 0, 0}, {0, "B", "Y", 1, 0, 0, 0}});
    const LbrCase cases[] = {
        {"full directory",
         full_library(),
         {{"README", "", 256, stamp0}, {"PADDED", "BIN", 284, "1984-02-01 13:18:26"}},
         {}},
        {"day counts",
         lbr_bytes(standard, 2,
                   {{0, "D2251", "", 1, 0, 2251, 0},
                    {0, "D730", "", 1, 0, 730, 0},
                    {0, "D731", "", 1, 0, 731, 0},
                    {0, "D1096", "", 1, 0, 1096, 0},
                    {0, "D1097", "", 1, 0, 1097, 0},
                    {0, "D12419", "", 1, 0, 12419, 0}}),
         {{"D2251", "", 128, "1984-02-29 00:00:00"},
          {"D730", "", 128, stamp0},
          {"D731", "", 128, stamp0},
          {"D1096", "", 128, "1980-12-31 00:00:00"},
          {"D1097", "", 128, "1981-01-01 00:00:00"},
          {"D12419", "", 128, "2012-01-01 00:00:00"}},
         {}},
        {"text dates",
         text_date_library(),
         {{"LEAP", "DOC", 70, "1984-02-29 12:30:58"}, {"LATE", "", 198, "2005-12-31 23:59:58"}},
         {}},
        {"directory cut short",
         two_sectors.substr(0, 3 * entry_size),
         {{"A", "X", 128, stamp0}, {"B", "Y", 128, stamp0}},
         {"Error reading C:\\X.LBR", not_valid}},
        {"first entry in use by a member", with_byte(two_sectors, 0, 1), {}, {not_valid}},
        {"first entry not at sector 0", with_byte(two_sectors, 12, 1), {}, {not_valid}},
        {"directory of length 0", with_byte(two_sectors, 14, 0), {}, {not_valid}},
        {"other directory name", with_byte(two_sectors, 3, 'X'), {}, {not_valid}},
        {"shorter than one entry", two_sectors.substr(0, 20), {}, {not_valid}},
    };
    for (const LbrCase& c : cases)
        check(c);
}

// lsar reads the day count of a member otherwise (2223 as 31 January 1985): dates are not
// compared.
TEST_F(LbrReader, HandMadeLibraryListsAsLsarDoes) {
    expect_lsar_agrees(lbradd, "X.LBR", full_library(), false);
}

TEST_F(LbrReader, UnableToOpen) {
    std::filesystem::create_directory(root_ + "/DIR.LBR");
    for (const char* name : {"MISSING.LBR", "DIR.LBR"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(run(lbradd, name, 1), 1);
        EXPECT_TRUE(members().empty());
        EXPECT_NE(screen().find("Unable to open "), std::string::npos);
        EXPECT_NE(screen().find(std::string("C:\\") + name), std::string::npos) << screen();
        forget_run();
    }
}

TEST_F(LbrReader, NoMemoryCheck) {
    std::vector<LbrEntry> many;
    std::vector<std::string> names;
    for (int i = 0; i < 30; i++)
        names.push_back(std::string(1, 'M').append(std::to_string(i)));
    for (const std::string& name : names)
        many.push_back({0, name.c_str(), "DAT", 1, 0, 0, 0});
    put_file("X.LBR", lbr_bytes(standard, 8, many));
    dos_mem_set_budget_bytes(dos_mem_in_use() + 100);
    run(lbradd, "X.LBR", 1);
    dos_mem_set_budget(nullptr);
    EXPECT_EQ(members().size(), 30u);
    EXPECT_EQ(screen().find("Almost out of memory"), std::string::npos);
}

TEST_F(LbrReader, FileTableFull) {
    table_sizing.fixed = true; // tables of the configured size, as VKALIMITS=fixed keeps them
    put_file("X.LBR", full_library());
    release_tables();
    ASSERT_EQ(allocate_tables(4, 10, 5), 0);
    db.file_count = 1; // an earlier file; the archive's record and one member still fit
    EXPECT_EQ(run(lbradd, "X.LBR", 1), 0);
    EXPECT_EQ(members().size(), 1u);
    EXPECT_NE(screen().find("Reached limit of 4 files"), std::string::npos);
    EXPECT_TRUE(walk_state.abort_walk);

    // A catalogue loaded with a full table: the member is refused before a slot is written.
    walk_state.abort_walk = false;
    db.file_count = db.max_files;
    EXPECT_EQ(lbradd("C:\\*.*", "X.LBR", 1), 0);
    EXPECT_EQ(db.file_count, db.max_files);
    EXPECT_TRUE(walk_state.abort_walk);
}

TEST_F(LbrReader, DamagedLibrariesAreSafe) {
    fuzz(lbradd, "X.LBR", full_library(), 300);
    fuzz(lbradd, "X.LBR", text_date_library(), 300);
}

} // namespace
