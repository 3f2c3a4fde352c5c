#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "catalog/database.h"
#include "indexing/archive.h"
#include "indexing/archive_kinds.h"
#include "indexing/archive_test_support.h"
#include "indexing/dos_names.h"
#include "indexing/peer_listing.h"
#include "indexing/walk_state.h"
#include "ui/config.h"

namespace fs = std::filesystem;

namespace {

struct Reader {
    const char* suffix;
    ArcReader reader;
    const char* name; // the file's name on C:
};
const Reader readers[] = {
    {".rar", raradd, "X.RAR"},
    {".cab", cabadd, "X.CAB"},
    {".7z", sevenzipadd, "X.7Z"},
    {".exe", sfxadd, "X.EXE"},
};

const Reader* reader_for(const std::string& file) {
    for (const Reader& r : readers) {
        std::string suffix = r.suffix;
        if (file.size() > suffix.size() &&
            file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0)
            return &r;
    }
    return nullptr;
}

bool is_volume(const std::string& file) {
    return file.find(".part") != std::string::npos || file.find("_multi.p") != std::string::npos;
}

// Fixtures where libarchive, which reads these kinds, and 7-Zip part ways, and why.
struct Known {
    const char* file;
    const char* why;
    bool reported; // the archive is reported (damaged or encrypted)
};
const Known known_differences[] = {
    {"test_read_format_7zip_archive_properties.7z",
     "a 7z header property newer than libarchive 3.6", true},
    {"test_read_format_cab_filename_cp932.cab",
     "names in code page 932 are kept as their stored bytes", false},
};

const Known* known(const std::string& file) {
    for (const Known& k : known_differences)
        if (file == k.file) return &k;
    return nullptr;
}

class OtherArchives : public ArchiveTest {
  protected:
    // The members as 7-Zip lists them: name and extension cut to DOS fields, sizes.
    void expect_peer_members(const PeerListing& peer, size_t from = 0) {
        std::vector<Member> ours = members();
        ASSERT_EQ(ours.size(), peer.entries.size() - from) << screen();
        for (size_t i = 0; i < ours.size(); i++) {
            const PeerEntry& e = peer.entries[from + i];
            SCOPED_TRACE(e.path);
            char name[9], ext[4];
            splitname(peer_base_name(e).c_str(), name, ext);
            EXPECT_EQ(ours[i].name, name);
            EXPECT_EQ(ours[i].ext, ext);
            if (!e.directory) {
                EXPECT_EQ(ours[i].size, e.size);
            }
        }
    }
};

// Every RAR, CAB and 7z fixture 7-Zip lists without complaint gives the same members; the damaged
// ones are reported or listed in part, without a crash, a hang or a stray record.
TEST_F(OtherArchives, FixturesListAsSevenZipDoes) {
    SKIP_WITHOUT_FIXTURES();
    int compared = 0, reported = 0;
    for (const char* folder : {"rar", "cab", "7z"}) {
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(fixture_path(folder)))
            files.push_back(entry.path().filename().string());
        std::sort(files.begin(), files.end());
        for (const std::string& file : files) {
            const Reader* r = reader_for(file);
            if (!r || is_volume(file)) continue;
            SCOPED_TRACE(file);
            PeerListing peer = seven_zip_listing(fixture_path(std::string(folder) + "/" + file));
            put_fixture(std::string(folder) + "/" + file, r->name);
            EXPECT_EQ(run(r->reader, r->name, 1), 0);
            bool complained = screen().find(" is ") != std::string::npos;
            reported += complained;
            for (const Member& m : members())
                EXPECT_EQ(m.subdir, archive_index_);
            if (const Known* k = known(file)) {
                EXPECT_EQ(complained, k->reported) << k->why << "\n" << screen();
                EXPECT_LE(members().size(), peer.entries.size()) << k->why;
            } else if (peer.ok && !peer.entries.empty()) {
                compared++;
                EXPECT_FALSE(complained) << screen();
                expect_peer_members(peer);
            }
            forget_run();
        }
    }
    EXPECT_GT(compared, 70);
    EXPECT_GT(reported, 20); // the fuzz finds among them
}

