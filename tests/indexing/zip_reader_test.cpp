#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "catalog/database.h"
#include "dos/clock.h"
#include "dos/memory.h"
#include "indexing/archive.h"
#include "indexing/archive_test_support.h"
#include "indexing/walk_state.h"
#include "ui/config.h"

namespace {

const char* const corrupt_text = "C:\\X.ZIP is corrupted or not a ZIP archive";

// One member for build_zip. There is no field for data: the headers give a compressed size of 0
// and nothing follows the name in the local header.
struct ZipEntry {
    std::string name;
    uint32_t size;
    std::string comment;
    std::string extra;
};

const uint16_t entry_date = dos_pack_date(1994, 7, 15);
const uint16_t entry_time = dos_pack_time(13, 45, 30);
const char* const entry_stamp = "1994-07-15 13:45:30";

// A ZIP file as archivers write it: local headers, central directory, end record. The stored
// directory offset ignores the prefix, as in a self-extractor.
std::string build_zip(const std::string& prefix, const std::vector<ZipEntry>& entries,
                      const std::string& archive_comment) {
    std::string out = prefix;
    std::vector<uint32_t> offsets;
    for (const ZipEntry& e : entries) {
        // Noted before the header is written, and without the prefix: behind a prefix of 3000
        // bytes the first offset is still 0.
        offsets.push_back(static_cast<uint32_t>(out.size() - prefix.size()));
        out += "PK\3\4";
        // A braced list in a range loop needs one common type, so the two 16-bit constants are
        // widened to match 10u and 0u.
        for (uint32_t v : {10u, 0u, 0u, uint32_t{entry_time}, uint32_t{entry_date}})
            append16(out, v);
        append32(out, 0);
        append32(out, 0);
        append32(out, e.size);
        append16(out, static_cast<uint32_t>(e.name.size()));
        append16(out, 0);
        out += e.name;
    }
    size_t directory = out.size();
    for (size_t i = 0; i < entries.size(); i++) {
        const ZipEntry& e = entries[i];
        out += "PK\1\2";
        for (uint32_t v : {20u, 10u, 0u, 0u, uint32_t{entry_time}, uint32_t{entry_date}})
            append16(out, v);
        append32(out, 0);
        append32(out, 0);
        append32(out, e.size);
        // The lengths come in the order in which the texts follow the 46 byte header: name, extra
        // field, comment. A reader steps to the next header by their sum, so a wrong length here
        // would make it miss the next signature.
        for (size_t v : {e.name.size(), e.extra.size(), e.comment.size(), size_t{0}, size_t{0}})
            append16(out, static_cast<uint32_t>(v));
        append32(out, 0);
        append32(out, offsets[i]);
        out += e.name + e.extra + e.comment;
    }
    size_t directory_size = out.size() - directory;
    out += "PK\5\6";
    append16(out, 0);
    append16(out, 0);
    append16(out, static_cast<uint32_t>(entries.size()));
    append16(out, static_cast<uint32_t>(entries.size()));
    append32(out, static_cast<uint32_t>(directory_size));
    append32(out, static_cast<uint32_t>(directory - prefix.size()));
    append16(out, static_cast<uint32_t>(archive_comment.size()));
    return out + archive_comment;
}

// The second name is in lower case with a directory in front, so a listing as MAIN.C shows that
// the path was cut off and the name put in capitals.
const std::vector<ZipEntry> two_entries = {{"README.TXT", 100, "", ""},
                                           {"src/main.c", 2000, "", "UT\5\0\3abcd"}};

class ZipReader : public ArchiveTest {};

// What a peer lister (zipinfo) prints for the archive at path.
std::string peer_listing(const std::string& command, const std::string& path) {
    std::string text;
    FILE* pipe = popen((command + " '" + path + "' 2>&1").c_str(), "r");
    if (!pipe) return text;
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, pipe))
        text.append(buf, n);
    pclose(pipe);
    return text;
}

