#include "catalog/volume_list.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

#include "catalog/database.h"
#include "catalog/startup.h"
#include "dos/memory.h"
#include "reports/output.h"
#include "reports/sorting.h"
#include "reports/test_catalogue.h"
#include "support/program_state.h"
#include "support/scratch_drive.h"
#include "ui/config.h"

namespace {

using namespace test_catalogue;

std::string expected_listing(const std::string& fixture) {
    std::ifstream in(std::string(VOLKARTA_TEST_DATA) + "/volumes/" + fixture, std::ios::binary);
    EXPECT_TRUE(in.good()) << fixture;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

uint16_t add_disk(const char* name, uint32_t free_bytes, uint32_t total, uint16_t files,
                  uint16_t subdirs, uint16_t date, char bootable) {
    uint16_t v = add_test_volume(name);
    VolumeRecord& r = db.volumes[v];
    r.bytes_free = free_bytes;
    r.bytes_total = total;
    r.nfiles = files;
    r.nsubdirs = subdirs;
    r.date_indexed = date;
    r.bootable = bootable;
    return v;
}

// Three disks in catalogue order BETA, ALPHA, GAMMA. ALPHA's disk comment is in its second .ID
// entry; BETA's .ID entry has only a category; GAMMA has only a directory's .ID entry.
class VolumeListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_program_state();
        ASSERT_EQ(allocate_tables(50, 10, 10), 0);
        uint16_t beta = add_disk("BETA", 120000, 362496, 3, 1, dos_date(1990, 3, 5), 'N');
        uint16_t alpha = add_disk("ALPHA", 50000, 1457664, 12, 2, dos_date(1991, 6, 1), 'Y');
        uint16_t gamma = add_disk("GAMMA", 120000, 730112, 0, 0, dos_date(1989, 12, 31), '?');
        add_test_id(alpha, 0, "Old comment");
        add_test_file(beta, 0, "", "ID", 0, 0, nullptr, "GAMES");
        add_test_file(alpha, 0, "README", "TXT", 0, 0, "Not a disk comment", "DOCS");
        add_test_file(alpha, 0, "", "ID", 0, 0, "Alpha disk", "WORK");
        add_test_id(gamma, add_test_subdir(gamma, "\\GAMES"), "A directory");
        startup_state.database_name = own_text("C:\\CATS\\VOLKARTA.DIR");
        startup_state.start_date = {1990, 12, 25};
    }
    void TearDown() override {
        reset_output_state();
        release_tables();
    }

    // "List Volumes" with the keys typed; the listing file's bytes.
    std::string list(const std::string& keys) {
        std::filesystem::remove(drive.at("VOL.TXT"));
        type_keys(keys);
        vollist(nullptr);
        return std::filesystem::exists(drive.at("VOL.TXT")) ? drive.read("VOL.TXT") : "";
    }

    // The volume names of a listing written without headers, in order.
    std::vector<std::string> listed_names(const std::string& sort_keys) {
        std::string text = list(sort_keys + "ndC:\\VOL.TXT\rn");
        std::vector<std::string> names;
        for (size_t at = 0; at + 11 <= text.size(); at = text.find('\n', at) + 1) {
            std::string name = text.substr(at, 11);
            names.push_back(name.substr(0, name.find_last_not_of(' ') + 1));
            if (text.find('\n', at) == std::string::npos) break;
        }
        return names;
    }

    ScratchDrive drive;
};

struct ListingCase {
    const char* fixture;
    std::function<void()> set_up;
    const char* keys;
};

TEST_F(VolumeListTest, ListingFilesMatchTheExpectedBytes) {
    const ListingCase cases[] = {
        {"default.txt", [] {}, "0ndC:\\VOL.TXT\r\r"},
        {"comments.txt",
         [] {
             cfg.category_delims = 3;
             cfg.paper_width = 100;
         },
         "1ydC:\\VOL.TXT\r\r"},
        {"date_names.txt", [] { cfg.date_style = 3; }, "2ndC:\\VOL.TXT\r\r"},
        {"export.txt",
         [] {
             cfg.date_style = 1;
             cfg.comments_first = 1;
         },
         "0ye,nC:\\VOL.TXT\r"},
    };
    for (const ListingCase& c : cases) {
        SCOPED_TRACE(c.fixture);
        TearDown();
        SetUp();
        c.set_up();
        EXPECT_EQ(list(c.keys), expected_listing(c.fixture));
    }
}

// A volume name with an escape and a disk comment with a tab and a line feed: in the listing
// file and in the tab-separated export they are the PC's glyphs, and each volume keeps one line.
TEST_F(VolumeListTest, ControlCharactersAreWrittenAsTheirGlyphs) {
    std::strcpy(db.volumes[1].name, "AL\x1bPHA     ");
    FileRecord& id = db.files[3]; // ALPHA's disk comment
    release_text(id.comment);
    id.comment = own_text("Alpha\tdisk\n");
    cfg.paper_width = 100; // the comment fits on the volume's line
    const std::string name = "AL\xE2\x86\x90PHA";
    const std::string comment = "Alpha\xE2\x97\x8B"
                                "disk\xE2\x97\x99";
    for (const char* keys : {"uydC:\\VOL.TXT\r\r", "uye\tnC:\\VOL.TXT\r"}) {
        SCOPED_TRACE(keys);
        std::string out = list(keys);
        bool exported = keys[2] == 'e';
        std::string allowed = exported ? "\t\n" : "\n\f";
        for (char c : out) {
            if (static_cast<unsigned char>(c) < 0x20) {
                EXPECT_NE(allowed.find(c), std::string::npos) << int{c};
            }
        }
        size_t at = out.find(name);
        ASSERT_NE(at, std::string::npos) << out;
        std::string line = out.substr(at, out.find('\n', at) - at);
        EXPECT_NE(line.find(comment), std::string::npos) << line;
        if (exported) {
            EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 10) << line;
        }
    }
}

