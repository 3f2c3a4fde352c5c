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
    {"test_read_format_rar4_solid_encrypted.rar",
     "encrypted solid data cannot be passed over: members behind the first are not listed", true},
    {"test_read_format_rar5_solid_encrypted.rar",
     "libarchive takes the encrypted solid stream for a damaged one", true},
    {"test_read_format_rar5_extra_field_version.rar",
     "libarchive names a file version NAME;1 where 7-Zip makes a [VER] folder", false},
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

} // namespace
