// The batch commands as a script meets them: the real program with standard input, output and
// error away from any terminal, disk images made with mtools, and the reports compared with the
// report files the listing tests keep. One test runs the menus in a terminal beside them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "catalog/database.h"
#include "catalog/database_file.h"
#include "catalog/startup.h"
#include "dos/drives.h"
#include "e2e/batch_run.h"
#include "e2e/start_up.h"
#include "harness/vt_harness.h"
#include "indexing/arc_table.h"
#include "reports/test_catalogue.h"
#include "support/fake_clock.h"
#include "support/program_state.h"
#include "ui/config.h"
#include "ui/config_file.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace key = vt::key;

constexpr const char* kChristmas1990 = "1990-12-25 12:00:00";

using e2e::read_file;

std::string fixture(const std::string& name) {
    std::string text = read_file(fs::path(VOLKARTA_TEST_DATA) / name);
    EXPECT_FALSE(text.empty()) << name;
    return text;
}

bool have_mtools() {
    return std::system("command -v mformat >/dev/null 2>&1 && command -v mcopy >/dev/null 2>&1") ==
           0;
}

struct Result {
    int status = -1; // exit status, or 128 + the signal
    std::string out, err;
};

struct Launch {
    std::vector<std::string> env;    // on top of the inherited ones (VKA* are not inherited)
    std::vector<std::string> prefix; // runs the program under this command
    int out_fd = -1;                 // standard output; -1: a file, read into Result::out
};

Launch with_env(std::vector<std::string> env, std::vector<std::string> prefix = {}) {
    Launch launch;
    launch.env = std::move(env);
    launch.prefix = std::move(prefix);
    return launch;
}

// Starts the program in dir with standard input from /dev/null; standard error goes to err_path.
pid_t spawn(const std::string& dir, const std::vector<std::string>& args, const Launch& launch,
            const std::string& out_path, const std::string& err_path) {
    std::vector<std::string> argv = launch.prefix;
    argv.push_back(VOLKARTA_BIN);
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "VKA", 3) != 0) env.emplace_back(*e);
    env.insert(env.end(), launch.env.begin(), launch.env.end());
    if (!launch.prefix.empty()) env.push_back(asan_options_for_preload());
    std::vector<char*> c_argv, c_env;
    for (std::string& a : argv)
        c_argv.push_back(a.data());
    c_argv.push_back(nullptr);
    for (std::string& e : env)
        c_env.push_back(e.data());
    c_env.push_back(nullptr);
    pid_t pid = fork();
    if (pid != 0) return pid;
    int in = open("/dev/null", O_RDONLY);
    int out = launch.out_fd >= 0 ? launch.out_fd : open(out_path.c_str(), O_WRONLY | O_CREAT, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT, 0644);
    if (chdir(dir.c_str()) != 0 || in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execvpe(c_argv[0], c_argv.data(), c_env.data());
    _exit(127);
}