const std::vector<SourceFile> tool_sources = {
    {"readme.txt", 12, "1989-04-25 08:23:10"},
    {"sub/Data.Bin", 3000, "1994-07-15 13:45:30"},
    {"FILE_ID.DIZ", 40, "2001-02-03 04:05:06"},
};
const char* const tool_files = "readme.txt sub/Data.Bin FILE_ID.DIZ";

// The FILE_ID.DIZ the sources hold: made_by fills files with these letters.
std::string diz_text() {
    std::string bytes;
    for (uint32_t i = 0; i < 40; i++)
        bytes += static_cast<char>('a' + (i * 7 + i / 13) % 26);
    return bytes;
}

struct Made {
    const char* what;
    std::string command;
    const char* archive; // the file the command writes
    const char* name;    // its name on C:
    ArcReader reader;
};

// Archives the real tools make list as 7-Zip lists them, and their FILE_ID.DIZ becomes the
// archive's comment, as a ZIP's does.
TEST_F(OtherArchives, MadeByTools) {
    const Made made[] = {
        {"7z", std::string("7z a -bd t.7z ") + tool_files + " >/dev/null", "t.7z", "X.7Z",
         sevenzipadd},
        {"7z solid, LZMA2", std::string("7z a -bd -ms=on -mx=9 t.7z ") + tool_files + " >/dev/null",
         "t.7z", "X.7Z", sevenzipadd},
        {"gcab", std::string("gcab -c -z t.cab ") + tool_files, "t.cab", "X.CAB", cabadd},
        {"tar", std::string("tar cf t.tar ") + tool_files, "t.tar", "X.TAR", taradd},
        {"tar.gz as TGZ", std::string("tar czf t.tgz ") + tool_files, "t.tgz", "X.TGZ", taradd},
        {"tar.bz2 cut to .BZ2", std::string("tar cjf t.bz2 ") + tool_files, "t.bz2", "X.BZ2",
         packed_tar_add},
        {"tar.gz cut to .GZ", std::string("tar czf t.gz ") + tool_files, "t.gz", "X.GZ",
         packed_tar_add},
    };
    for (const Made& m : made) {
        SCOPED_TRACE(m.what);
        std::string bytes = made_by(m.command, tool_sources, m.archive);
        ASSERT_FALSE(bytes.empty());
        put_file(m.name, bytes);
        EXPECT_EQ(run(m.reader, m.name, 1), 0);
        EXPECT_EQ(screen().find(" is "), std::string::npos) << screen();
        PeerListing peer = seven_zip_listing(root_ + "/" + m.name);
        if (peer.entries.size() <= 1) {
            // 7-Zip shows the packed stream; the TAR inside holds the members.
            expect_members({{"README", "TXT", 12, "1989-04-25 08:23:10"},
                            {"DATA", "BIN", 3000, "1994-07-15 13:45:30"},
                            {"FILE_ID", "DIZ", 40, "2001-02-03 04:05:06"}});
        } else {
            ASSERT_TRUE(peer.ok);
            expect_peer_members(peer);
        }
        ASSERT_NE(archive().comment, nullptr);
        EXPECT_EQ(archive().comment, diz_text());
        forget_run();
        cfg.extract_comments = 0;
        run(m.reader, m.name, 1);
        EXPECT_EQ(archive().comment, nullptr);
        cfg.extract_comments = 1;
        forget_run();
    }
}

// A packed file that holds no TAR is a plain file; a damaged TAR is reported.
TEST_F(OtherArchives, PackedFilesWithoutTar) {
    put_file("X.GZ", made_by("gzip -c readme.txt >t.gz", tool_sources, "t.gz"));
    run(packed_tar_add, "X.GZ", 1);
    EXPECT_TRUE(members().empty());
    EXPECT_EQ(screen(), "");
    forget_run();
    put_file("X.TGZ", made_by("gzip -c readme.txt >t.gz", tool_sources, "t.gz"));
    run(taradd, "X.TGZ", 1);
    EXPECT_NE(screen().find("C:\\X.TGZ is corrupted or not a TAR archive"), std::string::npos)
        << screen();
}

TEST_F(OtherArchives, DamagedArchivesAreSafe) {
    fuzz(sevenzipadd, "X.7Z",
         made_by(std::string("7z a -bd t.7z ") + tool_files + " >/dev/null", tool_sources, "t.7z"),
         60);
    fuzz(cabadd, "X.CAB",
         made_by(std::string("gcab -c t.cab ") + tool_files, tool_sources, "t.cab"), 60);
}

