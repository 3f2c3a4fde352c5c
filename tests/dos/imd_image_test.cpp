// ImageDisk images read in the program against libdsk's own reading of them (dsktrans back to a
// raw image): DOS floppies of every usual size made by mformat, and images of other layouts,
// which are left to libdsk.
#include "dos/imd_image.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

int run(const std::string& command, std::string* out = nullptr) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    std::string text;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, got);
    int status = pclose(pipe);
    if (out != nullptr) *out = text;
    return status;
}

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

class ImdImage : public ::testing::Test {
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
    // An image converted by dsktrans from one type to another.
    std::string convert(const std::string& from, const std::string& in_type,
                        const std::string& out_type, const std::string& name) {
        std::string to = (dir_ / name).string(), out;
        EXPECT_EQ(run("dsktrans -itype " + in_type + " -otype " + out_type + " '" + from + "' '" +
                          to + "' </dev/null",
                      &out),
                  0)
            << out;
        return to;
    }
    fs::path dir_;
};

TEST_F(ImdImage, DosFloppiesOfEveryUsualSizeReadAsLibdskReadsThem) {
    for (unsigned kilobytes : {160u, 180u, 320u, 360u, 720u, 1200u, 1440u, 2880u}) {
        SCOPED_TRACE(std::to_string(kilobytes) + "K");
        std::string raw = floppy(kilobytes);
        std::string imd = convert(raw, "raw", "imd", "disk.imd");
        std::string back = convert(imd, "imd", "raw", "back.img");
        ASSERT_EQ(read_bytes(back), read_bytes(raw)) << "libdsk reads another disk";
        SectorImage disk;
        ASSERT_EQ(read_imd(read_bytes(imd), &disk), 0);
        EXPECT_EQ(disk.sector_size, 512u);
        EXPECT_TRUE(disk_of(disk) == read_bytes(back));
        EXPECT_EQ(disk.bad, std::vector<bool>(disk.bytes.size() / 512, false));
        // And so through the loader, the header line as the disk's comment.
        SectorImage loaded;
        ASSERT_EQ(load_sector_image(imd, &loaded), 0);
        EXPECT_TRUE(disk_of(loaded) == read_bytes(back));
        EXPECT_EQ(loaded.comment.substr(0, 4), "IMD ") << loaded.comment;
    }
}

// A sector whose record has a data error is bad, its bytes zeros; one filled with a single byte
// (ImageDisk's compressed record) reads as that byte throughout.
TEST_F(ImdImage, RecordsWithADataErrorAreBadAndFilledOnesRepeatTheirByte) {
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
TEST_F(ImdImage, OtherLayoutsAreLeftToLibdsk) {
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