int wait_status(pid_t pid) {
    int raw = 0;
    if (waitpid(pid, &raw, 0) != pid) return -1;
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Runs the program to its end.
Result run(const std::string& dir, const std::vector<std::string>& args,
           const Launch& launch = {}) {
    vt::TempDir io;
    std::string out = io.path() + "/out", err = io.path() + "/err";
    Result r;
    r.status = wait_status(spawn(dir, args, launch, out, err));
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// A 720K floppy image with a label (none when empty) and host files copied to DOS paths.
void make_image(const std::string& image, const std::string& label,
                const std::vector<std::pair<std::string, std::string>>& files) {
    std::string command =
        "mformat -C -f 720 " + (label.empty() ? "" : "-v " + label + " ") + "-i '" + image + "' ::";
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0);
    for (const auto& [dos_path, text] : files) {
        std::string host = image + ".content";
        std::ofstream(host) << text;
        size_t slash = dos_path.rfind('/');
        if (slash != std::string::npos) {
            std::string mkdir = "mmd -i '" + image + "' ::" + dos_path.substr(0, slash);
            std::system((mkdir + " >/dev/null 2>&1").c_str());
        }
        std::string copy = "mcopy -m -i '" + image + "' '" + host + "' ::" + dos_path;
        ASSERT_EQ(std::system((copy + " >/dev/null 2>&1").c_str()), 0);
        fs::remove(host);
    }
}

// Three disks in a changer list, the last one without a label.
std::string three_images(const std::string& dir) {
    make_image(dir + "/ALPHA.img", "ALPHA", {{"README.TXT", "read me\n"}, {"TOOLS.EXE", "MZ"}});
    make_image(dir + "/BETA.img", "BETA", {{"SUB/NOTES.TXT", "notes\n"}, {"SUB/DEEP/X.DAT", "x"}});
    make_image(dir + "/disk3.img", "", {{"COMMAND.COM", "boot"}});
    return dir + "/ALPHA.img:" + dir + "/BETA.img:" + dir + "/disk3.img";
}

// The catalogue the listing tests print (two disks, a directory, a ZIP and its member) saved as
// VOLKARTA.DIR in dir.
void save_listing_catalogue(const std::string& dir) {
    using namespace test_catalogue;
    reset_program_state();
    setenv("VKADRIVE_C", dir.c_str(), 1);
    dos_drives_init();
    ASSERT_EQ(allocate_tables(100, 20, 10), 0);
    auto at = [](int h, int m, int s) {
        return static_cast<uint16_t>((h << 11) | (m << 5) | s / 2);
    };
    uint16_t disk1 = add_test_volume("DISK1");
    uint16_t disk2 = add_test_volume("DISK2");
    uint16_t util = add_test_subdir(disk1, "\\UTIL");
    add_test_id(disk1, 0, "First disk");
    uint16_t readme = add_test_file(disk1, 0, "README", "TXT", dos_date(1990, 3, 5), 1234,
                                    "Read me first", "DOCS");
    db.files[readme].time = at(14, 30, 8);
    add_test_id(disk1, util);
    uint16_t zip = add_test_file(disk1, util, "PKZ", "ZIP", dos_date(1991, 6, 1), 5000);
    db.files[zip].time = at(9, 5, 0);
    uint16_t inner = add_test_member(zip, "INNER", "TXT", 200, "Inner, \"quoted\" text");
    db.files[inner].date = dos_date(1991, 5, 31);
    db.files[inner].time = at(23, 59, 58);
    add_test_id(disk2, 0);
    uint16_t copy = add_test_file(disk2, 0, "README", "TXT", dos_date(1990, 3, 5), 1234,
                                  "Copy \x81"
                                  "ber");
    db.files[copy].time = at(14, 30, 8);
    add_test_file(disk2, 0, "NOEXT", "", dos_date(1987, 1, 1), 10);
    save_database("C:\\VOLKARTA.DIR");
    ASSERT_FALSE(db.unsaved);
    release_tables();
    unsetenv("VKADRIVE_C");
    dos_drives_init();
}

// The volume listing tests' three disks; with a configuration file when date_style is given.
void save_volume_catalogue(const std::string& dir, int date_style = -1) {
    using namespace test_catalogue;
    reset_program_state();
    setenv("VKADRIVE_C", dir.c_str(), 1);
    dos_drives_init();
    ASSERT_EQ(allocate_tables(50, 10, 10), 0);
    auto disk = [](const char* name, uint32_t free_bytes, uint32_t total, uint16_t files,
                   uint16_t subdirs, uint16_t date, char bootable) {
        uint16_t v = add_test_volume(name);
        VolumeRecord& r = db.volumes[v];
        r.bytes_free = free_bytes;
        r.bytes_total = total;
        r.nfiles = files;
        r.nsubdirs = subdirs;
        r.date_indexed = date;
        r.bootable = bootable;
        return v;
    };
    uint16_t beta = disk("BETA", 120000, 362496, 3, 1, dos_date(1990, 3, 5), 'N');
    uint16_t alpha = disk("ALPHA", 50000, 1457664, 12, 2, dos_date(1991, 6, 1), 'Y');
    uint16_t gamma = disk("GAMMA", 120000, 730112, 0, 0, dos_date(1989, 12, 31), '?');
    add_test_id(alpha, 0, "Old comment");
    add_test_file(beta, 0, "", "ID", 0, 0, nullptr, "GAMES");
    add_test_file(alpha, 0, "README", "TXT", 0, 0, "Not a disk comment", "DOCS");
    add_test_file(alpha, 0, "", "ID", 0, 0, "Alpha disk", "WORK");
    add_test_id(gamma, add_test_subdir(gamma, "\\GAMES"), "A directory");
    save_database("C:\\VOLKARTA.DIR");
    if (date_style >= 0) {
        cfg.date_style = static_cast<uint16_t>(date_style);
        cfg.comments_first = 1;
        startup_state.config_name = own_text("C:\\VOLKARTA.CNF");
        type_keys("\r");
        save_config();
        ASSERT_TRUE(fs::exists(dir + "/VOLKARTA.CNF"));
    }
    release_tables();
    unsetenv("VKADRIVE_C");
    dos_drives_init();
}

TEST(BatchE2E, IndexingAChangerWritesTheSameDatabaseAsTheMenus) {
    if (!have_mtools()) GTEST_SKIP() << "mtools not installed";
    vt::TempDir images, menu_dir, batch_dir;
    std::string media = three_images(images.path());
    const std::vector<std::string> clock = fake_clock_prefix("1991-04-05 10:00:00");

    // The menus: Start Indexing, the unlabeled disk named at E, then Write database to disk.
    vt::SessionOptions options;
    options.argv = {VOLKARTA_BIN};
    options.prefix = clock;
    options.cwd = menu_dir.path();
    options.env = {"VKAICNF=VOLKARTA.CNF", "VKADRIVE_A=" + media, asan_options_for_preload()};
    {
        vt::VtSession s(options);
        ASSERT_TRUE(e2e::reach_main_menu(s, {.timeout = 8s}));
        s.type("a");
        ASSERT_TRUE(s.wait_for_text("Volkarta Indexing Menu"));
        s.type("i");
        for (const char* name : {"ALPHA", "BETA"}) {
            ASSERT_TRUE(s.wait_for_text("any other key if done: "));
            s.type(" ");
            ASSERT_TRUE(s.wait_for_text(std::string("Volume name: ") + name));
        }
        s.type(" ");
        ASSERT_TRUE(s.wait_for_text("Enter option L,E,D,ENTER: "));
        s.type("e");
        ASSERT_TRUE(s.wait_for_text("Enter name for this disk: "));
        s.type("DISK3\r");
        ASSERT_TRUE(s.wait_for_text("Name used but not written to disk"));
        s.type(key::Esc);
        ASSERT_TRUE(s.wait_for_text("Volkarta Indexing Menu"));
        s.type(key::Esc);
        ASSERT_TRUE(s.wait_for_text("Volkarta Main Menu"));
        s.type("w");
        ASSERT_TRUE(s.wait_for_text("Enter/edit output database file name or ESC:"));
        s.type(key::Enter);
        ASSERT_TRUE(s.wait_for_text("Ready"));
        s.type(vt::ctrl('q'));
        int status = -1;
        ASSERT_TRUE(s.wait_for_exit(&status));
    }
    std::string by_menu = read_file(menu_dir.path() + "/VOLKARTA.DIR");
    ASSERT_GT(by_menu.size(), 20u);

    Result r = run(batch_dir.path(), {"--index", "A:"}, with_env({"VKADRIVE_A=" + media}, clock));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[0], "ALPHA            2 files     0 subdirectories     730112 bytes total     "
                        "728064 bytes free");
    EXPECT_EQ(lines[1].substr(0, 35), "BETA             2 files     2 subd");
    EXPECT_EQ(lines[2].substr(0, 30), "DISK3            1 files     0");
    EXPECT_EQ(read_file(batch_dir.path() + "/VOLKARTA.DIR"), by_menu);
    EXPECT_FALSE(fs::exists(batch_dir.path() + "/VOLKARTA.BAK"));
}

