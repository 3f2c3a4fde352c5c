// Long names as a user meets them: disks with long names indexed by the real program, with the
// long-names file and without it (VKALONG=0), then found with --search and --find and printed
// with --json and --tsv.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "harness/vt_harness.h"

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct Result {
    int status = -1;
    std::string out, err;
};

// Runs the program in dir with a clean environment and the given variables.
Result run(const std::string& dir, const std::vector<std::string>& env,
           const std::vector<std::string>& args) {
    std::string command = "cd " + quoted(dir) + " && env -i PATH=\"$PATH\" HOME=" + quoted(dir);
    if (const char* asan = std::getenv("ASAN_OPTIONS")) command += " ASAN_OPTIONS=" + quoted(asan);
    for (const std::string& e : env)
        command += " " + quoted(e);
    command += " " + quoted(VOLKARTA_BIN);
    for (const std::string& a : args)
        command += " " + quoted(a);
    command += " >out.txt 2>err.txt </dev/null";
    int raw = std::system(command.c_str());
    Result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = read_file(fs::path(dir) / "out.txt");
    r.err = read_file(fs::path(dir) / "err.txt");
    return r;
}

// The JSON lines of an output holding a text.
std::vector<std::string> lines_with(const std::string& out, const std::string& text) {
    std::vector<std::string> found;
    size_t start = 0;
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = out.substr(start, end - start);
        if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
}

class LongNamesE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        disk = fs::path(tmp.path()) / "Holiday disk";
        fs::create_directories(disk / "My Documents");
        write_file(disk / "Long File Name.txt", "hello\n");
        write_file(disk / "index.html", "<html></html>\n");
        write_file(disk / "My Documents" / "Report for 2026.doc", "report\n");
        // A sparse file of 5 GB: its size is above what the database format holds.
        std::ofstream(disk / "video.raw").close();
        fs::resize_file(disk / "video.raw", 5000000000ull);
        plain = fs::path(tmp.path()) / "plain";
        with = fs::path(tmp.path()) / "with";
        fs::create_directories(plain);
        fs::create_directories(with);
    }
    std::string drive() const { return "VKADRIVE_A=" + disk.string(); }

    vt::TempDir tmp;
    fs::path disk, plain, with;
};

