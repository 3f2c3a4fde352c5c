// Two programs on one catalogue, as users run them: indexing runs started at once from scripts,
// a run that meets another program's lock, and the menu program saving after a batch run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <sys/file.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "catalog/catalogue_lock.h"
#include "catalog/database.h"
#include "catalog/database_file.h"
#include "catalog/session.h"
#include "e2e/batch_run.h"
#include "e2e/start_up.h"
#include "harness/vt_harness.h"
#include "reports/test_catalogue.h"
#include "support/fake_clock.h"
#include "support/program_state.h"
#include "support/scratch_drive.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace key = vt::key;

constexpr int BASE_FILES = 2000;
constexpr int DISK_FILES = 40;

using e2e::read_file;

// `volkarta --index A:` in dir with drive A: on a host folder; standard input from /dev/null,
// standard error into err_path. A traced run stops at its start for hold_at_replace. The
// variables of first come before the inherited ones, so that they are the ones read.
pid_t start_indexing(const std::string& dir, const std::string& medium, const std::string& err_path,
                     bool traced = false, const std::vector<std::string>& first = {}) {
    std::vector<std::string> env = first;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "VKA", 3) != 0) env.emplace_back(*e);
    env.push_back("VKADRIVE_A=" + medium);
    std::vector<std::string> argv = {VOLKARTA_BIN, "--index", "A:"};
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
    int out = open("/dev/null", O_WRONLY);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (chdir(dir.c_str()) != 0 || in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(125);
    execve(c_argv[0], c_argv.data(), c_env.data());
    _exit(127);
}

int wait_status(pid_t pid) {
    int raw = 0;
    if (waitpid(pid, &raw, 0) != pid) return -1;
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// A folder named like the disk, holding files whose names start with the disk's name.
std::string make_medium(const fs::path& parent, const std::string& disk) {
    fs::path dir = parent / disk;
    fs::create_directory(dir);
    for (int i = 0; i < DISK_FILES; i++)
        std::ofstream(dir / (disk + std::to_string(i) + ".TXT")) << disk;
    return dir.string();
}

// The catalogue file as disk name -> the names of its files (.ID entries left out).
using Disks = std::map<std::string, std::vector<std::string>>;

class TwoProgramsE2E : public testing::Test {
  protected:
    void SetUp() override {
        reset_program_state();
        ASSERT_EQ(allocate_tables(3000, 100, 100), 0);
        // BASE: BASE_FILES files, so that loading and saving take a while.
        using namespace test_catalogue;
        uint16_t base = add_test_volume("BASE");
        for (int i = 0; i < BASE_FILES; i++)
            add_test_file(base, 0, ("BASE" + std::to_string(i)).c_str(), "DAT", 0, 10);
        save_database("C:\\MADE.DIR");
        base_ = drive_.read("MADE.DIR");
        fs::remove(drive_.at("MADE.DIR"));
        one_ = make_medium(media_.path(), "ONE");
        two_ = make_medium(media_.path(), "TWO");
    }
    void TearDown() override {
        release_tables();
        startup_reset();
        catalogue_lock_reset();
    }

    Disks disks() {
        load_database("C:\\VOLKARTA.DIR");
        Disks out;
        for (uint16_t k = 0; k < db.file_count; k++) {
            const FileRecord& f = db.files[k];
            if (f.name[0] == '\0') continue; // a .ID entry
            std::string disk = db.volumes[f.volume & VOLUME_MASK].name;
            out[disk.substr(0, disk.find(' '))].push_back(f.name);
        }
        return out;
    }

    ScratchDrive drive_;
    vt::TempDir media_, io_;
    std::string base_, one_, two_;
};

TEST_F(TwoProgramsE2E, IndexingRunsAtOnceNeverMixTheirDisksOrLoseOne) {
    const std::string err[2] = {io_.path() + "/err1", io_.path() + "/err2"};
    int both_done = 0;
    for (int round = 0; round < 12; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Every other round starts a new catalogue: the first run creates the file.
        bool fresh = round % 2 == 1;
        if (fresh)
            fs::remove(drive_.at("VOLKARTA.DIR"));
        else
            drive_.write("VOLKARTA.DIR", base_);
        fs::remove(drive_.at("VOLKARTA.BAK"));
        pid_t first = start_indexing(drive_.path(), one_, err[0]);
        pid_t second = start_indexing(drive_.path(), two_, err[1]);
        int status[2] = {wait_status(first), wait_status(second)};
        Disks found = disks();
        // No disk holds another's files, and BASE is whole.
        for (const auto& [disk, files] : found)
            for (const std::string& file : files)
                EXPECT_EQ(file.rfind(disk, 0), 0u) << file << " on " << disk;
        EXPECT_EQ(found["BASE"].size(), fresh ? 0u : static_cast<size_t>(BASE_FILES));
        const char* names[2] = {"ONE", "TWO"};
        for (int run = 0; run < 2; run++) {
            std::string said = read_file(err[run]);
            if (status[run] == 0) {
                // A run that says it went well has its disk in the file.
                EXPECT_EQ(found[names[run]].size(), static_cast<size_t>(DISK_FILES))
                    << names[run] << ": " << said;
            } else {
                // The only way to fail: the other run kept the catalogue too long.
                EXPECT_EQ(status[run], 2) << said;
                EXPECT_NE(said.find("is in use by another program, nothing indexed"),
                          std::string::npos)
                    << said;
            }
        }
        both_done += status[0] == 0 && status[1] == 0;
        for (const auto& entry : fs::directory_iterator(drive_.path()))
            EXPECT_NE(entry.path().extension(), ".$$$") << entry.path(); // no temporary left
    }
    // On a machine that is not overloaded the second run waits for the first every time.
    RecordProperty("rounds_with_both_disks", both_done);
}

// Waits until the file holds the text; false after the time a run can take.
bool wait_for_file_text(const std::string& path, const std::string& text) {
    auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
        if (read_file(path).find(text) != std::string::npos) return true;
        usleep(20000);
    }
    return false;
}

