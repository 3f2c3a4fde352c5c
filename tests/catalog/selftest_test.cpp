#include "catalog/selftest.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>

#include "harness/vt_harness.h"

namespace {

std::string read_all(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_all(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

TEST(SelfTest, TheBuiltProgramPassesAndAChangedCopyFails) {
    std::string result;
    EXPECT_EQ(check_program_file(VOLKARTA_BIN, &result), 0) << result;
    EXPECT_EQ(result, "Self-test passed: program file intact");

    std::string bytes = read_all(VOLKARTA_BIN);
    ASSERT_GT(bytes.size(), 1000u);
    vt::TempDir dir; // of this run alone: other test runs share the machine
    std::string copy = dir.path() + "/volkarta-copy";
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
    write_all(copy, bytes);
    EXPECT_EQ(check_program_file(copy.c_str(), &result), 1);
    EXPECT_EQ(result, "Self-test failed: the program file is damaged or has been changed");

    write_all(copy, bytes.substr(0, bytes.size() - STAMP_SIZE));
    EXPECT_EQ(check_program_file(copy.c_str(), &result), 1);
    EXPECT_EQ(result, "Self-test: the program file carries no check stamp");

    EXPECT_EQ(check_program_file("/nonexistent/volkarta", &result), 1);
}

} // namespace
