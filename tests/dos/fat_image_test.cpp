// FAT image drives, checked against images made and read by mtools and dosfstools.
#include "dos/drive_table.h"
#include "dos/drives.h"
#include "dos/fat_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace fat_test;

std::map<std::string, uint64_t> minfo_figures(const std::string& target) {
    std::string text;
    run("minfo -i " + quote(target) + " ::", &text);
    std::map<std::string, uint64_t> figures;
    std::regex field(
        R"(^(sector size|cluster size|reserved \(boot\) sectors|fats|max available root directory slots|small size|big size|sectors per fat|Big fatlen)[:=] ?(\d+))");
    std::istringstream lines(text);
    for (std::string row; std::getline(lines, row);) {
        std::smatch m;
        if (std::regex_search(row, m, field)) figures[m[1].str()] = std::stoull(m[2].str());
    }
    return figures;
}

std::string mlabel_shows(const std::string& target) {
    std::string text;
    run("mlabel -s -i " + quote(target) + " ::", &text);
    return text;
}

// Writes a DOS partition table with one FAT16 partition starting at sector 2048.
void write_mbr(const fs::path& image, uint32_t sectors) {
    std::string bytes = read_bytes(image);
    uint8_t* p = reinterpret_cast<uint8_t*>(bytes.data()) + 0x1BE;
    p[4] = 0x06;
    uint32_t fields[2] = {2048, sectors - 2048};
    for (int f = 0; f < 2; ++f)
        for (int i = 0; i < 4; ++i)
            p[8 + 4 * f + i] = static_cast<uint8_t>(fields[f] >> (8 * i));
    bytes[510] = '\x55';
    bytes[511] = '\xAA';
    write_bytes(image, bytes);
}

using ChangerTest = FatTest;
using LabelTest = FatTest;

struct ImageKind {
    const char* what;
    std::string (*make)(FatTest& test, const std::string& image); // returns the mtools target
};

const ImageKind IMAGE_KINDS[] = {
    {"1.44M floppy",
     [](FatTest&, const std::string& img) {
         return make_with("mformat -C -f 1440 -v MYDISK -i " + quote(img) + " ::", img);
     }},
    {"360K floppy",
     [](FatTest&, const std::string& img) {
         return make_with("mformat -C -f 360 -v MYDISK -i " + quote(img) + " ::", img);
     }},
    {"FAT16",
     [](FatTest&, const std::string& img) {
         return make_with("mkfs.fat -C -F 16 -n MYDISK " + quote(img) + " 16384", img);
     }},
    {"FAT32",
     [](FatTest&, const std::string& img) {
         return make_with("mkfs.fat -C -F 32 -n MYDISK " + quote(img) + " 65536", img);
     }},
    {"FAT16 behind a partition table",
     [](FatTest&, const std::string& img) {
         const uint32_t sectors = 24 * 2048;
         std::ofstream(img, std::ios::binary | std::ios::trunc).close();
         fs::resize_file(img, uint64_t{sectors} * 512);
         write_mbr(img, sectors);
         make_with("mkfs.fat --offset 2048 -F 16 -n MYDISK " + quote(img) + " " +
                       std::to_string((sectors - 2048) / 2),
                   img);
         return img + "@@1M";
     }},
};

