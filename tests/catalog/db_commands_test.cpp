#include "catalog/db_commands.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "catalog/database.h"
#include "catalog/database_file.h"
#include "catalog/startup.h"
#include "dos/drives.h"
#include "dos/memory.h"
#include "dos/terminal.h"
#include "indexing/arc_table.h"
#include "reports/selection.h"
#include "support/program_state.h"
#include "support/scratch_drive.h"
#include "ui/config.h"
#include "ui/config_file.h"
#include "ui/console.h"

namespace {

namespace fs = std::filesystem;

class DbCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        drive = std::make_unique<ScratchDrive>();
        dir = drive->path();
        reset_program_state();
        startup_state.config_name = own_text("C:\\VOLKARTA.CNF");
        startup_state.database_name = own_text("C:\\VOLKARTA.DIR");
    }
    void TearDown() override {
        release_tables();
        startup_reset();
        drive.reset();
    }
    // A catalogue of one disk with `files` root files.
    void fill(uint16_t files, const char* disk = "DISK1") {
        VolumeRecord& v = db.volumes[db.volume_count++];
        std::memset(&v, 0, sizeof v);
        std::strcpy(v.name, disk);
        pad_volume_name(v.name);
        for (uint16_t i = 0; i < files; i++) {
            FileRecord& r = db.files[db.file_count];
            std::memset(&r, 0, sizeof r);
            std::snprintf(r.name, sizeof r.name, "F%u", i);
            r.volume = static_cast<uint16_t>(db.volume_count - 1);
            ASSERT_EQ(add_file(), 0);
        }
    }
    static void set_limits(uint16_t files, uint16_t subdirs, uint16_t disks) {
        cfg.limit_files = files;
        cfg.limit_subdirs = subdirs;
        cfg.limit_disks = disks;
    }
    std::unique_ptr<ScratchDrive> drive;
    std::string dir;
    uint16_t word0 = 0, word1 = 1, word5 = 5;
};

TEST_F(DbCommands, StatisticsLayout) {
    set_limits(1000, 200, 100);
    ASSERT_EQ(apply_limits(5), 0);
    fill(12);
    term_test_clear_output();
    display_statistics(&word0);
    std::string out = captured_output();
    EXPECT_NE(out.find("        12  files          (1000 max)"), std::string::npos) << out;
    EXPECT_NE(out.find("         1  subdirectories (200 max)"), std::string::npos);
    EXPECT_NE(out.find("         1  disks          (100 max)"), std::string::npos);
    EXPECT_NE(out.find("bytes of (contiguous) memory remaining."), std::string::npos);
    EXPECT_NE(out.find("Current database name: C:\\VOLKARTA.DIR"), std::string::npos);
}

TEST_F(DbCommands, StartupDefaultsFollowTheMemoryLeft) {
    dos_mem_set_budget_bytes(dos_mem_in_use() + 100000);
    startup_state.skip_db_prompt = true; // no name prompt: the missing file is simply reported
    type_keys(" ");
    ASSERT_EQ(apply_limits(0), 0);
    EXPECT_EQ(db.max_files, 1000);
    EXPECT_EQ(db.max_subdirs, 200);
    EXPECT_EQ(db.max_volumes, 100);
    EXPECT_FALSE(startup_state.skip_db_prompt);
}

TEST_F(DbCommands, FirstRunWithoutASettingsFileReadsArchivesAndAFileKeepsItsValues) {
    startup_state.skip_db_prompt = true;
    type_keys(" "); // the key the "not found" message waits for
    ASSERT_EQ(apply_limits(0), 0);
    for (const ArcRow& row : arc_table)
        EXPECT_EQ(row.setting, 1) << row.ext;
    EXPECT_EQ(cfg.extract_comments, 1);

    // Saved with every archive kind off: the next start keeps them off.
    for (ArcRow& row : arc_table)
        row.setting = 0;
    cfg.extract_comments = 0;
    type_keys("\r");
    ASSERT_EQ(save_config(), 0);
    release_tables();
    startup_state.skip_db_prompt = true;
    ASSERT_EQ(apply_limits(0), 0);
    for (const ArcRow& row : arc_table)
        EXPECT_EQ(row.setting, 0) << row.ext;
    EXPECT_EQ(cfg.extract_comments, 0);
}

