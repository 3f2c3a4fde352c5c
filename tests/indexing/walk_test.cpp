#include "indexing/walk.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <linux/capability.h>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "catalog/database.h"
#include "dos/memory.h"
#include "dos/terminal.h"
#include "indexing/arc_table.h"
#include "indexing/archive.h"
#include "indexing/disk_fixture.h"
#include "indexing/dos_names.h"
#include "indexing/walk_state.h"
#include "support/program_state.h"
#include "ui/config.h"
#include "ui/console.h"

using namespace disk_fixture;

namespace {

// What a stand-in archive reader was called with, and what it does.
struct ReaderCalls {
    std::vector<std::string> calls;
    bool raise_break = false;
};
ReaderCalls reader_calls;

// Enters one member, as a reader does, and can play a Ctrl-C pressed while it reads.
int stand_in_reader(const char* spec, const char* name, uint16_t setting) {
    reader_calls.calls.push_back(std::string(spec) + " " + name + " " + std::to_string(setting));
    if (reader_calls.raise_break) con.break_requested = true;
    FileRecord& member = db.files[db.file_count];
    member = FileRecord{};
    splitname("INSIDE.TXT", member.name, member.ext);
    member.volume = static_cast<uint16_t>(db.volume_count | MEMBER_FLAG);
    member.subdir = static_cast<uint16_t>(db.file_count - 1);
    return add_file();
}

// Removes a directory while the walk is in a sibling before it, as a user or another program may.
std::string vanishing_dir;
int removing_reader(const char*, const char*, uint16_t) {
    std::filesystem::remove_all(vanishing_dir);
    return 0;
}

// Takes root's power to read past permissions away from this thread for the object's lifetime,
// so that a directory without read permission cannot be read, as for any other user.
class WithoutDacOverride {
  public:
    WithoutDacOverride() {
        if (geteuid() != 0 || syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        dropped_ = syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~WithoutDacOverride() {
        if (dropped_) syscall(SYS_capset, &header_, saved_);
    }
    WithoutDacOverride(const WithoutDacOverride&) = delete;
    WithoutDacOverride& operator=(const WithoutDacOverride&) = delete;
    bool works() const { return geteuid() != 0 || dropped_; }

  private:
    __user_cap_header_struct header_ = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2] = {};
    bool dropped_ = false;
};

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

// What the memory budget is charged for a block of n bytes.
uint64_t charge_of(size_t n) {
    uint64_t before = dos_mem_in_use();
    void* probe = dos_mem_alloc(n);
    uint64_t charge = dos_mem_in_use() - before;
    dos_mem_free(probe);
    return charge;
}

class WalkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_program_state();
        ASSERT_EQ(allocate_tables(100, 20, 5), 0);
        saved_row_ = arc_table[7];
        reader_calls = ReaderCalls{};
        cfg.make_id_entries = 0;
        cfg.auto_category = 0;
        cfg.ask_extract = 0;
        cfg.index_hidden = 0;
        map_drive('A', tree_.path());
    }
    void TearDown() override {
        arc_table[7] = saved_row_;
        release_tables();
        unmap_drive('A');
    }
    // Root files, a two-level directory and an empty one.
    void make_tree() {
        tree_.file("A.TXT", "aaa");
        tree_.file("B.ZIP", "zz");
        tree_.file("X/X1.TXT", "x1");
        tree_.file("X/Y/Y1.TXT", "y1");
        tree_.dir("Z");
    }
    void use_stand_in_reader(uint16_t setting) {
        arc_table[7].reader = stand_in_reader;
        arc_table[7].setting = setting;
    }
    HostTree tree_;
    ArcRow saved_row_{};
};

