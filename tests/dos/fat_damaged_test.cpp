// FAT image drives on damaged and unusual images: names stored with 0x05, images cut short or
// changed byte by byte, dot entries where they do not belong, chains to the last cluster, DOS
// 1.x floppies without a parameter block, and images fuzzed at random.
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

// The FAT12 layout of a 1.44M floppy as mformat makes it.
constexpr size_t FAT1 = 512, ROOT = 19 * 512;

uint16_t first_cluster(const std::string& image, const char* fcb_name) {
    for (size_t at = ROOT; at < ROOT + 224 * 32; at += 32)
        if (image.compare(at, 11, fcb_name) == 0)
            return static_cast<uint16_t>(static_cast<uint8_t>(image[at + 26]) |
                                         static_cast<uint8_t>(image[at + 27]) << 8);
    return 0;
}

void set_fat12(std::string* image, uint16_t cluster, uint16_t value) {
    size_t at = FAT1 + cluster + cluster / 2;
    auto* p = reinterpret_cast<uint8_t*>(image->data()) + at;
    if (cluster % 2 == 0) {
        p[0] = static_cast<uint8_t>(value & 0xFF);
        p[1] = static_cast<uint8_t>((p[1] & 0xF0) | (value >> 8));
    } else {
        p[0] = static_cast<uint8_t>((p[0] & 0x0F) | ((value & 0x0F) << 4));
        p[1] = static_cast<uint8_t>(value >> 4);
    }
}

std::string read_dos_file(const char* name) {
    FILE* in = dos_fopen(name, "rb");
    if (in == nullptr) return "(none)";
    std::string content;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
        content.append(buffer, got);
    std::fclose(in);
    return content;
}

// A name whose first character is 0xE5 (sigma on the PC) is stored with 0x05 there, because
// 0xE5 marks a deleted entry: such a file is listed, with its own first character, and such a
// label is written so.
TEST_F(FatTest, FirstCharacterE5IsStoredAs05) {
    std::string image = at("sigma.img");
    make_with("mformat -C -f 1440 -i " + quote(image) + " ::", image);
    ASSERT_EQ(run("mcopy -i " + quote(image) + " " + quote(at("small.txt")) + " ::XIGMA.TXT"), 0);
    ASSERT_EQ(run("mcopy -i " + quote(image) + " " + quote(at("small.txt")) + " ::GONE.TXT"), 0);
    ASSERT_EQ(run("mdel -i " + quote(image) + " ::GONE.TXT"), 0);
    std::string bytes = read_bytes(image);
    size_t entry = bytes.find("XIGMA   TXT");
    ASSERT_NE(entry, std::string::npos);
    bytes[entry] = '\x05';
    write_bytes(image, bytes);
    mount_a(image);

    Listing ours;
    walk("A:\\", "", &ours);
    EXPECT_EQ(ours.count("\xE5IGMA.TXT"), 1u);
    EXPECT_EQ(ours.size(), 1u); // the deleted GONE.TXT is not listed
    EXPECT_EQ(read_dos_file("A:\\\xE5IGMA.TXT"), "hello\n");

    ASSERT_EQ(dos_create_label(1, "\xE5LABEL"), 0);
    char label[12] = {};
    ASSERT_EQ(dos_read_label(1, label), 0);
    EXPECT_STREQ(label, "\xE5LABEL     ");
    bytes = read_bytes(image);
    EXPECT_NE(bytes.find("\x05LABEL     \x08"), std::string::npos);
}