TEST_F(TwoProgramsE2E, AnIndexingRunWaitsForAnotherProgramsLock) {
    const std::string err = io_.path() + "/err";
    for (bool let_go : {true, false}) {
        SCOPED_TRACE(let_go ? "let go while it waits" : "held throughout");
        drive_.write("VOLKARTA.DIR", base_);
        int held = open(drive_.at("VOLKARTA.DIR").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(flock(held, LOCK_EX), 0);
        // Held throughout, the run's wait steps a second at each reading of its clock.
        pid_t run = start_indexing(drive_.path(), one_, err, false,
                                   let_go ? std::vector<std::string>{} : stepping_clock_env(true));
        if (let_go) {
            EXPECT_TRUE(wait_for_file_text(
                err, "volkarta: Waiting for another program to finish with C:\\VOLKARTA.DIR..."))
                << read_file(err);
            close(held);
        }
        int status = wait_status(run);
        if (!let_go) close(held);
        std::string said = read_file(err);
        if (let_go) {
            EXPECT_EQ(status, 0) << said;
            EXPECT_EQ(disks()["ONE"].size(), static_cast<size_t>(DISK_FILES));
        } else {
            EXPECT_EQ(status, 2) << said;
            EXPECT_NE(said.find("volkarta: C:\\VOLKARTA.DIR is in use by another program, "
                                "nothing indexed"),
                      std::string::npos)
                << said;
            EXPECT_EQ(drive_.read("VOLKARTA.DIR"), base_);
        }
    }
}

// The text at an address of a traced program.
std::string traced_text(pid_t pid, uint64_t address) {
    char text[4096];
    struct iovec mine = {text, sizeof text - 1};
    struct iovec theirs = {reinterpret_cast<void*>(address), sizeof text - 1};
    ssize_t n = process_vm_readv(pid, &mine, 1, &theirs, 1, 0);
    if (n <= 0) return "";
    text[n] = '\0';
    return text;
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Runs a traced run (start_indexing) until the rename that puts its new catalogue file in
// place, and holds it there: before the rename (the old file already moved to the backup name)
// or just after it (the long-names file not written yet). False when the run ended first.
bool hold_at_replace(pid_t pid, bool after) {
    int raw = 0;
    if (waitpid(pid, &raw, 0) != pid || !WIFSTOPPED(raw)) return false; // at the program's start
    long options = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
    if (ptrace(PTRACE_SETOPTIONS, pid, nullptr, options) != 0) return false;
    bool in_replace = false;
    int signal = 0;
    for (;;) {
        if (ptrace(PTRACE_SYSCALL, pid, nullptr, signal) != 0) return false;
        if (waitpid(pid, &raw, 0) != pid || !WIFSTOPPED(raw)) return false;
        signal = 0;
        if (raw >> 16 != 0) continue; // an event stop (exec)
        if (WSTOPSIG(raw) != (SIGTRAP | 0x80)) {
            signal = WSTOPSIG(raw); // a signal for the program: delivered
            continue;
        }
        __ptrace_syscall_info info = {};
        if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) return false;
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
            in_replace = info.entry.nr == SYS_rename &&
                         ends_with(traced_text(pid, info.entry.args[0]), ".$$$") &&
                         ends_with(traced_text(pid, info.entry.args[1]), "/VOLKARTA.DIR");
            if (in_replace && !after) return true;
        } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && in_replace) {
            return true;
        }
    }
}