// Expected members as zipinfo -v lists them (DOS date/time, uncompressed size); archive comments
// as unzip -z shows them, squeezed and cut to 64 characters.
struct ZipFixtureCase {
    const char* file;
    std::vector<ExpectedMember> members;
    const char* archive_comment;
    bool corrupt;
};

TEST_F(ZipReader, FixturesListAsPeersDo) {
    SKIP_WITHOUT_FIXTURES();
    const ZipFixtureCase cases[] = {
        {"libarchive-compat-zip_1.zip",
         {{"MANIFEST", "MF", 113, "2007-12-03 16:32:16"},
          {"TMP", "CLA", 118, "2007-12-03 16:32:16"}},
         "ProGuard, version 4.0.1",
         false},
        {"libarchive-zip_comment_stored_1.zip",
         {{"FILE0", "", 0, "2012-11-06 16:07:02"}, {"BUILD", "SH", 23, "2012-11-06 15:29:56"}},
         "This is a sample file for issue 271.",
         false},
        {"libarchive-zip_comment_stored_2.zip",
         {{"FILE0", "", 81514, "2012-11-07 19:32:36"}, {"BUILD", "SH", 23, "2012-11-06 15:29:56"}},
         "This is a sample file to test reading zip archives which have a",
         false},
        {"libarchive-zip_sfx.zip",
         {{"FILE0", "", 0, "2012-11-06 16:07:02"}, {"BUILD", "SH", 23, "2012-11-06 15:29:56"}},
         "This is a sample file for issue 257.",
         false},
        {"libarchive-zip_msdos.zip",
         {{"ABC", "", 0, "2016-04-02 18:16:32"},
          {"DEF", "", 0, "2016-04-02 18:39:32"},
          {"FOO", "", 0, "2016-04-02 18:39:30"},
          {"", "", 0, "2016-04-02 18:16:44"},
          {"JKL", "", 0, "2016-04-02 18:40:42"},
          {"", "", 0, "2016-04-02 18:16:44"}},
         nullptr,
         false},
        {"libarchive-zip_padded1.zip",
         {{"FILE0", "", 6, "2013-11-23 15:15:46"}, {"FILE1", "", 6, "2013-11-23 15:15:48"}},
         nullptr,
         false},
        {"libarchive-zip_zip64a.zip", {{"-", "", 6, "2013-11-24 15:10:30"}}, nullptr, false},
        {"libarchive-zip_zip64b.zip", {{"-", "", 6, "2013-11-24 15:10:30"}}, nullptr, false},
        // The last member is a stored ZIP: its end record is not the archive's.
        {"libarchive-zip_nested.zip",
         {{"SMALL", "ZIP", 211, "2014-09-26 08:04:26"}, {"FILE", "TXT", 53, "2014-09-26 08:04:50"}},
         nullptr,
         false},
        // The end record's fields are all 0xFFFF: the ZIP64 end record holds the directory.
        {"libarchive-zip_with_invalid_traditional_eocd.zip",
         {{"TEST1", "TXT", 0, "2017-04-02 14:38:52"}, {"TEST2", "TXT", 0, "2017-04-02 14:38:52"}},
         nullptr,
         false},
        {"patool-p.zip",
         {{"", "", 0, "2010-02-19 08:49:56"}, {"T", "TXT", 2, "2010-02-19 08:48:58"}},
         nullptr,
         false},
        {"libarchive-zip_malformed1.zip", {}, nullptr, true},
        {"libarchive-zip_extra_padding.zip", {}, nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        put_fixture(std::string("zip/") + c.file, "X.ZIP");
        EXPECT_EQ(run(zipadd, "X.ZIP", 1), 0);
        expect_members(c.members);
        for (const Member& m : members())
            EXPECT_FALSE(m.has_comment);
        if (c.archive_comment) {
            ASSERT_NE(archive().comment, nullptr);
            EXPECT_STREQ(archive().comment, c.archive_comment);
        } else {
            EXPECT_EQ(archive().comment, nullptr);
        }
        EXPECT_EQ(screen().find(corrupt_text) != std::string::npos, c.corrupt) << screen();
        forget_run();
        // Only the comments: the same archive comment, the same damage found.
        run(zipadd, "X.ZIP", 2);
        EXPECT_TRUE(members().empty());
        EXPECT_EQ(archive().comment ? archive().comment : "-",
                  std::string(c.archive_comment ? c.archive_comment : "-"));
        EXPECT_EQ(screen().find(corrupt_text) != std::string::npos, c.corrupt) << screen();
        forget_run();
    }
}

TEST_F(ZipReader, DamagedFixturesAreSafe) {
    SKIP_WITHOUT_FIXTURES();
    fuzz(zipadd, "X.ZIP", read_bytes(fixture_path("zip/libarchive-zip_msdos.zip")), 100);
}

// Archives written by Info-ZIP's zip: deflated members, directory entries, member comments
// (-c) and the archive comment (-z), read from the central directory as DOS names.
const std::vector<SourceFile> zip_sources = {
    {"readme.txt", 12, "1994-07-15 13:45:30"},
    {"Src/Main.C", 3000, "2001-02-03 04:05:06"},
    {"a/b/verylongname.text", 1, "1980-01-01 00:00:00"},
    {"empty", 0, "2037-12-31 23:59:58"},
};
// In the order of zip_files. Directories are dropped, and verylongname.text is cut to eight and
// three characters. 1980-01-01 is the first day a DOS date can hold.
const std::vector<ExpectedMember> zip_members = {
    {"README", "TXT", 12, "1994-07-15 13:45:30"},
    {"MAIN", "C", 3000, "2001-02-03 04:05:06"},
    {"VERYLONG", "TEX", 1, "1980-01-01 00:00:00"},
    {"EMPTY", "", 0, "2037-12-31 23:59:58"},
};
const char* const zip_files = "readme.txt Src/Main.C a/b/verylongname.text empty";

TEST_F(ZipReader, MadeByZip) {
    // The last argument holds one line per file for zip -c: a word, a single blank, two words with
    // three blanks between them, and nothing. The second command reads the archive comment from
    // printf.
    const std::string commented =
        made_by(std::string("zip -q -c t.zip ") + zip_files + " && " +
                    "printf 'About\\r\\n  these files\\n' | zip -q -z t.zip",
                zip_sources, "t.zip", "first\n \nthird   one\n\n");
    put_file("X.ZIP", commented);
    run(zipadd, "X.ZIP", 1);
    expect_members(zip_members);
    std::vector<Member> got = members();
    ASSERT_EQ(got.size(), 4u);
    // The single blank still counts as a comment and is trimmed to an empty text, while the empty
    // line gives the last file no comment. The three blanks inside the third are squeezed to two.
    const char* const comments[] = {"first", "", "third  one", nullptr};
    for (size_t i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].has_comment, comments[i] != nullptr);
        EXPECT_EQ(got[i].comment, comments[i] ? comments[i] : "");
    }
    ASSERT_NE(archive().comment, nullptr);
    // CR, LF and the two blanks after them count as four blanks and are squeezed to two; the line
    // feed at the end is trimmed.
    EXPECT_STREQ(archive().comment, "About  these files");
    EXPECT_EQ(screen().find("corrupted"), std::string::npos) << screen();
    forget_run();

    // Directories recursed into give their own entries, which have no name; with a stub in
    // front, with its offsets adjusted (-A) or not, the same members are found.
    const std::string recursed = made_by("zip -q -r t.zip readme.txt Src a", zip_sources, "t.zip");
    const std::string stub(1500, 'M');
    const std::string adjusted = made_by("zip -q -r t.zip readme.txt Src a && cp t.zip u.zip && "
                                         "{ head -c 1500 /dev/zero | tr '\\0' M; cat u.zip; } "
                                         ">t.zip && zip -q -A t.zip",
                                         zip_sources, "t.zip");
    // Makes sure that zip -A left the stub in place; without it the third archive below would test
    // nothing new.
    EXPECT_EQ(adjusted.substr(0, 1500), stub);
    // In the second archive each stored offset is 1500 too low, in the third they are right. A
    // reader that takes the offsets as they stand, or adds the stub's length without looking,
    // fails one of the two.
    for (const std::string& bytes : {recursed, stub + recursed, adjusted}) {
        SCOPED_TRACE(bytes.size());
        put_file("X.ZIP", bytes);
        run(zipadd, "X.ZIP", 1);
        std::vector<Member> listed = members();
        std::vector<std::string> names;
        for (const Member& m : listed)
            names.push_back(m.name + "." + m.ext);
        // Src/, a/ and a/b/ have neither name nor extension and so come out as a lone dot.
        EXPECT_EQ(names, (std::vector<std::string>{"README.TXT", ".", "MAIN.C", ".", ".",
                                                   "VERYLONG.TEX"}));
        EXPECT_EQ(archive().comment, nullptr);
        EXPECT_EQ(screen().find("corrupted"), std::string::npos) << screen();
        forget_run();
    }
}