TEST_F(FatTest, DamagedImagesReadAsNotReadyOrPartial) {
    std::string image = at("good.img");
    make_with("mformat -C -f 1440 -v MYDISK -i " + quote(image) + " ::", image);
    populate(image);
    const std::string good = read_bytes(image);
    const std::string big = read_bytes(at("big.bin"));
    const uint16_t sub = first_cluster(good, "SUB        ");
    const uint16_t big_first = first_cluster(good, "BIG     BIN");
    ASSERT_GE(sub, 2);
    ASSERT_GE(big_first, 2);

    struct Case {
        const char* what;
        std::function<void(std::string*)> damage;
        bool ready;
        std::string big_content; // what BIG.BIN reads as
    };
    const Case cases[] = {
        {"zeroed boot sector", [](std::string* img) { std::fill_n(img->begin(), 512, '\0'); },
         false, ""},
        {"truncated inside the FAT", [](std::string* img) { img->resize(2000); }, false, ""},
        {"directory chain loops onto itself", [&](std::string* img) { set_fat12(img, sub, sub); },
         true, big},
        {"file chain loops back",
         [&](std::string* img) { set_fat12(img, static_cast<uint16_t>(big_first + 1), big_first); },
         true, big.substr(0, 1024)},
        {"file chain leaves the volume",
         [&](std::string* img) { set_fat12(img, big_first, 0xFF0); }, true, big.substr(0, 512)},
        {"truncated in the first file",
         [&](std::string* img) { img->resize(ROOT + 14 * 512 + 700); }, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string damaged = good;
        c.damage(&damaged);
        write_bytes(image, damaged);
        mount_a(image);
        critical_calls = 0;
        DiskFree free = dos_disk_free(1);
        EXPECT_EQ(free.sectors_per_cluster != 0xFFFF, c.ready);
        EXPECT_EQ(critical_calls, c.ready ? 0 : 1);
        Listing listing;
        walk("A:\\", "", &listing);
        if (!c.ready) {
            EXPECT_TRUE(listing.empty());
            EXPECT_EQ(critical_drive, 0);
            continue;
        }
        EXPECT_EQ(listing.count("SUB\\INNER.DAT"), 1u);
        EXPECT_EQ(listing.size(), 6u);
        std::string content = read_dos_file("A:\\BIG.BIN");
        if (c.big_content.empty()) {
            EXPECT_LT(content.size(), big.size());
        } else {
            EXPECT_TRUE(content == c.big_content) << content.size();
        }
    }
}

// A root directory cut short by the end of the image (a copy that stopped early): the entries of
// the sectors before the cut are listed in their order, and the directory is said to be read only
// in part, each time it is listed. The sectors of a directory that follow each other are read
// together, so the cut falls inside such a read.
TEST_F(FatTest, RootCutByTheImageEndListsTheSectorsBefore) {
    std::string image = at("cut.img");
    make_with("mformat -C -f 1440 -i " + quote(image) + " ::", image);
    std::string sources;
    std::vector<std::string> before_cut;
    for (int i = 0; i < 40; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%02d.TXT", i);
        write_bytes(at(name), ""); // no data: only the directory is cut
        sources += " " + quote(at(name));
        if (i < 32) before_cut.push_back(name); // 16 entries a sector
    }
    std::string out;
    ASSERT_EQ(run("mcopy -i " + quote(image) + sources + " ::", &out), 0) << out;
    std::string bytes = read_bytes(image);
    bytes.resize(ROOT + 2 * 512 + 100); // the third sector of the root is cut
    write_bytes(image, bytes);
    mount_a(image);
    FindRecord record;
    std::vector<std::string> listed;
    int rc = dos_find_first("A:\\*.*", 0, &record);
    EXPECT_EQ(record.dir_read, DIR_READ_ERROR);
    for (; rc == 0; rc = dos_find_next(&record))
        listed.push_back(record.name);
    EXPECT_EQ(listed, before_cut);
    // Asked again, the directory (kept by the drive) is still one read only in part.
    ASSERT_EQ(dos_find_first("A:\\*.*", 0, &record), 0);
    EXPECT_EQ(record.dir_read, DIR_READ_ERROR);
}

// Directories as dosfstools' test images hold them, made here from an mtools image: a
// subdirectory whose "." entry stands at the end of its cluster, and names that begin with a
// blank or are blank. 7-Zip lists the same entries (mdir shows them without their names); a
// name part of blanks only, which 7-Zip leaves out (".GHI") or calls "[NONAME]-N", is one blank.
TEST_F(FatTest, DotEntriesElsewhereAndNamesBeginningWithABlank) {
    if (run("command -v 7z") != 0) GTEST_SKIP() << "7z is needed";
    std::string image = at("odd.img");
    make_with("mformat -C -f 1440 -v ODD -i " + quote(image) + " ::", image);
    std::string i = " -i " + quote(image) + " ";
    for (const std::string& command : {"mmd" + i + "::SUB", "mmd" + i + "::XYZ",
                                       "mcopy" + i + quote(at("small.txt")) + " ::ABC.TXT",
                                       "mcopy" + i + quote(at("small.txt")) + " ::DEF.TXT",
                                       "mcopy" + i + quote(at("small.txt")) + " ::GHI",
                                       "mcopy" + i + quote(at("small.txt")) + " ::SUB/A.TXT",
                                       "mcopy" + i + quote(at("small.txt")) + " ::SUB/B.TXT",
                                       "mcopy" + i + quote(at("small.txt")) + " ::XYZ/IN.TXT"}) {
        std::string out;
        ASSERT_EQ(run(command, &out), 0) << command << "\n" << out;
    }
    std::string bytes = read_bytes(image);
    const uint16_t sub = first_cluster(bytes, "SUB        ");
    ASSERT_GE(sub, 2);
    // The "." entry moves to the cluster's last slot; "..", A.TXT and B.TXT move up one.
    const size_t cluster = ROOT + 224 * 32 + (sub - 2u) * 512u;
    ASSERT_EQ(bytes.compare(cluster, 11, ".          "), 0);
    std::string dot = bytes.substr(cluster, 32);
    bytes.replace(cluster, 3 * 32, bytes.substr(cluster + 32, 3 * 32));
    bytes.replace(cluster + 3 * 32, 32, std::string(32, '\0'));
    bytes.replace(cluster + 15 * 32, 32, dot);
    const std::pair<const char*, const char*> renamed[] = {{"ABC     TXT", " BC     TXT"},
                                                           {"DEF     TXT", "           "},
                                                           {"GHI        ", "        GHI"},
                                                           {"XYZ        ", " YZ        "}};
    for (const auto& [from, to] : renamed) {
        size_t at_entry = bytes.find(from, ROOT);
        ASSERT_LT(at_entry, static_cast<size_t>(ROOT + 224 * 32)) << from;
        bytes.replace(at_entry, 11, to);
    }
    write_bytes(image, bytes);

    std::string text;
    ASSERT_EQ(run("7z l -slt " + quote(image), &text), 0) << text;
    std::vector<std::string> theirs;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Path = ", 0) != 0 || line == "Path = " + image) continue;
        std::string path = line.substr(7);
        std::replace(path.begin(), path.end(), '/', '\\');
        if (path.rfind("[NONAME]", 0) == 0) path = "[NONAME]"; // numbered by its place
        theirs.push_back(path);
    }
    std::sort(theirs.begin(), theirs.end());
    EXPECT_EQ(theirs, (std::vector<std::string>{" BC.TXT", " YZ", " YZ\\IN.TXT", ".GHI", "SUB",
                                                "SUB\\A.TXT", "SUB\\B.TXT", "[NONAME]"}));

    mount_a(image);
    Listing listing;
    walk("A:\\", "", &listing);
    std::vector<std::string> ours;
    for (const auto& [path, entry] : listing) {
        EXPECT_EQ(entry.size, entry.directory ? 0u : 6u) << path;
        ours.push_back(path);
    }
    EXPECT_EQ(ours, (std::vector<std::string>{" ", " .GHI", " BC.TXT", " YZ", " YZ\\IN.TXT", "SUB",
                                              "SUB\\A.TXT", "SUB\\B.TXT"}));
    EXPECT_EQ(read_dos_file("A:\\SUB\\B.TXT"), "hello\n");
    EXPECT_EQ(read_dos_file("A:\\ YZ\\IN.TXT"), "hello\n");
}

