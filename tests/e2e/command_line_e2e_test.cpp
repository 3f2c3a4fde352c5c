// The command line and the start-up screen method as a Linux user meets them: options that work
// without a terminal, host paths for the files, and the method a terminal gets by default.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>

#include "e2e/start_up.h"
#include "harness/vt_harness.h"

namespace {

using vt::SessionOptions;
using vt::VtSession;
namespace key = vt::key;

constexpr const char* kVersion = "VOLKARTA disk indexing program version 5.05 - October 31, 1990";

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the program with standard input, output and error all away from any terminal.
int run_without_terminal(const vt::TempDir& dir, const std::string& args, std::string* out,
                         std::string* err) {
    std::string command = "cd '" + dir.path() + "' && timeout 10 '" + VOLKARTA_BIN + "' " + args +
                          " </dev/null >out.txt 2>err.txt";
    int raw = std::system(command.c_str());
    *out = read_all(dir.path() + "/out.txt");
    *err = read_all(dir.path() + "/err.txt");
    std::filesystem::remove(dir.path() + "/out.txt");
    std::filesystem::remove(dir.path() + "/err.txt");
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

TEST(CommandLineE2E, HelpVersionAndUnknownOptionsWithoutATerminal) {
    vt::TempDir dir;
    struct Case {
        const char* args;
        int status;
        std::vector<std::string> out_has; // empty: nothing on standard output
        std::vector<std::string> err_has; // empty: nothing on standard error
    };
    const Case cases[] = {
        {"--help",
         0,
         {"Usage: volkarta [CONFIG-FILE [DATABASE-FILE]]", "VKAICNF", "VKAIDIR", "VKADISP",
          "VKADRIVE_A=/media/floppy", "a CD-ROM image (ISO 9660)",
          "VKADRIVE_D=/cdroms/simtel03.iso", "Ctrl-Q quits", "Esc leaves"},
         {}},
        {"MY.CNF --help", 0, {"Usage: volkarta"}, {}},
        {"--version",
         0,
         {std::string("volkarta (VOLKARTA for Linux) 1.0\n") + kVersion + "\n"},
         {}},
        {"--bogus", 2, {}, {"volkarta: unknown option --bogus", "Usage: volkarta"}},
        {"MY.CNF X.DIR --colour=yes", 2, {}, {"unknown option --colour=yes"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::string out, err;
        EXPECT_EQ(run_without_terminal(dir, c.args, &out, &err), c.status) << out << err;
        for (const std::string& text : c.out_has)
            EXPECT_NE(out.find(text), std::string::npos) << out;
        for (const std::string& text : c.err_has)
            EXPECT_NE(err.find(text), std::string::npos) << err;
        if (c.out_has.empty()) {
            EXPECT_EQ(out, "");
        }
        if (c.err_has.empty()) {
            EXPECT_EQ(err, "");
        }
    }
}

// Starting wrongly, as a shell script might: the message on standard error and status 2, before
// any terminal or file is touched.
TEST(CommandLineE2E, OutputThatCannotBeWrittenAndABadMemoryBudgetEndWithStatusTwo) {
    vt::TempDir dir;
    struct Case {
        const char* command; // after cd to the directory, the program's name replaced
        const char* err;
    };
    const Case cases[] = {
        {"P --help >/dev/full", "volkarta: write error: No space left on device\n"},
        {"P --version >/dev/full", "volkarta: write error: No space left on device\n"},
        {"P --version >&-", "volkarta: write error: Bad file descriptor\n"},
        {"VKAMEM=abc P --stats",
         "volkarta: invalid VKAMEM value \"abc\": a size in bytes, or with K or M (640K)\n"},
        // Too small for the tables: nobody is there to answer the menus' question.
        {"VKAMEM=20K P --stats", "volkarta: Not enough memory for the database size limits: 1000 "
                                 "files, 200 subdirectories, 100 disks\n"},
        {"VKAMEM=12Q P", "volkarta: invalid VKAMEM value \"12Q\": a size in bytes, or with K or M "
                         "(640K)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        std::string command = c.command;
        command.replace(command.find('P'), 1, std::string("'") + VOLKARTA_BIN + "'");
        std::string shell = "cd '" + dir.path() + "' && " + command + " </dev/null 2>err.txt";
        int raw = std::system(shell.c_str());
        EXPECT_TRUE(WIFEXITED(raw));
        EXPECT_EQ(WEXITSTATUS(raw), 2);
        EXPECT_EQ(read_all(dir.path() + "/err.txt"), c.err);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/VOLKARTA.DIR"));
}

TEST(CommandLineE2E, HelpInATerminalDoesNotStartTheProgram) {
    vt::TempDir dir;
    SessionOptions options;
    options.argv = {VOLKARTA_BIN, "--help"};
    options.cwd = dir.path();
    VtSession s(options);
    int status = -1;
    ASSERT_TRUE(s.wait_for_exit(&status));
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(s.find_text("--version  show the version and exit")) << s.dump();
    EXPECT_FALSE(s.find_text("VOLKARTA disk indexing program version")) << s.dump();
}

// A mistyped option in an 80 x 24 terminal: the complaint is still on the screen when the
// program has ended, above the synopsis, and the program never started.
TEST(CommandLineE2E, AComplaintStaysOnA24LineTerminal) {
    vt::TempDir dir;
    const struct {
        const char* argument;
        const char* complaint;
    } cases[] = {{"--fnd", "volkarta: unknown option --fnd"},
                 {"--find", "volkarta: --find needs a file spec, such as *.ZIP"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        SessionOptions options;
        options.argv = {VOLKARTA_BIN, c.argument};
        options.cwd = dir.path();
        options.rows = 24;
        VtSession s(options);
        int status = -1;
        ASSERT_TRUE(s.wait_for_exit(&status));
        EXPECT_EQ(status, 2);
        EXPECT_TRUE(s.find_text(c.complaint)) << s.dump();
        EXPECT_TRUE(s.find_text("volkarta --help | --version")) << s.dump();
        EXPECT_TRUE(s.find_text("volkarta --help (or man volkarta) tells more.")) << s.dump();
        EXPECT_FALSE(s.find_text("VOLKARTA disk indexing program version")) << s.dump();
    }
}

// Saves a configuration file in dir with the files limit set to 2000, which the statistics show.
void save_configuration(const std::string& dir) {
    SessionOptions options;
    options.argv = {VOLKARTA_BIN};
    options.cwd = dir;
    options.env = {"VKAICNF=VOLKARTA.CNF"};
    VtSession s(options);
    ASSERT_TRUE(e2e::reach_main_menu(s));
    s.type("oz");
    ASSERT_TRUE(s.wait_for_text("Maximum number of Files"));
    s.type("f2000\r");
    s.type(key::Esc);
    ASSERT_TRUE(s.wait_for_text("Save configuration file"));
    s.type("s");
    ASSERT_TRUE(s.wait_for_text("output configuration file name or ESC:"));
    s.type("\r");
    ASSERT_TRUE(s.wait_for_text(" saved"));
    s.type(key::Esc);
    ASSERT_TRUE(s.wait_for_text("Volkarta Main Menu"));
    s.type(vt::ctrl('q'));
    int status = -1;
    ASSERT_TRUE(s.wait_for_exit(&status));
    ASSERT_TRUE(std::filesystem::exists(dir + "/VOLKARTA.CNF"));
}

TEST(CommandLineE2E, AHostPathNamesTheConfigurationThatIsLoaded) {
    vt::TempDir top, elsewhere;
    std::string cat = top.path() + "/cat";
    std::filesystem::create_directory(cat);
    ASSERT_NO_FATAL_FAILURE(save_configuration(cat));
    struct Case {
        const char* what;
        std::string cwd;
        std::vector<std::string> args;
        std::vector<std::string> env;
        const char* dos_name;
    };
    const Case cases[] = {
        {"absolute path outside C:",
         elsewhere.path(),
         {cat + "/VOLKARTA.CNF"},
         {},
         "D:\\VOLKARTA.CNF"},
        {"relative path below C:", top.path(), {"./cat/VOLKARTA.CNF"}, {}, "C:\\CAT\\VOLKARTA.CNF"},
        {"directory in VKAICNF",
         elsewhere.path(),
         {},
         {"VKAICNF=" + cat + "/"},
         "D:\\VOLKARTA.CNF"},
        {"home directory",
         elsewhere.path(),
         {"~/VOLKARTA.CNF"},
         {"HOME=" + cat},
         "D:\\VOLKARTA.CNF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SessionOptions options;
        options.argv = {VOLKARTA_BIN};
        options.argv.insert(options.argv.end(), c.args.begin(), c.args.end());
        options.cwd = c.cwd;
        options.env = c.env;
        VtSession s(options);
        ASSERT_TRUE(e2e::reach_main_menu(
            s, {.notice = std::string("Configuration initialized from file ") + c.dos_name}));
        EXPECT_FALSE(s.find_text("not found")) << s.dump();
        s.type("d");
        ASSERT_TRUE(s.wait_for_text("files          (2000 max)"));
    }
}

TEST(CommandLineE2E, TheVgaMethodIsTheDefaultWhereTheTerminalShowsAttributes) {
    struct Case {
        const char* what;
        std::vector<std::string> env;
        std::vector<std::string> prefix;
        bool vga;
    };
    const Case cases[] = {
        {"VKADISP unset", {}, {}, true},
        {"VKADISP=D", {"VKADISP=D"}, {}, false},
        {"VKADISP=dos", {"VKADISP=dos"}, {}, false},
        {"TERM=dumb", {}, {"env", "TERM=dumb"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vt::TempDir dir;
        SessionOptions options;
        options.argv = {VOLKARTA_BIN};
        options.prefix = c.prefix;
        options.cwd = dir.path();
        options.env = c.env;
        options.env.push_back("VKAICNF=VOLKARTA.CNF");
        VtSession s(options);
        ASSERT_TRUE(e2e::reach_database_prompt(s));
        s.type(key::Esc);
        ASSERT_TRUE(s.wait_for_text("Change cOnfiguration info"));
        vt::Pos at;
        ASSERT_TRUE(s.find_text("^F quick find", &at));
        if (c.vga) {
            // The selector bar (magenta by default) lies on the selected item, in a frame.
            EXPECT_TRUE(s.wait_until([&] { return s.cell(at.row, at.col).bg == 5; },
                                     "selector bar on the first item"));
            EXPECT_NE(s.cell(at.row + 1, at.col).bg, 5);
            EXPECT_NE(s.row_text(0).find("\u2554"), std::string::npos) << s.dump();
        } else {
            EXPECT_NE(s.cell(at.row, at.col).bg, 5);
            EXPECT_EQ(s.row_text(0).find("\u2554"), std::string::npos) << s.dump();
        }
    }
}

} // namespace