// The end record is searched in four overlapping blocks: the last 512 bytes, then 508 bytes
// further back each time. The archive comment moves the record back from the end of the file.
TEST_F(ZipReader, EndRecordSearch) {
    // Four blocks reach 512 + 3 * 508 = 2036 bytes back. The record takes 22 bytes in front of the
    // comment, so it is found with 2014 and out of reach with 2015. With 490 it starts right at
    // the start of the last block. With 491 to 493 its four byte signature lies across that start
    // and is whole only in the second block, because the two overlap by four bytes.
    struct {
        size_t comment_length;
        bool found;
    } cases[] = {
        {0, true},    {490, true},  {491, true},  {492, true},   {493, true},
        {1000, true}, {1200, true}, {2014, true}, {2015, false}, {2100, false},
    };
    // 3000 bytes are more than the 2036 searched, so no block is cut short by the start of the
    // file, whatever the comment length.
    const std::string prefix(3000, 'M'); // data in front of the archive
    for (const auto& c : cases) {
        SCOPED_TRACE(c.comment_length);
        put_file("X.ZIP", build_zip(prefix, two_entries, std::string(c.comment_length, 'c')));
        run(zipadd, "X.ZIP", 1);
        if (c.found) {
            expect_members({{"README", "TXT", 100, entry_stamp}, {"MAIN", "C", 2000, entry_stamp}});
            EXPECT_EQ(screen().find(corrupt_text), std::string::npos);
        } else {
            EXPECT_TRUE(members().empty());
            EXPECT_NE(screen().find(corrupt_text), std::string::npos);
        }
        forget_run();
    }
}

