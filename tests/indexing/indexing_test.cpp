#include "indexing/indexing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "catalog/database.h"
#include "catalog/startup.h"
#include "dos/drives.h"
#include "dos/memory.h"
#include "dos/terminal.h"
#include "indexing/arc_table.h"
#include "indexing/disk_fixture.h"
#include "indexing/dos_names.h"
#include "indexing/walk_state.h"
#include "support/program_state.h"
#include "ui/config.h"
#include "ui/console.h"

using namespace disk_fixture;

namespace {

struct StandInMember {
    const char* name;
    uint32_t size;
    uint16_t date;
};
std::vector<StandInMember> stand_in_members;

// Enters the members listed in stand_in_members behind the archive, as a reader does.
int stand_in_reader(const char*, const char*, uint16_t) {
    for (const StandInMember& m : stand_in_members) {
        FileRecord& member = db.files[db.file_count];
        member = FileRecord{};
        splitname(m.name, member.name, member.ext);
        member.size = m.size;
        member.date = m.date;
        member.volume = static_cast<uint16_t>(db.volume_count | MEMBER_FLAG);
        member.subdir = static_cast<uint16_t>(db.file_count - 1);
        if (add_file() != 0) return 0;
    }
    return 0;
}

uint16_t dos_date(int year, int month, int day) {
    return static_cast<uint16_t>((year - 1980) * 512 + month * 32 + day);
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        count++;
    return count;
}

// Everything the catalogue holds, one text per entry in table order, links included.
std::vector<std::string> whole_catalogue() {
    std::vector<std::string> lines;
    for (uint16_t i = 0; i < db.volume_count; i++) {
        const VolumeRecord& v = db.volumes[i];
        lines.push_back("volume " + std::string(v.name) + " " + std::to_string(v.bytes_total) +
                        " " + std::to_string(v.bytes_free) + " " + std::to_string(v.nfiles) + " " +
                        std::to_string(v.nsubdirs) + " " + std::to_string(v.date_indexed) + " " +
                        v.bootable);
    }
    for (uint16_t k = 0; k < db.subdir_count; k++)
        lines.push_back("subdir " + std::to_string(db.subdirs[k].volume) + " " +
                        db.subdirs[k].path);
    for (uint16_t j = 0; j < db.file_count; j++) {
        const FileRecord& f = db.files[j];
        lines.push_back("file " + std::string(f.name) + "." + f.ext + " " + std::to_string(f.date) +
                        " " + std::to_string(f.time) + " " + std::to_string(f.size) + " " +
                        std::to_string(f.volume) + " " + std::to_string(f.subdir) + " [" +
                        (f.comment ? f.comment : "-") + "] [" + (f.category ? f.category : "-") +
                        "]");
    }
    return lines;
}

std::string comment_at(int index) {
    if (index < 0) return "(missing)";
    return db.files[index].comment ? db.files[index].comment : "";
}

std::string category_at(int index) {
    if (index < 0) return "(missing)";
    return db.files[index].category ? db.files[index].category : "";
}

void note(int index, const char* comment, const char* category) {
    ASSERT_GE(index, 0);
    FileRecord& record = db.files[index];
    if (comment) {
        release_text(record.comment);
        record.comment = own_text(comment);
    }
    if (category) {
        release_text(record.category);
        record.category = own_text(category);
    }
}

class IndexingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_program_state();
        ASSERT_EQ(allocate_tables(200, 30, 10), 0);
        saved_row_ = arc_table[7];
        arc_table[7].reader = stand_in_reader;
        arc_table[7].setting = 1;
        stand_in_members.clear();
        cfg.make_id_entries = 1;
        cfg.auto_category = 0;
        cfg.auto_comment = 0;
        cfg.ask_extract = 0;
        cfg.ask_replace = 0;
        cfg.index_hidden = 0;
        cfg.dummy_subdirs = 0;
        std::strcpy(cfg.start_path, "A:");
        startup_state.start_date = StartDate{1991, 5, 17};
        map_drive('A', tree_.path());
    }
    void TearDown() override {
        arc_table[7] = saved_row_;
        release_tables();
        unmap_drive('A');
        unmap_drive('B');
    }
    // Runs diskadd in the mode with the keys typed in advance.
    static void run(uint16_t mode, const std::string& keys) {
        type_keys(keys);
        diskadd(&mode);
    }
    // Indexes the disk in drive A once more, as if it had been put in again.
    static void index_again(const std::string& keys = " x") {
        dos_drives_init();
        run(DISKADD_INDEX, keys);
    }
    void label(const char* name) { ASSERT_EQ(dos_write_label(1, name), 0); }
    static bool said(const std::string& text) {
        return captured_output().find(text) != std::string::npos;
    }
    HostTree tree_;
    ArcRow saved_row_{};
};