TEST_F(FatTest, ListingLabelAndFreeSpaceAgreeWithMtools) {
    int n = 0;
    for (const ImageKind& kind : IMAGE_KINDS) {
        SCOPED_TRACE(kind.what);
        std::string image = at("disk" + std::to_string(n++) + ".img");
        std::string target = kind.make(*this, image);
        populate(target);
        mount_a(image);

        Listing ours;
        walk("A:\\", "", &ours);
        Listing theirs = mtools_listing(target);
        EXPECT_EQ(ours, theirs);
        EXPECT_EQ(ours.count("LONGFI~1.TEX"), 1u);
        EXPECT_EQ(ours.count("LOWER.TXT"), 1u);
        EXPECT_EQ(ours.count("GONE.TXT"), 0u);
        EXPECT_EQ(ours.count("SUB\\INNER.DAT"), 1u);

        char label[12] = {};
        ASSERT_EQ(dos_read_label(1, label), 0);
        EXPECT_STREQ(label, "MYDISK     ");
        EXPECT_NE(mlabel_shows(target).find("Volume label is MYDISK"), std::string::npos);

        std::map<std::string, uint64_t> info = minfo_figures(target);
        DiskFree free = dos_disk_free(1);
        ASSERT_NE(free.sectors_per_cluster, 0xFFFF);
        uint64_t cluster = uint64_t{free.sectors_per_cluster} * free.bytes_per_sector;
        EXPECT_EQ(free.bytes_per_sector, info["sector size"]);
        uint64_t grouped = free.sectors_per_cluster / info["cluster size"];
        EXPECT_EQ(grouped * info["cluster size"], free.sectors_per_cluster);
        EXPECT_EQ(free.free_clusters, mdir_bytes_free(target) / cluster);
        uint64_t sectors = info["small size"] != 0 ? info["small size"] : info["big size"];
        uint64_t per_fat =
            info["sectors per fat"] != 0 ? info["sectors per fat"] : info["Big fatlen"];
        uint64_t data = sectors - info["reserved (boot) sectors"] - info["fats"] * per_fat -
                        (info["max available root directory slots"] * 32 + 511) / 512;
        EXPECT_EQ(free.total_clusters,
                  std::min<uint64_t>(data / info["cluster size"] / grouped, 65535));
        EXPECT_LE(cluster * free.total_clusters, 0xFFFFFFFFu);

        FILE* in = dos_fopen("A:\\big.bin", "rb");
        ASSERT_NE(in, nullptr);
        std::string content;
        char buffer[8192];
        for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
            content.append(buffer, got);
        std::fclose(in);
        EXPECT_TRUE(content == read_bytes(at("big.bin")));
        EXPECT_EQ(dos_fopen("A:\\NEW.TXT", "wb"), nullptr);
        EXPECT_EQ(dos_fopen("A:\\SUB", "rb"), nullptr);
    }
}

TEST_F(LabelTest, WrittenOnImagesAreSeenByMtools) {
    std::string labelled = at("labelled.img");
    std::string bare = at("bare.img");
    make_with("mformat -C -f 1440 -v MYDISK -i " + quote(labelled) + " ::", labelled);
    make_with("mkfs.fat -C " + quote(bare) + " 1440", bare);
    mount_a(labelled);

    FindRecord record;
    ASSERT_EQ(dos_find_first("A:\\*.*", ATTR_LABEL, &record), 0);
    EXPECT_STREQ(record.name, "MYDISK");
    EXPECT_EQ(record.attrib, ATTR_LABEL);
    EXPECT_EQ(dos_create_label(1, "OTHER"), 1);
    EXPECT_EQ(dos_rename_label(1, "WRONG", "OTHER"), 1);
    ASSERT_EQ(dos_rename_label(1, "MYDISK     ", "volumelabel"), 0);
    EXPECT_NE(mlabel_shows(labelled).find("Volume label is VOLUMELABEL"), std::string::npos);
    ASSERT_EQ(dos_find_first("A:\\*.*", ATTR_LABEL, &record), 0);
    EXPECT_STREQ(record.name, "VOLUMELA.BEL");
    ASSERT_EQ(dos_delete_label(1), 0);
    EXPECT_NE(mlabel_shows(labelled).find("has no label"), std::string::npos);
    char label[12];
    EXPECT_EQ(dos_read_label(1, label), 1);

    mount_a(bare);
    EXPECT_EQ(dos_read_label(1, label), 1);
    EXPECT_EQ(dos_create_label(1, "BAD.NAME"), 1);
    ASSERT_EQ(dos_create_label(1, "FRESH"), 0);
    EXPECT_NE(mlabel_shows(bare).find("Volume label is FRESH"), std::string::npos);
    ASSERT_EQ(dos_read_label(1, label), 0);
    EXPECT_STREQ(label, "FRESH      ");
    ASSERT_EQ(dos_write_label(1, "AGAIN"), 0);
    EXPECT_NE(mlabel_shows(bare).find("Volume label is AGAIN"), std::string::npos);

    std::string before = read_bytes(bare);
    ASSERT_EQ(chmod(bare.c_str(), 0444), 0);
    EXPECT_EQ(dos_write_label(1, "LOCKED"), 1);
    EXPECT_EQ(dos_delete_label(1), 1);
    EXPECT_TRUE(read_bytes(bare) == before);
}