// The end record taken is the last one in the file whose central directory is where it says:
// a stored ZIP as the last member, or a comment, holds end records that are not the archive's.
TEST_F(ZipReader, EndRecordNearestTheEnd) {
    const std::string nested =
        made_by("zip -q inner.zip readme.txt && touch -d '2001-02-03 04:05:06' "
                "inner.zip && zip -q -0 t.zip empty "
                "inner.zip && printf 'Outer' | zip -q -z t.zip",
                zip_sources, "t.zip");
    put_file("X.ZIP", nested);
    run(zipadd, "X.ZIP", 1);
    ASSERT_EQ(members().size(), 2u);
    EXPECT_EQ(members()[0].name, "EMPTY");
    EXPECT_EQ(members()[1].name + "." + members()[1].ext, "INNER.ZIP");
    ASSERT_NE(archive().comment, nullptr);
    EXPECT_STREQ(archive().comment, "Outer");
    forget_run();
    expect_lsar_agrees(zipadd, "X.ZIP", nested);

    // A comment that holds an end record's signature and 18 more bytes.
    const std::string fake = made_by("printf 'About PK\005\006xxxxxxxxxxxxxxxxxx end' | "
                                     "zip -q -z t.zip readme.txt",
                                     zip_sources, "t.zip");
    ASSERT_NE(fake.find("PK\5\6xxxx"), std::string::npos);
    put_file("X.ZIP", fake);
    run(zipadd, "X.ZIP", 1);
    expect_members({zip_members[0]});
    ASSERT_NE(archive().comment, nullptr);
    EXPECT_STREQ(archive().comment, "About PK  xxxxxxxxxxxxxxxxxx end");
    EXPECT_EQ(screen().find("corrupted"), std::string::npos) << screen();
}