TEST_F(IndexingTest, VolumeFiguresAndCounts) {
    for (int i = 0; i < 10; i++)
        tree_.file("UTIL/F" + std::to_string(i) + ".TXT", "12345");
    for (const char* dir : {"D1", "D2"})
        for (int i = 0; i < 3; i++)
            tree_.file(std::string("UTIL/") + dir + "/G" + std::to_string(i) + ".TXT");
    label("COUNTS");
    struct Case {
        const char* start;
        uint16_t ids;
        uint16_t nfiles, nsubdirs, file_count;
        std::vector<std::string> paths;
    };
    const Case cases[] = {
        {"A:", 1, 16, 3, 20, {"\\UTIL", "\\UTIL\\D1", "\\UTIL\\D2"}},
        {"A:", 0, 16, 3, 16, {"\\UTIL", "\\UTIL\\D1", "\\UTIL\\D2"}},
        {"A:\\UTIL", 1, 16, 3, 19, {"\\UTIL", "\\UTIL\\D1", "\\UTIL\\D2"}},
        {"A:\\UTIL", 0, 16, 3, 16, {"\\UTIL", "\\UTIL\\D1", "\\UTIL\\D2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + (c.ids ? " with .ID entries" : ""));
        release_tables();
        ASSERT_EQ(allocate_tables(200, 30, 10), 0);
        std::strcpy(cfg.start_path, c.start);
        cfg.make_id_entries = c.ids;
        index_again();
        ASSERT_EQ(db.volume_count, 1);
        const VolumeRecord& v = db.volumes[0];
        EXPECT_STREQ(v.name, "COUNTS     ");
        EXPECT_EQ(v.nfiles, c.nfiles);
        EXPECT_EQ(v.nsubdirs, c.nsubdirs);
        EXPECT_EQ(db.file_count, c.file_count);
        EXPECT_EQ(subdir_paths(0), c.paths);
        EXPECT_EQ(v.bootable, 'N');
        EXPECT_EQ(v.date_indexed, dos_date(1991, 5, 17));
        EXPECT_TRUE(db.unsaved);
        if (c.ids) {
            EXPECT_EQ(describe_volume(0)[0], "\\ .ID");
        }
        int file = find_record(0, "\\UTIL", "F0", "TXT");
        ASSERT_GE(file, 0);
        EXPECT_EQ(db.files[file].size, 5u);
    }
}

TEST_F(IndexingTest, SpaceFiguresAsTheFileSystemCountsThem) {
    if (!have_mtools()) GTEST_SKIP() << "mtools not installed";
    // A 1.44 MB FAT12 image with 1024-byte clusters; a 3000-byte file takes three of them.
    std::string image = tree_.path() + "/figures.img";
    tree_.file("BIG.TXT", std::string(3000, 'b'));
    int status = 0;
    run_command("mkfs.fat -C -n FIGURES -s 2 " + image + " 1440 2>&1", &status);
    ASSERT_EQ(status, 0);
    run_command("mcopy -i " + image + " " + tree_.path() + "/BIG.TXT ::BIG.TXT 2>&1", &status);
    ASSERT_EQ(status, 0);
    // fsck.fat names the cluster size, and the clusters in use out of all of them.
    std::string report = run_command("fsck.fat -n -v " + image + " 2>&1");
    size_t per = report.find(" bytes per cluster");
    size_t counts = report.rfind(" files, ");
    ASSERT_NE(per, std::string::npos) << report;
    ASSERT_NE(counts, std::string::npos) << report;
    unsigned cluster = 0, used = 0, total = 0;
    ASSERT_EQ(std::sscanf(report.c_str() + report.rfind('\n', per) + 1, "%u", &cluster), 1);
    ASSERT_EQ(std::sscanf(report.c_str() + counts, " files, %u/%u clusters", &used, &total), 2);
    ASSERT_EQ(cluster, 1024u);
    ASSERT_EQ(used, 3u);
    map_drive('A', image);
    index_again();
    ASSERT_EQ(db.volume_count, 1);
    EXPECT_STREQ(db.volumes[0].name, "FIGURES    ");
    EXPECT_EQ(db.volumes[0].bytes_total, total * cluster);
    EXPECT_EQ(db.volumes[0].bytes_free, (total - used) * cluster);
}

TEST_F(IndexingTest, BootableFlag) {
    struct Case {
        const char* file;
        std::vector<StandInMember> members;
        char bootable;
    };
    const Case cases[] = {
        {"DOS/COMMAND.COM", {}, 'Y'},
        {"COMMAND.COM", {}, 'Y'},
        {"PACK.ZIP", {{"COMMAND.COM", 1, 0}}, 'N'},
        {"COMMAND.EXE", {}, 'N'},
    };
    label("BOOT");
    for (const Case& c : cases) {
        HostTree disk;
        disk.file(c.file);
        map_drive('A', disk.path());
        label("BOOT");
        release_tables();
        ASSERT_EQ(allocate_tables(200, 30, 10), 0);
        stand_in_members = c.members;
        run(DISKADD_INDEX, " x");
        ASSERT_EQ(db.volume_count, 1) << c.file;
        EXPECT_EQ(db.volumes[0].bootable, c.bootable) << c.file;
    }
}

TEST_F(IndexingTest, StartingSubdirectoryNotFoundLeavesTheCatalogueAlone) {
    tree_.file("ROOT.TXT");
    tree_.file("X/IN.TXT");
    label("FIRST");
    index_again();
    ASSERT_EQ(db.volume_count, 1);
    std::vector<std::string> before = describe_volume(0);
    uint16_t files = db.file_count, subdirs = db.subdir_count;

    dos_write_label(1, "SECOND");
    std::strcpy(cfg.start_path, "A:nope\\");
    term_test_clear_output();
    index_again(" x");
    EXPECT_TRUE(said("Starting subdirectory not found"));
    EXPECT_STREQ(cfg.start_path, "A:\\NOPE");
    EXPECT_EQ(db.volume_count, 1);
    EXPECT_EQ(db.file_count, files);
    EXPECT_EQ(db.subdir_count, subdirs);
    EXPECT_EQ(describe_volume(0), before);
    EXPECT_EQ(occurrences(captured_output(), "Hit space bar"), 1u); // the run ended there
}

TEST_F(IndexingTest, StartPathNormalisation) {
    struct Case {
        const char* typed;
        const char* stored;
        bool menu_redrawn;
    };
    const Case cases[] = {
        {"A:util\\", "A:\\UTIL", true},    {"A:\\", "A:", true},          {"A:   ", "A:", false},
        {"A:\\a\\b  ", "A:\\A\\B", false}, {"A:\\DOS", "A:\\DOS", false}, {"A:", "A:", false},
    };
    for (const Case& c : cases) {
        std::strcpy(cfg.start_path, c.typed);
        con.menu_shown = true;
        normalise_start_path();
        EXPECT_STREQ(cfg.start_path, c.stored) << c.typed;
        EXPECT_EQ(!con.menu_shown, c.menu_redrawn) << c.typed;
    }
    std::string longest = "A:" + std::string(64, 'd');
    std::strcpy(cfg.start_path, longest.c_str());
    normalise_start_path();
    EXPECT_EQ(std::string(cfg.start_path), "A:\\" + std::string(61, 'D'));
}

TEST_F(IndexingTest, ReindexCarriesNotesOver) {
    const uint16_t old_date = dos_date(1990, 1, 2);
    struct Case {
        uint16_t member_date;
        const char* moved_comment;
    };
    for (const Case& c : {Case{old_date, "moved"}, Case{dos_date(1990, 1, 3), nullptr}}) {
        HostTree disk;
        disk.file("ROOT.TXT", "r");
        disk.file("X/NOTE.TXT", "n");
        disk.file("X/MOVED.TXT", "12345");
        disk.stamp("X/MOVED.TXT", "1990-01-02 10:00:00");
        map_drive('A', disk.path());
        label("NOTES");
        release_tables();
        ASSERT_EQ(allocate_tables(200, 30, 10), 0);
        cfg.auto_category = 1;
        std::strcpy(cfg.auto_category_text, "AUTO");
        run(DISKADD_INDEX, " x");
        ASSERT_EQ(db.volume_count, 1);
        auto annotate = [](int index, const char* comment, const char* category) {
            ASSERT_GE(index, 0);
            FileRecord& record = db.files[index];
            if (comment) record.comment = own_text(comment);
            if (category) {
                release_text(record.category);
                record.category = own_text(category);
            }
        };
        annotate(find_record(0, "\\", "ROOT", "TXT"), "root file", nullptr);
        annotate(find_record(0, "\\X", "NOTE", "TXT"), "note", "HAND");
        annotate(find_record(0, "\\X", "MOVED", "TXT"), "moved", nullptr);
        annotate(find_record(0, "\\", "", "ID"), "disk comment", nullptr);
        annotate(find_record(0, "\\X", "", "ID"), "dir comment", nullptr);
        ASSERT_EQ(db.files[find_record(0, "\\X", "MOVED", "TXT")].date, old_date);

        // The second time NOTE.TXT has grown and MOVED.TXT lives in an archive.
        disk.file("X/NOTE.TXT", "grown");
        std::filesystem::remove(disk.path() + "/X/MOVED.TXT");
        disk.file("X/PACK.ZIP", "z");
        stand_in_members = {{"MOVED.TXT", 5, c.member_date}};
        db.unsaved = false;
        index_again();
        EXPECT_TRUE(said("Volume NOTES       replaced "));
        ASSERT_EQ(db.volume_count, 1);
        EXPECT_TRUE(db.unsaved);
        auto comment_of = [](int index) -> std::string {
            return index < 0 ? "(missing)" : db.files[index].comment ? db.files[index].comment : "";
        };
        EXPECT_EQ(comment_of(find_record(0, "\\", "ROOT", "TXT")), "root file");
        int note = find_record(0, "\\X", "NOTE", "TXT");
        EXPECT_EQ(comment_of(note), "note");
        EXPECT_STREQ(db.files[note].category, "HAND");
        EXPECT_EQ(db.files[note].size, 5u);
        EXPECT_EQ(comment_of(find_record(0, "\\", "", "ID")), "disk comment");
        EXPECT_EQ(comment_of(find_record(0, "\\X", "", "ID")), "dir comment");
        int moved = find_record(0, "\\X", "MOVED", "TXT");
        ASSERT_GE(moved, 0);
        EXPECT_TRUE(db.files[moved].volume & MEMBER_FLAG);
        EXPECT_EQ(comment_of(moved), c.moved_comment ? c.moved_comment : "");
        EXPECT_EQ(db.subdir_count, 2); // Root and the one \X
    }
}

TEST_F(IndexingTest, DecliningTheReplaceKeepsTheCatalogue) {
    tree_.file("A.TXT");
    label("SAME");
    index_again();
    std::vector<std::string> before = describe_volume(0);
    uint16_t files = db.file_count;
    cfg.ask_replace = 1;
    tree_.file("B.TXT");
    index_again(" n x");
    EXPECT_TRUE(said("This volume is already in the database, replace it? "));
    EXPECT_EQ(db.volume_count, 1);
    EXPECT_EQ(db.file_count, files);
    EXPECT_EQ(describe_volume(0), before);
}

TEST_F(IndexingTest, DiskWithoutLabel) {
    tree_.file("ONE.TXT");
    struct Case {
        const char* keys;
        const char* volume; // null: nothing catalogued
        size_t prompts;
        const char* label_after;
        bool name_only;
    };
    const Case cases[] = {
        {" E\r Efloppy1\rx", "FLOPPY1    ", 3, "(none)", true},
        {" \x1b", nullptr, 1, "(none)", false},
        {" E\x1b", nullptr, 1, "(none)", false},
        {" D \r", nullptr, 2, "(none)", false},
        {" Lnewlab\rx", "NEWLAB     ", 2, "NEWLAB     ", false},
        {" L\r", nullptr, 1, "(none)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        release_tables();
        ASSERT_EQ(allocate_tables(200, 30, 10), 0);
        dos_drives_init();
        dos_delete_label(1);
        term_test_clear_output();
        run(DISKADD_INDEX, c.keys);
        std::string out = captured_output();
        EXPECT_NE(out.find("No volume name found, enter"), std::string::npos);
        EXPECT_EQ(occurrences(out, "Hit space bar to read next disk from drive A"), c.prompts);
        EXPECT_EQ(db.volume_count, c.volume ? 1 : 0);
        if (c.volume) {
            EXPECT_STREQ(db.volumes[0].name, c.volume);
        }
        EXPECT_EQ(said("Name used but not written to disk"), c.name_only);
        dos_drives_init();
        char found[12] = {};
        EXPECT_EQ(dos_read_label(1, found) == 0 ? std::string(found) : "(none)", c.label_after);
    }
}

TEST_F(IndexingTest, ListingAtTheNoLabelMenuShowsTheDisk) {
    tree_.file("SHOWN.TXT");
    run(DISKADD_INDEX, " D\r");
    EXPECT_TRUE(said("  SHOWN.TXT"));
    EXPECT_EQ(db.file_count, 0);
}

TEST_F(IndexingTest, TwoDrivesTakeTurns) {
    HostTree second;
    second.file("B.TXT");
    map_drive('B', second.path());
    tree_.file("A.TXT");
    label("ONE");
    ASSERT_EQ(dos_write_label(2, "TWO"), 0);
    set_drive_letter(&cfg.index_drive2, 'B');
    run(DISKADD_INDEX, "   x");
    std::string out = captured_output();
    size_t a1 = out.find("next disk from drive A");
    size_t b = out.find("next disk from drive B", a1);
    size_t a2 = out.find("next disk from drive A", b);
    size_t b2 = out.find("next disk from drive B", a2);
    EXPECT_NE(a1, std::string::npos);
    EXPECT_NE(b, std::string::npos);
    EXPECT_NE(a2, std::string::npos);
    EXPECT_NE(b2, std::string::npos);
    // A directory drive keeps its one medium: the third disk is ONE again.
    EXPECT_TRUE(said("Volume ONE         replaced "));
    ASSERT_EQ(db.volume_count, 2);
    EXPECT_STREQ(db.volumes[0].name, "TWO        ");
    EXPECT_STREQ(db.volumes[1].name, "ONE        ");
}

TEST_F(IndexingTest, ChangerOfThreeImagesInOneRun) {
    if (!have_mtools()) GTEST_SKIP() << "mtools not installed";
    std::string media;
    for (const char* name : {"ALPHA", "BETA", "GAMMA"}) {
        std::string image = tree_.path() + "/" + name + ".img";
        int status = 0;
        run_command("mformat -C -f 720 -v " + std::string(name) + " -i " + image + " :: 2>&1",
                    &status);
        ASSERT_EQ(status, 0);
        media += (media.empty() ? "" : ":") + image;
    }
    map_drive('A', media);
    run(DISKADD_INDEX, "    n");
    ASSERT_EQ(db.volume_count, 3);
    EXPECT_STREQ(db.volumes[0].name, "ALPHA      ");
    EXPECT_STREQ(db.volumes[1].name, "BETA       ");
    EXPECT_STREQ(db.volumes[2].name, "GAMMA      ");
    EXPECT_EQ(occurrences(captured_output(), "Hit space bar"), 4u);
    EXPECT_TRUE(said("Error reading drive A:, is disk properly inserted?"));
}

TEST_F(IndexingTest, TableLimits) {
    table_sizing.fixed = true; // tables of the configured size, as VKALIMITS=fixed keeps them
    for (int i = 0; i < 15; i++)
        tree_.file("F" + std::to_string(10 + i) + ".TXT");
    label("LIMITS");
    struct Case {
        uint16_t files, disks, loaded_files, loaded_disks;
        const char* message;
        uint16_t volume_count, file_count;
        size_t prompts;
    };
    const Case cases[] = {
        {10, 5, 0, 0, "Reached limit of 10 files", 1, 9, 2},
        {10, 5, 10, 0, "Reached limit of 10 files", 0, 10, 0},
        {100, 1, 0, 1, "Reached limit of 1 disks", 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        release_tables();
        ASSERT_EQ(allocate_tables(c.files, 30, c.disks), 0);
        db.file_count = c.loaded_files;
        db.volume_count = c.loaded_disks;
        term_test_clear_output();
        index_again();
        EXPECT_TRUE(said(c.message));
        EXPECT_EQ(db.volume_count, c.volume_count);
        EXPECT_EQ(db.file_count, c.file_count);
        EXPECT_EQ(occurrences(captured_output(), "Hit space bar"), c.prompts);
        db.file_count = 0;
    }
}

TEST_F(IndexingTest, DummyEntries) {
    tree_.file("X/Y/FILE.TXT");
    tree_.file("COMMAND.COM");
    label("DUMMY");
    struct Case {
        uint16_t ids, subtree;
        std::vector<std::string> records;
        uint16_t nsubdirs;
    };
    const Case cases[] = {
        {0, 1, {}, 0},
        {1, 0, {"\\ .ID"}, 0},
        {1, 1, {"\\ .ID", "\\X .ID", "\\X\\Y .ID"}, 2},
    };
    for (const Case& c : cases) {
        release_tables();
        ASSERT_EQ(allocate_tables(200, 30, 10), 0);
        term_test_clear_output();
        cfg.make_id_entries = c.ids;
        cfg.dummy_subdirs = c.subtree;
        dos_drives_init();
        run(DISKADD_DUMMY, " x");
        if (!c.ids) {
            EXPECT_TRUE(said("Must enable .ID entries to make dummy entries"));
            EXPECT_EQ(db.volume_count, 0);
            continue;
        }
        EXPECT_TRUE(said("Making dummy entries into database (file names not entered)"));
        ASSERT_EQ(db.volume_count, 1);
        EXPECT_EQ(describe_volume(0), c.records);
        EXPECT_EQ(db.volumes[0].nfiles, 1);
        EXPECT_EQ(db.volumes[0].nsubdirs, c.nsubdirs);
        EXPECT_EQ(db.volumes[0].bootable, '?');
    }
}

TEST_F(IndexingTest, ListDirectory) {
    tree_.file("TOP.TXT");
    tree_.file("X/INNER.TXT");
    label("LISTED");
    uint16_t mode = 0;
    type_keys("\r");
    listdir(&mode);
    std::string out = captured_output();
    EXPECT_NE(out.find("Hit return for all files on disk A, or enter path and file spec"),
              std::string::npos);
    EXPECT_LT(out.find("Volume label is LISTED"), out.find("Indexing..."));
    EXPECT_LT(out.find("Indexing..."), out.find("  TOP.TXT"));
    EXPECT_LT(out.find("  TOP.TXT"), out.find("  INNER.TXT"));
    EXPECT_NE(out.find("Hit any key to return to menu..."), std::string::npos);
    EXPECT_EQ(db.file_count, 0);
    EXPECT_EQ(db.volume_count, 0);

    term_test_clear_output();
    type_keys("a:\\x\\*.*\r");
    listdir(&mode);
    out = captured_output();
    EXPECT_NE(out.find("A:\\X\\*.*"), std::string::npos);
    EXPECT_NE(out.find("  INNER.TXT"), std::string::npos);
    EXPECT_EQ(out.find("TOP.TXT"), std::string::npos);

    term_test_clear_output();
    type_keys("\x1b");
    listdir(&mode);
    EXPECT_FALSE(said("Hit any key to return to menu..."));
}

TEST_F(IndexingTest, AutoCommentHandsOverTheNewRecords) {
    HostTree empty;
    map_drive('B', empty.path());
    ASSERT_EQ(dos_write_label(2, "EMPTY"), 0);
    tree_.file("A.TXT");
    tree_.file("B.TXT");
    label("NOTED");
    cfg.auto_comment = 1;
    set_drive_letter(&cfg.index_drive2, 'B');
    cfg.make_id_entries = 0;
    // The editor opens on the first disk's two files; F10 leaves it and the run goes on.
    run(DISKADD_INDEX, " \x1b[21~ x");
    EXPECT_TRUE(said("No files for auto-commenting"));
    EXPECT_TRUE(said("Add comments menu"));
    EXPECT_EQ(occurrences(captured_output(), "Hit space bar"), 3u);
    ASSERT_EQ(db.work_count, 2);
    EXPECT_EQ(db.work_index[0], 0);
    EXPECT_EQ(db.work_index[1], 1);
}

TEST_F(IndexingTest, CtrlCDuringTheWalkStillRecordsTheDisk) {
    tree_.file("A.TXT");
    tree_.file("X/B.TXT");
    label("BROKEN");
    run(DISKADD_INDEX, " \x03x");
    ASSERT_EQ(db.volume_count, 1);
    EXPECT_EQ(describe_volume(0), (std::vector<std::string>{"\\ .ID"}));
    EXPECT_EQ(db.volumes[0].nfiles, 0);
    EXPECT_EQ(occurrences(captured_output(), "Hit space bar"), 2u);
}

// Re-indexing a catalogued disk: three disks catalogued one after another, the middle one with
// notes, and the middle one read again.
class ReindexTest : public IndexingTest {
  protected:
    struct Disks {
        HostTree first, middle, last;
    };
    void catalogue_three(Disks& disks, uint16_t max_files, uint16_t max_subdirs) {
        release_tables();
        ASSERT_EQ(allocate_tables(max_files, max_subdirs, 10), 0);
        disks.first.file("A.TXT");
        disks.middle.file("ROOT.TXT", "r");
        disks.middle.file("X/NOTE.TXT", "n");
        disks.middle.file("X/PACK.ZIP", "z");
        disks.last.file("L.TXT");
        disks.last.file("L/M.TXT");
        stand_in_members = {{"INNER.TXT", 7, dos_date(1990, 1, 2)}};
        const std::pair<HostTree*, const char*> order[] = {
            {&disks.first, "FIRST"}, {&disks.middle, "MIDDLE"}, {&disks.last, "LAST"}};
        for (const auto& [tree, name] : order) {
            map_drive('A', tree->path());
            label(name);
            run(DISKADD_INDEX, " x");
        }
        ASSERT_EQ(db.volume_count, 3);
        note(find_record(1, "\\", "ROOT", "TXT"), "root file", nullptr);
        note(find_record(1, "\\X", "NOTE", "TXT"), nullptr, "HAND");
        note(find_record(1, "\\", "", "ID"), "disk comment", nullptr);
        note(find_record(1, "\\X", "", "ID"), "dir comment", "DIRS");
        note(member_named("INNER"), "member comment", nullptr);
        map_drive('A', disks.middle.path());
        db.unsaved = false;
        term_test_clear_output();
    }
    static int member_named(const char* name) {
        for (uint16_t j = 0; j < db.file_count; j++)
            if ((db.files[j].volume & MEMBER_FLAG) && std::strcmp(db.files[j].name, name) == 0)
                return j;
        return -1;
    }
};

TEST_F(ReindexTest, WalkCutShortKeepsTheOldVolumeAsItWas) {
    table_sizing.fixed = true; // tables of the configured size, as VKALIMITS=fixed keeps them
    struct Case {
        const char* cause;
        uint16_t max_files, max_subdirs;
        uint32_t memory_left; // 0: no limit
        const char* keys;
        const char* message;
    };
    const Case cases[] = {
        {"Ctrl-C", 100, 30, 0, " \x03", nullptr},
        {"file table full", 30, 30, 0, " ", "Reached limit of 30 files"},
        {"subdirectory table full", 100, 10, 0, " ", "Reached limit of 10 subdirectories"},
        {"memory low", 100, 30, 4000, " ", "Almost out of memory, directory partially processed"},
        {"no memory for the walk", 100, 30, 300, " ", "Out of memory in routine vkaifl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cause);
        Disks disks;
        catalogue_three(disks, c.max_files, c.max_subdirs);
        std::vector<std::string> before = whole_catalogue();
        // The disk has grown: twenty more files and ten more directories.
        for (int i = 0; i < 20; i++)
            disks.middle.file("MORE/F" + std::to_string(10 + i) + ".TXT");
        for (int i = 0; i < 10; i++)
            disks.middle.dir("D" + std::to_string(i));
        if (c.memory_left) dos_mem_set_budget_bytes(dos_mem_in_use() + c.memory_left);
        index_again(c.keys);
        dos_mem_set_budget(nullptr);
        if (c.message) {
            EXPECT_TRUE(said(c.message));
        }
        EXPECT_TRUE(said("Indexing interrupted, volume MIDDLE kept as it was"));
        EXPECT_FALSE(said("replaced"));
        EXPECT_EQ(whole_catalogue(), before);
        EXPECT_FALSE(db.unsaved);
    }
}

TEST_F(ReindexTest, TablesNeedRoomForTheNewContentsOnly) {
    // 34 records and 3 directories in all, MIDDLE holding 28 and 2: reading MIDDLE in beside its
    // old entry would need room for 62 records and 5 directories.
    Disks disks;
    for (int i = 0; i < 20; i++)
        disks.middle.file("F" + std::to_string(10 + i) + ".TXT");
    disks.middle.file("Y/IN.TXT");
    catalogue_three(disks, 40, 5);
    ASSERT_EQ(db.file_count, 34);
    std::vector<std::string> first = describe_volume(0), last = describe_volume(2);
    disks.middle.file("F10.TXT", "grown");
    index_again();
    EXPECT_FALSE(said("Reached limit"));
    EXPECT_TRUE(said("Volume MIDDLE      replaced "));
    ASSERT_EQ(db.volume_count, 3);
    EXPECT_STREQ(db.volumes[0].name, "FIRST      ");
    EXPECT_STREQ(db.volumes[1].name, "LAST       ");
    EXPECT_STREQ(db.volumes[2].name, "MIDDLE     ");
    EXPECT_EQ(describe_volume(0), first);
    EXPECT_EQ(describe_volume(1), last);
    EXPECT_EQ(db.file_count, 34);
    EXPECT_EQ(db.volumes[2].nfiles, 25);
    EXPECT_EQ(db.files[find_record(2, "\\", "F10", "TXT")].size, 5u);
    EXPECT_EQ(comment_at(find_record(2, "\\", "ROOT", "TXT")), "root file");
    EXPECT_EQ(category_at(find_record(2, "\\X", "NOTE", "TXT")), "HAND");
    EXPECT_EQ(comment_at(find_record(2, "\\", "", "ID")), "disk comment");
    EXPECT_EQ(comment_at(find_record(2, "\\X", "", "ID")), "dir comment");
    EXPECT_EQ(category_at(find_record(2, "\\X", "", "ID")), "DIRS");
    EXPECT_EQ(comment_at(member_named("INNER")), "member comment");
    EXPECT_TRUE(db.unsaved);
}

TEST_F(IndexingTest, MemoryRunningOutWhileNotesAreCarriedKeepsTheOldVolume) {
    // Sixty long comments: copying them takes about 16 KB, more than is left once the disk has
    // been read again.
    for (int i = 0; i < 60; i++)
        tree_.file("F" + std::to_string(10 + i) + ".TXT");
    label("NOTES");
    index_again();
    std::string long_comment(250, 'c');
    for (uint16_t j = 1; j < db.file_count; j++)
        note(j, long_comment.c_str(), nullptr);
    db.unsaved = false;
    std::vector<std::string> before = whole_catalogue();
    term_test_clear_output();
    dos_mem_set_budget_bytes(dos_mem_in_use() + 12000);
    index_again();
    dos_mem_set_budget(nullptr);
    EXPECT_FALSE(said("Almost out of memory"));
    EXPECT_TRUE(said("Out of memory in diskadd, in-memory data for this disk garbaged"));
    EXPECT_TRUE(said("Indexing interrupted, volume NOTES kept as it was"));
    EXPECT_EQ(whole_catalogue(), before);
    EXPECT_FALSE(db.unsaved);
    EXPECT_EQ(occurrences(captured_output(), "Hit space bar"), 1u); // the run ended
}

TEST_F(IndexingTest, NotesFromSeveralOldRecordsOfOnePlace) {
    // NOTE.TXT both as a plain file and, with the same size and date, inside A.ZIP: each new copy
    // matches both old ones. The comment comes from the first old record in table order (the
    // member, behind A.ZIP), the category from the last (the plain file).
    tree_.file("A.ZIP", "z");
    tree_.file("NOTE.TXT", "1234567");
    tree_.stamp("NOTE.TXT", "1990-01-02 10:00:00");
    stand_in_members = {{"NOTE.TXT", 7, dos_date(1990, 1, 2)}};
    label("SEVERAL");
    index_again();
    ASSERT_EQ(
        describe_volume(0),
        (std::vector<std::string>{"\\ .ID", "\\A.ZIP 1", "  NOTE.TXT in A.ZIP", "\\NOTE.TXT 7"}));
    note(2, "member", "C-MEMBER");
    note(3, "plain", "C-PLAIN");
    index_again();
    ASSERT_EQ(db.volume_count, 1);
    for (int index : {2, 3}) {
        EXPECT_EQ(comment_at(index), "member") << index;
        EXPECT_EQ(category_at(index), "C-PLAIN") << index;
    }
}

TEST_F(IndexingTest, ScatteredOldVolumeIsReplacedInPlace) {
    // A damaged database may hold a volume's records apart; such a volume cannot be taken out of
    // the tables and put back, so the new copy is read in beside it.
    HostTree two;
    two.file("C.TXT");
    tree_.file("A.TXT");
    tree_.file("B.TXT");
    label("ONE");
    index_again();
    map_drive('A', two.path());
    label("TWO");
    index_again();
    note(2, "bee", nullptr);
    note(4, "sea", nullptr);
    std::swap(db.files[2], db.files[3]); // ONE at 0, 1 and 3; TWO at 2 and 4
    db.unsaved = false;
    std::vector<std::string> before = whole_catalogue();
    map_drive('A', tree_.path());

    term_test_clear_output();
    index_again(" \x03");
    EXPECT_TRUE(said("Indexing interrupted, volume ONE kept as it was"));
    EXPECT_EQ(whole_catalogue(), before);

    index_again();
    EXPECT_TRUE(said("Volume ONE         replaced "));
    ASSERT_EQ(db.volume_count, 2);
    EXPECT_STREQ(db.volumes[0].name, "TWO        ");
    EXPECT_EQ(describe_volume(0), (std::vector<std::string>{"\\ .ID", "\\C.TXT 1"}));
    EXPECT_EQ(comment_at(find_record(0, "\\", "C", "TXT")), "sea");
    EXPECT_EQ(describe_volume(1), (std::vector<std::string>{"\\ .ID", "\\A.TXT 1", "\\B.TXT 1"}));
    EXPECT_EQ(comment_at(find_record(1, "\\", "B", "TXT")), "bee");
}

// Images made by mformat and mtools, indexed and compared with what mdir lists.
class IndexingImageTest : public IndexingTest {
  protected:
    void SetUp() override {
        if (!have_mtools()) GTEST_SKIP() << "mtools not installed";
        IndexingTest::SetUp();
        image_ = tree_.path() + "/disk.img";
        HostTree source;
        source.file("readme.txt", "hello\n");
        source.stamp("readme.txt", "2001-02-03 04:05:06");
        source.file("longfilename.text", "long name");
        source.stamp("longfilename.text", "1995-12-31 23:58:00");
        source.file("noext", std::string(3000, 'n'));
        source.file("hidden.sys", "h");
        std::string s = source.path() + "/";
        std::string i = " -i " + image_ + " ";
        ASSERT_EQ(shell("mformat -C -f 1440 -v TOOLDISK" + i + "::"), 0);
        ASSERT_EQ(shell("mmd" + i + "::/DOS ::/DOS/SUB ::/EMPTY"), 0);
        ASSERT_EQ(shell("mcopy -m" + i + s + "readme.txt " + s + "noext ::/"), 0);
        ASSERT_EQ(shell("mcopy -m" + i + s + "longfilename.text " + s + "readme.txt ::/DOS/SUB"),
                  0);
        ASSERT_EQ(shell("mcopy -m" + i + s + "hidden.sys ::/DOS"), 0);
        ASSERT_EQ(shell("mattrib +h" + i + "::/DOS/HIDDEN.SYS"), 0);
        map_drive('A', image_);
        std::strcpy(cfg.start_path, "A:");
    }
    static int shell(const std::string& command) {
        int status = 0;
        std::string out = run_command(command + " 2>&1", &status);
        EXPECT_EQ(status, 0) << command << "\n" << out;
        return status;
    }
    // "\DIR\NAME.EXT size YYYY-MM-DD H:MM" for each file mdir lists, hidden files included.
    std::set<std::string> mdir_files() const {
        std::istringstream lines(run_command("mdir -/ -a -i " + image_ + " ::"));
        std::set<std::string> files;
        std::string line, dir;
        while (std::getline(lines, line)) {
            if (line.rfind("Directory for ::", 0) == 0) {
                dir = line.substr(std::strlen("Directory for ::"));
                for (char& ch : dir)
                    if (ch == '/') ch = '\\';
                if (dir != "\\") dir += "\\";
                continue;
            }
            if (line.size() < 40 || line[8] != ' ' || line.find(" files ") != std::string::npos)
                continue;
            std::string name = upper(trim(line.substr(0, 8)));
            if (name.empty()) continue; // the totals
            std::string ext = upper(trim(line.substr(9, 3)));
            std::istringstream rest(line.substr(12));
            std::string size, date, time;
            rest >> size >> date >> time;
            if (size == "<DIR>") continue;
            files.insert(dir + name + (ext.empty() ? "" : "." + ext) + " " + size + " " + date +
                         " " + time);
        }
        return files;
    }
    // The same for the catalogue's plain files of volume 0.
    static std::set<std::string> catalogue_files() {
        std::set<std::string> files;
        for (uint16_t k = 0; k < db.file_count; k++) {
            const FileRecord& f = db.files[k];
            if (f.name[0] == '\0' || (f.volume & MEMBER_FLAG)) continue;
            std::string dir = f.subdir ? std::string(db.subdirs[f.subdir].path) + "\\" : "\\";
            char stamp[40];
            std::snprintf(stamp, sizeof stamp, "%u %04u-%02u-%02u %u:%02u", f.size,
                          1980u + (f.date >> 9), (f.date >> 5) & 15u, f.date & 31u, f.time >> 11,
                          (f.time >> 5) & 63u);
            files.insert(dir + f.name + (f.ext[0] ? std::string(".") + f.ext : "") + " " + stamp);
        }
        return files;
    }
    static std::string trim(const std::string& text) {
        size_t end = text.find_last_not_of(' ');
        return end == std::string::npos ? "" : text.substr(0, end + 1);
    }
    static std::string upper(std::string text) {
        for (char& ch : text)
            ch = ascii_upper(ch);
        return text;
    }
    static char ascii_upper(char ch) {
        return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
    }
    // A figure of minfo's boot sector information.
    long minfo(const std::string& field) const {
        std::string out = run_command("minfo -i " + image_ + " ::");
        size_t at = out.find(field + ": ");
        return at == std::string::npos ? -1 : std::stol(out.substr(at + field.size() + 2));
    }
    std::string image_;
};

TEST_F(IndexingImageTest, CatalogueAgreesWithMtools) {
    std::set<std::string> listed = mdir_files();
    ASSERT_EQ(listed.size(), 5u) << ::testing::PrintToString(listed);
    for (uint16_t hidden = 0; hidden < 2; hidden++) {
        SCOPED_TRACE(hidden ? "with hidden files" : "without hidden files");
        release_tables();
        ASSERT_EQ(allocate_tables(200, 30, 10), 0);
        cfg.index_hidden = hidden;
        index_again();
        ASSERT_EQ(db.volume_count, 1);
        std::set<std::string> expected = listed;
        if (!hidden)
            std::erase_if(expected, [](const std::string& f) {
                return f.find("HIDDEN.SYS") != std::string::npos;
            });
        EXPECT_EQ(catalogue_files(), expected);
        EXPECT_EQ(subdir_paths(0), (std::vector<std::string>{"\\DOS", "\\DOS\\SUB", "\\EMPTY"}));
        EXPECT_STREQ(db.volumes[0].name, "TOOLDISK   ");
        EXPECT_EQ(db.volumes[0].nsubdirs, 3);
        EXPECT_EQ(db.volumes[0].nfiles, hidden ? 5 : 4);
    }
    // Free space as mdir counts it; total space as the boot sector lays the disk out.
    std::string out = run_command("mdir -i " + image_ + " ::");
    size_t at = out.find(" bytes free");
    ASSERT_NE(at, std::string::npos);
    size_t start = out.rfind('\n', at) + 1;
    std::string digits;
    for (char ch : out.substr(start, at - start))
        if (ch >= '0' && ch <= '9') digits += ch;
    EXPECT_EQ(db.volumes[0].bytes_free, std::stoul(digits));
    long sector = minfo("sector size"), per_cluster = minfo("cluster size");
    long data = minfo("small size") - minfo("reserved (boot) sectors") -
                minfo("fats") * minfo("sectors per fat") -
                minfo("max available root directory slots") * 32 / sector;
    EXPECT_EQ(db.volumes[0].bytes_total,
              static_cast<uint32_t>(data / per_cluster * per_cluster * sector));
}

} // namespace
