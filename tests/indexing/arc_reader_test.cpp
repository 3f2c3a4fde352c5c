/*
 * Checks the reader arcadd by placing archive bytes on the test drive, running it through the
 * fixture's run and comparing the members, comments and screen messages it leaves behind. The
 * bytes come from collected archives, from the arc program itself, and from build_arc, to which
 * record or block trailers can be appended. The table-driven tests call forget_run after each
 * case, so that one case's members and messages do not count in the next. Damage is covered twice:
 * by chosen edits with exact expectations, and by fuzz.
 */
#include <cstring>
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
#include "ui/config.h"

namespace {

// The text contains the mapped path, so it fits only archives put on the drive as X.ARC.
const char* const corrupt_text = "C:\\X.ARC is corrupted or not an ARC archive";

// The hand-made entries share this date and time, and entry_stamp must stay their text form. The
// seconds are even because DOS keeps time in steps of two.
const uint16_t entry_date = dos_pack_date(1989, 4, 25);
const uint16_t entry_time = dos_pack_time(8, 23, 10);
const char* const entry_stamp = "1989-04-25 08:23:10";

// stored is the number of data bytes after the header, size the uncompressed length. For method 1
// size is not written to the archive.
struct ArcEntry {
    std::string name;
    int method;
    uint32_t stored, size;
};

// The header takes 1 + 1 + 13 + 4 + 2 + 2 + 2 = 25 bytes for method 1 and 29 for the others, which
// add the four-byte size.
std::string arc_header(const ArcEntry& e) {
    std::string out = "\x1a";
    out += static_cast<char>(e.method);
    std::string name = e.name;
    // The name field is 13 bytes, padded with NULs. A name longer than 12 characters would lose
    // its terminator.
    name.resize(13, '\0');
    out += name;
    append32(out, e.stored);
    append16(out, entry_date);
    append16(out, entry_time);
    append16(out, 0x1234);
    if (e.method != 1) append32(out, e.size);
    // The data is filler, not a valid compressed stream; what matters for a listing is that its
    // length equals stored.
    return out + std::string(e.stored, 'd');
}

const std::vector<ArcEntry> three_entries = {
    {"READ.ME", 1, 40, 0}, {"prog.exe", 2, 50, 50}, {"DATA.DAT", 8, 30, 120}};
// READ.ME is expected with 40, its stored length, because a method 1 header has no size field.
// DATA.DAT is expected with 120, not its stored 30.
const std::vector<ExpectedMember> three_members = {{"READ", "ME", 40, entry_stamp},
                                                   {"prog", "exe", 50, entry_stamp},
                                                   {"DATA", "DAT", 120, entry_stamp}};

// Member headers, then the end marker.
std::string build_arc(const std::vector<ArcEntry>& entries) {
    std::string out;
    for (const ArcEntry& e : entries)
        out += arc_header(e);
    // The explicit length keeps the NUL, at which a plain C string would end.
    return out + std::string("\x1a\0", 2);
}

// A trailer record: 0xFE, type, member number, length, data.
std::string trailer_record(int type, uint16_t member, const std::string& data) {
    std::string out = "\xfe";
    out += static_cast<char>(type);
    append16(out, member);
    // The length counts the data alone, not the eight bytes in front of it.
    append32(out, static_cast<uint32_t>(data.size()));
    return out + data;
}

std::string comment_block(const std::string& text) {
    std::string block = text;
    // Blocks are exactly 32 bytes: shorter text is padded with spaces and longer text is cut.
    block.resize(32, ' ');
    return block;
}

std::string signature_block(uint32_t q) {
    std::string block = "PK\xaa\x55";
    // The value follows the four signature bytes, and NULs fill the block up to 32 bytes.
    append32(block, q);
    block.resize(32, '\0');
    return block;
}

class ArcReader : public ArchiveTest {
  protected:
    // Comments of the archive's own record and its members, "-" for none.
    std::vector<std::string> comments() const {
        // The archive's own comment comes first, so member i stands at index i + 1.
        std::vector<std::string> out = {archive().comment ? archive().comment : "-"};
        for (const Member& m : members())
            out.push_back(m.has_comment ? m.comment : "-");
        return out;
    }
};

// Members as nomarch -lv and lsar -j list them (names as stored, uncompressed sizes, DOS time).
TEST_F(ArcReader, FixturesListAsPeersDo) {
    SKIP_WITHOUT_FIXTURES();
    struct {
        const char* file;
        std::vector<ExpectedMember> members;
        bool corrupt;
    } cases[] = {
        {"ark11.arc", // padded with ^Z after the end marker
         {{"ARK", "COM", 9088, "1989-09-30 05:50:00"},
          {"ARK11", "FOR", 384, "1989-09-30 05:51:00"},
          {"ARKDATZS", "HEX", 512, "1989-09-30 05:42:00"},
          {"ARKZS", "COM", 9088, "1989-09-30 05:43:00"}},
         false},
        {"cp409doc.ark", // padded with NUL bytes
         {{"CPAAAA", "ANN", 5085, "1988-05-18 15:07:26"},
          {"CPAAAA", "HLP", 8368, "1988-05-18 09:29:08"},
          {"CPKERM", "DOC", 101611, "1988-05-20 10:59:48"},
          {"CPKERM", "TXT", 9439, "1988-05-17 19:14:42"},
          {"CPKFET", "DDT", 1914, "1988-05-17 19:14:42"},
          {"CPKFET", "MSG", 1286, "1988-05-17 19:14:44"},
          {"CPVZ80", "BWR", 902, "1988-05-17 19:15:22"},
          {"CPZSPA", "DOC", 3886, "1988-05-17 19:15:36"}},
         false},
        {"method2.arc",
         {{"MAP104", "ARC", 11776, "1989-04-25 08:23:00"},
          {"PICS-QL", "DOC", 3584, "1989-04-25 08:24:00"}},
         false},
        {"patool-p.arc",
         {{"t", "txt", 2, "2013-02-22 18:48:36"}, {"t2", "txt", 2, "2013-02-22 21:48:40"}},
         false},
        {"patool-t.freearc.arc", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        put_fixture(std::string("arc/") + c.file, "X.ARC");
        EXPECT_EQ(run(arcadd, "X.ARC", 1), 0);
        expect_members(c.members);
        // One more than the member count, for the archive's own record; none of these archives
        // should yield a comment.
        EXPECT_EQ(comments(), std::vector<std::string>(c.members.size() + 1, "-"));
        EXPECT_EQ(screen().find(corrupt_text) != std::string::npos, c.corrupt) << screen();
        forget_run();
    }
    put_fixture("arc/method9.arc", "X.ARC"); // begins with a zero-length member
    run(arcadd, "X.ARC", 1);
    // ASSERT stops the test on a wrong count, so the indexing up to 22 below cannot run past the
    // end.
    ASSERT_EQ(members().size(), 23u);
    EXPECT_EQ(members()[0].name, "-03MAR86");
    EXPECT_EQ(members()[0].size, 0u);
    EXPECT_EQ(members()[22].name, "ZTIM-S3");
}

TEST_F(ArcReader, DamagedFixturesAreSafe) {
    SKIP_WITHOUT_FIXTURES();
    fuzz(arcadd, "X.ARC", read_bytes(fixture_path("arc/ark11.arc")), 50);
}

// Archives written by SEA's arc 5.21: stored (method 2), crunched (8) and squeezed (4) members,
// in the order arc sorts them, names as given, no path.
const std::vector<SourceFile> arc_sources = {
    {"readme.txt", 12, "1989-04-25 08:23:10"},
    {"sub/DATA.BIN", 3000, "1994-07-15 13:45:30"},
    {"zeros.dat", 20000, "1980-01-01 00:00:00"},
    {"Mixed.Cas", 0, "2029-11-30 22:10:58"},
};
// The order differs from arc_sources and "sub/" is gone, while the case of Mixed.Cas and its zero
// length are kept.
const std::vector<ExpectedMember> arc_members = {
    {"DATA", "BIN", 3000, "1994-07-15 13:45:30"},
    {"Mixed", "Cas", 0, "2029-11-30 22:10:58"},
    {"readme", "txt", 12, "1989-04-25 08:23:10"},
    {"zeros", "dat", 20000, "1980-01-01 00:00:00"},
};
// This must name the same files as arc_sources, since it becomes the archiver's command line.
const char* const arc_files = "readme.txt sub/DATA.BIN zeros.dat Mixed.Cas";

TEST_F(ArcReader, MadeByArc) {
    for (const char* command : {"arc a t.arc", "arc aq t.arc"}) {
        SCOPED_TRACE(command);
        put_file("X.ARC", made_by(std::string(command) + " " + arc_files, arc_sources, "t.arc"));
        EXPECT_EQ(run(arcadd, "X.ARC", 1), 0);
        expect_members(arc_members);
        // Five entries: the archive and its four members.
        EXPECT_EQ(comments(), std::vector<std::string>(5, "-"));
        EXPECT_EQ(screen().find("corrupted"), std::string::npos) << screen();
        forget_run();
        // With setting 2 the same archive must add no members, and still must not be called
        // corrupt.
        run(arcadd, "X.ARC", 2);
        EXPECT_TRUE(members().empty());
        EXPECT_EQ(screen().find("corrupted"), std::string::npos) << screen();
        forget_run();
    }
}

TEST_F(ArcReader, HeadersAndDamage) {
    const std::string good = build_arc(three_entries);
    // Offset of the second header: 25 header bytes plus 40 of data, so 65.
    const size_t second = arc_header(three_entries[0]).size();
    struct {
        const char* what;
        std::function<std::string()> bytes;
        size_t members;
        bool corrupt;
    } cases[] = {
        {"whole", [&] { return good; }, 3, false},
        {"first byte not a marker",
         [&] {
             std::string b = good;
             b[0] = 'X';
             return b;
         },
         0, true},
        {"no end marker", [&] { return good.substr(0, good.size() - 2); }, 3, true},
        {"foreign method",
         [&] {
             std::string b = good;
             // Byte 66 is the second member's method. The first member, read before it, must
             // remain.
             b[second + 1] = static_cast<char>(130);
             return b;
         },
         1, true},
        {"short header", [&] { return good.substr(0, second + 20); }, 1, true},
        {"empty file", [] { return std::string(); }, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put_file("X.ARC", c.bytes());
        run(arcadd, "X.ARC", 1);
        expect_members(
            std::vector<ExpectedMember>(three_members.begin(), three_members.begin() + c.members));
        EXPECT_EQ(screen().find(corrupt_text) != std::string::npos, c.corrupt) << screen();
        forget_run();
    }
}

TEST_F(ArcReader, HandMadeArchiveListsAsLsarDoes) {
    // A second reader confirms that the bytes build_arc makes really are in the format; otherwise
    // the tests built on them could agree with a shared mistake.
    expect_lsar_agrees(arcadd, "X.ARC", build_arc(three_entries));
}

TEST_F(ArcReader, RecordTrailer) {
    // The records are chosen for their edge cases: a line break, a type 2 record that must not
    // become a comment, a member number beyond the three, 600 characters where 64 are expected
    // back, and a type 0 record after which member 2's comment must be ignored.
    const std::string bytes =
        build_arc(three_entries) + trailer_record(1, 0, "Archive\r\nnotes") +
        trailer_record(2, 1, std::string(10, '\xfe')) + trailer_record(1, 3, "third member") +
        trailer_record(1, 7, "no such member") + trailer_record(1, 1, std::string(600, 'x')) +
        trailer_record(0, 0, "") + trailer_record(1, 2, "after the end");
    put_file("X.ARC", bytes);
    // Carriage return and line feed turn into one space each, hence the two spaces in "Archive
    // notes". Setting 2 enters no members, so just the archive's comment is left, and extract 0
    // suppresses them all.
    struct {
        uint16_t setting, extract;
        std::vector<std::string> comments;
    } cases[] = {
        {1, 1, {"Archive  notes", std::string(64, 'x'), "-", "third member"}},
        {2, 1, {"Archive  notes"}}, // members 1 and 3 have no records
        {1, 0, {"-", "-", "-", "-"}},
    };
    for (const auto& c : cases) {
        // Setting and switch are packed into one number for the trace: 21 is setting 2 with
        // comments on.
        SCOPED_TRACE(c.setting * 10 + c.extract);
        cfg.extract_comments = c.extract;
        run(arcadd, "X.ARC", c.setting);
        EXPECT_EQ(comments(), c.comments);
        EXPECT_EQ(screen().find(corrupt_text), std::string::npos);
        forget_run();
    }
    // A comment cut short by the end of the file.
    cfg.extract_comments = 1;
    // Twelve bytes are the eight-byte record header and "cut ", although the length field promises
    // nine characters.
    put_file("X.ARC", build_arc(three_entries) + trailer_record(1, 0, "cut short").substr(0, 12));
    run(arcadd, "X.ARC", 1);
    EXPECT_NE(screen().find(corrupt_text), std::string::npos);
}

TEST_F(ArcReader, BlockTrailer) {
    const std::string archive_bytes = build_arc(three_entries);
    // The end marker is included in the size, so p is the offset at which the trailer's first
    // block begins.
    const auto p = static_cast<uint32_t>(archive_bytes.size());
    // In the first case the signature holds p + 32, one block into the trailer, and the first
    // block is expected as the archive's comment. In the second it holds p + 96, the signature
    // block's own offset, and the archive gets none. In both, the member comments start after the
    // "not read" block. Without a signature the blocks are ignored and no damage is reported.
    struct {
        const char* what;
        std::string trailer;
        std::vector<std::string> comments;
    } cases[] = {
        {"own comment first",
         comment_block("About the archive") + comment_block("not read") + comment_block("one") +
             comment_block("two") + comment_block("three") + comment_block("beyond the members") +
             signature_block(p + 32),
         {"About the archive", "one", "two", "three"}},
        {"member comments only",
         comment_block("not read") + comment_block("one") + comment_block("two") +
             signature_block(p + 96),
         {"-", "one", "two", "-"}},
        {"no signature block", comment_block("one") + comment_block("two"), {"-", "-", "-", "-"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put_file("X.ARC", archive_bytes + c.trailer);
        run(arcadd, "X.ARC", 1);
        EXPECT_EQ(comments(), c.comments);
        EXPECT_EQ(screen().find(corrupt_text), std::string::npos);
        forget_run();
    }
}

TEST_F(ArcReader, UnableToOpen) {
    // The file was never put on the drive. The result is 1 here, against 0 for the archives listed
    // in the other tests.
    EXPECT_EQ(run(arcadd, "NOPE.ARC", 1), 1);
    EXPECT_NE(screen().find("Unable to open C:\\NOPE.ARC"), std::string::npos) << screen();
    EXPECT_TRUE(members().empty());
}

TEST_F(ArcReader, ShortOfMemoryOrRoom) {
    table_sizing.fixed = true; // tables of the configured size, as VKALIMITS=fixed keeps them
    put_file("X.ARC", build_arc(three_entries) + trailer_record(1, 0, "needs memory"));

    // The budget is set relative to what is already in use, leaving 3000 bytes for the run; one
    // member is expected to fit.
    dos_mem_set_budget_bytes(dos_mem_in_use() + 3000);
    run(arcadd, "X.ARC", 1);
    EXPECT_EQ(members().size(), 1u);
    EXPECT_NE(screen().find("Almost out of memory, directory partially processed"),
              std::string::npos);
    // Running short of memory must not be reported as damage to the archive.
    EXPECT_EQ(screen().find("corrupted"), std::string::npos);
    EXPECT_EQ(archive().comment, nullptr);
    forget_run();

    // An archive without members has no memory check before its trailer.
    put_file("Y.ARC", build_arc({}) + trailer_record(1, 0, "needs memory"));
    // No bytes are left at all, so the trailer's comment is the allocation that fails.
    dos_mem_set_budget_bytes(dos_mem_in_use());
    run(arcadd, "Y.ARC", 1);
    EXPECT_NE(screen().find("Out of memory in arcadd"), std::string::npos) << screen();
    EXPECT_TRUE(walk_state.abort_walk);
    EXPECT_EQ(archive().comment, nullptr);
    forget_run();
    // The memory budget is reset so that the record limit below is what stops the next run.
    dos_mem_set_budget(nullptr);

    // The limit lies three above the current record count, yet one member is expected before the
    // walk is aborted.
    db.max_files = static_cast<uint16_t>(db.file_count + 3);
    run(arcadd, "X.ARC", 1);
    EXPECT_EQ(members().size(), 1u);
    EXPECT_NE(screen().find("Reached limit of"), std::string::npos);
    EXPECT_TRUE(walk_state.abort_walk);
}

TEST_F(ArcReader, DamagedArchivesAreSafe) {
    const std::string archive_bytes = build_arc(three_entries);
    // The first two seeds cover the two trailer forms, so damage also lands in comment lengths,
    // member numbers and the signature's offset.
    fuzz(arcadd, "X.ARC",
         archive_bytes + trailer_record(1, 0, "own") + trailer_record(1, 2, "member"), 300);
    fuzz(arcadd, "X.ARC",
         archive_bytes + comment_block("own") + comment_block("x") + comment_block("one") +
             signature_block(static_cast<uint32_t>(archive_bytes.size() + 32)),
         300);
    // Real arc output adds data that the hand-made seeds lack, as their members hold only filler.
    fuzz(arcadd, "X.ARC", made_by(std::string("arc a t.arc ") + arc_files, arc_sources, "t.arc"),
         100);
}

} // namespace
