#include "catalog/recovery.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "catalog/database.h"
#include "catalog/database_file.h"
#include "catalog/startup.h"
#include "dos/terminal.h"
#include "reports/test_catalogue.h"
#include "support/full_disk.h"
#include "support/program_state.h"
#include "support/scratch_drive.h"

namespace {

namespace fs = std::filesystem;
using namespace test_catalogue;

// True when a temporary file of the recovery writer (extension .$RT) is left in dir.
bool temporary_left(const std::string& dir) {
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".$RT") return true;
    return false;
}

class Recovery : public ::testing::Test {
  protected:
    void SetUp() override {
        drive = std::make_unique<ScratchDrive>();
        reset_program_state();
        startup_state.database_name = own_text("C:\\VOLKARTA.DIR");
        ASSERT_EQ(allocate_tables(50, 10, 10), 0);
    }
    void TearDown() override {
        release_tables();
        startup_reset();
        drive.reset();
    }
    // Two disks: a subdirectory, a comment, a category and an archive member among their files.
    static void fill(const char* first_disk) {
        uint16_t a = add_test_volume(first_disk);
        uint16_t b = add_test_volume("DISK2");
        uint16_t docs = add_test_subdir(b, "\\DOCS");
        add_test_file(a, 0, "README", "TXT", dos_date(1990, 5, 1), 120, "read me first");
        uint16_t zip = add_test_file(b, docs, "PACK", "ZIP", dos_date(1989, 1, 2), 4000);
        add_test_member(zip, "INNER", "DOC", 9000, "inside");
        add_test_file(b, docs, "NOTES", "TXT", 0, 7, nullptr, "work");
    }
    // The bytes the database writer gives for the catalogue in memory.
    std::string saved_bytes() {
        bool unsaved = db.unsaved;
        save_database("C:\\SAVED.DIR");
        std::string bytes = drive->read("SAVED.DIR");
        fs::remove(drive->at("SAVED.DIR"));
        db.unsaved = unsaved;
        return bytes;
    }
    // Sets a file's modification time, seconds after an arbitrary start.
    void set_time(const std::string& name, int seconds) {
        struct timespec times[2] = {{600000000 + seconds, 0}, {600000000 + seconds, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, drive->at(name).c_str(), times, 0), 0);
    }
    // Puts a catalogue whose first disk is named first_disk into file name.
    void write_catalogue_file(const std::string& name, const char* first_disk) {
        free_catalogue();
        init_root();
        fill(first_disk);
        drive->write(name, saved_bytes());
        free_catalogue();
        init_root();
    }
    std::unique_ptr<ScratchDrive> drive;
};