TEST_F(OtherArchives, NoRoom) {
    put_file("X.TAR", made_by(std::string("tar cf t.tar ") + tool_files, tool_sources, "t.tar"));
    table_sizing.fixed = true; // tables of the configured size, as VKALIMITS=fixed keeps them
    db.max_files = static_cast<uint16_t>(db.file_count + 3);
    run(taradd, "X.TAR", 1);
    EXPECT_EQ(members().size(), 1u);
    EXPECT_NE(screen().find("Reached limit of"), std::string::npos);
    EXPECT_TRUE(walk_state.abort_walk);
}

// Self-extracting programs list as the archive they carry; a program carrying none is a plain
// file.
TEST_F(OtherArchives, SelfExtractors) {
    SKIP_WITHOUT_FIXTURES();
    const char* const carried[] = {"rar/test_read_format_rar_sfx.exe",
                                   "rar/test_read_format_rar5_sfx.exe",
                                   "7z/test_read_format_7zip_sfx_pe.exe"};
    for (const char* file : carried) {
        SCOPED_TRACE(file);
        put_fixture(file, "X.EXE");
        run(sfxadd, "X.EXE", 1);
        EXPECT_EQ(screen().find(" is "), std::string::npos) << screen();
        PeerListing peer = seven_zip_listing(fixture_path(file));
        ASSERT_TRUE(peer.ok);
        expect_peer_members(peer);
        forget_run();
    }
}

std::string mz_stub(size_t length) {
    std::string stub(length, '\0');
    stub[0] = 'M';
    stub[1] = 'Z';
    stub[2] = static_cast<char>(length % 512);
    stub[3] = static_cast<char>(length % 512 >> 8);
    stub[4] = static_cast<char>((length + 511) / 512);
    stub[5] = static_cast<char>((length + 511) / 512 >> 8);
    return stub;
}

TEST_F(OtherArchives, SelfExtractorsMadeHere) {
    std::string arj =
        made_by("arj a t.arj readme.txt sub/Data.Bin -y >/dev/null", tool_sources, "t.arj");
    std::string lzh =
        made_by("jlha a1 t.lzh readme.txt sub/Data.Bin >/dev/null 2>&1", tool_sources, "t.lzh");
    std::string zip = made_by("zip -q t.zip readme.txt sub/Data.Bin", tool_sources, "t.zip");
    std::string linux_sfx =
        made_by("arj a -je t.exe readme.txt sub/Data.Bin -y >/dev/null", tool_sources, "t.exe");
    struct {
        const char* what;
        const char* name;
        std::string bytes;
        size_t members;
    } cases[] = {
        {"DOS program with an ARJ archive behind it", "X.EXE", mz_stub(1000) + arj, 2},
        {"DOS program with a ZIP archive behind it", "X.EXE", mz_stub(600) + zip, 2},
        {"DOS program with data, then a ZIP", "X.EXE",
         mz_stub(600) + std::string(20000, '\x01') + zip, 2},
        {"DOS program ending in a stray ZIP end record", "X.EXE",
         mz_stub(600) + std::string(20000, '\x01') + zip.substr(zip.size() - 22), 0},
        {"DOS program with an LZH archive behind it", "X.EXE", mz_stub(777) + lzh, 2},
        {".COM program with an LZH archive", "X.COM", std::string(1500, '\x90') + lzh, 2},
        {"arj's own self-extractor (a Linux program)", "X.EXE", linux_sfx, 2},
        {"a plain DOS program", "X.EXE", mz_stub(3000), 0},
        {"a DOS program whose tail is not an archive", "X.EXE",
         mz_stub(512) + std::string(5000, 'x'), 0},
        {"a .COM program", "X.COM", std::string(3000, '\x90'), 0},
        {"the program the tests run", "X.EXE", read_bytes("/proc/self/exe").substr(0, 200000), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put_file(c.name, c.bytes);
        run(sfxadd, c.name, 1);
        EXPECT_EQ(members().size(), c.members);
        EXPECT_EQ(screen(), "");
        forget_run();
    }
}

// VKAARCH names the kinds read; unset, all are; empty, none.
TEST(ArchiveKinds, VkaarchNamesTheKindsRead) {
    struct {
        const char* setting; // null: unset
        const char* ext;
        ArcReader reader;
    } cases[] = {
        {nullptr, "ARJ", arjadd},
        {nullptr, "A01", arj_volume_add},
        {nullptr, "A00", nullptr},
        {nullptr, "A99", arj_volume_add},
        {nullptr, "A1", nullptr},
        {nullptr, "A0B", nullptr},
        {nullptr, "R00", rar_volume_add},
        {nullptr, "R99", rar_volume_add},
        {nullptr, "B01", nullptr},
        {nullptr, "Z", packed_tar_add},
        {nullptr, "BZ2", packed_tar_add},
        {nullptr, "TA", nullptr},
        {nullptr, "", nullptr},
        {nullptr, "RAR", raradd},
        {nullptr, "CAB", cabadd},
        {nullptr, "7Z", sevenzipadd},
        {nullptr, "TGZ", taradd},
        {nullptr, "GZ", packed_tar_add},
        {nullptr, "EXE", sfxadd},
        {nullptr, "COM", sfxadd},
        {nullptr, "ZIP", nullptr},
        {nullptr, "TXT", nullptr},
        {"", "ARJ", nullptr},
        {"", "EXE", nullptr},
        {"arj, 7z", "ARJ", arjadd},
        {"arj, 7z", "7Z", sevenzipadd},
        {"arj, 7z", "RAR", nullptr},
        {"TAR SFX", "TAZ", taradd},
        {"TAR SFX", "COM", sfxadd},
        {"TAR SFX", "CAB", nullptr},
        {"RARE", "RAR", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.setting ? c.setting : "(unset)") + " " + c.ext);
        if (c.setting) {
            setenv("VKAARCH", c.setting, 1);
        } else {
            unsetenv("VKAARCH");
        }
        archive_kinds_reset();
        EXPECT_EQ(other_archive_reader(c.ext), c.reader);
    }
    unsetenv("VKAARCH");
    archive_kinds_reset();
}

