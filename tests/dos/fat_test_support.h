// What the FAT image tests share: shell commands, mtools' view of an image and ours (listings
// to compare), and the fixture: a temporary directory with mtools ready, drive A: free for the
// test, and a critical-error handler that counts its calls.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "dos/drive_table.h"
#include "dos/drives.h"

namespace fat_test {

namespace fs = std::filesystem;

extern int critical_calls;
extern int critical_drive;
void count_critical(int drive);

// Runs a shell command; its output (both streams) goes to out.
int run(const std::string& command, std::string* out = nullptr);
bool have_tools();
std::string quote(const std::string& text);
std::string read_bytes(const fs::path& path);
void write_bytes(const fs::path& path, const std::string& bytes);

struct Listed {
    uint32_t size = 0;
    bool directory = false;
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0;
    std::string flags; // of A, S, H, R, in that order
    bool operator==(const Listed&) const = default;
};
using Listing = std::map<std::string, Listed>;
void PrintTo(const Listed& e, std::ostream* os);

// What our find first/next shows of a whole drive.
void walk(const std::string& dir, const std::string& prefix, Listing* listing, int depth = 0);
// What mdir and mattrib show of a whole image.
Listing mtools_listing(const std::string& target);
uint64_t mdir_bytes_free(const std::string& target);
// Runs a command that makes an image (its failure fails the test); returns the image.
std::string make_with(const std::string& command, const std::string& image);

// A temporary directory with mtools ready, drive A: free for the test, and a critical-error
// handler that counts its calls.
class FatTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!have_tools()) GTEST_SKIP() << "mtools and dosfstools are needed";
        std::string pattern = (fs::temp_directory_path() / "vkfat.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        setenv("MTOOLS_SKIP_CHECK", "1", 1);
        critical_calls = 0;
        critical_drive = -1;
        previous_ = dos_set_critical_handler(count_critical);
        std::string big;
        std::mt19937 random(7);
        for (int i = 0; i < 123456; ++i)
            big += static_cast<char>(random() & 0xFF);
        write_bytes(at("big.bin"), big);
        write_bytes(at("small.txt"), "hello\n");
    }
    void TearDown() override {
        dos_set_critical_handler(previous_);
        unsetenv("VKADRIVE_A");
        if (!dir_.empty()) fs::remove_all(dir_);
        dos_drives_init();
    }
    std::string at(const std::string& name) const { return (fs::path(dir_) / name).string(); }
    void mount_a(const std::string& value) {
        setenv("VKADRIVE_A", value.c_str(), 1);
        dos_drives_init();
    }
    // Fills an image (mtools target) with the files every listing test looks at.
    void populate(const std::string& target) {
        std::string i = " -i " + quote(target) + " ";
        const std::string commands[] = {
            "mmd" + i + "::SUB",
            "mcopy" + i + quote(at("big.bin")) + " ::BIG.BIN",
            "mcopy" + i + quote(at("small.txt")) + " ::README.TXT",
            "mcopy" + i + quote(at("small.txt")) + " '::Long File Name.text'",
            "mcopy" + i + quote(at("small.txt")) + " ::SUB/INNER.DAT",
            "mcopy" + i + quote(at("small.txt")) + " ::GONE.TXT",
            "mdel" + i + "::GONE.TXT",
            "mcopy" + i + quote(at("small.txt")) + " ::lower.txt",
            "mattrib" + i + "+h ::README.TXT",
            "mattrib" + i + "+r +s ::BIG.BIN",
        };
        for (const std::string& command : commands) {
            std::string out;
            ASSERT_EQ(run(command, &out), 0) << command << "\n" << out;
        }
    }
    std::string dir_;
    DosCriticalHandler previous_ = nullptr;
};

} // namespace fat_test
