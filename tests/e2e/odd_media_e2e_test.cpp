// Disks whose directories other tools list and that the program once left out, indexed by the
// real program in batch and listed from its catalogue: a FAT image with names that begin with a
// blank and a subdirectory whose "." entry is not its first, and a CD-ROM image with a file
// NAME. beside a directory NAME.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/batch_run.h"

namespace {

namespace fs = std::filesystem;

// Runs a shell command; its output (both streams) goes to out.
using e2e::shell_run;

using e2e::read_file;
using e2e::shell_quote;

void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class OddMediaE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        if (shell_run("command -v mformat mmd mcopy genisoimage") != 0)
            GTEST_SKIP() << "mtools and genisoimage are needed";
        std::string pattern = (fs::temp_directory_path() / "vkodd.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        fs::create_directories(dir_ / "cat");
        write_bytes(dir_ / "small.txt", "hello\n");
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    // A 1.44M floppy made by mtools, then edited as dosfstools' test images are: SUB's "."
    // entry moved to the end of its cluster, four names made to begin with a blank.
    std::string fat_image() {
        std::string image = (dir_ / "odd.img").string();
        std::string i = " -i " + shell_quote(image) + " ";
        std::string small = shell_quote((dir_ / "small.txt").string());
        for (const std::string& command :
             {"mformat -C -f 1440 -v ODDFAT" + i + "::", "mmd" + i + "::SUB", "mmd" + i + "::XYZ",
              "mcopy" + i + small + " ::ABC.TXT", "mcopy" + i + small + " ::DEF.TXT",
              "mcopy" + i + small + " ::GHI", "mcopy" + i + small + " ::SUB/A.TXT",
              "mcopy" + i + small + " ::XYZ/IN.TXT"}) {
            std::string out;
            EXPECT_EQ(shell_run("MTOOLS_SKIP_CHECK=1 " + command, &out), 0) << command << "\n"
                                                                            << out;
        }
        std::string bytes = read_file(image);
        const size_t root = 19 * 512, data = root + 224 * 32;
        size_t sub = bytes.find("SUB        ", root);
        EXPECT_LT(sub, data);
        if (sub >= data) return image;
        size_t cluster = data + (static_cast<uint8_t>(bytes[sub + 26]) - 2u) * 512u;
        std::string dot = bytes.substr(cluster, 32);
        bytes.replace(cluster, 2 * 32, bytes.substr(cluster + 32, 2 * 32));
        bytes.replace(cluster + 2 * 32, 32, std::string(32, '\0'));
        bytes.replace(cluster + 15 * 32, 32, dot);
        const std::pair<const char*, const char*> renamed[] = {{"ABC     TXT", " BC     TXT"},
                                                               {"DEF     TXT", "           "},
                                                               {"GHI        ", "        GHI"},
                                                               {"XYZ        ", " YZ        "}};
        for (const auto& [from, to] : renamed) {
            size_t at = bytes.find(from, root);
            EXPECT_LT(at, data) << from;
            if (at < data) bytes.replace(at, 11, to);
        }
        write_bytes(image, bytes);
        return image;
    }
    std::string cd_image() {
        fs::create_directories(dir_ / "cd/12345678");
        write_bytes(dir_ / "cd/12345678/INSIDE.TXT", "inside\n");
        write_bytes(dir_ / "cd/12345678.", "beside\n");
        std::string image = (dir_ / "odd.iso").string();
        std::string out;
        EXPECT_EQ(shell_run("genisoimage -quiet -V ODDCD -o " + shell_quote(image) + " " +
                                shell_quote((dir_ / "cd").string()),
                            &out),
                  0)
            << out;
        return image;
    }
    // Runs the program in the catalogue's folder with drive A: holding media, and no other
    // variable of its own.
    int volkarta(const std::string& media, const std::string& args, std::string* out) {
        return shell_run("cd " + shell_quote((dir_ / "cat").string()) +
                             " && env -i PATH=\"$PATH\" HOME=\"$HOME\" TZ=UTC0 VKADRIVE_A=" +
                             shell_quote(media) + " " + shell_quote(VOLKARTA_BIN) + " " + args,
                         out);
    }
    fs::path dir_;
};

TEST_F(OddMediaE2E, IndexedAndListedAsTheirPeersListThem) {
    std::string media = fat_image() + ":" + cd_image();
    std::string out;
    ASSERT_EQ(volkarta(media, "--index A:", &out), 0) << out;
    EXPECT_NE(out.find("ODDFAT           5 files     2 subdirectories"), std::string::npos) << out;
    EXPECT_NE(out.find("ODDCD            2 files     1 subdirectories"), std::string::npos) << out;
    ASSERT_EQ(volkarta(media, "--find '*.*' --export ';'", &out), 0) << out;
    // Name, extension and size; disk and subdirectory.
    std::vector<std::string> rows;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, ';');)
            fields.push_back(field);
        ASSERT_GE(fields.size(), 11u) << line;
        rows.push_back(fields[0] + "." + fields[1] + " " + fields[2] + " " + fields[9] + " " +
                       fields[10]);
    }
    EXPECT_EQ(rows, (std::vector<std::string>{
                        " BC.TXT 6 \"ODDFAT     \" Root",
                        " . 6 \"ODDFAT     \" Root",
                        " .GHI 6 \"ODDFAT     \" Root",
                        "A.TXT 6 \"ODDFAT     \" \\SUB",
                        "IN.TXT 6 \"ODDFAT     \" \\ YZ",
                        "123456~1. 7 \"ODDCD      \" Root",
                        "INSIDE.TXT 7 \"ODDCD      \" \\12345678",
                    }));
}

} // namespace