// A floppy filled to the last byte: the second file's chain ends in the volume's last cluster,
// which is inside the volume like every other.
TEST_F(FatTest, ChainEndingInTheLastClusterIsReadWhole) {
    std::string image = at("full.img");
    make_with("mformat -C -f 360 -v FULL -i " + quote(image) + " ::", image);
    mount_a(image);
    DiskFree free = dos_disk_free(1);
    ASSERT_NE(free.sectors_per_cluster, 0xFFFF);
    const uint32_t cluster = uint32_t{free.sectors_per_cluster} * free.bytes_per_sector;
    const uint32_t clusters = free.total_clusters;
    std::mt19937 random(11);
    std::string filler, tail;
    for (uint32_t i = 0; i < (clusters - 2) * cluster; ++i)
        filler += static_cast<char>(random() & 0xFF);
    for (uint32_t i = 0; i < cluster + 300; ++i)
        tail += static_cast<char>(random() & 0xFF);
    write_bytes(at("filler.bin"), filler);
    write_bytes(at("tail.bin"), tail);
    make_with("mcopy -i " + quote(image) + " " + quote(at("filler.bin")) + " ::FILLER.BIN", image);
    make_with("mcopy -i " + quote(image) + " " + quote(at("tail.bin")) + " ::TAIL.BIN", image);
    std::string chain;
    run("mshowfat -i " + quote(image) + " ::TAIL.BIN", &chain);
    ASSERT_NE(chain.find("-" + std::to_string(clusters + 1) + ">"), std::string::npos) << chain;
    EXPECT_EQ(mdir_bytes_free(image), 0u);

    mount_a(image);
    EXPECT_EQ(dos_disk_free(1).free_clusters, 0);
    EXPECT_TRUE(read_dos_file("A:\\TAIL.BIN") == tail);
    EXPECT_TRUE(read_dos_file("A:\\FILLER.BIN") == filler);
    EXPECT_EQ(critical_calls, 0);
}