TEST_F(Recovery, NamesTakeTheRecoveryExtension) {
    struct Case {
        const char* database;
        const char* recovery;
    } const cases[] = {
        {"C:\\WORK\\VOLKARTA.DIR", "C:\\WORK\\VOLKARTA.$R$"},
        {"B:MYDISKS", "B:MYDISKS.$R$"},
        {"C:\\ODD.$R$", "C:\\ODD.$R_"}, // never the database itself
        {"C:\\odd.$r$", "C:\\odd.$R_"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(recovery_name(c.database), c.recovery) << c.database;
}

TEST_F(Recovery, WrittenInTheDatabaseFormatAndReplacingAnEarlierOne) {
    drive->write("VOLKARTA.$R$", "an earlier recovery file");
    fill("DISK1");
    db.unsaved = true;
    std::string expected = saved_bytes();
    std::string host;
    ASSERT_EQ(write_recovery("C:\\VOLKARTA.DIR", &host), 0);
    EXPECT_EQ(host, drive->at("VOLKARTA.$R$"));
    EXPECT_EQ(drive->read("VOLKARTA.$R$"), expected);
    EXPECT_FALSE(temporary_left(drive->path()));
    EXPECT_TRUE(db.unsaved);
    EXPECT_EQ(db.file_count, 4);

    // It loads back to the same catalogue.
    load_database("C:\\VOLKARTA.$R$");
    EXPECT_EQ(db.volume_count, 2);
    EXPECT_EQ(saved_bytes(), expected);
}

TEST_F(Recovery, AFailedWriteLeavesTheEarlierFileAndNoTemporary) {
    drive->write("VOLKARTA.$R$", "an earlier recovery file");
    fill("DISK1");
    {
        FullDisk full(30);
        EXPECT_EQ(write_recovery("C:\\VOLKARTA.DIR", nullptr), 1);
    }
    EXPECT_EQ(drive->read("VOLKARTA.$R$"), "an earlier recovery file");
    EXPECT_FALSE(temporary_left(drive->path()));
    EXPECT_EQ(write_recovery("Q:\\VOLKARTA.DIR", nullptr), 1); // no such drive
}

TEST_F(Recovery, ADiskStillBeingReadIsLeftOut) {
    fill("DISK1");
    std::string expected = saved_bytes();
    // Records of the next disk are in the tables before the disk is counted.
    uint16_t next = db.volume_count;
    uint16_t sub = add_test_subdir(next, "\\GAMES");
    add_test_file(next, 0, "SETUP", "EXE");
    add_test_file(next, sub, "PLAY", "COM");
    ASSERT_EQ(write_recovery("C:\\VOLKARTA.DIR", nullptr), 0);
    EXPECT_EQ(drive->read("VOLKARTA.$R$"), expected);
    EXPECT_EQ(db.file_count, 6); // the tables themselves are untouched
    EXPECT_EQ(db.subdir_count, 3);
}

TEST_F(Recovery, EndHookWritesOnlyWithUnsavedChanges) {
    fill("DISK1");
    db.unsaved = false;
    recovery_end_hook(SIGTERM);
    EXPECT_FALSE(fs::exists(drive->at("VOLKARTA.$R$")));
    db.unsaved = true;
    std::string expected = saved_bytes();
    recovery_end_hook(SIGHUP);
    EXPECT_EQ(drive->read("VOLKARTA.$R$"), expected);
}

TEST_F(Recovery, StartOffersANewerRecoveryFile) {
    const std::string newer = "Recovery file C:\\VOLKARTA.$R$ is newer than the database. Load it "
                              "(Y/N)? ";
    const std::string alone = "Recovery file C:\\VOLKARTA.$R$ found and no database. Load it "
                              "(Y/N)? ";
    struct Case {
        const char* what;
        bool database;
        int recovery_age; // seconds after the database; 0: no recovery file
        bool damaged;
        const char* keys;
        std::string question;   // empty: no question
        const char* first_disk; // in memory afterwards
        bool unsaved;
    } const cases[] = {
        {"newer, Y", true, 10, false, "y", newer, "RECOVERED", true},
        {"newer, N", true, 10, false, "n", newer, "ORIGINAL", false},
        {"no database, Y", false, 10, false, "y", alone, "RECOVERED", true},
        {"older", true, -10, false, "", "", "ORIGINAL", false},
        {"same time", true, 0, false, "", "", "ORIGINAL", false},
        {"damaged, Y: the database again", true, 10, true, "y", newer, "ORIGINAL", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(drive->at("VOLKARTA.DIR"));
        fs::remove(drive->at("VOLKARTA.$R$"));
        write_catalogue_file("VOLKARTA.$R$", "RECOVERED");
        if (c.damaged) drive->write("VOLKARTA.$R$", drive->read("VOLKARTA.$R$").substr(0, 60));
        if (c.database) {
            write_catalogue_file("VOLKARTA.DIR", "ORIGINAL");
            set_time("VOLKARTA.DIR", 0);
            load_database("C:\\VOLKARTA.DIR");
        }
        set_time("VOLKARTA.$R$", c.recovery_age);
        std::string recovery_bytes = drive->read("VOLKARTA.$R$");
        term_test_clear_output();
        type_keys(c.keys);
        offer_recovery();
        std::string out = captured_output();
        if (c.question.empty()) {
            EXPECT_EQ(out.find("Recovery file"), std::string::npos) << out;
        } else {
            EXPECT_NE(out.find(c.question), std::string::npos) << out;
        }
        ASSERT_GE(db.volume_count, 1);
        EXPECT_STREQ(
            db.volumes[0].name,
            (std::string(c.first_disk) + std::string(11 - std::strlen(c.first_disk), ' ')).c_str());
        EXPECT_EQ(db.unsaved, c.unsaved);
        // The offer never changes the file; only a save removes it.
        EXPECT_EQ(drive->read("VOLKARTA.$R$"), recovery_bytes);
    }
}

// Ends the program at the next key read, as a hang-up does (the terminal calls the end hook).
void end_at_this_key() {
    recovery_end_hook(SIGHUP);
}

TEST_F(Recovery, AnEndWhileTheOfferLoadsKeepsTheRecoveryFile) {
    // A damaged recovery file: its load error waits for a key, and the terminal goes away there.
    write_catalogue_file("VOLKARTA.DIR", "ORIGINAL");
    set_time("VOLKARTA.DIR", 0);
    load_database("C:\\VOLKARTA.DIR");
    drive->write("VOLKARTA.$R$", "VOLKARTA\n5.05\n\x01");
    set_time("VOLKARTA.$R$", 10);
    type_keys("y");
    term_set_refresh_hook(end_at_this_key);
    offer_recovery();
    term_set_refresh_hook(nullptr);
    EXPECT_NE(captured_output().find("Error reading database"), std::string::npos);
    EXPECT_EQ(drive->read("VOLKARTA.$R$"), "VOLKARTA\n5.05\n\x01");
    EXPECT_FALSE(temporary_left(drive->path()));
}

TEST_F(Recovery, NoOfferWithoutARecoveryFile) {
    write_catalogue_file("VOLKARTA.DIR", "ORIGINAL");
    load_database("C:\\VOLKARTA.DIR");
    term_test_clear_output();
    offer_recovery();
    EXPECT_EQ(captured_output(), "");
    EXPECT_FALSE(db.unsaved);
}

TEST_F(Recovery, ASaveRemovesTheRecoveryFileOfTheNameSaved) {
    fill("DISK1");
    drive->write("VOLKARTA.$R$", "recovery");
    drive->write("OTHER.$R$", "recovery of another database");
    save_database("C:\\OTHER.DIR");
    EXPECT_FALSE(fs::exists(drive->at("OTHER.$R$")));
    EXPECT_TRUE(fs::exists(drive->at("VOLKARTA.$R$")));
    save_database("C:\\VOLKARTA.DIR");
    EXPECT_FALSE(fs::exists(drive->at("VOLKARTA.$R$")));
}

} // namespace
