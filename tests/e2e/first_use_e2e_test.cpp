// A new user's first catalogue, by the real program in batch: directories of tens of thousands
// of files indexed with the settings as they come (and with the DOS program's fixed tables,
// VKALIMITS=fixed), and the archive members of a first run without a settings file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "e2e/batch_run.h"
#include "harness/vt_harness.h"

namespace {

namespace fs = std::filesystem;

using e2e::read_file;
using e2e::Result;
using e2e::run;

// A directory of n empty files spread over subdirectories of 1000 files each.
void make_files(const fs::path& root, int n) {
    for (int i = 0; i < n; i++) {
        fs::path dir = root / ("D" + std::to_string(i / 1000));
        if (i % 1000 == 0) fs::create_directories(dir);
        std::ofstream(dir / ("F" + std::to_string(i % 1000) + ".TXT"));
    }
}

struct Disk {
    vt::TempDir home, disk;
    std::vector<std::string> env() const { return {"VKADRIVE_A=" + disk.path()}; }
};

TEST(TableSizesE2E, TwentyThousandFilesIndexWholeWithTheSettingsAsTheyCome) {
    Disk d;
    make_files(d.disk.path(), 20000);
    // No configuration file: the tables start at 3000 files and 600 subdirectories.
    Result r = run(d.home.path(), {"--index", "A:"}, d.env());
    ASSERT_EQ(r.status, 0) << r.err;
    // The disk's 20 directories each hold 1000 files; its .ID entries are not counted.
    EXPECT_NE(r.out.find(" 20000 files    20 subdirectories"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("Reached limit"), std::string::npos) << r.err;

    // The catalogue, larger than the configured limits, loads; the limits stay the start sizes.
    Result stats = run(d.home.path(), {"--stats"}, d.env());
    ASSERT_EQ(stats.status, 0) << stats.err;
    EXPECT_NE(stats.out.find("20021  files"), std::string::npos) << stats.out;
    EXPECT_EQ(stats.err.find("too large"), std::string::npos) << stats.err;

    // The DOS program's fixed tables refuse to load it, and say what to change.
    std::vector<std::string> fixed = d.env();
    fixed.push_back("VKALIMITS=fixed");
    Result refused = run(d.home.path(), {"--stats"}, fixed);
    EXPECT_NE(refused.err.find("Database too large, has 20021 files, 21 subdirectories, 1 disks"),
              std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("Configuration info must be changed"), std::string::npos);
}

TEST(TableSizesE2E, FixedTablesStopWhereTheDosProgramStopped) {
    Disk d;
    make_files(d.disk.path(), 3600);
    std::vector<std::string> fixed = d.env();
    fixed.push_back("VKALIMITS=fixed");
    Result r = run(d.home.path(), {"--index", "A:"}, fixed);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Reached limit of 3000 files"), std::string::npos) << r.err;

    Result bad = run(d.home.path(), {"--stats"}, {"VKALIMITS=large"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("VKALIMITS must be fixed or grow"), std::string::npos) << bad.err;
}

TEST(TableSizesE2E, FortyThousandFilesStopOnlyAtTheFormatsLimit) {
    Disk d;
    make_files(d.disk.path(), 40000);
    Result r = run(d.home.path(), {"--index", "A:"}, d.env());
    EXPECT_EQ(r.status, 2);
    // File indexes keep bit 15 free: 32767 slots, one of them kept for the next record.
    EXPECT_NE(r.err.find("Reached limit of 32767 files"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("out of memory"), std::string::npos) << r.err;

    // A memory budget too small for such tables stops indexing with the memory message, and
    // what was read before is kept.
    std::vector<std::string> small = d.env();
    small.push_back("VKAMEM=1M");
    vt::TempDir other;
    Result short_of_memory = run(other.path(), {"--index", "A:"}, small);
    EXPECT_NE(short_of_memory.err.find("Almost out of memory"), std::string::npos)
        << short_of_memory.err;
    EXPECT_EQ(short_of_memory.err.find("Reached limit"), std::string::npos) << short_of_memory.err;
}

TEST(FirstRunE2E, WithoutASettingsFileTheArchiveMembersAreCatalogued) {
    if (std::system("command -v zip >/dev/null 2>&1") != 0) GTEST_SKIP() << "zip is missing";
    Disk d;
    std::ofstream(d.disk.path() + "/INNER.TXT") << "inside\n";
    std::ofstream(d.disk.path() + "/OTHER.DOC") << "other\n";
    std::string zip = "cd '" + d.disk.path() +
                      "' && echo 'The packed pair' | zip -q -z PACK.ZIP INNER.TXT OTHER.DOC";
    ASSERT_EQ(std::system(zip.c_str()), 0);
    fs::remove(d.disk.path() + "/INNER.TXT");
    fs::remove(d.disk.path() + "/OTHER.DOC");
    ASSERT_FALSE(fs::exists(d.home.path() + "/VOLKARTA.CNF"));

    Result r = run(d.home.path(), {"--index", "A:"}, d.env());
    ASSERT_EQ(r.status, 0) << r.err;
    // The archive and its two members; the comment is the archive's own.
    EXPECT_NE(r.out.find("      3 files"), std::string::npos) << r.out;
    Result found = run(d.home.path(), {"--find", "INNER.TXT", "OTHER.DOC"}, d.env());
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_NE(found.out.find("INNER"), std::string::npos) << found.out;
    EXPECT_NE(found.out.find("OTHER"), std::string::npos) << found.out;
    Result search = run(d.home.path(), {"--search", "packed pair"}, d.env());
    EXPECT_EQ(search.status, 0) << search.out << search.err;
}

} // namespace
