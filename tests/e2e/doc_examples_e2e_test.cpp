// The examples the documentation gives, run as a reader would type them: every command of the
// manual page's EXAMPLES section and of the README's batch commands, taken from the files
// themselves, in a home directory of their own with the floppy images, the CD-ROM image and the
// catalogue in ~/cat that they talk about. The batch commands must end with status 0 and say
// what they promise; the full-screen ones must reach the main menu and quit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "harness/vt_harness.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace key = vt::key;

const fs::path kSource = fs::path(VOLKARTA_TEST_DATA) / ".." / "..";

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

void replace_all(std::string* text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text->find(from, at)) != std::string::npos; at += to.size())
        text->replace(at, from.size(), to);
}

// The commands between .EX and .EE in the manual page's EXAMPLES section, unescaped.
std::vector<std::string> man_page_examples() {
    std::vector<std::string> commands;
    bool in_section = false, in_example = false;
    for (std::string line : lines_of(read_all(kSource / "doc" / "volkarta.1"))) {
        if (line.starts_with(".SH")) in_section = line == ".SH EXAMPLES";
        if (!in_section) continue;
        if (line == ".EX" || line == ".EE") {
            in_example = line == ".EX";
            continue;
        }
        if (!in_example) continue;
        replace_all(&line, "\\-", "-");
        replace_all(&line, "\\(aq", "'");
        replace_all(&line, "\\e", "\\");
        commands.push_back(line);
    }
    return commands;
}

// The indented block after the README's "### Batch commands" heading.
std::vector<std::string> readme_batch_examples() {
    std::vector<std::string> commands;
    bool in_section = false;
    for (const std::string& line : lines_of(read_all(kSource / "README.md"))) {
        if (line.starts_with("#")) in_section = line == "### Batch commands";
        if (!in_section) continue;
        if (line.starts_with("    ")) {
            commands.push_back(line.substr(4));
        } else if (!commands.empty()) {
            break;
        }
    }
    return commands;
}

bool is_batch(const std::string& command) {
    for (const char* option : {"--index", "--find", "--search", "--volumes", "--stats"})
        if (command.find(option) != std::string::npos) return true;
    return false;
}

// The place the examples run in: a home directory with a working directory in it, and the paths
// the examples name outside the home directory moved below the sandbox.
class Sandbox {
  public:
    Sandbox() : home_(dir_.path() + "/home"), work_(home_ + "/work") {
        for (const std::string& d :
             {home_ + "/cat", home_ + "/floppies", work_, dir_.path() + "/bin",
              dir_.path() + "/media/floppy", dir_.path() + "/srv/cdroms", dir_.path() + "/cd"})
            fs::create_directories(d);
        fs::create_symlink(VOLKARTA_BIN, dir_.path() + "/bin/volkarta");
    }
    const std::string& home() const { return home_; }
    const std::string& work() const { return work_; }
    std::string at(const std::string& relative) const { return dir_.path() + "/" + relative; }
    // The command with the paths outside the home directory moved into the sandbox.
    std::string localised(std::string command) const {
        replace_all(&command, "/media/floppy", at("media/floppy"));
        replace_all(&command, "/srv/cdroms", at("srv/cdroms"));
        return command;
    }
    std::vector<std::string> env() const {
        const char* path = std::getenv("PATH");
        return {"HOME=" + home_, "PATH=" + at("bin") + ":" + (path ? path : "/usr/bin:/bin")};
    }

  private:
    vt::TempDir dir_;
    std::string home_, work_;
};

struct Result {
    int status = -1;
    std::string out, err;
};

// Runs a command line in sh in the working directory, standard input from /dev/null.
Result run_shell(const Sandbox& box, const std::string& command) {
    vt::TempDir io;
    const std::string out = io.path() + "/out", err = io.path() + "/err";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "VKA", 3) != 0 && std::strncmp(*e, "HOME=", 5) != 0 &&
            std::strncmp(*e, "PATH=", 5) != 0)
            env.emplace_back(*e);
    for (const std::string& e : box.env())
        env.push_back(e);
    std::vector<char*> c_env;
    for (std::string& e : env)
        c_env.push_back(e.data());
    c_env.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int o = open(out.c_str(), O_WRONLY | O_CREAT, 0644);
        int e = open(err.c_str(), O_WRONLY | O_CREAT, 0644);
        if (chdir(box.work().c_str()) != 0 || in < 0 || o < 0 || e < 0) _exit(126);
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
        execve("/bin/sh", const_cast<char**>(argv), c_env.data());
        _exit(127);
    }
    Result r;
    int raw = 0;
    if (waitpid(pid, &raw, 0) == pid)
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    r.out = read_all(out);
    r.err = read_all(err);
    return r;
}

