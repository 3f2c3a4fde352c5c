#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "catalog/crc32.h"
#include "catalog/database.h"
#include "catalog/sidecar.h"
#include "dos/clock.h"
#include "indexing/archive_kinds.h"
#include "indexing/archive_test_support.h"
#include "indexing/walk_state.h"
#include "ui/config.h"

namespace {

const char* const corrupt_text = "C:\\X.ARJ is corrupted or not an ARJ archive";

// One ARJ header as ARJ writes it: the basic header (fixed part, name, comment), its CRC and no
// extended header.
std::string arj_header(unsigned char type, unsigned char host, unsigned char flags, uint32_t stamp,
                       uint32_t stored, uint32_t size, const std::string& name,
                       const std::string& comment) {
    std::string basic;
    basic += static_cast<char>(30); // first part size
    basic += static_cast<char>(11); // archiver version
    basic += static_cast<char>(1);  // version needed
    basic += static_cast<char>(host);
    basic += static_cast<char>(flags);
    basic += static_cast<char>(0); // method: stored
    basic += static_cast<char>(type);
    basic += static_cast<char>(0);
    append32(basic, stamp);
    append32(basic, stored);
    append32(basic, size);
    append32(basic, 0); // file CRC
    append16(basic, 0); // file spec position
    append16(basic, 0x20);
    append16(basic, 0); // chapters
    basic += name + '\0' + comment + '\0';
    std::string out = "\x60\xea";
    append16(out, static_cast<uint32_t>(basic.size()));
    out += basic;
    append32(out, crc32_update(0, basic.data(), basic.size()));
    append16(out, 0);
    return out;
}

const uint32_t dos_stamp_1993 =
    static_cast<uint32_t>(dos_pack_date(1993, 2, 14)) << 16 | dos_pack_time(9, 30, 0);

std::string member(const std::string& name, const std::string& data, unsigned char flags = 0,
                   const std::string& comment = "", unsigned char type = 0) {
    return arj_header(type, 0, flags, dos_stamp_1993, static_cast<uint32_t>(data.size()),
                      static_cast<uint32_t>(data.size()), name, comment) +
           data;
}

std::string arj_bytes(const std::string& members, const std::string& comment = "") {
    return arj_header(2, 0, 0, dos_stamp_1993, 0, 0, "X.ARJ", comment) + members +
           std::string("\x60\xea\x00\x00", 4);
}

const std::vector<SourceFile> arj_sources = {
    {"readme.txt", 12, "1989-04-25 08:23:10"},
    {"sub/Data.Bin", 3000, "1994-07-15 13:45:30"},
    {"zeros.dat", 20000, "2001-02-03 04:05:06"},
    {"a/b/verylongname.text", 1, "2037-12-31 23:59:58"},
};
const std::vector<ExpectedMember> arj_members = {
    {"README", "TXT", 12, "1989-04-25 08:23:10"},
    {"DATA", "BIN", 3000, "1994-07-15 13:45:30"},
    {"ZEROS", "DAT", 20000, "2001-02-03 04:05:06"},
    {"VERYLONG", "TEX", 1, "2037-12-31 23:59:58"},
};
const char* const arj_files = "readme.txt sub/Data.Bin zeros.dat a/b/verylongname.text";

// An archive made by arj, with an archive comment and a comment on readme.txt.
std::string arj_made(const std::string& options = "") {
    std::string command =
        std::string("printf 'The archive\\r\\ncomment\\n' >../a.cmt && printf 'About it\\n' "
                    ">../f.cmt && arj a t.arj ") +
        arj_files + " -z../a.cmt -y " + options +
        " >/dev/null && arj c t.arj readme.txt -jz../f.cmt -y >/dev/null";
    return made_by(command, arj_sources, "t.arj");
}

class ArjReader : public ArchiveTest {};

TEST_F(ArjReader, MadeByArj) {
    put_file("X.ARJ", arj_made());
    EXPECT_EQ(run(arjadd, "X.ARJ", 1), 0);
    expect_members(arj_members);
    EXPECT_EQ(screen().find("corrupted"), std::string::npos) << screen();
    ASSERT_NE(archive().comment, nullptr);
    EXPECT_STREQ(archive().comment, "The archive  comment");
    std::vector<Member> got = members();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].comment, "About it");
    EXPECT_FALSE(got[1].has_comment);
}

