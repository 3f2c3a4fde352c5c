// The manual page and the install rules, checked with the tools a user or a packager runs.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <string>
#include <sys/wait.h>

#include "catalog/options.h"
#include "harness/vt_harness.h"

namespace {

const std::filesystem::path kSource = std::filesystem::path(VOLKARTA_TEST_DATA) / ".." / "..";
const std::filesystem::path kManPage = kSource / "doc" / "volkarta.1";

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a shell command; gives its exit status and what it wrote to standard output and error.
int run(const std::string& command, std::string* output) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        output->append(buffer, n);
    int raw = pclose(pipe);
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

TEST(ManPage, RendersWithoutWarnings) {
    std::string output;
    EXPECT_EQ(run("groff -man -ww -z '" + kManPage.string() + "'", &output), 0) << output;
    EXPECT_EQ(output, "");
}

TEST(ManPage, HasTheSectionsAndNamesWhatTheUsageNames) {
    std::string page = read_all(kManPage);
    for (const char* section :
         {"SYNOPSIS", "DESCRIPTION", "DRIVES", "ENVIRONMENT", "FILES", "KEYS", "EXAMPLES"})
        EXPECT_NE(page.find(std::string("\n.SH ") + section + "\n"), std::string::npos) << section;
    // Every variable and option that --help mentions is described in the page too.
    std::string usage = USAGE_TEXT;
    for (const char* name : {"VKAICNF", "VKAIDIR", "VKADRIVE_", "VKADISP", "VKAMEM", "VKAPRN",
                             "COMSPEC", "--help", "--version", "--index", "--find", "--search",
                             "--volumes", "--comments", "--stats", "--export"}) {
        SCOPED_TRACE(name);
        ASSERT_NE(usage.find(name), std::string::npos);
        std::string escaped = name;
        if (escaped.starts_with("--")) escaped = "\\-\\-" + escaped.substr(2);
        EXPECT_NE(page.find(escaped), std::string::npos);
    }
}

// What a user sets or types is documented in both places a user reads: every environment
// variable the program's sources read and every option the usage names.
TEST(Documentation, ReadmeAndManPageNameEveryVariableAndOption) {
    std::set<std::string> names = {"VKADRIVE_A"}; // the drive variables are read by a made name
    const std::regex variable("getenv\\(\"([A-Z_]+)\"\\)");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(kSource / "src")) {
        if (!entry.is_regular_file()) continue;
        std::string code = read_all(entry.path());
        for (std::sregex_iterator it(code.begin(), code.end(), variable), end; it != end; ++it)
            names.insert((*it)[1]);
    }
    std::string usage = USAGE_TEXT;
    const std::regex option("--[a-z]+");
    for (std::sregex_iterator it(usage.begin(), usage.end(), option), end; it != end; ++it)
        names.insert(it->str());
    for (const char* known : {"VKAICNF", "TERM", "--index", "--version"})
        ASSERT_TRUE(names.contains(known)) << known;
    std::string readme = read_all(kSource / "README.md");
    std::string page = read_all(kManPage);
    // The name as a word of its own; the manual page writes each "-" of an option as "\-".
    auto names_it = [](const std::string& text, std::string name) {
        name = std::regex_replace(name, std::regex("-"), "\\\\?-");
        return std::regex_search(text, std::regex("(^|[^A-Za-z_-])" + name + "($|[^A-Za-z_])"));
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(names_it(readme, name)) << "README.md";
        EXPECT_TRUE(names_it(page, name)) << "doc/volkarta.1";
    }
}

TEST(Install, InstallsTheProgramAsBuiltAndTheManPage) {
    vt::TempDir prefix;
    std::filesystem::path build = std::filesystem::path(VOLKARTA_BIN).parent_path();
    std::string output;
    ASSERT_EQ(
        run("cmake --install '" + build.string() + "' --prefix '" + prefix.path() + "'", &output),
        0)
        << output;
    std::filesystem::path program = std::filesystem::path(prefix.path()) / "bin" / "volkarta";
    std::filesystem::path page =
        std::filesystem::path(prefix.path()) / "share" / "man" / "man1" / "volkarta.1";
    ASSERT_TRUE(std::filesystem::exists(program)) << output;
    ASSERT_TRUE(std::filesystem::exists(page)) << output;
    // Byte for byte: the program file carries the checksum that its self-test verifies.
    EXPECT_TRUE(read_all(program) == read_all(VOLKARTA_BIN));
    EXPECT_EQ(read_all(page), read_all(kManPage));
    output.clear();
    EXPECT_EQ(run("'" + program.string() + "' --version </dev/null", &output), 0);
    EXPECT_EQ(output, "volkarta (VOLKARTA for Linux) 1.0\n"
                      "VOLKARTA disk indexing program version 5.05 - October 31, 1990\n");
}

} // namespace