TEST_F(DbCommands, ChangingLimitsWithDataAsksFirst) {
    table_sizing.fixed = true; // tables of the configured size, as VKALIMITS=fixed keeps them
    set_limits(100, 20, 10);
    ASSERT_EQ(apply_limits(5), 0);
    fill(3);
    // Unchanged limits: no question, the data stays.
    term_test_clear_output();
    ASSERT_EQ(apply_limits(5), 0);
    EXPECT_EQ(captured_output().find("Size limits cannot be changed"), std::string::npos);
    EXPECT_EQ(db.file_count, 3);

    cfg.limit_files = 200;
    type_keys("n");
    ASSERT_EQ(apply_limits(5), 0);
    EXPECT_NE(captured_output().find("Size limits cannot be changed with a database in memory."),
              std::string::npos);
    EXPECT_EQ(cfg.limit_files, 100); // back to what is allocated
    EXPECT_EQ(db.file_count, 3);

    cfg.limit_files = 200;
    type_keys("y");
    ASSERT_EQ(apply_limits(5), 0);
    EXPECT_EQ(db.max_files, 200);
    EXPECT_EQ(db.file_count, 0);
    EXPECT_EQ(db.volume_count, 0);
    EXPECT_EQ(db.subdir_count, 1);
}

TEST_F(DbCommands, GrowingTablesTakeNewLimitsWithTheCatalogueInMemory) {
    set_limits(100, 20, 10);
    ASSERT_EQ(apply_limits(5), 0);
    fill(50);
    // Raised: no question, the catalogue stays and the tables take the new size.
    cfg.limit_files = 2000;
    term_test_clear_output();
    ASSERT_EQ(apply_limits(5), 0);
    EXPECT_EQ(captured_output().find("erase"), std::string::npos);
    EXPECT_EQ(db.max_files, 2000);
    EXPECT_EQ(db.file_count, 50);
    EXPECT_STREQ(db.files[49].name, "F49");

    // Lowered below what is in memory: refused with a message, nothing erased.
    cfg.limit_files = 20;
    type_keys("x");
    ASSERT_EQ(apply_limits(5), 0);
    EXPECT_NE(captured_output().find("Size limits cannot be lowered below the database in memory:"),
              std::string::npos);
    EXPECT_NE(captured_output().find("50 files, 1 subdirectories, 1 disks"), std::string::npos);
    EXPECT_EQ(cfg.limit_files, 2000);
    EXPECT_EQ(db.max_files, 2000);
    EXPECT_EQ(db.file_count, 50);

    // Lowered to what still holds the catalogue: taken.
    cfg.limit_files = 60;
    cfg.limit_disks = 5;
    ASSERT_EQ(apply_limits(5), 0);
    EXPECT_EQ(db.max_files, 60);
    EXPECT_EQ(db.max_volumes, 5);
    EXPECT_EQ(db.file_count, 50);

    // A catalogue grown past its start size: leaving the menu with the limits untouched changes
    // nothing, raising one below what the tables hold keeps the tables.
    for (int i = 0; i < 100; i++) {
        ASSERT_TRUE(file_slot_free());
        std::memset(&db.files[db.file_count], 0, sizeof(FileRecord));
        ASSERT_EQ(add_file(), 0);
    }
    uint16_t grown = db.max_files;
    term_test_clear_output();
    ASSERT_EQ(apply_limits(5), 0);
    EXPECT_EQ(db.max_files, grown);
    cfg.limit_files = 100;
    ASSERT_EQ(apply_limits(5), 0);
    EXPECT_EQ(captured_output().find("cannot"), std::string::npos);
    EXPECT_EQ(db.file_count, 150);
    EXPECT_GE(db.max_files, 150);
}