TEST_F(FatTest, OldFloppyWithoutParameterBlock) {
    std::string image = at("old.img");
    make_with("mformat -C -f 360 -i " + quote(image) + " ::", image);
    populate(image);
    Listing theirs = mtools_listing(image);
    uint64_t free_bytes = mdir_bytes_free(image);
    std::string bytes = read_bytes(image);
    std::fill(bytes.begin() + 11, bytes.begin() + 62, '\0');
    write_bytes(image, bytes);
    mount_a(image);

    Listing ours;
    walk("A:\\", "", &ours);
    EXPECT_EQ(ours, theirs);
    DiskFree free = dos_disk_free(1);
    EXPECT_EQ(free.sectors_per_cluster, 2);
    EXPECT_EQ(free.total_clusters, 354);
    EXPECT_EQ(uint64_t{free.free_clusters} * 1024, free_bytes);
}

// Random bit flips and truncations of real images: every service must come back (a hang ends
// the test at its time limit) without a fault the sanitizers would report, and no directory or
// file may hold more than the image does. The image file is damaged in place and repaired after
// each round.
TEST_F(FatTest, FuzzedImagesNeverCrashOrHang) {
    struct Base {
        const char* what;
        std::string command;
        size_t hot;           // the leading bytes: boot sector, FATs, root and first directories
        unsigned truncations; // one round in so many cuts the image short
    };
    std::string image = at("fuzz.img");
    const Base bases[] = {
        {"FAT12", "mformat -C -f 1440 -v FUZZ -i " + quote(image) + " ::", 24 * 1024, 4},
        {"FAT32", "mkfs.fat -C -F 32 -n FUZZ " + quote(image) + " 34000", 1100 * 1024, 20},
    };
    std::mt19937 random(20240229);
    for (const Base& base : bases) {
        fs::remove(image);
        make_with(base.command, image);
        populate(image);
        for (int d = 0; d < 4; ++d)
            run("mmd -i " + quote(image) + " ::SUB/D" + std::to_string(d));
        const std::string good = read_bytes(image);
        for (int round = 0; round < 150; ++round) {
            SCOPED_TRACE(std::string(base.what) + " round " + std::to_string(round));
            std::fstream file(image, std::ios::binary | std::ios::in | std::ios::out);
            std::vector<size_t> flipped;
            int flips = 1 + static_cast<int>(random() % 64);
            for (int f = 0; f < flips; ++f) {
                const size_t spans[] = {64, 512, base.hot, base.hot, good.size()};
                size_t span = std::min(spans[random() % 5], good.size());
                size_t at = random() % span;
                file.seekp(static_cast<std::streamoff>(at));
                file.put(static_cast<char>(good[at] ^ (1 << (random() % 8))));
                flipped.push_back(at);
            }
            file.close();
            size_t cut = random() % base.truncations == 0 ? random() % good.size() : good.size();
            if (cut < good.size()) fs::resize_file(image, cut);

            mount_a(image);
            dos_disk_free(1);
            char label[12];
            dos_read_label(1, label);
            Listing listing;
            walk("A:\\", "", &listing);
            for (const auto& [path, entry] : listing) {
                if (entry.directory) continue;
                size_t read = read_dos_file(("A:\\" + path).c_str()).size();
                EXPECT_LE(read, std::min<size_t>(entry.size, good.size())) << path;
            }
            EXPECT_LT(listing.size(), 5000u);

            if (cut < good.size()) {
                std::ofstream tail(image, std::ios::binary | std::ios::app);
                tail.write(good.data() + cut, static_cast<std::streamsize>(good.size() - cut));
            }
            std::fstream repair(image, std::ios::binary | std::ios::in | std::ios::out);
            for (size_t at : flipped) {
                repair.seekp(static_cast<std::streamoff>(at));
                repair.put(good[at]);
            }
        }
        EXPECT_TRUE(read_bytes(image) == good);
    }
}

} // namespace