TEST_F(WalkTest, IndexModeEntersTheTreeInPreOrder) {
    make_tree();
    use_stand_in_reader(1);
    cfg.make_id_entries = 1;
    cfg.auto_category = 1;
    std::strcpy(cfg.auto_category_text, "GAMES");
    db.volume_count = 1; // the disk being indexed becomes volume 1
    vkaifl("A:\\", 0, 0);

    EXPECT_EQ(
        describe_volume(1),
        (std::vector<std::string>{"\\A.TXT 3", "\\B.ZIP 2", "  INSIDE.TXT in B.ZIP", "\\X .ID",
                                  "\\X\\X1.TXT 2", "\\X\\Y .ID", "\\X\\Y\\Y1.TXT 2", "\\Z .ID"}));
    EXPECT_EQ(subdir_paths(1), (std::vector<std::string>{"\\X", "\\X\\Y", "\\Z"}));
    EXPECT_EQ(reader_calls.calls, (std::vector<std::string>{"A:\\*.* B.ZIP 1"}));
    for (uint16_t i = 0; i < db.file_count; i++) {
        const FileRecord& record = db.files[i];
        bool member = record.volume & MEMBER_FLAG;
        EXPECT_STREQ(record.category, member ? nullptr : "GAMES") << i;
    }
    // The .ID entry of \X\Y points at its own SubdirEntry.
    EXPECT_STREQ(db.subdirs[db.files[5].subdir].path, "\\X\\Y");
    EXPECT_NE(captured_output().find("No files found in A:\\Z\\*.*"), std::string::npos);
    EXPECT_FALSE(walk_state.abort_walk);
}

TEST_F(WalkTest, ShowModePrintsAndPagesWithoutEnteringAnything) {
    for (int i = 0; i < 30; i++)
        tree_.file("F" + std::to_string(10 + i) + ".TXT");
    tree_.dir("EMPTY");
    type_keys(" ");
    walk_state.list_lines = 1;
    vkaifl("A:\\", 1, 0);
    std::string out = captured_output();
    EXPECT_NE(out.find("A:\\*.*"), std::string::npos);
    EXPECT_NE(out.find("  F39.TXT"), std::string::npos);
    EXPECT_NE(out.find("--More--"), std::string::npos);
    EXPECT_NE(out.find("No files found in A:\\EMPTY\\*.*"), std::string::npos);
    EXPECT_EQ(db.file_count, 0);
    EXPECT_EQ(db.subdir_count, 1);
}

TEST_F(WalkTest, CtrlCAtTheMorePauseEndsTheListing) {
    for (int i = 0; i < 30; i++)
        tree_.file("F" + std::to_string(10 + i) + ".TXT");
    tree_.file("SUB/INNER.TXT");
    for (int i = 0; i < 40; i++)
        tree_.dir("EMPTY" + std::to_string(10 + i));
    push_key(KEY_CTRL_C); // the key that answers the pause
    walk_state.list_lines = 1;
    vkaifl("A:\\", 1, 0);
    std::string out = captured_output();
    EXPECT_EQ(occurrences(out, "--More--"), 1u);
    EXPECT_EQ(out.find("F39.TXT"), std::string::npos);
    EXPECT_EQ(out.find("INNER"), std::string::npos);
    EXPECT_EQ(out.find("No files found"), std::string::npos) << out;
}

TEST_F(WalkTest, HiddenFilesOnlyWithIndexHidden) {
    tree_.file("ONLY/.secret", "s");
    for (int hidden = 0; hidden < 2; hidden++) {
        release_tables();
        ASSERT_EQ(allocate_tables(100, 20, 5), 0);
        term_test_clear_output();
        cfg.index_hidden = static_cast<uint16_t>(hidden);
        vkaifl("A:\\", 0, 0);
        bool said_empty =
            captured_output().find("No files found in A:\\ONLY\\*.*") != std::string::npos;
        EXPECT_EQ(said_empty, hidden == 0);
        EXPECT_EQ(db.file_count, hidden == 0 ? 0 : 1);
        EXPECT_EQ(db.subdir_count, 2);
    }
}

TEST_F(WalkTest, DirectoriesOnlyEntersNoFiles) {
    make_tree();
    cfg.make_id_entries = 1;
    vkaifl("A:\\", 0, 1);
    EXPECT_EQ(describe_volume(0), (std::vector<std::string>{"\\X .ID", "\\X\\Y .ID", "\\Z .ID"}));
}