TEST_F(DbCommands, LimitsBeyondTheWorkTableAreRefusedLikeLackOfMemory) {
    set_limits(40000, 20, 10);
    startup_state.skip_db_prompt = true;
    type_keys("n");
    EXPECT_EQ(apply_limits(5), 1);
    EXPECT_FALSE(startup_state.skip_db_prompt); // clear whenever apply_limits returns
    EXPECT_NE(
        captured_output().find("Not enough memory.  Do you want to give up and return to DOS? "),
        std::string::npos);
    EXPECT_EQ(db.max_files, 0);
    EXPECT_EQ(db.files, nullptr);
}

TEST_F(DbCommands, ReallocationMakesTheSpecListNodesAnew) {
    set_limits(100, 20, 10);
    ASSERT_EQ(apply_limits(5), 0);
    ASSERT_EQ(append_exception("README", ""), 0);
    int exceptions = count_list(cfg.exceptions);
    auto* spec = static_cast<FilespecNode*>(dos_mem_alloc(sizeof(FilespecNode)));
    ASSERT_NE(spec, nullptr);
    *spec = FilespecNode{"*", "BAK", nullptr};
    selection_state.select_specs = spec;
    auto old_spec = reinterpret_cast<uintptr_t>(spec);

    cfg.limit_files = 200;
    ASSERT_EQ(apply_limits(5), 0);
    FilespecNode* fresh = selection_state.select_specs;
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(reinterpret_cast<uintptr_t>(fresh), old_spec);
    EXPECT_STREQ(fresh->name, "*");
    EXPECT_STREQ(fresh->ext, "BAK");
    EXPECT_EQ(fresh->next, nullptr);
    EXPECT_EQ(count_list(cfg.exceptions), exceptions);
    EXPECT_STREQ(find_list(exceptions - 1, cfg.exceptions)->name, "README");
    reset_selection_state();
}

TEST_F(DbCommands, GetWithConfigurationReallocatesAndLoadsItsDatabase) {
    table_sizing.fixed = true; // tables of the configured size, as VKALIMITS=fixed keeps them
    // C:\CFG\BIG.CNF asks for other limits, and C:\CFG\BIG.DIR holds a two-file catalogue.
    fs::create_directory(dir + "/CFG");
    set_limits(500, 50, 20);
    ASSERT_EQ(apply_limits(5), 0);
    fill(2, "BIGDISK");
    db.unsaved = true;
    save_database("C:\\CFG\\BIG.DIR");
    ASSERT_FALSE(db.unsaved);
    release_text(startup_state.config_name);
    startup_state.config_name = own_text("C:\\CFG\\BIG.CNF");
    type_keys("\r");
    save_config();
    ASSERT_TRUE(fs::exists(dir + "/CFG/BIG.CNF"));

    // Back to other limits with unsaved data in memory.
    set_limits(100, 20, 10);
    type_keys("y");
    ASSERT_EQ(apply_limits(5), 0);
    fill(5, "OTHER");
    db.unsaved = true;
    term_test_clear_output();
    type_keys("y");  // reading will destroy the in-memory data
    type_keys("\r"); // the configuration name as shown
    get_database(&word1);
    std::string out = captured_output();
    size_t first = out.find("Database has not been saved");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(out.find("Database has not been saved", first + 1), std::string::npos);
    EXPECT_EQ(out.find("Size limits cannot be changed"), std::string::npos);
    EXPECT_EQ(out.find("database file name or ESC"), std::string::npos);
    EXPECT_EQ(db.max_files, 500);
    EXPECT_STREQ(startup_state.database_name, "C:\\CFG\\BIG.DIR");
    ASSERT_EQ(db.volume_count, 1);
    EXPECT_STREQ(db.volumes[0].name, "BIGDISK    ");
    EXPECT_EQ(db.file_count, 2);
}