// Waits until the run has said text on standard error (true) or has ended (false).
bool says_before_it_ends(pid_t pid, const std::string& err_path, const std::string& text) {
    for (;;) {
        if (read_file(err_path).find(text) != std::string::npos) return true;
        siginfo_t info = {};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            info.si_pid == pid)
            return read_file(err_path).find(text) != std::string::npos;
        usleep(20000);
    }
}

TEST_F(TwoProgramsE2E, ARunWaitsWhileAnotherReplacesTheFile) {
    const std::string err[2] = {io_.path() + "/err1", io_.path() + "/err2"};
    const std::string waiting =
        "volkarta: Waiting for another program to finish with C:\\VOLKARTA.DIR...";
    for (bool after : {false, true}) {
        SCOPED_TRACE(after ? "the new file just renamed into place"
                           : "the old file moved to the backup name, the new one not yet in place");
        drive_.write("VOLKARTA.DIR", base_);
        fs::remove(drive_.at("VOLKARTA.BAK"));
        pid_t first = start_indexing(drive_.path(), one_, err[0], true);
        ASSERT_TRUE(hold_at_replace(first, after)) << read_file(err[0]);
        // The second run starts while the first is held there: it waits for the first.
        pid_t second = start_indexing(drive_.path(), two_, err[1]);
        bool waited = says_before_it_ends(second, err[1], waiting);
        ASSERT_EQ(ptrace(PTRACE_DETACH, first, nullptr, nullptr), 0);
        int status[2] = {wait_status(first), wait_status(second)};
        std::string said = read_file(err[1]);
        EXPECT_TRUE(waited) << said;
        EXPECT_EQ(status[0], 0) << read_file(err[0]);
        Disks found = disks();
        EXPECT_EQ(found["BASE"].size(), static_cast<size_t>(BASE_FILES));
        EXPECT_EQ(found["ONE"].size(), static_cast<size_t>(DISK_FILES));
        if (status[1] == 0) {
            EXPECT_EQ(found["TWO"].size(), static_cast<size_t>(DISK_FILES)) << said;
        } else {
            // Let go of too late on a machine that is very busy.
            EXPECT_EQ(status[1], 2) << said;
            EXPECT_NE(said.find("is in use by another program, nothing indexed"), std::string::npos)
                << said;
        }
    }
}

// The menu program in dir. Its clock steps a second at each reading, so that the banner's pause
// ends after its readings instead of after seconds of the machine's time; with waits_too, the
// wait for another program's lock too.
vt::SessionOptions menu_program(const std::string& dir, bool waits_too = false) {
    vt::SessionOptions options;
    options.argv = {VOLKARTA_BIN};
    options.cwd = dir;
    options.env = stepping_clock_env(waits_too);
    options.env.push_back("VKAICNF=VOLKARTA.CNF");
    return options;
}

// The menu program started in the drive's directory, at its main menu with the catalogue loaded.
testing::AssertionResult start_menu_program(std::unique_ptr<vt::VtSession>* session,
                                            const std::string& dir) {
    *session = std::make_unique<vt::VtSession>(menu_program(dir));
    return e2e::reach_main_menu(**session, {.load = true});
}

// ReName a disk in database: an unsaved change.
testing::AssertionResult rename_disk(vt::VtSession& s, const char* from, const char* to) {
    s.type("n");
    auto ok = s.wait_for_text("Enter old disk name:");
    if (!ok) return ok;
    s.type(std::string(from) + "\r");
    if (!(ok = s.wait_for_text("Enter new disk name:"))) return ok;
    s.type(std::string(to) + "\r");
    return s.wait_for_text(std::string("Name changed to ") + to);
}

// "Write database to disk" under the name loaded, up to its question or its end.
void write_database(vt::VtSession& s) {
    s.type("w");
    ASSERT_TRUE(s.wait_for_text("Enter/edit output database file name or ESC:"));
    s.type(key::Enter);
}

testing::AssertionResult quit(vt::VtSession& s) {
    s.type("q");
    auto ok = s.wait_for_text("Return to DOS? ");
    if (!ok) return ok;
    s.type("y");
    int status = -1;
    if (!(ok = s.wait_for_exit(&status))) return ok;
    if (status != 0) return testing::AssertionFailure() << "exit status " << status;
    return testing::AssertionSuccess();
}