struct ListingCase {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
};

void check_listings(const std::string& dir, const std::vector<ListingCase>& cases) {
    for (const ListingCase& c : cases) {
        std::string what;
        for (const std::string& a : c.args)
            what += a + " ";
        SCOPED_TRACE(what);
        Result r = run(dir, c.args, with_env({}, fake_clock_prefix(kChristmas1990)));
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(BatchE2E, ListingsAreTheReportFilesOnStandardOutput) {
    vt::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(save_listing_catalogue(dir.path()));
    std::string report = fixture("reports/default.txt");
    std::string plain = fixture("reports/export_plain.txt");
    // The same export with ";" between the fields: the comma in a comment is no separator.
    std::string semicolons = plain;
    std::replace(semicolons.begin(), semicolons.end(), ',', ';');
    semicolons.replace(semicolons.find("Inner; "), 7, "Inner, ");
    // Only DISK2's README has "copy" in it: the report's headers and that line.
    std::vector<std::string> lines = lines_of(report);
    std::string copy_only;
    for (const std::string& line : lines)
        if (line.find("File name") != std::string::npos ||
            line.find("page   1") != std::string::npos || line.empty() ||
            line.find("Copy") != std::string::npos)
            copy_only += line + "\n";
    copy_only += "\f";
    check_listings(
        dir.path(),
        {
            {{"--find", "*.*"}, 0, report, ""},
            {{"--find", "*.*", "--export", ","}, 0, plain, ""},
            {{"--find", "*.*", "--export", ";"}, 0, semicolons, ""},
            {{"--search", "copy"}, 0, copy_only, ""},
            {{"--find", "*.ZZZ", "QQ*.*"}, 1, "", "volkarta: No files match selection criteria\n"},
        });

    // A letter as separator is taken in upper case, as the separator question takes it.
    Result lower = run(dir.path(), {"--find", "*.*", "--export", "t"});
    Result upper = run(dir.path(), {"--find", "*.*", "--export", "T"});
    EXPECT_EQ(lower.status, 0) << lower.err;
    EXPECT_EQ(lower.out, upper.out);
    EXPECT_EQ(lower.out.rfind("READMETTXTT1234T", 0), 0u) << lower.out;

    Result stats = run(dir.path(), {"--stats"});
    EXPECT_EQ(stats.status, 0) << stats.err;
    std::vector<std::string> s = lines_of(stats.out);
    ASSERT_EQ(s.size(), 6u) << stats.out;
    EXPECT_EQ(s[0], "         8  files          (3000 max)");
    EXPECT_EQ(s[1], "         2  subdirectories (600 max)");
    EXPECT_EQ(s[2], "         2  disks          (300 max)");
    EXPECT_NE(s[3].find("  bytes of (contiguous) memory remaining."), std::string::npos);
    EXPECT_EQ(s[5], "Current database name: C:\\VOLKARTA.DIR");
}

TEST(BatchE2E, VolumeListingsAreTheListingFiles) {
    vt::TempDir plain_dir, configured_dir;
    ASSERT_NO_FATAL_FAILURE(save_volume_catalogue(plain_dir.path()));
    ASSERT_NO_FATAL_FAILURE(save_volume_catalogue(configured_dir.path(), 1));
    check_listings(plain_dir.path(), {{{"--volumes"}, 0, fixture("volumes/default.txt"), ""}});
    check_listings(
        configured_dir.path(),
        {{{"--volumes", "--comments", "--export", ","}, 0, fixture("volumes/export.txt"), ""}});
}

TEST(BatchE2E, WithoutADatabaseTheListingsFailAndIndexingStartsOne) {
    if (!have_mtools()) GTEST_SKIP() << "mtools not installed";
    vt::TempDir dir, images;
    // Batch messages speak of files: the database's DOS name and the host file behind it.
    const std::string missing = "volkarta: File C:\\VOLKARTA.DIR (" +
                                fs::canonical(dir.path()).string() +
                                "/VOLKARTA.DIR) not found: there is no catalogue to read "
                                "(--index starts one)\n";
    for (std::vector<std::string> args : {std::vector<std::string>{"--find", "*.*"},
                                          {"--search", "X"},
                                          {"--volumes"},
                                          {"--stats"}}) {
        SCOPED_TRACE(args[0]);
        Result r = run(dir.path(), args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, missing);
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));

    make_image(images.path() + "/ONE.img", "ONE", {{"A.TXT", "a"}});
    Result r =
        run(dir.path(), {"--index", "A:"}, with_env({"VKADRIVE_A=" + images.path() + "/ONE.img"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.substr(0, 12), "ONE         ");
    Result list = run(dir.path(), {"--volumes", "--export", ","});
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.out.substr(0, 14), "\"ONE        \",");
    EXPECT_EQ(lines_of(list.out).size(), 1u);
}

TEST(BatchE2E, AClockBefore1990StopsIndexingButNotTheListings) {
    vt::TempDir dir, host;
    ASSERT_NO_FATAL_FAILURE(save_listing_catalogue(dir.path()));
    const std::string old = read_file(dir.path() + "/VOLKARTA.DIR");
    const std::vector<std::string> clock = fake_clock_prefix("1985-06-01 12:00:00");
    Result r = run(dir.path(), {"--index", "B:"}, with_env({"VKADRIVE_B=" + host.path()}, clock));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "volkarta: You have not initialized the date properly.\n");
    EXPECT_EQ(read_file(dir.path() + "/VOLKARTA.DIR"), old);
    r = run(dir.path(), {"--find", "NOEXT"}, with_env({}, clock));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("VOLKARTA.DIR File Listing  6/ 1/85"), std::string::npos) << r.out;
}