// ZIP64 (zip -fz): the ZIP64 end record found through its locator, also with data in front of
// the archive; sizes from the ZIP64 extra field.
TEST_F(ZipReader, Zip64MadeByZip) {
    const std::string forced = made_by(
        std::string("printf 'Big' | zip -q -fz -z t.zip ") + zip_files, zip_sources, "t.zip");
    ASSERT_NE(forced.find("PK\6\6"), std::string::npos);
    const std::string stub(1500, 'M');
    for (const std::string& bytes : {forced, stub + forced}) {
        SCOPED_TRACE(bytes.size());
        put_file("X.ZIP", bytes);
        run(zipadd, "X.ZIP", 1);
        expect_members(zip_members);
        ASSERT_NE(archive().comment, nullptr);
        EXPECT_STREQ(archive().comment, "Big");
        EXPECT_EQ(screen().find("corrupted"), std::string::npos) << screen();
        // lsar stops after the first member of such an archive; zipinfo lists them all.
        const std::string names = "readme.txt\nSrc/Main.C\na/b/verylongname.text\nempty\n";
        const std::string listed = peer_listing("zipinfo -1", root_ + "/X.ZIP");
        EXPECT_TRUE(listed.size() >= names.size() &&
                    listed.compare(listed.size() - names.size(), names.size(), names) == 0)
            << listed;
        forget_run();
    }
}

TEST_F(ZipReader, MoreMembersThanTheEndRecordCounts) {
    const std::string many =
        made_by("seq 1 65600 | sed 's/^/f/' | xargs touch && ls | grep '^f' | zip -q -0 t.zip -@ "
                "&& printf 'Many files' | zip -q -z t.zip",
                {}, "t.zip");
    ASSERT_GT(many.size(), 65600u * 46);
    put_file("X.ZIP", many);
    run(zipadd, "X.ZIP", 2);
    ASSERT_NE(archive().comment, nullptr);
    EXPECT_STREQ(archive().comment, "Many files");
    EXPECT_EQ(screen().find("corrupted"), std::string::npos) << screen();
    forget_run();
    // The members are entered until the file table is full.
    run(zipadd, "X.ZIP", 1);
    std::vector<Member> got = members();
    ASSERT_GE(got.size(), 3u);
    const char* const first[] = {"F1", "F10", "F100"};
    for (size_t i = 0; i < 3; i++)
        EXPECT_EQ(got[i].name, first[i]);
    EXPECT_NE(screen().find("Reached limit of"), std::string::npos) << screen();
    EXPECT_EQ(screen().find("corrupted"), std::string::npos) << screen();
}