// The long-names file keeps each member's whole path as stored and the CRC-32 arj wrote of its
// data.
TEST_F(ArjReader, MembersWholePathsAndCrcsAreNoted) {
    put_file("X.ARJ", arj_made());
    ASSERT_EQ(run(arjadd, "X.ARJ", 1), 0);
    ASSERT_EQ(members().size(), arj_sources.size());
    for (size_t k = 0; k < arj_sources.size(); k++) {
        const SourceFile& source = arj_sources[k];
        SCOPED_TRACE(source.path);
        std::string bytes; // what made_by writes
        for (uint32_t i = 0; i < source.size; i++)
            bytes += static_cast<char>('a' + (i * 7 + i / 13) % 26);
        const FileFacts* facts = sidecar_file(static_cast<uint16_t>(archive_index_ + 1 + k));
        ASSERT_NE(facts, nullptr);
        EXPECT_EQ(facts->long_name, source.path);
        EXPECT_TRUE(facts->crc_known);
        EXPECT_EQ(facts->crc, crc32_update(0, bytes.data(), bytes.size()));
    }
}

TEST_F(ArjReader, CommentsFollowTheSettings) {
    const std::string bytes = arj_made();
    cfg.extract_comments = 0;
    put_file("X.ARJ", bytes);
    run(arjadd, "X.ARJ", 1);
    EXPECT_EQ(archive().comment, nullptr);
    EXPECT_EQ(members().size(), 4u);
    EXPECT_FALSE(members()[0].has_comment);
    forget_run();

    cfg.extract_comments = 1;
    run(arjadd, "X.ARJ", 2); // only comments
    EXPECT_TRUE(members().empty());
    ASSERT_NE(archive().comment, nullptr);
    EXPECT_STREQ(archive().comment, "The archive  comment");
}

TEST_F(ArjReader, ListsAsLsarDoes) {
    expect_lsar_agrees(arjadd, "X.ARJ",
                       made_by("arj a t.arj readme.txt sub/Data.Bin zeros.dat -y >/dev/null",
                               arj_sources, "t.arj"));
    // A DOS-made archive: DOS date and time, backslashes, a garbled (encrypted) member.
    expect_lsar_agrees(arjadd, "X.ARJ",
                       arj_bytes(member("SRC\\MAIN.C", "int main;") +
                                 member("DOC\\READ.ME", "secret", 0x01) + member("E", "")));
}

TEST_F(ArjReader, DirectoriesLabelsAndEncryptedMembers) {
    put_file("X.ARJ", arj_bytes(member("DOCS", "", 0, "", 3) + member("LABEL", "", 0, "", 4) +
                                member("DOCS\\A.TXT", "secret", 0x01, "note")));
    run(arjadd, "X.ARJ", 1);
    // A directory is a member with an empty name, as a ZIP's is; a volume label is no member.
    expect_members({{"", "", 0, "1993-02-14 09:30:00"}, {"A", "TXT", 6, "1993-02-14 09:30:00"}});
    EXPECT_EQ(members()[1].comment, "note");
    EXPECT_EQ(screen().find("corrupted"), std::string::npos) << screen();
}

// Each volume lists the members that start in it; one going on from the volume before is left to
// that volume.
TEST_F(ArjReader, VolumesListTheMembersThatStartInThem) {
    const std::string first = arj_bytes(member("BIG.TXT", "part one", 0x04));
    const std::string second =
        arj_bytes(member("BIG.TXT", "part two", 0x08) + member("A.TXT", "a"));
    put_file("X.ARJ", first);
    run(arjadd, "X.ARJ", 1);
    expect_members({{"BIG", "TXT", 8, "1993-02-14 09:30:00"}});
    forget_run();
    put_file("X.A01", second);
    run(arj_volume_add, "X.A01", 1);
    expect_members({{"A", "TXT", 1, "1993-02-14 09:30:00"}});
}

// The first volume's part of a member split over volumes has the part's size, as both peers
// say; the volumes behind list only the members that start in them.
TEST_F(ArjReader, VolumesMadeByArj) {
    const std::vector<SourceFile> sources = {{"big.dat", 50000, "2001-02-03 04:05:06"},
                                             {"small.txt", 10, "2002-03-04 05:06:08"}};
    const char* const command = "arj a -m0 -v20k t.arj big.dat small.txt -y >/dev/null";
    expect_lsar_agrees(arjadd, "X.ARJ", made_by(command, sources, "t.arj"));
    put_file("X.ARJ", made_by(command, sources, "t.arj"));
    run(arjadd, "X.ARJ", 1);
    ASSERT_EQ(members().size(), 1u);
    EXPECT_EQ(members()[0].name, "BIG");
    EXPECT_LT(members()[0].size, 50000u);
    forget_run();
    const std::vector<std::vector<ExpectedMember>> expected = {
        {}, {{"SMALL", "TXT", 10, "2002-03-04 05:06:08"}}};
    const char* const volumes[] = {"t.a01", "t.a02"};
    for (size_t i = 0; i < 2; i++) {
        SCOPED_TRACE(volumes[i]);
        put_file("X.A01", made_by(command, sources, volumes[i]));
        run(arj_volume_add, "X.A01", 1);
        expect_members(expected[i]);
        EXPECT_EQ(screen().find("corrupted"), std::string::npos) << screen();
        forget_run();
    }
}