// The label that minfo reads from the boot sector.
std::string boot_sector_label(const std::string& target) {
    std::string text;
    run("minfo -i " + quote(target) + " ::", &text);
    std::smatch m;
    if (!std::regex_search(text, m, std::regex("disk label=\"([^\"]*)\""))) return "(none)";
    return m[1].str();
}

// The label lives twice on a FAT volume: in the root directory and in the boot sector. A label
// written or removed changes both, on every kind of volume, so that minfo and mlabel agree.
TEST_F(LabelTest, BootSectorCopyFollowsTheDirectoryLabel) {
    int n = 0;
    for (const ImageKind& kind : IMAGE_KINDS) {
        SCOPED_TRACE(kind.what);
        std::string image = at("label" + std::to_string(n++) + ".img");
        std::string target = kind.make(*this, image);
        ASSERT_EQ(boot_sector_label(target), "MYDISK     ");
        mount_a(image);
        ASSERT_EQ(dos_write_label(1, "RENAMED"), 0);
        EXPECT_NE(mlabel_shows(target).find("Volume label is RENAMED"), std::string::npos);
        EXPECT_EQ(boot_sector_label(target), "RENAMED    ");
        ASSERT_EQ(dos_delete_label(1), 0);
        EXPECT_NE(mlabel_shows(target).find("has no label"), std::string::npos);
        EXPECT_EQ(boot_sector_label(target), "NO NAME    ");
        ASSERT_EQ(dos_create_label(1, "AGAIN"), 0);
        EXPECT_EQ(boot_sector_label(target), "AGAIN      ");
    }
}

TEST_F(ChangerTest, TakesEachImageThenIsEmpty) {
    std::vector<std::string> media;
    for (int n = 1; n <= 3; ++n) {
        std::string image = at("floppy" + std::to_string(n) + ".img");
        make_with("mformat -C -f 720 -v DISK" + std::to_string(n) + " -i " + quote(image) + " ::",
                  image);
        media.push_back(image);
    }
    fs::create_directory(at("stick"));
    write_bytes(at("stick/ON_STICK.TXT"), "x");
    mount_a(media[0] + ":" + media[1] + "::" + at("stick") + ":" + media[2]);

    const char* expected[] = {"DISK1      ", "DISK2      ", nullptr, "DISK3      "};
    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        if (n > 0) {
            ASSERT_EQ(dos_next_medium(1), 0);
        }
        char label[12] = {};
        if (expected[n] != nullptr) {
            ASSERT_EQ(dos_read_label(1, label), 0);
            EXPECT_STREQ(label, expected[n]);
        } else {
            FindRecord record;
            ASSERT_EQ(dos_find_first("A:\\*.*", 0, &record), 0);
            EXPECT_STREQ(record.name, "ON_STICK.TXT");
        }
    }
    EXPECT_EQ(critical_calls, 0);
    EXPECT_EQ(dos_next_medium(1), 1);
    EXPECT_EQ(dos_disk_free(1).sectors_per_cluster, 0xFFFF);
    EXPECT_EQ(critical_calls, 1);
    EXPECT_EQ(critical_drive, 0);
    FindRecord record;
    EXPECT_EQ(dos_find_first("A:\\*.*", 0, &record), 1);
    EXPECT_EQ(dos_next_medium(1), 1);
    EXPECT_EQ(dos_next_medium('Q' - 'A' + 1), 1);

    dos_drives_init();
    char label[12] = {};
    ASSERT_EQ(dos_read_label(1, label), 0);
    EXPECT_STREQ(label, "DISK1      ");
}

TEST_F(ChangerTest, ASingleMediumStaysInTheDrive) {
    std::string image = at("only.img");
    make_with("mformat -C -f 720 -v ONLY -i " + quote(image) + " ::", image);
    for (const std::string& medium : {image, at("")}) {
        SCOPED_TRACE(medium);
        mount_a(medium);
        for (int n = 0; n < 3; ++n)
            EXPECT_EQ(dos_next_medium(1), 0);
        EXPECT_NE(dos_disk_free(1).sectors_per_cluster, 0xFFFF);
    }
    EXPECT_EQ(critical_calls, 0);
}

} // namespace