TEST_F(VolumeListTest, SortOptionsOrderTheVolumes) {
    EXPECT_EQ(listed_names("0"), (std::vector<std::string>{"ALPHA", "BETA", "GAMMA"}));
    EXPECT_EQ(listed_names("1"), (std::vector<std::string>{"BETA", "GAMMA", "ALPHA"}));
    EXPECT_EQ(listed_names("u"), (std::vector<std::string>{"BETA", "ALPHA", "GAMMA"}));
    EXPECT_EQ(sort_state.volume_sort_option, VOLUME_UNSORTED);

    free_catalogue();
    init_root();
    add_test_volume("DISK 10");
    add_test_volume("DISK 9");
    add_test_volume("NOLABEL");
    EXPECT_EQ(listed_names("3"), (std::vector<std::string>{"NOLABEL", "DISK 9", "DISK 10"}));
}

TEST_F(VolumeListTest, InvalidSortOptionAsksAgain) {
    std::vector<std::string> names = listed_names("7u");
    std::string out = captured_output();
    EXPECT_NE(out.find("Invalid sort option"), std::string::npos);
    size_t first = out.find("Enter option 0,1,2,3,U or ");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(out.find("Enter option 0,1,2,3,U or ", first + 1), std::string::npos);
    EXPECT_EQ(names, (std::vector<std::string>{"BETA", "ALPHA", "GAMMA"}));
}

TEST_F(VolumeListTest, EscAtTheSortQuestionLeavesWithoutOutput) {
    sort_state.volume_sort_option = 2;
    db.subset_valid = true;
    std::filesystem::remove(drive.at("VOL.TXT"));
    type_keys("\x1b");
    vollist(nullptr);
    EXPECT_EQ(sort_state.volume_sort_option, 2);
    EXPECT_TRUE(db.subset_valid);
    std::string out = captured_output();
    EXPECT_EQ(out.find("Print volume comments"), std::string::npos);
    EXPECT_EQ(out.find("Output to"), std::string::npos);
}

TEST_F(VolumeListTest, ListVolumesDiscardsTheSelectionWhateverTheAnswer) {
    for (const char* keys : {"0ndC:\\VOL.TXT\r\r", "0ydC:\\VOL.TXT\r\r"}) {
        SCOPED_TRACE(keys);
        db.subset_valid = true;
        list(keys);
        EXPECT_FALSE(db.subset_valid);
    }
}

TEST_F(VolumeListTest, QuickListAsksNothingAndKeepsTheSelection) {
    sort_state.volume_sort_option = 1;
    db.subset_valid = true;
    db.work_count = 2;
    db.work_index[0] = 3;
    db.work_index[1] = 4;
    type_keys("x"); // for "Hit any key to return to menu..."
    quick_volume_list(nullptr);
    std::string out = captured_output();
    EXPECT_EQ(sort_state.volume_sort_option, 0);
    EXPECT_EQ(out.find("Available sorting options"), std::string::npos);
    EXPECT_EQ(out.find("Print volume comments"), std::string::npos);
    EXPECT_EQ(out.find("Output to"), std::string::npos);
    size_t alpha = out.find("ALPHA  "), beta = out.find("BETA  "), gamma = out.find("GAMMA  ");
    ASSERT_NE(gamma, std::string::npos);
    EXPECT_LT(alpha, beta);
    EXPECT_LT(beta, gamma);
    EXPECT_NE(out.find("Hit any key to return to menu..."), std::string::npos);
    EXPECT_TRUE(db.subset_valid);
    EXPECT_EQ(db.work_index[0], 3);
    EXPECT_EQ(db.work_index[1], 4);
}

TEST_F(VolumeListTest, NoDisksSaysSoAndAsksNothing) {
    free_catalogue();
    init_root();
    vollist(nullptr);
    std::string out = captured_output();
    EXPECT_NE(out.find("No disks in database"), std::string::npos);
    EXPECT_EQ(out.find("Available sorting options"), std::string::npos);
}

TEST_F(VolumeListTest, NoMemoryForTheOrderTable) {
    std::filesystem::remove(drive.at("VOL.TXT"));
    dos_mem_set_budget_bytes(dos_mem_in_use());
    type_keys("0x");
    vollist(nullptr);
    dos_mem_set_budget(nullptr);
    std::string out = captured_output();
    EXPECT_NE(out.find("Out of memory in routine vollist"), std::string::npos);
    EXPECT_EQ(out.find("Print volume comments"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(drive.at("VOL.TXT")));
}

} // namespace
