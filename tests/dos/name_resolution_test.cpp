// Finding DOS names on host directories: from the directories' names, as their listings give
// them.
#include "dos/drive_table.h"
#include "dos/drives.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A temporary directory mapped as drive C:.
class NameResolutionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vknames.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        setenv("VKADRIVE_C", root_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("VKADRIVE_C");
        std::error_code error;
        fs::remove_all(root_, error);
        dos_drives_init();
    }
    fs::path at(const std::string& relative) const { return fs::path(root_) / relative; }
    std::string root_;
};

} // namespace

// A name is found on a host directory from its names alone (only links and entries of other
// kinds are looked at): the same DOS names as its listing, a link to a directory left out there
// too (it would take the first alias), and the entry found the same as listed.
TEST_F(NameResolutionTest, NamesAreFoundAsTheDirectoryIsListed) {
    fs::create_directories(at("D/Long Directory"));
    fs::create_directory(at("elsewhere"));
    write_file(at("D/Long Name A.txt"), "aaa");
    write_file(at("D/Long Name B.txt"), "bbbbbb");
    write_file(at("D/Long Directory/inner.txt"), "i");
    write_file(at("D/.hidden"), "h");
    fs::create_directory_symlink(at("elsewhere"), at("D/Long Name 0.txt"));
    fs::create_symlink(at("D/Long Name B.txt"), at("D/Long Name C.txt"));
    fs::create_symlink(at("nowhere"), at("D/gone"));
    ASSERT_EQ(mkfifo(at("D/pipe").c_str(), 0600), 0);
    dos_drives_init();
    FindRecord listed;
    std::vector<std::string> names;
    for (int rc = dos_find_first("C:\\D\\*.*", ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY, &listed);
         rc == 0; rc = dos_find_next(&listed))
        names.push_back(listed.name);
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "HIDDEN~1", "LONGDI~1", "LONGNA~1.TXT",
                                               "LONGNA~2.TXT", "LONGNA~3.TXT", "GONE", "PIPE"}))
        << "the listing itself";
    const std::pair<const char*, const char*> found[] = {
        {"C:\\D\\LONGNA~1.TXT", "D/Long Name A.txt"},
        {"C:\\D\\longna~2.txt", "D/Long Name B.txt"},
        {"C:\\D\\Long Name C.txt", "D/Long Name C.txt"},
        {"C:\\D\\LONGDI~1\\INNER.TXT", "D/Long Directory/inner.txt"},
        {"C:\\D\\PIPE", "D/pipe"},
    };
    for (const auto& [dos, host] : found) {
        SCOPED_TRACE(dos);
        std::string path;
        ASSERT_EQ(dos_host_path(dos, false, &path), 0);
        EXPECT_EQ(path, at(host).string());
    }
    // The link to a directory is not there; the pipe and the dead link are not files to open.
    std::string path;
    EXPECT_EQ(dos_host_path("C:\\D\\LONGNA~3.TXT\\X", false, &path), 1);
    EXPECT_EQ(dos_fopen("C:\\D\\PIPE", "rb"), nullptr);
    FILE* file = dos_fopen("C:\\D\\LONGNA~3.TXT", "rb");
    ASSERT_NE(file, nullptr); // the link to a file
    char bytes[8] = {};
    EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, file), 6u);
    std::fclose(file);
    // The dot entries of a directory carry the directory's own entry, found by its name.
    struct stat st = {};
    ASSERT_EQ(stat(at("D/Long Directory").c_str(), &st), 0);
    uint16_t date = 0, time = 0;
    dos_stamp(st.st_mtime, &date, &time);
    ASSERT_EQ(dos_find_first("C:\\D\\LONGDI~1\\*.*", ATTR_DIRECTORY, &listed), 0);
    EXPECT_STREQ(listed.name, ".");
    EXPECT_EQ(listed.date, date);
    EXPECT_EQ(listed.time, time);
}

// A name written as its own DOS name is looked for as written, before the names are listed: it
// finds what the listing finds. Host names that differ only in case take the DOS name in the
// listing's order (the upper-case one first, the others aliases), a link to a directory or a pipe
// spelt in upper case is not taken for a file, and a name in another case or an alias finds the
// same entry as the listing.
TEST_F(NameResolutionTest, NamesAsWrittenFindWhatTheListingFinds) {
    fs::create_directories(at("D/SUB"));
    fs::create_directory(at("elsewhere"));
    write_file(at("D/A.DIR"), "upper");
    write_file(at("D/a.dir"), "lower");
    write_file(at("D/A~1.DIR"), "alias-like");
    write_file(at("D/Mixed.Txt"), "m");
    write_file(at("D/SUB/IN.TXT"), "in");
    fs::create_directory_symlink(at("elsewhere"), at("D/LINK"));
    ASSERT_EQ(mkfifo(at("D/PIPE").c_str(), 0600), 0);
    dos_drives_init();
    DriveTable& table = drive_table();
    DriveTable::Listing listed = table.listing(table.medium(2), DrivePath{"D"});
    ASSERT_NE(listed, nullptr);
    std::vector<std::pair<std::string, std::string>> shown; // DOS name, host name
    for (const DosEntry& entry : *listed)
        shown.emplace_back(entry.dos_name, entry.host_name);
    EXPECT_EQ(shown, (std::vector<std::pair<std::string, std::string>>{{"A.DIR", "A.DIR"},
                                                                       {"A~1.DIR", "A~1.DIR"},
                                                                       {"MIXED.TXT", "Mixed.Txt"},
                                                                       {"PIPE", "PIPE"},
                                                                       {"SUB", "SUB"},
                                                                       {"A~2.DIR", "a.dir"}}))
        << "the listing itself";
    // Every listed name finds its own entry, as written and in lower case.
    for (const DosEntry& entry : *listed) {
        std::string lower;
        for (char c : entry.dos_name)
            lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (const std::string& dos : {"C:\\D\\" + entry.dos_name, "C:\\d\\" + lower}) {
            SCOPED_TRACE(dos);
            ResolvedName found;
            ASSERT_EQ(resolve_dos_name(dos.c_str(), false, &found), 0);
            EXPECT_TRUE(found.exists);
            ASSERT_EQ(found.path, (DrivePath{"D", entry.host_name}));
            EXPECT_EQ(found.entry.dos_name, entry.dos_name);
            EXPECT_EQ(found.entry.attrib, entry.attrib);
            EXPECT_EQ(found.entry.size, entry.size);
        }
    }
    std::string path;
    ASSERT_EQ(dos_host_path("C:\\D\\SUB\\IN.TXT", false, &path), 0);
    EXPECT_EQ(path, at("D/SUB/IN.TXT").string());
    // The link to a directory is not there: no file below it, and a new file takes its name.
    EXPECT_EQ(dos_host_path("C:\\D\\LINK\\X", false, &path), 1);
    ResolvedName link;
    ASSERT_EQ(resolve_dos_name("C:\\D\\LINK", true, &link), 0);
    EXPECT_FALSE(link.exists);
    // The pipe is not a file to open, the file that is its own DOS name reads as itself.
    EXPECT_EQ(dos_fopen("C:\\D\\PIPE", "rb"), nullptr);
    FILE* file = dos_fopen("C:\\D\\A.DIR", "rb");
    ASSERT_NE(file, nullptr);
    char bytes[8] = {};
    EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, file), 5u);
    std::fclose(file);
    EXPECT_EQ(std::string(bytes, 5), "upper");
}
