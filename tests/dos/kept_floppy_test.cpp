// ImageDisk and TeleDisk images read in the program against libdsk's own reading of them
// (dsktrans back to a raw image, libdsk's comment): DOS floppies of every usual size made by
// mformat, and images of other layouts, which are left to libdsk.
#include "dos/kept_floppy.h"

#include <libdsk.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "dos/fat_test_support.h"
#include "dos/library_loading.h"

namespace fs = std::filesystem;

namespace {

using fat_test::run;

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

int read_imd(const std::string& imd, SectorImage* out) {
    return read_imd_image(reinterpret_cast<const uint8_t*>(imd.data()), imd.size(), out);
}

int read_td0(const std::string& td0, SectorImage* out, std::string* comment) {
    return read_td0_image(reinterpret_cast<const uint8_t*>(td0.data()), td0.size(), out, comment);
}

// The comment libdsk gives a TeleDisk image.
std::string libdsk_comment(const std::string& path) {
    load_library(LIB_DSK);
    DSK_PDRIVER dsk = nullptr;
    if (dsk_open(&dsk, path.c_str(), "tele", nullptr) != DSK_ERR_OK) return "(not opened)";
    char* comment = nullptr;
    std::string text;
    if (dsk_get_comment(dsk, &comment) == DSK_ERR_OK && comment != nullptr) text = comment;
    dsk_close(&dsk);
    return text;
}

std::string disk_of(const SectorImage& disk) {
    return std::string(reinterpret_cast<const char*>(disk.bytes.data()), disk.bytes.size());
}

// Where the header of a track (cylinder, head) of an ImageDisk image starts, or 0; with number,
// where the record of that sector of it starts.
size_t place_of(const std::string& imd, unsigned cyl, unsigned head, unsigned number = 0) {
    auto byte = [&](size_t k) { return static_cast<uint8_t>(imd[k]); };
    size_t at = imd.find('\x1a');
    if (at == std::string::npos) return 0;
    for (++at; at + 5 <= imd.size();) {
        unsigned c = byte(at + 1), h = byte(at + 2), n = byte(at + 3);
        size_t size = 128u << byte(at + 4), order = at + 5;
        if (c == cyl && (h & 1) == head && number == 0) return at;
        at += 5 + n + ((h & 0x80) ? n : 0) + ((h & 0x40) ? n : 0);
        for (unsigned k = 0; k < n && at < imd.size(); ++k) {
            if (c == cyl && (h & 1) == head && byte(order + k) == number) return at;
            uint8_t type = byte(at);
            at += 1 + (type == 0 ? 0 : type % 2 == 1 ? size : 1);
        }
    }
    return 0;
}

// Where the header of the n-th sector of a TeleDisk image (normal compression) starts, or 0; with
// method, of the first whose data block has that method.
size_t td0_sector(const std::string& td0, size_t n, int method = -1) {
    auto byte = [&](size_t k) { return static_cast<size_t>(static_cast<uint8_t>(td0[k])); };
    size_t at = 12;
    if (byte(7) & 0x80) at += 10 + (byte(14) | byte(15) << 8);
    for (size_t seen = 0; at < td0.size() && byte(at) != 0xFF;) {
        size_t sectors = byte(at);
        at += 4;
        for (size_t k = 0; k < sectors && at + 9 <= td0.size(); ++k) {
            bool data = (byte(at + 4) & 0x30) == 0;
            if (method < 0 ? seen++ == n : data && static_cast<int>(byte(at + 8)) == method)
                return at;
            at += 6 + (data ? 2 + (byte(at + 6) | byte(at + 7) << 8) : 0);
        }
    }
    return 0;
}

class KeptFloppy : public ::testing::Test {
  protected:
    void SetUp() override {
        if (run("command -v mformat mcopy dsktrans") != 0)
            GTEST_SKIP() << "mtools and dsktrans (libdsk-utils) are needed";
        std::string pattern = (fs::temp_directory_path() / "vkimd.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    // A floppy of size kilobytes made by mformat, with a file in it; its raw image's path.
    std::string floppy(unsigned kilobytes) {
        std::string raw = (dir_ / ("disk" + std::to_string(kilobytes) + ".img")).string();
        std::string text;
        for (int k = 0; k < 3000; ++k)
            text += "line " + std::to_string(k) + "\n";
        write_bytes(dir_ / "file.txt", text);
        std::string out;
        EXPECT_EQ(run("MTOOLS_SKIP_CHECK=1 mformat -C -f " + std::to_string(kilobytes) +
                          " -v KEPT -i '" + raw + "' :: && MTOOLS_SKIP_CHECK=1 mcopy -i '" + raw +
                          "' '" + (dir_ / "file.txt").string() + "' ::FILE.TXT",
                      &out),
                  0)
            << out;
        return raw;
    }
    // An image converted by dsktrans from one type to another, with the comment given.
    std::string convert(const std::string& from, const std::string& in_type,
                        const std::string& out_type, const std::string& name,
                        const std::string& comment = "") {
        std::string to = (dir_ / name).string(), out;
        std::string with = comment.empty() ? "" : " -comment '" + comment + "'";
        EXPECT_EQ(run("dsktrans -itype " + in_type + " -otype " + out_type + with + " '" + from +
                          "' '" + to + "' </dev/null",
                      &out),
                  0)
            << out;
        return to;
    }
    fs::path dir_;
};

TEST_F(KeptFloppy, DosFloppiesOfEveryUsualSizeReadAsLibdskReadsThem) {
    for (unsigned kilobytes : {160u, 180u, 320u, 360u, 720u, 1200u, 1440u, 2880u}) {
        std::string raw = floppy(kilobytes);
        for (const char* type : {"imd", "tele"}) {
            SCOPED_TRACE(std::to_string(kilobytes) + "K " + type);
            bool imd = std::string(type) == "imd";
            std::string kept =
                convert(raw, "raw", type, imd ? "disk.imd" : "disk.td0", imd ? "" : "Kept as TD0");
            std::string back = convert(kept, type, "raw", "back.img");
            ASSERT_EQ(read_bytes(back), read_bytes(raw)) << "libdsk reads another disk";
            SectorImage disk;
            std::string comment;
            ASSERT_EQ(imd ? read_imd(read_bytes(kept), &disk)
                          : read_td0(read_bytes(kept), &disk, &comment),
                      0);
            EXPECT_EQ(disk.sector_size, 512u);
            EXPECT_TRUE(disk_of(disk) == read_bytes(back));
            EXPECT_EQ(disk.bad, std::vector<bool>(disk.bytes.size() / 512, false));
            // And so through the loader, with the comment libdsk gives (the ImageDisk header
            // line, which the program reads itself).
            SectorImage loaded;
            ASSERT_EQ(load_sector_image(kept, &loaded), 0);
            EXPECT_TRUE(disk_of(loaded) == read_bytes(back));
            if (imd) {
                EXPECT_EQ(loaded.comment.substr(0, 4), "IMD ") << loaded.comment;
            } else {
                EXPECT_EQ(comment, libdsk_comment(kept));
                EXPECT_EQ(loaded.comment, libdsk_comment(kept));
                EXPECT_NE(comment.find("] Kept as TD0"), std::string::npos) << comment;
            }
        }
    }
}

// A TeleDisk comment of several lines, each ended by a NUL: libdsk gives the first.
TEST_F(KeptFloppy, ATeleDiskCommentIsItsFirstLineAsLibdskGivesIt) {
    std::string td0 = read_bytes(convert(floppy(360), "raw", "tele", "disk.td0", "x"));
    ASSERT_TRUE(static_cast<uint8_t>(td0[7]) & 0x80);
    size_t length = static_cast<uint8_t>(td0[14]) | static_cast<uint8_t>(td0[15]) << 8;
    const std::string text("First line\0second line\0", 24);
    std::string lines = td0.substr(0, 14) + static_cast<char>(text.size()) + '\0' +
                        td0.substr(16, 6) + text + td0.substr(22 + length);
    fs::path path = dir_ / "lines.td0";
    write_bytes(path, lines);
    SectorImage disk;
    std::string comment;
    ASSERT_EQ(read_td0(lines, &disk, &comment), 0);
    EXPECT_EQ(comment, libdsk_comment(path.string()));
    EXPECT_EQ(comment.substr(comment.size() - 11), " First line") << comment;
}

// A sector whose record has a data error is bad, its bytes zeros; one filled with a single byte
// (ImageDisk's compressed record) reads as that byte throughout.
TEST_F(KeptFloppy, RecordsWithADataErrorAreBadAndFilledOnesRepeatTheirByte) {
    std::string imd = read_bytes(convert(floppy(720), "raw", "imd", "disk.imd"));
    SectorImage good;
    ASSERT_EQ(read_imd(imd, &good), 0);
    // Cylinder 3, head 1, sector 4: logical sector (3 * 2 + 1) * 9 + 3.
    const size_t lsect = 66;
    size_t at = place_of(imd, 3, 1, 4);
    ASSERT_NE(at, 0u);
    ASSERT_TRUE(imd[at] == '\x01' || imd[at] == '\x02');
    std::string bad = imd;
    bad[at] = static_cast<char>(bad[at] + 4);
    SectorImage got;
    ASSERT_EQ(read_imd(bad, &got), 0);
    for (size_t s = 0; s < got.bad.size(); ++s)
        EXPECT_EQ(got.bad[s], s == lsect) << s;
    EXPECT_EQ(disk_of(got).substr(lsect * 512, 512), std::string(512, '\0'));
    EXPECT_TRUE(disk_of(got).substr(0, lsect * 512) == disk_of(good).substr(0, lsect * 512));

    std::string filled = imd.substr(0, at) + std::string("\x02\xF6", 2);
    filled += imd.substr(at + (imd[at] == '\x01' ? 513 : 2));
    ASSERT_EQ(read_imd(filled, &got), 0);
    EXPECT_EQ(disk_of(got).substr(lsect * 512, 512), std::string(512, '\xF6'));
    EXPECT_FALSE(got.bad[lsect]);
}

// Images the program leaves to libdsk: each is one change to a plain 720K floppy's image.
TEST_F(KeptFloppy, OtherLayoutsAreLeftToLibdsk) {
    const std::string imd = read_bytes(convert(floppy(720), "raw", "imd", "disk.imd"));
    const size_t first = imd.find('\x1a') + 1; // the first track's header
    const size_t boot = place_of(imd, 0, 0, 1) + 1;
    ASSERT_EQ(imd[boot - 1], '\x01');
    auto with = [&](size_t at, char value) {
        std::string changed = imd;
        changed[at] = value;
        return changed;
    };
    const size_t deleted_at = place_of(imd, 5, 0, 2); // a record of type 1 or 2
    const size_t last_track = place_of(imd, 79, 1);
    ASSERT_NE(last_track, 0u);
    struct {
        const char* what;
        std::string image;
    } cases[] = {
        {"a deleted-data record", with(deleted_at, static_cast<char>(imd[deleted_at] + 2))},
        {"a sector without data", imd.substr(0, place_of(imd, 79, 1, 9)) + '\0'},
        {"a track missing", imd.substr(0, last_track)},
        {"a track twice", imd + imd.substr(last_track)},
        {"sectors numbered from 0", with(first + 5 + 8, '\0')},
        {"a sector number twice", with(first + 5 + 8, imd[first + 5])},
        {"a cylinder map", with(first + 2, '\x80')},
        {"sectors of another size", with(first + 4, '\x03')},
        {"a boot sector of no DOS disk", with(boot, '\0')},
        {"a parameter block of another layout", with(boot + 24, '\x0A')},
        {"a cut-off record", imd.substr(0, imd.size() - 100)},
        {"no header end", imd.substr(0, first - 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.image, imd);
        SectorImage disk;
        EXPECT_EQ(read_imd(c.image, &disk), 1);
        EXPECT_TRUE(disk.bytes.empty());
        EXPECT_TRUE(disk.bad.empty());
    }
    // And TeleDisk images, each one change to a plain 720K floppy's image with a comment.
    const std::string td0 = read_bytes(convert(floppy(720), "raw", "tele", "disk.td0", "note"));
    const size_t sector = td0_sector(td0, 5), rle = td0_sector(td0, 0, 2);
    ASSERT_NE(sector, 0u);
    ASSERT_NE(rle, 0u);
    auto td0_with = [&](size_t at, char value) {
        std::string changed = td0;
        changed[at] = value;
        return changed;
    };
    struct {
        const char* what;
        std::string image;
    } td0_cases[] = {
        {"a header whose CRC is wrong", td0_with(10, static_cast<char>(td0[10] ^ 1))},
        {"a sector noted with a CRC error", td0_with(sector + 4, '\x02')},
        {"a sector without data", td0_with(sector + 4, '\x20')},
        {"a sector of another size", td0_with(sector + 3, '\x03')},
        {"a data block of an unknown method", td0_with(sector + 8, '\x03')},
        {"a run of a longer pattern", td0_with(rle + 9, '\x03')},
        {"a comment stamped in a thirteenth month", td0_with(17, '\x0C')},
        {"a cut-off image", td0.substr(0, td0.size() / 2)},
    };
    for (const auto& c : td0_cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.image, td0);
        SectorImage disk;
        std::string comment;
        EXPECT_EQ(read_td0(c.image, &disk, &comment), 1);
        EXPECT_TRUE(disk.bytes.empty());
        EXPECT_TRUE(comment.empty());
    }
    SectorImage plain_td0;
    std::string comment;
    ASSERT_EQ(read_td0(td0, &plain_td0, &comment), 0);

    // libdsk still reads what it can of them, in its child: the deleted record's sector too.
    fs::path deleted = dir_ / "deleted.imd";
    write_bytes(deleted, cases[0].image);
    SectorImage disk;
    ASSERT_EQ(load_sector_image(deleted.string(), &disk), 0);
    SectorImage plain;
    ASSERT_EQ(read_imd(imd, &plain), 0);
    EXPECT_TRUE(disk_of(disk) == disk_of(plain));
}

} // namespace