TEST_F(TwoProgramsE2E, TheMenuProgramAsksBeforeWritingOverAnotherProgramsSave) {
    const std::string question = "C:\\VOLKARTA.DIR has been changed by another program since it";
    for (bool other_is_batch : {true, false}) {
        SCOPED_TRACE(other_is_batch ? "a batch run adds a disk" : "a second menu program saves");
        drive_.write("VOLKARTA.DIR", base_);
        fs::remove(drive_.at("VOLKARTA.BAK"));
        std::unique_ptr<vt::VtSession> first;
        ASSERT_TRUE(start_menu_program(&first, drive_.path()));
        vt::VtSession& s = *first;
        ASSERT_TRUE(rename_disk(s, "BASE", "RENAMED"));

        // Meanwhile another program writes the catalogue.
        const char* theirs = other_is_batch ? "ONE" : "OTHER";
        if (other_is_batch) {
            const std::string err = io_.path() + "/err";
            ASSERT_EQ(wait_status(start_indexing(drive_.path(), one_, err)), 0) << read_file(err);
        } else {
            std::unique_ptr<vt::VtSession> second;
            ASSERT_TRUE(start_menu_program(&second, drive_.path()));
            ASSERT_TRUE(rename_disk(*second, "BASE", "OTHER"));
            write_database(*second); // it read the file as it stands: no question
            ASSERT_TRUE(second->wait_until(
                [&] { return drive_.read("VOLKARTA.DIR").find("OTHER") != std::string::npos; },
                "the second program's catalogue written"));
            EXPECT_FALSE(second->find_text("has been changed")) << second->dump();
            ASSERT_TRUE(quit(*second));
        }
        const std::string their_file = drive_.read("VOLKARTA.DIR");

        // N: their file stays.
        write_database(s);
        ASSERT_TRUE(s.wait_for_text(question));
        s.type("n");
        ASSERT_TRUE(s.wait_for_text("Database not saved"));
        EXPECT_EQ(drive_.read("VOLKARTA.DIR"), their_file);

        // Asked again, Y: this program's catalogue is written, theirs kept as the .BAK.
        s.type(" ");
        ASSERT_TRUE(s.wait_for_text("Volkarta Main Menu"));
        write_database(s);
        ASSERT_TRUE(s.wait_for_text(question));
        s.type("y");
        ASSERT_TRUE(s.wait_until(
            [&] {
                return drive_.read("VOLKARTA.BAK") == their_file &&
                       drive_.read("VOLKARTA.DIR").find("RENAMED") != std::string::npos;
            },
            "this program's catalogue written, the other's file as the backup"));
        Disks found = disks();
        EXPECT_EQ(found.count(theirs), 0u);
        EXPECT_EQ(found["RENAMED"].size(), static_cast<size_t>(BASE_FILES));
        ASSERT_TRUE(quit(s));
    }
}