TEST_F(ArjReader, DamageIsReported) {
    const std::string good = arj_bytes(member("A.TXT", "aaaa") + member("B.TXT", "bb"));
    std::string bad_crc = good;
    bad_crc[good.size() - 12] ^= 0x01; // inside the second member's header or data
    struct {
        const char* what;
        std::string bytes;
        size_t members;
    } cases[] = {
        {"no closing header", good.substr(0, good.size() - 4), 2},
        {"cut in a header", good.substr(0, good.size() - 20), 1},
        {"not an ARJ archive", "PK\x03\x04 something else entirely, long enough to read", 0},
        {"basic header CRC wrong", arj_bytes(member("A.TXT", "aaaa")).replace(10, 1, "\x7f"), 0},
        {"header size above 2600", std::string("\x60\xea\x40\x0b", 4) + std::string(3000, 'x'), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put_file("X.ARJ", c.bytes);
        run(arjadd, "X.ARJ", 1);
        EXPECT_EQ(members().size(), c.members);
        EXPECT_NE(screen().find(corrupt_text), std::string::npos) << screen();
        forget_run();
    }
}

TEST_F(ArjReader, UnableToOpenOrNoRoom) {
    EXPECT_EQ(run(arjadd, "NOPE.ARJ", 1), 1);
    EXPECT_NE(screen().find("Unable to open C:\\NOPE.ARJ"), std::string::npos) << screen();
    forget_run();

    put_file("X.ARJ", arj_made());
    table_sizing.fixed = true; // tables of the configured size, as VKALIMITS=fixed keeps them
    db.max_files = static_cast<uint16_t>(db.file_count + 3);
    run(arjadd, "X.ARJ", 1);
    EXPECT_EQ(members().size(), 1u);
    EXPECT_NE(screen().find("Reached limit of"), std::string::npos);
    EXPECT_TRUE(walk_state.abort_walk);
}

TEST_F(ArjReader, DamagedArchivesAreSafe) {
    fuzz(arjadd, "X.ARJ", arj_made(), 300);
    fuzz(arjadd, "X.ARJ", arj_bytes(member("A.TXT", "aaaa", 0, "note") + member("B", "b")), 300);
}

// Members packed with each of ARJ's methods unpack to what was packed: a text of several blocks
// for the viewer, and a FILE_ID.DIZ for the description.
TEST_F(ArjReader, PackedMembersUnpack) {
    const std::vector<SourceFile> sources = {{"BIG.TXT", 1, "2001-02-03 04:05:06"},
                                             {"FILE_ID.DIZ", 1, "2001-02-03 04:05:06"}};
    const std::string write = "seq 1 60000 >BIG.TXT && { printf 'Frob 2.0 \\r\\n  the tool'; "
                              "seq 1 100; } >FILE_ID.DIZ && ";
    std::string big = made_by("seq 1 60000 >BIG.TXT && cp BIG.TXT t.txt", sources, "t.txt");
    ASSERT_GT(big.size(), 300000u);
    for (int method = 1; method <= 4; method++) {
        SCOPED_TRACE(method);
        std::string bytes = made_by(write + "arj a -m" + std::to_string(method) +
                                        " t.arj BIG.TXT FILE_ID.DIZ -y >/dev/null",
                                    sources, "t.arj");
        ASSERT_GT(bytes.size(), 100u);
        ASSERT_LT(bytes.size(), big.size() / 2); // packed, not stored
        put_file("X.ARJ", bytes);
        run(arjadd, "X.ARJ", 1);
        ASSERT_NE(archive().comment, nullptr) << screen();
        EXPECT_EQ(std::string(archive().comment).substr(0, 20), "Frob 2.0  the tool1 ");
        forget_run();

        FILE* file = std::fopen((root_ + "/X.ARJ").c_str(), "rb");
        ASSERT_NE(file, nullptr);
        std::string out;
        EXPECT_EQ(arj_unpack_member(file, "BIG", "TXT", 0, 1024 * 1024, &out), 0);
        EXPECT_EQ(out, big);
        // Cut short, the first bytes come all the same (and the CRC cannot be checked).
        EXPECT_EQ(arj_unpack_member(file, "BIG", "TXT", 0, 1000, &out), 0);
        EXPECT_EQ(out, big.substr(0, 1000));
        std::fclose(file);
    }
}

TEST_F(ArjReader, DamagedPackedDataIsSafe) {
    const std::vector<SourceFile> sources = {{"FILE_ID.DIZ", 1, "2001-02-03 04:05:06"}};
    for (int method : {1, 4}) {
        std::string bytes = made_by("seq 1 400 >FILE_ID.DIZ && arj a -m" + std::to_string(method) +
                                        " t.arj FILE_ID.DIZ -y >/dev/null",
                                    sources, "t.arj");
        fuzz(arjadd, "X.ARJ", bytes, 300);
    }
}

} // namespace