// A cabinet set: the file that the first part starts and the second continues is listed once, by
// the part it starts in (7-Zip lists the set as the one file).
TEST_F(OtherArchives, CabinetSetListsEachFileWhereItStarts) {
    SKIP_WITHOUT_FIXTURES();
    PeerListing set = seven_zip_listing(fixture_path("cab/test_read_format_cab_multi.p1.cab"));
    ASSERT_TRUE(set.ok);
    ASSERT_EQ(set.entries.size(), 1u);
    put_fixture("cab/test_read_format_cab_multi.p1.cab", "DISK1.CAB");
    run(cabadd, "DISK1.CAB", 1);
    expect_peer_members(set);
    EXPECT_EQ(screen(), "");
    forget_run();
    put_fixture("cab/test_read_format_cab_multi.p2.cab", "DISK2.CAB");
    run(cabadd, "DISK2.CAB", 1);
    EXPECT_TRUE(members().empty());
    EXPECT_EQ(screen(), "");
}

// Cabinet headers that point outside the file are reported, with the members read before.
TEST_F(OtherArchives, DamagedCabinetHeaders) {
    const std::string good =
        made_by(std::string("gcab -c t.cab ") + tool_files, tool_sources, "t.cab");
    ASSERT_GT(good.size(), 100u);
    struct {
        const char* what;
        std::string bytes;
        size_t members;
    } cases[] = {
        {"file entries beyond the end",
         std::string(good).replace(16, 4, std::string("\xff\xff\x00\x00", 4)), 0},
        {"cut in the second entry", good.substr(0, 36 + 8 + 16 + 11 + 20), 1},
        {"reserve larger than the file",
         std::string(good).replace(30, 1, "\x04").replace(36, 2, "\xff\xff"), 0},
        {"not a cabinet", "MSCX" + good.substr(4), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put_file("X.CAB", c.bytes);
        run(cabadd, "X.CAB", 1);
        EXPECT_EQ(members().size(), c.members);
        EXPECT_NE(screen().find("C:\\X.CAB is corrupted or not a CAB archive"), std::string::npos)
            << screen();
        forget_run();
    }
}

} // namespace