TEST_F(LongNamesE2E, HostDirectoryIndexedWithAndWithoutTheLongNamesFile) {
    Result r = run(plain, {drive(), "VKALONG=0"}, {"--index", "A:"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run(with, {drive()}, {"--index", "A:"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The database file is the DOS program's, byte for byte, either way.
    EXPECT_EQ(read_file(plain / "VOLKARTA.DIR"), read_file(with / "VOLKARTA.DIR"));
    EXPECT_FALSE(fs::exists(plain / "VOLKARTA.VKX"));
    EXPECT_TRUE(fs::exists(with / "VOLKARTA.VKX"));

    // Without long names the text and the spec find nothing; with them they do.
    const std::vector<std::vector<std::string>> asks = {{"--search", "Long File"},
                                                        {"--find", "index.html"},
                                                        {"--find", "Long File*"},
                                                        {"--search", "report for"}};
    for (const std::vector<std::string>& ask : asks) {
        SCOPED_TRACE(ask[1]);
        EXPECT_EQ(run(plain, {drive(), "VKALONG=0"}, ask).status, 1);
        r = run(with, {drive()}, ask);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out.find("LONGFI~1 TXT") != std::string::npos ||
                    r.out.find("INDEX~1  HTM") != std::string::npos ||
                    r.out.find("REPORT~1 DOC") != std::string::npos)
            << r.out;
    }

    // A spec's extension is matched whole against the long name ("*.HTM" in the 8.3 names).
    r = run(with, {drive()}, {"--find", "*.html", "--json"});
    EXPECT_EQ(lines_with(r.out, "{").size(), 1u) << r.out;
    EXPECT_EQ(lines_with(r.out, "\"long_name\":\"index.html\"").size(), 1u) << r.out;

    r = run(with, {drive()}, {"--find", "*.*", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string catalogue = (with / "VOLKARTA.DIR").string();
    std::vector<std::string> report = lines_with(r.out, "REPORT~1");
    ASSERT_EQ(report.size(), 1u) << r.out;
    // Exactly these fields in this order; the time is checked for its form.
    std::smatch time;
    ASSERT_TRUE(std::regex_search(
        report[0], time,
        std::regex("\"modified\":\"(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)\"")))
        << report[0];
    EXPECT_EQ(report[0], "{\"catalogue\":\"" + catalogue +
                             "\",\"disk\":\"HOLIDAY DIS\",\"path\":\"\\\\MYDOCU~1\",\"name\":"
                             "\"REPORT~1.DOC\",\"long_name\":\"Report for 2026.doc\",\"size\":7,"
                             "\"modified\":\"" +
                             time[1].str() +
                             "\",\"comment\":null,\"category\":null,\"archive\":null}");
    std::vector<std::string> video = lines_with(r.out, "VIDEO.RAW");
    ASSERT_EQ(video.size(), 1u) << r.out;
    EXPECT_NE(video[0].find("\"long_name\":\"video.raw\",\"size\":5000000000,"), std::string::npos)
        << video[0];
    EXPECT_EQ(lines_with(r.out, "\"long_name\":\"Long File Name.txt\"").size(), 1u) << r.out;

    // Without the file the same listing has no long names and the sizes the format holds.
    r = run(plain, {drive(), "VKALONG=0"}, {"--find", "*.*", "--json"});
    EXPECT_EQ(lines_with(r.out, "\"long_name\":null").size(), lines_with(r.out, "{").size());
    EXPECT_EQ(lines_with(r.out, "\"size\":4294967295,").size(), 1u) << r.out;

    r = run(with, {drive()}, {"--search", "2026", "--tsv"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
              "catalogue\tdisk\tpath\tname\tlong_name\tsize\tmodified\tcomment\tcategory\tarchive");
    EXPECT_EQ(lines_with(r.out, "\tREPORT~1.DOC\tReport for 2026.doc\t7\t").size(), 1u) << r.out;

    r = run(with, {drive()}, {"--volumes", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(lines_with(r.out, "{").size(), 1u) << r.out;
    EXPECT_EQ(
        r.out.rfind("{\"catalogue\":\"" + catalogue + "\",\"disk\":\"HOLIDAY DIS\",\"total\":", 0),
        0u)
        << r.out;
    EXPECT_NE(r.out.find(",\"files\":4,\"subdirectories\":1,\"indexed\":\""), std::string::npos);
}

TEST_F(LongNamesE2E, IndexingTheDiskAgainKeepsLongNamesAndTakesNewOnes) {
    ASSERT_EQ(run(with, {drive()}, {"--index", "A:"}).status, 0);
    write_file(disk / "A newer letter.txt", "new\n");
    fs::remove(disk / "index.html");
    Result r = run(with, {drive()}, {"--index", "A:"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run(with, {drive()}, {"--find", "*.*", "--json"});
    EXPECT_EQ(lines_with(r.out, "\"long_name\":\"Long File Name.txt\"").size(), 1u) << r.out;
    EXPECT_EQ(lines_with(r.out, "\"long_name\":\"A newer letter.txt\"").size(), 1u) << r.out;
    EXPECT_EQ(lines_with(r.out, "index.html").size(), 0u) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST_F(LongNamesE2E, DamagedLongNamesFileLoadsWithOneLine) {
    ASSERT_EQ(run(with, {drive()}, {"--index", "A:"}).status, 0);
    write_file(with / "VOLKARTA.VKX", std::string(2048, '\x55'));
    Result r = run(with, {drive()}, {"--find", "*.TXT"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("LONGFI~1 TXT"), std::string::npos) << r.out;
    EXPECT_NE((r.out + r.err).find("Long names file"), std::string::npos) << r.out << r.err;
    // Indexing writes it anew; the long names are back, without the line.
    ASSERT_EQ(run(with, {drive()}, {"--index", "A:"}).status, 0);
    r = run(with, {drive()}, {"--find", "*.TXT", "--json"});
    EXPECT_EQ(lines_with(r.out, "Long File Name.txt").size(), 1u) << r.out;
    EXPECT_EQ((r.out + r.err).find("Long names file"), std::string::npos) << r.err;
}

} // namespace
