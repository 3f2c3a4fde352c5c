// Saving the catalogue as a user meets it: the real program in a terminal, with a disk that
// refuses the new file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "e2e/batch_run.h"
#include "e2e/start_up.h"
#include "harness/vt_harness.h"

namespace {

using vt::SessionOptions;
using vt::VtSession;
namespace key = vt::key;
namespace fs = std::filesystem;

std::string le16(unsigned v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}

// A database of one disk and 40 root files without comments: 1,166 bytes.
std::string forty_files() {
    std::string out = "VOLKARTA\n5.05\n" + le16(1) + le16(1) + le16(40);
    out += "E2EDISK    " + std::string(15, '\0');
    out += le16(0) + "Root\n";
    for (int i = 0; i < 40; i++) {
        std::string name = "FILE" + std::to_string(i);
        out += name + std::string(9 - name.size(), '\0') + "TXT" + std::string(1, '\0');
        out += std::string(12, '\0') + "  ";
    }
    return out;
}

using e2e::read_file;

TEST(SaveE2E, SaveBeyondTheFileSizeLimitIsAWriteErrorAndKeepsTheOldFile) {
    vt::TempDir dir;
    const std::string old = forty_files();
    std::ofstream(fs::path(dir.path()) / "VOLKARTA.DIR", std::ios::binary) << old;

    // Files the program writes may not grow beyond 512 bytes (one block of ulimit -f).
    SessionOptions options;
    options.prefix = {"sh", "-c", "ulimit -f 1 && exec \"$0\" \"$@\""};
    options.argv = {VOLKARTA_BIN};
    options.cwd = dir.path();
    options.env = {"VKAICNF=VOLKARTA.CNF"};
    VtSession s(options);
    ASSERT_TRUE(e2e::reach_main_menu(s, {.load = true}));

    s.type("w");
    ASSERT_TRUE(s.wait_for_text("Enter/edit output database file name or ESC:"));
    s.type(key::Enter);
    ASSERT_TRUE(s.wait_for_text("Error writing file"));
    EXPECT_FALSE(s.find_text("Old file renamed"));
    EXPECT_EQ(read_file(fs::path(dir.path()) / "VOLKARTA.DIR"), old);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"VOLKARTA.DIR"});

    // The program goes on.
    s.type(" q");
    ASSERT_TRUE(s.wait_for_text("Return to DOS? "));
    s.type("y");
    int status = -1;
    ASSERT_TRUE(s.wait_for_exit(&status));
    EXPECT_EQ(status, 0);
}

} // namespace