TEST_F(WalkTest, QueryArchiveExtraction) {
    tree_.file("B.ZIP");
    use_stand_in_reader(2);
    cfg.ask_extract = 1;
    struct Case {
        const char* answer;
        size_t records;
    };
    for (const Case& c : {Case{"N", 1}, Case{"\r", 2}}) {
        release_tables();
        ASSERT_EQ(allocate_tables(100, 20, 5), 0);
        term_test_clear_output();
        type_keys(c.answer);
        vkaifl("A:\\", 0, 0);
        EXPECT_NE(captured_output().find("Extract file/comment info from B.ZIP? "),
                  std::string::npos);
        EXPECT_EQ(db.file_count, c.records) << c.answer;
    }
}

TEST_F(WalkTest, TableLimitsStopTheWalk) {
    table_sizing.fixed = true; // tables of the configured size, as VKALIMITS=fixed keeps them
    make_tree();
    struct Case {
        uint16_t files, subdirs;
        const char* message;
        uint16_t file_count, subdir_count;
    };
    const Case cases[] = {
        {3, 20, "Reached limit of 3 files", 2, 2},
        {100, 2, "Reached limit of 2 subdirectories", 2, 1},
    };
    for (const Case& c : cases) {
        release_tables();
        ASSERT_EQ(allocate_tables(c.files, c.subdirs, 5), 0);
        term_test_clear_output();
        walk_state.abort_walk = false;
        uint64_t before = dos_mem_in_use();
        vkaifl("A:\\", 0, 0);
        EXPECT_NE(captured_output().find(c.message), std::string::npos) << c.message;
        EXPECT_TRUE(walk_state.abort_walk);
        EXPECT_EQ(db.file_count, c.file_count) << c.message;
        EXPECT_EQ(db.subdir_count, c.subdir_count) << c.message;
        // Nothing is left allocated besides the paths of the entries that were committed.
        uint64_t paths = 0;
        for (uint16_t k = 1; k < db.subdir_count; k++)
            paths += charge_of(std::strlen(db.subdirs[k].path) + 1);
        EXPECT_EQ(dos_mem_in_use(), before + paths) << c.message;
    }
}

TEST_F(WalkTest, FullLoadedTableIsRefusedBeforeAnyWrite) {
    table_sizing.fixed = true; // tables of the configured size, as VKALIMITS=fixed keeps them
    tree_.file("A.TXT");
    ASSERT_EQ(allocate_tables(2, 20, 5), 0);
    db.file_count = 2; // as a loaded database may leave it
    vkaifl("A:\\", 0, 0);
    EXPECT_NE(captured_output().find("Reached limit of 2 files"), std::string::npos);
    EXPECT_EQ(db.file_count, 2);
    EXPECT_TRUE(walk_state.abort_walk);
}

TEST_F(WalkTest, LowMemorySkipsTheRestOfADirectoryOnly) {
    tree_.file("A.TXT");
    tree_.file("B.TXT");
    tree_.file("X/X1.TXT");
    tree_.file("X/X2.TXT");
    // Room for the walk's buffers and the lister's result; the reserve is then already crossed.
    dos_mem_set_budget_bytes(dos_mem_in_use() + 2 * charge_of(255) + charge_of(2) + 4000);
    vkaifl("A:\\", 0, 0);
    EXPECT_EQ(describe_volume(0), (std::vector<std::string>{"\\A.TXT 1", "\\X\\X1.TXT 1"}));
    EXPECT_NE(captured_output().find("Almost out of memory, directory partially processed"),
              std::string::npos);
    EXPECT_FALSE(walk_state.abort_walk);
}

TEST_F(WalkTest, OutOfMemoryForTheBuffersAbortsTheWalk) {
    tree_.file("A.TXT");
    dos_mem_set_budget_bytes(dos_mem_in_use() + 100);
    vkaifl("A:\\", 0, 0);
    EXPECT_NE(captured_output().find("Out of memory in routine vkaifl"), std::string::npos);
    EXPECT_TRUE(walk_state.abort_walk);
    EXPECT_EQ(db.file_count, 0);
}