TEST(BatchE2E, AFolderIsNamedAfterItselfAndIndexedAgainInPlace) {
    vt::TempDir dir, host;
    std::string floppy = host.path() + "/floppy";
    fs::create_directories(floppy + "/docs");
    std::ofstream(floppy + "/docs/a.txt") << "a";
    std::ofstream(floppy + "/b.txt") << "b";
    const Launch drive = with_env({"VKADRIVE_B=" + floppy + "/"});
    for (int pass = 1; pass <= 2; pass++) {
        SCOPED_TRACE(pass);
        Result r = run(dir.path(), {"--index", "B:"}, drive);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.substr(0, 45), "FLOPPY           2 files     1 subdirectories");
    }
    Result list = run(dir.path(), {"--volumes", "--export", ","});
    EXPECT_EQ(lines_of(list.out).size(), 1u) << list.out;
    EXPECT_TRUE(fs::exists(dir.path() + "/VOLKARTA.BAK"));
}

TEST(BatchE2E, WarningsOfTheWalkGoToStandardErrorAndTheDiskIsIndexed) {
    if (std::system("command -v zip >/dev/null 2>&1") != 0) GTEST_SKIP() << "zip not installed";
    vt::TempDir dir, host;
    // Settings with ZIP members read.
    reset_program_state();
    setenv("VKADRIVE_C", dir.path().c_str(), 1);
    dos_drives_init();
    for (ArcRow& row : arc_table)
        if (std::strcmp(row.ext, "ZIP") == 0) row.setting = 1;
    startup_state.config_name = own_text("C:\\VOLKARTA.CNF");
    type_keys("\r");
    save_config();
    unsetenv("VKADRIVE_C");
    dos_drives_init();
    ASSERT_TRUE(fs::exists(dir.path() + "/VOLKARTA.CNF"));

    std::string floppy = host.path() + "/floppy";
    fs::create_directories(floppy);
    std::ofstream(host.path() + "/inner.txt") << "inside";
    std::string zip = "cd '" + host.path() + "' && zip -q floppy/GOOD.ZIP inner.txt";
    ASSERT_EQ(std::system(zip.c_str()), 0);
    std::ofstream(floppy + "/BAD.ZIP") << "PK this is not an archive";
    Result r = run(dir.path(), {"--index", "B:"}, with_env({"VKADRIVE_B=" + floppy}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "volkarta: B:\\BAD.ZIP is corrupted or not a ZIP archive\n");
    EXPECT_EQ(r.out.substr(0, 24), "FLOPPY           3 files");

    Result found = run(dir.path(), {"--search", "inner"});
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_NE(found.out.find("GOOD.ZIP"), std::string::npos) << found.out;
}

// Settings without .BAK files, and a catalogue whose second disk has a file in a directory of
// the first: loading it warns, and saving it replaces the file without a backup.
TEST(BatchE2E, LoadWarningsAreShownAndWithoutBackupsTheDatabaseIsReplaced) {
    using namespace test_catalogue;
    vt::TempDir dir, host;
    reset_program_state();
    setenv("VKADRIVE_C", dir.path().c_str(), 1);
    dos_drives_init();
    cfg.make_bak = 0;
    startup_state.config_name = own_text("C:\\VOLKARTA.CNF");
    type_keys("\r");
    save_config();
    ASSERT_EQ(allocate_tables(100, 20, 10), 0);
    uint16_t one = add_test_volume("ONE");
    uint16_t two = add_test_volume("TWO");
    uint16_t sub = add_test_subdir(one, "\\A");
    add_test_file(two, sub, "WRONG", "TXT", dos_date(1990, 3, 5), 10);
    save_database("C:\\VOLKARTA.DIR");
    ASSERT_FALSE(db.unsaved);
    release_tables();
    unsetenv("VKADRIVE_C");
    dos_drives_init();
    ASSERT_TRUE(fs::exists(dir.path() + "/VOLKARTA.CNF"));
    const std::string old = read_file(dir.path() + "/VOLKARTA.DIR");

    const std::string warning = "volkarta: Inconsistent subdirectory info found starting at disk "
                                "TWO\nvolkarta: Contact KELDOR for help with data recovery\n";
    Result r = run(dir.path(), {"--find", "WRONG.TXT"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, warning);
    EXPECT_NE(r.out.find("WRONG"), std::string::npos) << r.out;

    std::ofstream(host.path() + "/NEW.TXT") << "new";
    r = run(dir.path(), {"--index", "B:"}, with_env({"VKADRIVE_B=" + host.path()}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, warning);
    EXPECT_EQ(lines_of(r.out).size(), 1u) << r.out;
    EXPECT_NE(read_file(dir.path() + "/VOLKARTA.DIR"), old);
    EXPECT_FALSE(fs::exists(dir.path() + "/VOLKARTA.BAK"));
    Result list = run(dir.path(), {"--volumes", "--export", ","});
    EXPECT_EQ(lines_of(list.out).size(), 3u) << list.out;
}

TEST(BatchE2E, AnUnreadableMediumIsAnErrorAndTheOthersAreIndexed) {
    if (!have_mtools()) GTEST_SKIP() << "mtools not installed";
    vt::TempDir dir, images;
    make_image(images.path() + "/ONE.img", "ONE", {{"A.TXT", "a"}});
    make_image(images.path() + "/THREE.img", "THREE", {{"C.TXT", "c"}});
    std::ofstream(images.path() + "/two.img") << "this is no disk";
    std::string media =
        images.path() + "/ONE.img:" + images.path() + "/two.img:" + images.path() + "/THREE.img";
    Result r = run(dir.path(), {"--index", "A:", "Q:"}, with_env({"VKADRIVE_A=" + media}));
    EXPECT_EQ(r.status, 2);
    std::vector<std::string> out = lines_of(r.out);
    ASSERT_EQ(out.size(), 2u) << r.out;
    EXPECT_EQ(out[0].substr(0, 6), "ONE   ");
    EXPECT_EQ(out[1].substr(0, 6), "THREE ");
    EXPECT_EQ(r.err, "volkarta: Error reading drive A:, is disk properly inserted?\n"
                     "volkarta: A: medium 2 of 3 not indexed\n"
                     "volkarta: Q: is not mapped: set VKADRIVE_Q to a folder or disk images\n");
    Result list = run(dir.path(), {"--volumes", "--export", ","});
    EXPECT_EQ(lines_of(list.out).size(), 2u) << list.out;
}

TEST(BatchE2E, WriteFailuresKeepTheOldFilesAndSaySo) {
    vt::TempDir dir, host;
    ASSERT_NO_FATAL_FAILURE(save_listing_catalogue(dir.path()));
    const std::string old = read_file(dir.path() + "/VOLKARTA.DIR");
    std::string floppy = host.path() + "/floppy";
    fs::create_directories(floppy);
    for (int i = 0; i < 40; i++)
        std::ofstream(floppy + "/FILE" + std::to_string(i) + ".TXT") << i;
    // Files the program writes may not grow beyond 512 bytes (one block of ulimit -f).
    const std::vector<std::string> small = {"sh", "-c", "ulimit -f 1 && exec \"$0\" \"$@\""};
    Result r = run(dir.path(), {"--index", "B:"}, with_env({"VKADRIVE_B=" + floppy}, small));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out.substr(0, 6), "FLOPPY");
    // The disk's line is out before the save fails: the run says the disk is not in the file.
    EXPECT_NE(r.err.find("volkarta: Error writing file\n"
                         "volkarta: the disks listed above are not saved: the database file is as "
                         "it was\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(read_file(dir.path() + "/VOLKARTA.DIR"), old);

    r = run(dir.path(), {"--find", "*.*"}, with_env({}, small));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "volkarta: Output error (full disk?)\n");
    EXPECT_GT(r.out.size(), 0u);
    EXPECT_LE(r.out.size(), 512u);
}

TEST(BatchE2E, IndexingLeavesAWaitingRecoveryFileAlone) {
    vt::TempDir dir, host;
    ASSERT_NO_FATAL_FAILURE(save_listing_catalogue(dir.path()));
    const std::string old = read_file(dir.path() + "/VOLKARTA.DIR");
    fs::copy_file(dir.path() + "/VOLKARTA.DIR", dir.path() + "/VOLKARTA.$R$");
    fs::last_write_time(dir.path() + "/VOLKARTA.$R$",
                        fs::last_write_time(dir.path() + "/VOLKARTA.DIR") + 10s);
    Result r = run(dir.path(), {"--index", "B:"}, with_env({"VKADRIVE_B=" + host.path()}));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    const std::string recovery = fs::canonical(dir.path()).string() + "/VOLKARTA.$R$";
    EXPECT_EQ(r.err, "volkarta: Recovery file C:\\VOLKARTA.$R$ (" + recovery +
                         ") holds changes newer than the database; volkarta started without a "
                         "batch command offers to load it\n"
                         "volkarta: nothing indexed: load the recovery file in the menu program "
                         "first, or remove it\n");
    EXPECT_EQ(read_file(dir.path() + "/VOLKARTA.DIR"), old);
    EXPECT_TRUE(fs::exists(dir.path() + "/VOLKARTA.$R$"));
    // A listing lists the database and says the file is there.
    r = run(dir.path(), {"--find", "NOEXT"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("NOEXT"), std::string::npos);
    EXPECT_NE(r.err.find("Recovery file C:\\VOLKARTA.$R$"), std::string::npos);
    // Without the database the recovery file is all there is, and indexing still waits for it.
    fs::remove(dir.path() + "/VOLKARTA.DIR");
    r = run(dir.path(), {"--index", "B:"}, with_env({"VKADRIVE_B=" + host.path()}));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
              "volkarta: Recovery file C:\\VOLKARTA.$R$ (" + recovery +
                  ") holds changes and there is no database; volkarta started without a batch "
                  "command offers to load it");
    EXPECT_FALSE(fs::exists(dir.path() + "/VOLKARTA.DIR"));
}

// Sixty folders in a changer list, and standard output a pipe of one page that nobody reads
// until it is full: the run is held at its fiftieth-odd disk line, a known place to stop it.
struct HeldRun {
    vt::TempDir host;
    std::string media;
    int pipe_fds[2] = {-1, -1};

    HeldRun() {
        for (int i = 1; i <= 60; i++) {
            char name[8];
            std::snprintf(name, sizeof name, "D%02d", i);
            fs::create_directory(host.path() + "/" + name);
            std::ofstream(host.path() + "/" + name + "/F.TXT") << i;
            media += (media.empty() ? "" : ":") + host.path() + "/" + name;
        }
    }
    ~HeldRun() {
        for (int fd : pipe_fds)
            if (fd >= 0) close(fd);
    }
    // The pipe, its size cut to one page. False when the system cannot make it so.
    bool make_pipe() {
        return pipe(pipe_fds) == 0 && fcntl(pipe_fds[0], F_SETPIPE_SZ, 4096) == 4096;
    }
    // Waits until the pipe cannot take another disk line.
    testing::AssertionResult wait_until_full() {
        auto deadline = std::chrono::steady_clock::now() + 20s;
        for (;;) {
            int queued = 0;
            ioctl(pipe_fds[0], FIONREAD, &queued);
            if (queued + 120 > 4096) return testing::AssertionSuccess();
            if (std::chrono::steady_clock::now() > deadline)
                return testing::AssertionFailure() << "the pipe never filled: " << queued;
            struct timespec nap = {0, 1000000};
            nanosleep(&nap, nullptr);
        }
    }
    // Everything left in the pipe, up to the end of the program's output.
    std::string drain() {
        close(pipe_fds[1]);
        pipe_fds[1] = -1;
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<size_t>(n));
        return text;
    }
};

// SIGQUIT is taken as SIGTERM is.
TEST(BatchE2E, SigtermStopsAfterTheDiskBeingReadAndSavesWhole) {
    for (int sig : {SIGTERM, SIGQUIT}) {
        SCOPED_TRACE(strsignal(sig));
        HeldRun held;
        if (!held.make_pipe()) GTEST_SKIP() << "pipe size cannot be set";
        vt::TempDir dir, io;
        // An earlier catalogue of one disk.
        Result first = run(dir.path(), {"--index", "B:"},
                           with_env({"VKADRIVE_B=" + held.host.path() + "/D01"}));
        ASSERT_EQ(first.status, 0) << first.err;
        const std::string old = read_file(dir.path() + "/VOLKARTA.DIR");

        Launch launch = with_env({"VKADRIVE_A=" + held.media});
        launch.out_fd = held.pipe_fds[1];
        pid_t pid = spawn(dir.path(), {"--index", "A:"}, launch, "", io.path() + "/err");
        ASSERT_TRUE(held.wait_until_full());
        kill(pid, sig);
        std::string out = held.drain();
        EXPECT_EQ(wait_status(pid), 128 + sig);
        std::vector<std::string> lines = lines_of(out);
        EXPECT_GE(lines.size(), 40u);
        EXPECT_LT(lines.size(), 60u);
        EXPECT_EQ(read_file(io.path() + "/err"),
                  "volkarta: stopped by a signal; the disks read before it are saved\n");

        // The database holds the old disk and every disk announced, and loads whole.
        EXPECT_EQ(read_file(dir.path() + "/VOLKARTA.BAK"), old);
        Result list = run(dir.path(), {"--volumes", "--export", ","});
        EXPECT_EQ(list.status, 0) << list.err;
        EXPECT_EQ(list.err, "");
        std::vector<std::string> volumes = lines_of(list.out);
        ASSERT_EQ(volumes.size(), lines.size()) << list.out; // D01 was indexed again, in place
        for (size_t i = 0; i < lines.size(); i++)
            EXPECT_EQ(volumes[i].substr(1, 3), lines[i].substr(0, 3));
        for (const auto& entry : fs::directory_iterator(dir.path()))
            EXPECT_NE(entry.path().extension(), ".$$$");
    }
}

TEST(BatchE2E, ProgressLineOnlyWhenStandardErrorIsATerminal) {
    HeldRun held;
    vt::TempDir dir, fifo_dir;
    std::string fifo = fifo_dir.path() + "/stdout";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    held.pipe_fds[0] = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(held.pipe_fds[0], 0);
    if (fcntl(held.pipe_fds[0], F_SETPIPE_SZ, 4096) != 4096) GTEST_SKIP() << "no pipe size";
    vt::SessionOptions options;
    options.argv = {"/bin/sh", "-c", "exec \"$0\" --index A: >\"$1\"", VOLKARTA_BIN, fifo};
    options.cwd = dir.path();
    options.env = {"VKADRIVE_A=" + held.media};
    vt::VtSession s(options);
    ASSERT_TRUE(held.wait_until_full());
    ASSERT_TRUE(s.wait_until([&] { return s.find_text(" of 60, "); }, "the progress line"));
    vt::Pos at;
    ASSERT_TRUE(s.find_text("A: medium ", &at)) << s.dump();
    std::string progress = s.row_text(at.row);
    EXPECT_EQ(progress.substr(progress.size() - 6), " files") << progress;
    // Let it run to the end: the progress line is taken away.
    int flags = fcntl(held.pipe_fds[0], F_GETFL);
    fcntl(held.pipe_fds[0], F_SETFL, flags & ~O_NONBLOCK);
    std::string rest;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(held.pipe_fds[0], buffer, sizeof buffer);
        if (n > 0) {
            rest.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n == 0) break;
        if (errno != EINTR) break;
    }
    int status = -1;
    ASSERT_TRUE(s.wait_for_exit(&status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(lines_of(rest).size(), 60u);
    EXPECT_FALSE(s.find_text("A: medium")) << s.dump();

    // Standard error not a terminal: no progress at all.
    vt::TempDir quiet;
    Result r = run(quiet.path(), {"--index", "A:"}, with_env({"VKADRIVE_A=" + held.media}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(lines_of(r.out).size(), 60u);
}

// A catalogue of one disk with the file PKZ204G1.EXE (a name of the full 8.3 width), its comment
// holding a DEL byte, saved as VOLKARTA.DIR in dir.
void save_full_width_catalogue(const std::string& dir) {
    using namespace test_catalogue;
    reset_program_state();
    setenv("VKADRIVE_C", dir.c_str(), 1);
    dos_drives_init();
    ASSERT_EQ(allocate_tables(50, 10, 10), 0);
    uint16_t disk = add_test_volume("UTILS");
    add_test_file(disk, 0, "PKZ204G1", "EXE", dos_date(1993, 2, 1), 41000,
                  "Shareware v2 del\x7f"
                  "here");
    add_test_file(disk, 0, "PKZ204G", "EXE", dos_date(1993, 2, 1), 40000);
    save_database("C:\\VOLKARTA.DIR");
    ASSERT_FALSE(db.unsaved);
    release_tables();
    unsetenv("VKADRIVE_C");
    dos_drives_init();
}

TEST(BatchE2E, SpecsAndTextsOfTwelveCharactersAndMoreAreTaken) {
    vt::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(save_full_width_catalogue(dir.path()));
    const Launch clock = with_env({}, fake_clock_prefix(kChristmas1990));
    // Twelve characters: the whole file name, and a text with a blank in it.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--find", "PKZ204G1.EXE"},
          std::vector<std::string>{"--search", "shareware v2"}}) {
        SCOPED_TRACE(args[0]);
        Result r = run(dir.path(), args, clock);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find("\nPKZ204G1 EXE"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("PKZ204G  EXE"), std::string::npos) << r.out;
    }
    // Longer ones are for long names; the 8.3 names are matched with what the menus' field
    // holds of them. 256 characters are more than any long name.
    Result r = run(dir.path(), {"--find", "PKZ204G1.EXE*"}, clock);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nPKZ204G1 EXE"), std::string::npos) << r.out;
    r = run(dir.path(), {"--find", std::string(256, 'A')}, clock);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("volkarta: --find takes texts of 1 to 255 characters", 0), 0u) << r.err;
}

// DEL is a control character like those below the blank: as the separator asked for it is
// written as the byte itself, inside a text as the PC's glyph for it (a small house).
TEST(BatchE2E, DelAsTheSeparatorIsTheByteAndInATextItsGlyph) {
    vt::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(save_full_width_catalogue(dir.path()));
    const Launch clock = with_env({}, fake_clock_prefix(kChristmas1990));
    const std::string house = "\xE2\x8C\x82";
    Result r = run(dir.path(), {"--find", "PKZ204G1.EXE", "--export", "\x7f"}, clock);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    EXPECT_EQ(lines[0].rfind("PKZ204G1\x7f"
                             "EXE\x7f"
                             "41000\x7f",
                             0),
              0u)
        << lines[0];
    EXPECT_NE(lines[0].find("\x7f\"UTILS      \"\x7f"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("Shareware v2 del" + house + "here"), std::string::npos) << lines[0];
    // As many separators as the same export with commas has.
    Result commas = run(dir.path(), {"--find", "PKZ204G1.EXE", "--export", ","}, clock);
    EXPECT_EQ(std::count(lines[0].begin(), lines[0].end(), '\x7f'),
              std::count(commas.out.begin(), commas.out.end(), ','))
        << commas.out;

    Result volumes = run(dir.path(), {"--volumes", "--export", "\x7f"}, clock);
    EXPECT_EQ(volumes.status, 0) << volumes.err;
    EXPECT_EQ(volumes.out.rfind("\"UTILS      \"\x7f", 0), 0u) << volumes.out;
    EXPECT_EQ(volumes.out.find(house), std::string::npos) << volumes.out;
}

// Standard output on a full device: every command says so and ends with status 2. Indexing
// still writes the database, as its report is only what standard output gets.
TEST(BatchE2E, EveryCommandWithStandardOutputOnAFullDeviceFails) {
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0) GTEST_SKIP() << "no /dev/full";
    vt::TempDir dir, host;
    ASSERT_NO_FATAL_FAILURE(save_listing_catalogue(dir.path()));
    fs::create_directories(host.path() + "/floppy");
    std::ofstream(host.path() + "/floppy/a.txt") << "a";
    const struct {
        std::vector<std::string> args;
    } cases[] = {
        {{"--stats"}},          {{"--find", "*.*"}}, {{"--find", "*.*", "--export", ","}},
        {{"--search", "copy"}}, {{"--volumes"}},     {{"--volumes", "--comments", "--export", ";"}},
        {{"--index", "B:"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 2 ? " " + c.args[2] : std::string()));
        Launch launch = with_env({"VKADRIVE_B=" + host.path() + "/floppy"});
        launch.out_fd = full;
        Result r = run(dir.path(), c.args, launch);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("volkarta: Output error (full disk?)\n"), std::string::npos) << r.err;
        if (c.args[0] == "--index") {
            Result find = run(dir.path(), {"--find", "A.TXT"});
            EXPECT_EQ(find.status, 0) << "the disk whose report was lost is in the catalogue";
        }
        // The same command with standard output on a file succeeds.
        Result fine = run(dir.path(), c.args, with_env({"VKADRIVE_B=" + host.path() + "/floppy"}));
        EXPECT_EQ(fine.status, 0) << fine.err;
        EXPECT_EQ(fine.err, "");
        EXPECT_FALSE(fine.out.empty());
    }
    close(full);
}

// A disk without a label is named after its image file or folder; the control characters a
// host name can hold, DEL among them, become "_" there.
TEST(BatchE2E, ControlCharactersOfAHostNameAreNotPartOfTheDiskName) {
    if (!have_mtools()) GTEST_SKIP() << "mtools not installed";
    vt::TempDir dir, host;
    ASSERT_NO_FATAL_FAILURE(make_image(host.path() + "/old\x7f"
                                                     "disk.img",
                                       "", {{"A.TXT", "a"}}));
    fs::create_directories(host.path() + "/tab\tdir");
    std::ofstream(host.path() + "/tab\tdir/b.txt") << "b";
    Result r = run(dir.path(), {"--index", "A:", "B:"},
                   with_env({"VKADRIVE_A=" + host.path() +
                                 "/old\x7f"
                                 "disk.img",
                             "VKADRIVE_B=" + host.path() + "/tab\tdir"}));
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0].substr(0, 17), "OLD_DISK         ");
    EXPECT_EQ(lines[1].substr(0, 17), "TAB_DIR          ");
    Result volumes = run(dir.path(), {"--volumes", "--export", ","});
    EXPECT_EQ(volumes.out.find('\x7f'), std::string::npos) << volumes.out;
    EXPECT_NE(volumes.out.find("\"OLD_DISK   \""), std::string::npos) << volumes.out;
}