int tool(const std::string& command) {
    int raw = std::system(("(" + command + ") >/dev/null 2>&1").c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

bool have_tools() {
    return tool("command -v mformat && command -v mcopy && command -v zip && "
                "command -v genisoimage") == 0;
}

// Three floppy images in the working directory and in ~/floppies: PKZ204G.EXE and a ZIP on the
// first, a ZIP described as Borland's Turbo Pascal on the second, a text on the third. A folder
// for /media/floppy, a CD-ROM image in /srv/cdroms, and the catalogue of the floppies in ~/cat.
void make_media(const Sandbox& box) {
    const std::string src = box.at("src");
    fs::create_directories(src);
    std::ofstream(src + "/PKZ204G.EXE") << "MZ self-extracting PKZIP 2.04g";
    std::ofstream(src + "/README.TXT") << "read me\n";
    std::ofstream(src + "/FILE_ID.DIZ") << "Borland Turbo Pascal 5.5\n";
    ASSERT_EQ(tool("cd '" + src + "' && zip -q TOOLS.ZIP README.TXT && zip -q TURBO.ZIP " +
                   "FILE_ID.DIZ README.TXT"),
              0);
    const std::vector<std::vector<std::string>> disks = {
        {"PKZ204G.EXE", "TOOLS.ZIP"}, {"TURBO.ZIP"}, {"README.TXT"}};
    for (size_t k = 0; k < disks.size(); k++) {
        std::string name = "disk" + std::to_string(k + 1) + ".img";
        std::string image = box.work() + "/" + name;
        ASSERT_EQ(
            tool("mformat -C -f 720 -v DISK" + std::to_string(k + 1) + " -i '" + image + "' ::"),
            0);
        for (const std::string& file : disks[k])
            ASSERT_EQ(tool("mcopy -i '" + image + "' '" + src + "/" + file + "' ::"), 0);
        fs::copy_file(image, box.home() + "/floppies/" + name);
    }
    fs::copy_file(src + "/README.TXT", box.at("media/floppy/README.TXT"));
    fs::copy_file(src + "/TOOLS.ZIP", box.at("cd/TOOLS.ZIP"));
    ASSERT_EQ(tool("genisoimage -quiet -V SIMTEL03 -o '" + box.at("srv/cdroms/simtel03.iso") +
                   "' '" + box.at("cd") + "'"),
              0);
    // The catalogue in ~/cat, both names given, so that its making does not lean on the rule
    // the examples show (the catalogue found beside the settings). It has one disk more, which
    // no catalogue in the working directory gets: SPECIAL.ZIP tells the two apart.
    const std::string extra = box.at("extra.img");
    fs::copy_file(src + "/TOOLS.ZIP", src + "/SPECIAL.ZIP");
    ASSERT_EQ(tool("mformat -C -f 720 -v EXTRA -i '" + extra + "' :: && mcopy -i '" + extra +
                   "' '" + src + "/SPECIAL.ZIP' ::"),
              0);
    Result made = run_shell(box, "VKADRIVE_A=disk1.img:disk2.img:disk3.img:" + extra +
                                     " volkarta --index A: ~/cat/VOLKARTA.CNF ~/cat/VOLKARTA.DIR");
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_TRUE(fs::exists(box.home() + "/cat/VOLKARTA.DIR"));
}

// What a batch example promises beyond its status: text on standard output, or in the file its
// output goes to.
void check_batch_output(const Sandbox& box, const std::string& command, const Result& r) {
    size_t redirect = command.find(" > ");
    std::string output = r.out;
    if (redirect != std::string::npos) {
        EXPECT_EQ(r.out, "");
        output = read_all(box.work() + "/" + command.substr(redirect + 3));
    }
    EXPECT_NE(output, "") << r.err;
    if (command.find("--find PKZ204G.EXE") != std::string::npos) {
        EXPECT_NE(output.find("PKZ204G"), std::string::npos) << output;
    }
    if (command.find("-- ~/cat/VOLKARTA.CNF") != std::string::npos) {
        // The catalogue beside the settings, not the one in the working directory.
        EXPECT_NE(output.find("SPECIAL;ZIP;"), std::string::npos) << output;
    }
    if (command.find("--export ';'") != std::string::npos) {
        EXPECT_NE(output.find("TOOLS;ZIP;"), std::string::npos) << output;
        EXPECT_NE(output.find("TURBO;ZIP;"), std::string::npos) << output;
    }
    if (command.find("--index") != std::string::npos) {
        for (const char* disk : {"DISK1", "DISK2", "DISK3"})
            EXPECT_NE(output.find(disk), std::string::npos) << output;
    }
    if (command.find("--stats") != std::string::npos) {
        EXPECT_NE(output.find("disks"), std::string::npos) << output;
    }
}

TEST(DocExamplesE2E, TheBatchExamplesOfTheManualPageAndTheReadmeDoWhatTheySay) {
    if (!have_tools()) GTEST_SKIP() << "mtools, zip or genisoimage missing";
    std::vector<std::string> commands = readme_batch_examples();
    ASSERT_GE(commands.size(), 6u); // the README's block was found
    std::vector<std::string> page = man_page_examples();
    ASSERT_GE(page.size(), 8u);
    size_t from_page = 0;
    for (const std::string& command : page)
        if (is_batch(command)) {
            commands.push_back(command);
            from_page++;
        }
    ASSERT_GE(from_page, 3u);
    Sandbox box;
    ASSERT_NO_FATAL_FAILURE(make_media(box));
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        ASSERT_TRUE(is_batch(command));
        Result r = run_shell(box, box.localised(command));
        EXPECT_EQ(r.status, 0) << r.err;
        check_batch_output(box, command, r);
    }
}

// Takes a session from the banner to the main menu, as a reader would: a key at each message, Enter
// at the database name. Everything the screens showed on the way goes into *seen.
testing::AssertionResult to_main_menu(vt::VtSession& s, std::string* seen) {
    for (int step = 0; step < 8; step++) {
        auto main_menu = [&] {
            return s.find_text("Volkarta Main Menu") && s.find_text("^Q quick quit") &&
                   !s.find_text("hit any key") && !s.find_text("database file name or ESC:");
        };
        testing::AssertionResult shown = s.wait_until(
            [&] {
                return main_menu() || s.find_text("hit any key") ||
                       s.find_text("database file name or ESC:");
            },
            "a message, the database name or the main menu");
        if (!shown) return shown;
        const std::string screen = s.screen_text();
        *seen += screen;
        if (main_menu()) return testing::AssertionSuccess();
        s.type(s.find_text("database file name or ESC:") ? key::Enter : " ");
        testing::AssertionResult moved =
            s.wait_until([&] { return s.screen_text() != screen; }, "the screen after the key");
        if (!moved) return moved;
    }
    return testing::AssertionFailure() << "no main menu after eight screens\n" << s.dump();
}

TEST(DocExamplesE2E, TheFullScreenExamplesOfTheManualPageStartAndQuit) {
    if (!have_tools()) GTEST_SKIP() << "mtools, zip or genisoimage missing";
    Sandbox box;
    ASSERT_NO_FATAL_FAILURE(make_media(box));
    // What each example must have shown on its way to the main menu.
    const std::vector<std::pair<std::string, std::string>> shows = {
        {"volkarta ~/cat/VOLKARTA.CNF", "D:\\VOLKARTA.DIR"},
        {"volkarta MY.CNF =", "C:\\MY.DIR"},
    };
    size_t screen_examples = 0;
    for (const std::string& command : man_page_examples()) {
        if (is_batch(command)) continue;
        screen_examples++;
        SCOPED_TRACE(command);
        vt::SessionOptions o;
        o.argv = {"sh", "-c", box.localised(command)};
        o.cwd = box.work();
        o.env = box.env();
        vt::VtSession s(o);
        std::string seen;
        ASSERT_TRUE(to_main_menu(s, &seen));
        EXPECT_EQ(seen.find("Invalid drive"), std::string::npos) << seen;
        for (const auto& [example, text] : shows)
            if (command.find(example) != std::string::npos) {
                EXPECT_NE(seen.find(text), std::string::npos) << seen;
            }
        s.type(vt::ctrl('q'));
        int status = -1;
        ASSERT_TRUE(s.wait_for_exit(&status));
        EXPECT_EQ(status, 0);
    }
    EXPECT_GE(screen_examples, 4u);
}

} // namespace