TEST_F(WalkTest, BreakInIndexModeStopsTheWalkAtOnce) {
    // A Ctrl-C while X1.ZIP is read: nothing after it is entered, neither the rest of X nor its
    // subdirectory nor Y, and the directories left get no "No files found" line.
    tree_.file("X/X1.ZIP");
    tree_.file("X/X2.TXT");
    tree_.file("X/XX/XX1.TXT");
    tree_.file("Y/Y1.TXT");
    for (const char* empty : {"Y/E1", "Y/E2", "Z1", "Z2"})
        tree_.dir(empty);
    use_stand_in_reader(1);
    reader_calls.raise_break = true;
    vkaifl("A:\\", 0, 0);
    EXPECT_EQ(describe_volume(0),
              (std::vector<std::string>{"\\X\\X1.ZIP 1", "  INSIDE.TXT in X1.ZIP"}));
    EXPECT_EQ(subdir_paths(0), (std::vector<std::string>{"\\X"}));
    std::string out = captured_output();
    EXPECT_NE(out.find("No files found in A:\\*.*"), std::string::npos) << out; // before it
    EXPECT_EQ(occurrences(out, "No files found"), 1u) << out;
}

TEST_F(WalkTest, CtrlCTypedDuringTheWalkIsSeenAndOtherKeysStay) {
    tree_.file("A.TXT");
    struct Case {
        const char* typed;
        bool broken;
        uint16_t file_count;
        const char* left; // keys still pending afterwards
    };
    const Case cases[] = {
        {"\x03", true, 0, ""},
        {"q", false, 1, "q"},
        {"qr\x03", true, 0, "qr"}, // typed ahead, then Ctrl-C
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        release_tables();
        ASSERT_EQ(allocate_tables(100, 20, 5), 0);
        con.break_requested = false;
        type_keys(c.typed);
        vkaifl("A:\\", 0, 0);
        EXPECT_EQ(con.break_requested, c.broken);
        EXPECT_EQ(db.file_count, c.file_count);
        for (const char* k = c.left; *k; k++)
            EXPECT_EQ(get_key(), *k);
        EXPECT_EQ(con.key_count, 0);
    }
}

TEST_F(WalkTest, ListerModes) {
    tree_.file("ONE.TXT");
    tree_.file("TWO.DAT");
    tree_.dir("SUB1");
    tree_.dir("SUB2");
    char* subdirs = FILEDIRX("A:\\*.*", LIST_SUBDIRS, 0);
    ASSERT_NE(subdirs, nullptr);
    EXPECT_EQ(std::string(subdirs, 10), std::string("SUB1\0SUB2\0", 10));
    EXPECT_EQ(subdirs[10], '\0');
    release_text(subdirs);

    char* none = FILEDIRX("A:\\*.XYZ", LIST_FILES, 1);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none[0], '\0');
    release_text(none);
    char* some = FILEDIRX("A:\\*.TXT", LIST_FILES, 1);
    ASSERT_NE(some, nullptr);
    EXPECT_EQ(some[0], 'F');
    release_text(some);
    EXPECT_NE(captured_output().find("  ONE.TXT"), std::string::npos);
    EXPECT_EQ(captured_output().find("TWO.DAT"), std::string::npos);
    EXPECT_EQ(db.file_count, 0);
}

TEST_F(WalkTest, OnlyRegularFilesAreOpened) {
    // A FIFO under an archive's name, and a link to it: a reader that opened either would block
    // or act on a device. The FIFO's watch records every open.
    std::string fifo = tree_.path() + "/X.ZIP";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::filesystem::create_symlink(fifo, tree_.path() + "/LINK.ZIP");
    tree_.file("REAL.ZIP", "not really a zip");
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, fifo.c_str(), IN_OPEN), 0);
    arc_table[7] = ArcRow{"ZIP", zipadd, 1};
    cfg.index_hidden = 1;
    vkaifl("A:\\", 0, 0);
    char event[sizeof(inotify_event) + 256];
    errno = 0;
    EXPECT_EQ(read(watch, event, sizeof event), -1) << "the FIFO was opened";
    EXPECT_EQ(errno, EAGAIN);
    close(watch);
    std::string out = captured_output();
    EXPECT_NE(out.find("Unable to open A:\\X.ZIP"), std::string::npos) << out;
    EXPECT_NE(out.find("Unable to open A:\\LINK.ZIP"), std::string::npos) << out;
    EXPECT_EQ(out.find("Unable to open A:\\REAL.ZIP"), std::string::npos) << out;
    EXPECT_EQ(describe_volume(0),
              (std::vector<std::string>{"\\LINK.ZIP 0", "\\REAL.ZIP 16", "\\X.ZIP 0"}));
}