TEST_F(DbCommands, GetAbortedAtThePromptChangesNothing) {
    set_limits(100, 20, 10);
    ASSERT_EQ(apply_limits(5), 0);
    fill(4);
    db.unsaved = true;
    type_keys("y");
    type_keys("\033");
    get_database(&word0);
    EXPECT_EQ(db.file_count, 4);
    EXPECT_TRUE(db.unsaved);
}

TEST_F(DbCommands, WriteRefusesABlankInsideTheName) {
    set_limits(100, 20, 10);
    ASSERT_EQ(apply_limits(5), 0);
    fill(1);
    db.unsaved = true;
    release_text(startup_state.database_name);
    startup_state.database_name = own_text("C:\\MY DB.DIR");
    type_keys("\r");
    type_keys(" ");
    write_database(&word0);
    EXPECT_NE(captured_output().find("You don't really want a blank in the middle"),
              std::string::npos);
    EXPECT_TRUE(db.unsaved);

    release_text(startup_state.database_name);
    startup_state.database_name = own_text("C:\\DB.DIR   ");
    type_keys("\r");
    write_database(&word0);
    EXPECT_FALSE(db.unsaved);
    EXPECT_STREQ(startup_state.database_name, "C:\\DB.DIR");
    EXPECT_TRUE(fs::exists(dir + "/DB.DIR"));
}

TEST_F(DbCommands, ClearAsksWithTheRightDefault) {
    set_limits(100, 20, 10);
    ASSERT_EQ(apply_limits(5), 0);
    term_test_clear_output();
    clear_database(&word0);
    EXPECT_NE(captured_output().find("No disks in database"), std::string::npos);

    fill(3);
    db.unsaved = false;
    term_test_clear_output();
    type_keys("\r"); // default Y
    clear_database(&word0);
    EXPECT_EQ(db.volume_count, 0);
    EXPECT_EQ(db.subdir_count, 1);

    fill(3);
    db.unsaved = true;
    term_test_clear_output();
    type_keys("\r"); // default N
    clear_database(&word0);
    EXPECT_NE(captured_output().find("Warning: in-memory data has not been saved to disk"),
              std::string::npos);
    EXPECT_EQ(db.volume_count, 1);
}

// Quitting with unsaved data asks first, the quick quit too. Quitting ends the process, so each
// run is a child process: exit code 3 means the command came back without quitting, and what the
// command wrote is handed out on the error stream.
TEST_F(DbCommands, QuitWithUnsavedDataAsksFirst) {
    set_limits(100, 20, 10);
    ASSERT_EQ(apply_limits(5), 0);
    fill(2);
    db.unsaved = true;
    auto run = [](uint16_t quick, const char* answer) {
        type_keys(answer);
        uint16_t word = quick;
        quit_command(&word);
        std::fputs(captured_output().c_str(), stderr);
        std::_Exit(3);
    };
    for (uint16_t quick : {uint16_t{0}, uint16_t{1}}) {
        SCOPED_TRACE(quick ? "^Q quick quit" : "Quit");
        EXPECT_EXIT(run(quick, "\r"), testing::ExitedWithCode(3),
                    "Warning: in-memory data has not been saved to disk(.|\n)*Return to DOS\\? ");
        EXPECT_EXIT(run(quick, "y"), testing::ExitedWithCode(0), "");
    }
}

TEST_F(DbCommands, WriteThatCannotCreateTheFileKeepsUnsaved) {
    set_limits(100, 20, 10);
    ASSERT_EQ(apply_limits(5), 0);
    fill(1);
    db.unsaved = true;
    release_text(startup_state.database_name);
    startup_state.database_name = own_text("C:\\NODIR\\DB.DIR");
    term_test_clear_output();
    type_keys("\r");
    write_database(&word0);
    EXPECT_NE(captured_output().find("Unable to open file C:\\NODIR\\DB.DIR for output"),
              std::string::npos);
    EXPECT_TRUE(db.unsaved);
    EXPECT_TRUE(fs::is_empty(dir));
}

} // namespace