// The menu program loads the catalogue, at its start or with Get database, while a batch run is
// held in its save: with the old file given the backup name and the new one not in place yet, or
// with the new file in place and its long-names file not written yet. It waits for the run to let
// go and loads the catalogue the run saved, whole.
TEST_F(TwoProgramsE2E, TheMenuProgramLoadsOnlyACatalogueWhollySaved) {
    const std::string err = io_.path() + "/err";
    const std::string waiting = "Waiting for another program to finish with C:\\VOLKARTA.DIR...";
    const std::string refused = "any in-memory data preserved - hit any key"; // its end
    for (bool at_start : {true, false}) {
        for (bool after : {false, true}) {
            SCOPED_TRACE(std::string(at_start ? "start-up load" : "Get database") + ", " +
                         (after ? "the new file just renamed into place"
                                : "the old file moved to the backup name"));
            drive_.write("VOLKARTA.DIR", base_);
            fs::remove(drive_.at("VOLKARTA.BAK"));
            vt::VtSession s(menu_program(drive_.path()));
            if (at_start) {
                ASSERT_TRUE(e2e::reach_database_prompt(s));
            } else {
                ASSERT_TRUE(e2e::reach_main_menu(s, {.load = false}));
                s.type("g");
                ASSERT_TRUE(s.wait_for_text("Enter/edit input database file name or ESC:"));
            }
            pid_t run = start_indexing(drive_.path(), one_, err, true);
            ASSERT_TRUE(hold_at_replace(run, after)) << read_file(err);
            s.type(key::Enter);
            bool waited = s.wait_for_text(waiting);
            ASSERT_EQ(ptrace(PTRACE_DETACH, run, nullptr, nullptr), 0);
            EXPECT_EQ(wait_status(run), 0) << read_file(err);
            EXPECT_TRUE(waited) << s.dump();
            // Loaded: "Ready" below the message, or the start's menu drawn anew without it. Or
            // refused, a key awaited.
            ASSERT_TRUE(s.wait_until(
                [&] {
                    return s.find_text(refused) ||
                           (s.find_text("Volkarta Main Menu") &&
                            (s.find_text("Ready") || !s.find_text(waiting)));
                },
                "the catalogue loaded, or the load refused"));
            if (s.find_text(refused)) {
                // Let go of too late on a machine that is very busy: nothing was loaded.
                s.type(" ");
                ASSERT_TRUE(s.wait_until([&] { return !s.find_text(refused); }, "the key taken"));
                s.type("d");
                EXPECT_TRUE(s.wait_for_text("         0  disks"));
            } else {
                s.type("d");
                // BASE and the run's disk, ONE, every file the run saved.
                EXPECT_TRUE(s.wait_for_text("         2  disks"));
                Disks saved = disks();
                EXPECT_EQ(saved["ONE"].size(), static_cast<size_t>(DISK_FILES));
                EXPECT_TRUE(s.find_text(std::to_string(db.file_count) + "  files")) << s.dump();
            }
            ASSERT_TRUE(quit(s));
        }
    }
}

// A program that only reads the catalogue (a batch --stats, which takes no lock) while another is
// held in its save, before and just after the rename that puts the new file in place: it finds
// the old catalogue or the new one under the name, never none, and the backup holds the old.
TEST_F(TwoProgramsE2E, AReaderFindsTheOldCatalogueOrTheNewOneWhileAnotherSaves) {
    const std::string err = io_.path() + "/err";
    for (bool after : {false, true}) {
        SCOPED_TRACE(after ? "the new file just renamed into place"
                           : "the old file given the backup name");
        drive_.write("VOLKARTA.DIR", base_);
        fs::remove(drive_.at("VOLKARTA.BAK"));
        pid_t run = start_indexing(drive_.path(), one_, err, true);
        ASSERT_TRUE(hold_at_replace(run, after)) << read_file(err);
        e2e::Result read = e2e::run(drive_.path(), {"--stats"});
        ASSERT_EQ(ptrace(PTRACE_DETACH, run, nullptr, nullptr), 0);
        EXPECT_EQ(wait_status(run), 0) << read_file(err);
        EXPECT_EQ(read.status, 0) << read.err;
        EXPECT_NE(read.out.find(after ? "         2  disks" : "         1  disks"),
                  std::string::npos)
            << read.out << read.err;
        EXPECT_EQ(drive_.read("VOLKARTA.BAK"), base_);
        EXPECT_EQ(disks()["ONE"].size(), static_cast<size_t>(DISK_FILES));
    }
}

// Get database while another program holds the catalogue throughout: the menu program waits, then
// says it and keeps the catalogue it has. Its clock steps at each reading, the wait's too.
TEST_F(TwoProgramsE2E, GetDatabaseKeepsTheCatalogueInMemoryWhileAnotherHoldsTheFile) {
    drive_.write("VOLKARTA.DIR", base_);
    vt::VtSession s(menu_program(drive_.path(), true));
    ASSERT_TRUE(e2e::reach_main_menu(s, {.load = true}));
    int held = open(drive_.at("VOLKARTA.DIR").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    s.type("g");
    ASSERT_TRUE(s.wait_for_text("Enter/edit input database file name or ESC:"));
    s.type(key::Enter);
    EXPECT_TRUE(s.wait_for_text("Waiting for another program to finish with C:\\VOLKARTA.DIR..."));
    EXPECT_TRUE(s.wait_for_text("any in-memory data preserved - hit any key"));
    EXPECT_TRUE(s.find_text("C:\\VOLKARTA.DIR is in use by another program, not loaded,"))
        << s.dump();
    close(held);
    s.type(" ");
    ASSERT_TRUE(s.wait_until([&] { return !s.find_text("in use by another program"); },
                             "the message's key taken"));
    s.type("d");
    EXPECT_TRUE(s.wait_for_text("         1  disks"));
    EXPECT_TRUE(s.find_text(std::to_string(BASE_FILES) + "  files")) << s.dump();
    ASSERT_TRUE(quit(s));
}

} // namespace