TEST_F(WalkTest, UnreadableDirectoryIsNamedAndTheWalkGoesOn) {
    struct Case {
        const char* how;
        bool vanishes;
        mode_t mode; // of B, when it stays
    };
    const Case cases[] = {
        {"without read permission", false, 0},
        {"listed but not entered (r without x)", false, 0444},
        {"removed", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        HostTree disk;
        disk.file("A/PACK.ZIP");
        disk.file("B/INSIDE.TXT");
        disk.file("C/LAST.TXT");
        map_drive('A', disk.path());
        release_tables();
        ASSERT_EQ(allocate_tables(100, 20, 5), 0);
        term_test_clear_output();
        vanishing_dir = disk.path() + "/B";
        arc_table[7].reader = removing_reader;
        arc_table[7].setting = c.vanishes ? 1 : 0;
        if (!c.vanishes) {
            ASSERT_EQ(chmod(vanishing_dir.c_str(), c.mode), 0);
        }
        {
            WithoutDacOverride unprivileged;
            if (!unprivileged.works()) GTEST_SKIP() << "cannot give up root's DAC override";
            vkaifl("A:\\", 0, 0);
        }
        if (!c.vanishes) chmod(vanishing_dir.c_str(), 0755);
        std::string out = captured_output();
        EXPECT_NE(out.find("Unable to read directory A:\\B"), std::string::npos) << out;
        EXPECT_EQ(out.find("A:\\B\\"), std::string::npos) << out;
        EXPECT_EQ(describe_volume(0),
                  (std::vector<std::string>{"\\A\\PACK.ZIP 1", "\\C\\LAST.TXT 1"}));
        EXPECT_EQ(subdir_paths(0), (std::vector<std::string>{"\\A", "\\B", "\\C"}));
        EXPECT_FALSE(walk_state.abort_walk);
    }
}

TEST_F(WalkTest, OverlongPathIsReportedByItsStart) {
    // Twenty-eight levels of eight-letter names: A:\ and 27 of them leave room for "\*.*" in the
    // walk's 255-byte buffer, the 28th does not.
    std::string deep;
    for (int level = 1; level <= 28; level++) {
        char name[10];
        std::snprintf(name, sizeof name, "LEVEL%03d", level);
        deep += std::string(deep.empty() ? "" : "/") + name;
    }
    tree_.file(deep + "/DEEPEST.TXT");
    tree_.file("ZZ/AFTER.TXT");
    release_tables();
    ASSERT_EQ(allocate_tables(100, 40, 5), 0);
    vkaifl("A:\\", 0, 0);
    std::string dos_path = "A:\\" + deep;
    for (char& ch : dos_path)
        if (ch == '/') ch = '\\';
    std::string out = captured_output();
    EXPECT_NE(out.find("Path too long, skipped: " + dos_path.substr(0, 48) + "..."),
              std::string::npos)
        << out;
    std::vector<std::string> paths = subdir_paths(0);
    ASSERT_EQ(paths.size(), 28u); // 27 levels and \ZZ
    EXPECT_EQ(paths[26], dos_path.substr(2, dos_path.rfind('\\') - 2));
    EXPECT_EQ(paths[27], "\\ZZ");
    EXPECT_EQ(describe_volume(0), (std::vector<std::string>{"\\ZZ\\AFTER.TXT 1"}));
    EXPECT_FALSE(walk_state.abort_walk);
}

} // namespace
