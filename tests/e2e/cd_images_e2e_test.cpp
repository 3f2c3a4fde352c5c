// CDs as collections keep them: one ISO image made by genisoimage, wrapped as the raw sectors of
// a BIN (MODE1/2352 and MODE2/2352, alone and as the data track after an audio track) named by a
// CUE sheet, each indexed by the real program in batch and listed from its catalogue against the
// ISO itself; and a CUE sheet whose BIN is missing.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "e2e/batch_run.h"

namespace {

namespace fs = std::filesystem;

using e2e::shell_run;

using e2e::shell_quote;

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The 2048-byte blocks of an ISO image as raw 2352-byte sectors: sync, header (address and
// mode), for mode 2 the form 1 subheader, the data, and zeros where the error codes go (the
// reader does not check them). `lead` sectors of audio come first.
std::string raw_sectors(const std::string& iso, int mode, size_t lead) {
    std::string out(lead * 2352, '\x55');
    for (size_t block = 0; block * 2048 < iso.size(); ++block) {
        std::string sector(2352, '\0');
        sector[0] = sector[11] = '\0';
        for (int k = 1; k < 11; ++k)
            sector[k] = '\xFF';
        size_t frame = block + 150;
        auto bcd = [](size_t v) { return static_cast<char>((v / 10) << 4 | v % 10); };
        sector[12] = bcd(frame / 75 / 60);
        sector[13] = bcd(frame / 75 % 60);
        sector[14] = bcd(frame % 75);
        sector[15] = static_cast<char>(mode);
        size_t data = mode == 1 ? 16 : 24;
        if (mode == 2) sector[18] = sector[22] = '\x08'; // submode: data, form 1
        sector.replace(data, 2048, iso.substr(block * 2048, 2048));
        out += sector;
    }
    return out;
}

struct Catalogued {
    int status = -1;
    std::string index_out, files, volumes;
};

class CdImagesE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        if (shell_run("command -v genisoimage") != 0) GTEST_SKIP() << "genisoimage is needed";
        std::string pattern = (fs::temp_directory_path() / "vkcd.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    // An ISO image of a few files in two directories, one of them larger than a block.
    std::string make_iso() {
        fs::create_directories(dir_ / "tree" / "DOCS" / "DEEP");
        std::string big(70000, '\0');
        for (size_t k = 0; k < big.size(); ++k)
            big[k] = static_cast<char>('a' + (k * 7 + k / 2048) % 26);
        write_bytes(dir_ / "tree" / "BIG.DAT", big);
        write_bytes(dir_ / "tree" / "README.TXT", "read me\n");
        write_bytes(dir_ / "tree" / "DOCS" / "GUIDE.DOC", "a guide\n");
        write_bytes(dir_ / "tree" / "DOCS" / "DEEP" / "NOTE.TXT", "deep note\n");
        std::string image = (dir_ / "disc.iso").string(), out;
        EXPECT_EQ(shell_run("genisoimage -quiet -V CUEDISC -o " + shell_quote(image) + " " +
                                shell_quote((dir_ / "tree").string()),
                            &out),
                  0)
            << out;
        return image;
    }
    Catalogued index(const std::string& media, const std::string& name) {
        fs::path cat = dir_ / ("cat-" + name);
        fs::create_directories(cat);
        auto volkarta = [&](const std::string& args, std::string* out) {
            return shell_run("cd " + shell_quote(cat.string()) +
                                 " && env -i PATH=\"$PATH\" HOME=\"$HOME\" TZ=UTC0 VKADRIVE_D=" +
                                 shell_quote(media) + " " + shell_quote(VOLKARTA_BIN) + " " + args +
                                 " </dev/null",
                             out);
        };
        Catalogued c;
        c.status = volkarta("--index D:", &c.index_out);
        volkarta("--find '*.*' --export ,", &c.files);
        volkarta("--volumes", &c.volumes);
        return c;
    }
    fs::path dir_;
};

TEST_F(CdImagesE2E, ABinNamedByACueSheetIsCataloguedAsItsIso) {
    std::string iso_path = make_iso();
    Catalogued expected = index(iso_path, "iso");
    ASSERT_EQ(expected.status, 0) << expected.index_out;
    ASSERT_NE(expected.files.find("BIG,DAT,70000,"), std::string::npos) << expected.files;
    ASSERT_NE(expected.files.find("NOTE,TXT,10,"), std::string::npos) << expected.files;
    ASSERT_NE(expected.volumes.find("CUEDISC"), std::string::npos) << expected.volumes;
    std::string iso = read_bytes(iso_path);

    struct Kind {
        const char* name;
        int mode;
        size_t lead; // sectors of an audio track before the data track
        std::string sheet;
    };
    const Kind kinds[] = {
        {"mode1", 1, 0,
         "FILE \"mode1.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"},
        {"mode2", 2, 0,
         "REM made by hand\r\nFILE mode2.bin BINARY\r\n  TRACK 01 MODE2/2352\r\n"
         "    INDEX 01 00:00:00\r\n"},
        // The data track second, after 2 seconds and 5 frames of audio in the same file, which
        // is named in capitals beside a file in small letters.
        {"audio-first", 1, 155,
         "FILE \"AUDIO-FIRST.BIN\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
         "  TRACK 02 MODE1/2352\n    INDEX 00 00:02:00\n    INDEX 01 00:02:05\n"},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        write_bytes(dir_ / (std::string(kind.name) + ".bin"),
                    raw_sectors(iso, kind.mode, kind.lead));
        // The sheet's own name does not say what it is.
        fs::path sheet = dir_ / (std::string(kind.name) + ".sheet");
        write_bytes(sheet, kind.sheet);
        Catalogued got = index(sheet.string(), kind.name);
        EXPECT_EQ(got.status, 0) << got.index_out;
        EXPECT_EQ(got.index_out, expected.index_out);
        EXPECT_EQ(got.files, expected.files);
        EXPECT_EQ(got.volumes, expected.volumes);
    }
}

TEST_F(CdImagesE2E, ACueSheetWhoseBinIsMissingIsADriveNotReadyNamingTheFile) {
    fs::path sheet = dir_ / "lost.cue";
    write_bytes(sheet, "FILE \"lost.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
    Catalogued got = index(sheet.string(), "lost");
    EXPECT_EQ(WEXITSTATUS(got.status), 2) << got.index_out;
    EXPECT_NE(got.index_out.find("Error reading drive D:, is disk properly inserted?"),
              std::string::npos)
        << got.index_out;
    EXPECT_NE(got.index_out.find((dir_ / "lost.bin").string() + " is missing"), std::string::npos)
        << got.index_out;

    // Once the BIN is there, the same sheet reads.
    std::string iso_path = make_iso();
    write_bytes(dir_ / "lost.bin", raw_sectors(read_bytes(iso_path), 1, 0));
    Catalogued found = index(sheet.string(), "found");
    EXPECT_EQ(found.status, 0) << found.index_out;
    EXPECT_NE(found.volumes.find("CUEDISC"), std::string::npos) << found.volumes;
}

} // namespace