// Members of 4 GiB and more are entered with the size 4,294,967,295; a ZIP64 extra field with a
// smaller size gives that size. zipinfo reads the same sizes from these bytes.
TEST_F(ZipReader, Zip64SizesAreClamped) {
    auto zip64_extra = [](uint64_t size) {
        std::string field("\1\0\x08\0", 4);
        append32(field, static_cast<uint32_t>(size));
        append32(field, static_cast<uint32_t>(size >> 32));
        return field;
    };
    const uint64_t huge = 5ull << 30;
    const std::vector<ZipEntry> entries = {
        {"huge.bin", 0xFFFFFFFF, "", zip64_extra(huge)},
        {"small.txt", 0xFFFFFFFF, "", std::string("UT\5\0\3abcd", 9) + zip64_extra(12)},
        {"exact.bin", 0xFFFFFFFF, "", zip64_extra(0xFFFFFFFF)},
        {"plain.txt", 77, "", ""},
    };
    put_file("X.ZIP", build_zip("", entries, ""));
    run(zipadd, "X.ZIP", 1);
    expect_members({{"HUGE", "BIN", 0xFFFFFFFF, entry_stamp},
                    {"SMALL", "TXT", 12, entry_stamp},
                    {"EXACT", "BIN", 0xFFFFFFFF, entry_stamp},
                    {"PLAIN", "TXT", 77, entry_stamp}});
    EXPECT_EQ(screen().find("corrupted"), std::string::npos) << screen();
    const std::string text = peer_listing("zipinfo -v", root_ + "/X.ZIP");
    EXPECT_NE(text.find("uncompressed size:                              5368709120 bytes"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("uncompressed size:                              12 bytes"),
              std::string::npos)
        << text;
}

// A second program reads the same bytes, so a mistake about the format shared by build_zip and the
// reader would show.
TEST_F(ZipReader, HandMadeArchiveListsAsLsarDoes) {
    expect_lsar_agrees(zipadd, "X.ZIP", build_zip("", two_entries, "About"));
}

TEST_F(ZipReader, NamesAndComments) {
    // The first comment has its only visible text at offset 520, beyond the part that is looked
    // at. The second name ends in a slash and leaves nothing after it. The third has an extra
    // field between name and comment, which must not get into the comment.
    const std::vector<ZipEntry> entries = {
        {"docs/readme.txt", 10, std::string(520, ' ') + "TAIL", ""},
        {"DOCS/", 0, "", ""},
        {"Src/Main.C", 20, "first line\r\nsecond   line", "xyz"},
        {"a/b/verylongname.text", 30, "", ""},
    };
    put_file("X.ZIP", build_zip("", entries, "   \r\n   "));
    for (uint16_t extract : {uint16_t{1}, uint16_t{0}}) {
        SCOPED_TRACE(extract);
        cfg.extract_comments = extract;
        run(zipadd, "X.ZIP", 1);
        expect_members({{"README", "TXT", 10, entry_stamp},
                        {"", "", 0, entry_stamp},
                        {"MAIN", "C", 20, entry_stamp},
                        {"VERYLONG", "TEX", 30, entry_stamp}});
        std::vector<Member> got = members();
        ASSERT_EQ(got.size(), 4u);
        EXPECT_EQ(got[0].has_comment, extract == 1); // only blanks within its first 511 bytes
        EXPECT_EQ(got[0].comment, "");
        EXPECT_FALSE(got[1].has_comment);
        EXPECT_EQ(got[2].has_comment, extract == 1);
        // CR and LF become one blank each, and the three blanks before the last word are cut to
        // two.
        EXPECT_EQ(got[2].comment, extract ? "first line  second  line" : "");
        if (extract) {
            ASSERT_NE(archive().comment, nullptr); // blanks give an empty comment
            EXPECT_STREQ(archive().comment, "");
        } else {
            EXPECT_EQ(archive().comment, nullptr);
        }
        EXPECT_EQ(screen().find("corrupted"), std::string::npos);
        forget_run();
    }
}

TEST_F(ZipReader, OnlyComments) {
    put_file("X.ZIP", build_zip("", two_entries, "About this archive"));
    run(zipadd, "X.ZIP", 2);
    EXPECT_TRUE(members().empty());
    ASSERT_NE(archive().comment, nullptr);
    EXPECT_STREQ(archive().comment, "About this archive");
    forget_run();

    cfg.extract_comments = 0;
    run(zipadd, "X.ZIP", 2);
    EXPECT_TRUE(members().empty());
    EXPECT_EQ(archive().comment, nullptr);
    forget_run();

    // A central directory that does not start with a header is reported.
    std::string damaged = build_zip("", two_entries, "About this archive");
    // Changes the third byte of the first central header. The local headers differ from the
    // searched bytes in that place, so find does not stop at them.
    damaged[damaged.find("PK\1\2") + 2] = 7;
    put_file("X.ZIP", damaged);
    cfg.extract_comments = 1;
    run(zipadd, "X.ZIP", 2);
    // The end record and its comment are whole, yet the comment is not taken: the directory has to
    // begin properly first.
    EXPECT_EQ(archive().comment, nullptr);
    EXPECT_NE(screen().find(corrupt_text), std::string::npos);
}

TEST_F(ZipReader, DamageFoundMidwayKeepsTheMembersBefore) {
    std::string bytes = build_zip("", two_entries, "");
    size_t second = bytes.find("PK\1\2", bytes.find("PK\1\2") + 1);
    bytes[second + 3] = 9; // not a header this reader knows
    put_file("X.ZIP", bytes);
    run(zipadd, "X.ZIP", 1);
    // README.TXT was stored before the bad header came up and is not taken back.
    expect_members({{"README", "TXT", 100, entry_stamp}});
    EXPECT_NE(screen().find(corrupt_text), std::string::npos);
}

TEST_F(ZipReader, UnableToOpen) {
    // A directory of that name exists but cannot be read as a file; it has to end like a missing
    // one.
    std::filesystem::create_directory(root_ + "/DIR.ZIP");
    for (const char* name : {"NOPE.ZIP", "DIR.ZIP"}) {
        EXPECT_EQ(run(zipadd, name, 1), 1);
        EXPECT_NE(screen().find(std::string("Unable to open C:\\") + name), std::string::npos)
            << screen();
        EXPECT_TRUE(members().empty());
        forget_run();
    }
}

TEST_F(ZipReader, ShortOfMemoryOrRoom) {
    table_sizing.fixed = true; // tables of the configured size, as VKALIMITS=fixed keeps them
    std::vector<ZipEntry> entries = two_entries;
    entries[0].comment = "needs memory";
    put_file("X.ZIP", build_zip("", entries, ""));

    // No memory for the first member's comment.
    dos_mem_set_budget_bytes(dos_mem_in_use());
    run(zipadd, "X.ZIP", 1);
    EXPECT_TRUE(members().empty());
    EXPECT_NE(screen().find("Out of memory in zipadd"), std::string::npos);
    EXPECT_TRUE(walk_state.abort_walk);
    forget_run();

    // Memory left but below the reserve: the first member is kept, the rest skipped.
    dos_mem_set_budget_bytes(dos_mem_in_use() + 3000);
    run(zipadd, "X.ZIP", 1);
    EXPECT_EQ(members().size(), 1u);
    EXPECT_NE(screen().find("Almost out of memory, directory partially processed"),
              std::string::npos);
    EXPECT_EQ(screen().find("corrupted"), std::string::npos);
    forget_run();
    dos_mem_set_budget(nullptr);

    // A file table with room for the archive and one member.
    db.max_files = static_cast<uint16_t>(db.file_count + 3);
    run(zipadd, "X.ZIP", 1);
    EXPECT_EQ(members().size(), 1u);
    EXPECT_NE(screen().find("Reached limit of"), std::string::npos);
    EXPECT_TRUE(walk_state.abort_walk);
}

TEST_F(ZipReader, DamagedArchivesAreSafe) {
    std::vector<ZipEntry> entries = two_entries;
    entries[1].comment = "member comment";
    fuzz(zipadd, "X.ZIP", build_zip("", entries, "archive comment"), 300);
    fuzz(zipadd, "X.ZIP",
         made_by(std::string("zip -q -c t.zip ") + zip_files, zip_sources, "t.zip", "a\nb\n"), 100);
}

} // namespace