// A file whose name begins with sigma (0xE5 on the PC, stored as 0x05 because 0xE5 marks a
// deleted entry) is indexed and found like any other; the deleted file is not.
TEST(BatchE2E, AFileNamedWithSigmaFirstIsIndexed) {
    if (!have_mtools()) GTEST_SKIP() << "mtools not installed";
    vt::TempDir dir, host;
    std::string image = host.path() + "/SIGMA.img";
    ASSERT_NO_FATAL_FAILURE(make_image(image, "SIGMA", {{"XIGMA.TXT", "s"}, {"GONE.TXT", "g"}}));
    ASSERT_EQ(std::system(("mdel -i '" + image + "' ::GONE.TXT").c_str()), 0);
    std::string bytes = read_file(image);
    size_t entry = bytes.find("XIGMA   TXT");
    ASSERT_NE(entry, std::string::npos);
    bytes[entry] = '\x05';
    std::ofstream(image, std::ios::binary | std::ios::trunc) << bytes;
    Result r = run(dir.path(), {"--index", "A:"}, with_env({"VKADRIVE_A=" + image}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, 25), "SIGMA            1 files ") << r.out;
    Result find = run(dir.path(), {"--find", "*.TXT", "--export", ","});
    EXPECT_EQ(find.status, 0) << find.err;
    EXPECT_EQ(find.out.rfind("\xCF\x83IGMA,TXT,", 0), 0u) << find.out;
    EXPECT_EQ(lines_of(find.out).size(), 1u) << find.out;
}

} // namespace
