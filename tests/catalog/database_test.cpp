#include "catalog/database.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "dos/memory.h"
#include "indexing/walk_state.h"
#include "support/program_state.h"

namespace {

class CatalogueTest : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_program_state();
        ASSERT_EQ(allocate_tables(100, 20, 10), 0);
    }
    void TearDown() override { release_tables(); }

    // Appends a volume with `root_files` files in its root, then `dirs` subdirectories with
    // `files_per_dir` files each; `archive_members` members follow the volume's first file.
    void add_volume(const char* name, int root_files, int dirs, int files_per_dir,
                    int archive_members = 0) {
        auto v = db.volume_count;
        VolumeRecord& vol = db.volumes[db.volume_count++];
        std::memset(&vol, 0, sizeof vol);
        std::strcpy(vol.name, name);
        pad_volume_name(vol.name);
        uint16_t first = 0;
        for (int f = 0; f < root_files; f++) {
            if (f == 0) first = db.file_count;
            add_record(v, 0, "R" + std::to_string(f));
            if (f == 0)
                for (int m = 0; m < archive_members; m++)
                    add_record(static_cast<uint16_t>(v | MEMBER_FLAG), first,
                               "M" + std::to_string(m));
        }
        for (int d = 0; d < dirs; d++) {
            auto index = db.subdir_count;
            db.subdirs[index].volume = v;
            db.subdirs[index].path = own_text(("\\D" + std::to_string(d)).c_str());
            ASSERT_EQ(add_subdir(), 0);
            for (int f = 0; f < files_per_dir; f++)
                add_record(v, index, "F" + std::to_string(f));
        }
    }
    void add_record(uint16_t volume, uint16_t subdir, const std::string& name) {
        FileRecord& r = db.files[db.file_count];
        std::memset(&r, 0, sizeof r);
        std::strncpy(r.name, name.c_str(), 8);
        r.volume = volume;
        r.subdir = subdir;
        r.comment = own_text(("note " + name).c_str());
        ASSERT_EQ(add_file(), 0);
    }
};

TEST_F(CatalogueTest, GrowingTablesKeepEverythingTheyHold) {
    release_tables();
    ASSERT_EQ(allocate_tables(5, 3, 2), 0);
    for (int v = 0; v < 6; v++) {
        ASSERT_EQ(room_for_volume(), 0);
        std::string name = "DISK" + std::to_string(v);
        add_volume(name.c_str(), 0, 0, 0);
        ASSERT_TRUE(subdir_slot_free());
        db.subdirs[db.subdir_count].volume = static_cast<uint16_t>(v);
        db.subdirs[db.subdir_count].path = own_text(("\\D" + std::to_string(v)).c_str());
        ASSERT_EQ(add_subdir(), 0);
        for (int f = 0; f < 20; f++) {
            ASSERT_TRUE(file_slot_free());
            add_record(static_cast<uint16_t>(v), static_cast<uint16_t>(db.subdir_count - 1),
                       "F" + std::to_string(v * 100 + f));
        }
    }
    db.work_index[0] = 117; // a selection made before the tables grew
    ASSERT_TRUE(file_slot_free());
    EXPECT_EQ(db.work_index[0], 117);
    EXPECT_EQ(db.file_count, 120);
    EXPECT_GT(db.max_files, 120);
    EXPECT_EQ(db.subdir_count, 7);
    EXPECT_EQ(db.volume_count, 6);
    EXPECT_FALSE(walk_state.abort_walk);
    for (uint16_t j = 0; j < db.file_count; j++) {
        std::string name = "F" + std::to_string(j / 20 * 100 + j % 20);
        ASSERT_STREQ(db.files[j].name, name.c_str());
        ASSERT_STREQ(db.files[j].comment, ("note " + name).c_str());
        ASSERT_EQ(db.files[j].subdir, j / 20 + 1);
    }
    EXPECT_STREQ(db.subdirs[0].path, "Root");
    EXPECT_STREQ(db.subdirs[6].path, "\\D5");
    EXPECT_EQ(std::string(db.volumes[5].name), "DISK5      ");
}

TEST_F(CatalogueTest, GrowingTablesStopWhenMemoryRunsOut) {
    release_tables();
    ASSERT_EQ(allocate_tables(50, 3, 2), 0);
    dos_mem_set_budget_bytes(dos_mem_in_use() + 20000);
    int added = 0;
    while (file_slot_free() && db.file_count + 1 < db.max_files) {
        add_record(0, 0, "F");
        added++;
    }
    // The table that could not grow refuses the next record, and says memory ran out.
    type_keys("x");
    EXPECT_EQ(add_file(), 1);
    EXPECT_TRUE(walk_state.abort_walk);
    EXPECT_GT(added, 49);
    EXPECT_LT(db.max_files, FORMAT_MAX_FILES);
    EXPECT_NE(captured_output().find("Almost out of memory, directory partially processed"),
              std::string::npos);
    EXPECT_EQ(captured_output().find("Reached limit"), std::string::npos);
}

TEST_F(CatalogueTest, AddFileRefusesTheLastSlotAndStopsTheWalk) {
    table_sizing.fixed = true; // tables of the configured size, as VKALIMITS=fixed keeps them
    release_tables();
    ASSERT_EQ(allocate_tables(5, 3, 2), 0);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(add_file(), 0);
    EXPECT_FALSE(walk_state.abort_walk);
    type_keys("x");
    EXPECT_EQ(add_file(), 1);
    EXPECT_EQ(db.file_count, 4);
    EXPECT_TRUE(walk_state.abort_walk);
    EXPECT_NE(captured_output().find("Reached limit of 5 files"), std::string::npos);
}

TEST_F(CatalogueTest, RoomForVolumeAtTheLimit) {
    table_sizing.fixed = true; // tables of the configured size, as VKALIMITS=fixed keeps them
    db.volume_count = 9;
    EXPECT_EQ(room_for_volume(), 0);
    EXPECT_FALSE(walk_state.abort_walk);
    db.volume_count = 10;
    type_keys("x");
    EXPECT_EQ(room_for_volume(), 1);
    EXPECT_TRUE(walk_state.abort_walk);
    EXPECT_NE(captured_output().find("Reached limit of 10 disks"), std::string::npos);
    db.volume_count = 0;
}

TEST_F(CatalogueTest, FindVolumeIsExactAboutCase) {
    add_volume("disk1", 1, 0, 0);
    char name[12] = "DISK1";
    pad_volume_name(name);
    EXPECT_EQ(find_volume(name), -1);
    std::strcpy(name, "disk1");
    pad_volume_name(name);
    EXPECT_EQ(find_volume(name), 0);
    // All eleven characters count.
    add_volume("BACKUP0001A", 1, 0, 0);
    add_volume("BACKUP0001B", 1, 0, 0);
    EXPECT_EQ(find_volume("BACKUP0001B"), 2);
    EXPECT_EQ(find_volume("BACKUP0001C"), -1);
    EXPECT_EQ(find_volume("XACKUP0001A"), -1);
}

TEST_F(CatalogueTest, RemovingTheOnlyVolumeLeavesRoot) {
    add_volume("ONLY", 2, 2, 2);
    uint64_t before = dos_mem_in_use();
    char name[12] = "ONLY";
    pad_volume_name(name);
    EXPECT_EQ(remove_volume(name, "deleted"), 0);
    EXPECT_EQ(db.volume_count, 0);
    EXPECT_EQ(db.file_count, 0);
    EXPECT_EQ(db.subdir_count, 1);
    EXPECT_STREQ(db.subdirs[0].path, "Root");
    EXPECT_TRUE(db.unsaved);
    EXPECT_LT(dos_mem_in_use(), before); // comments and paths were released
    EXPECT_NE(captured_output().find("Volume ONLY        deleted"), std::string::npos);
}

TEST_F(CatalogueTest, RemovingTheFirstOfThreeRenumbersTheRest) {
    add_volume("A", 2, 2, 1, 1);
    add_volume("B", 1, 1, 2);
    add_volume("C", 2, 1, 1, 2);
    // Remember what each surviving record is, by name, and where its links lead.
    struct Seen {
        std::string name, parent;
        uint16_t volume;
        bool member;
    };
    std::vector<Seen> expect;
    for (uint16_t j = 0; j < db.file_count; j++) {
        const FileRecord& r = db.files[j];
        if ((r.volume & VOLUME_MASK) == 0) continue;
        bool member = r.volume & MEMBER_FLAG;
        std::string parent = member ? db.files[r.subdir].name : db.subdirs[r.subdir].path;
        expect.push_back(
            {r.name, parent, static_cast<uint16_t>((r.volume & VOLUME_MASK) - 1), member});
    }
    char name[12] = "A";
    pad_volume_name(name);
    ASSERT_EQ(remove_volume(name, "deleted"), 0);
    ASSERT_EQ(db.volume_count, 2);
    EXPECT_STREQ(db.volumes[0].name, "B          ");
    ASSERT_EQ(db.file_count, expect.size());
    EXPECT_EQ(db.subdir_count, 1 + 1 + 1);
    for (uint16_t j = 0; j < db.file_count; j++) {
        const FileRecord& r = db.files[j];
        SCOPED_TRACE(j);
        EXPECT_EQ(r.name, expect[j].name);
        EXPECT_EQ(r.volume & VOLUME_MASK, expect[j].volume);
        EXPECT_EQ(bool(r.volume & MEMBER_FLAG), expect[j].member);
        if (expect[j].member) {
            EXPECT_LT(r.subdir, j);
            EXPECT_EQ(db.files[r.subdir].name, expect[j].parent);
        } else {
            EXPECT_EQ(db.subdirs[r.subdir].path, expect[j].parent);
            if (r.subdir > 0) {
                EXPECT_EQ(db.subdirs[r.subdir].volume, r.volume & VOLUME_MASK);
            }
        }
    }
}

TEST_F(CatalogueTest, RemovingAVolumeWithoutDirectoriesKeepsSubdirIndexes) {
    add_volume("A", 1, 1, 1);
    add_volume("B", 3, 0, 0);
    add_volume("C", 0, 1, 1);
    uint16_t c_file_subdir = db.files[db.file_count - 1].subdir;
    char name[12] = "B";
    pad_volume_name(name);
    ASSERT_EQ(remove_volume(name, "deleted"), 0);
    EXPECT_EQ(db.files[db.file_count - 1].subdir, c_file_subdir);
    EXPECT_EQ(db.files[db.file_count - 1].volume, 1);
    char missing[12] = "NOPE";
    pad_volume_name(missing);
    EXPECT_EQ(remove_volume(missing, "deleted"), 1);
}

TEST_F(CatalogueTest, FreeCatalogueReleasesEveryText) {
    uint64_t empty = dos_mem_in_use();
    add_volume("A", 3, 2, 2);
    free_catalogue();
    init_root();
    EXPECT_EQ(db.file_count, 0);
    EXPECT_EQ(db.subdir_count, 1);
    EXPECT_EQ(dos_mem_in_use(), empty);
}

TEST(CatalogueHelpers, AppendUptoAndTrimBlanks) {
    char name[40] = "ABC";
    append_upto(11, name, {blanks32});
    EXPECT_STREQ(name, "ABC        ");
    append_upto(11, name, {blanks32});
    EXPECT_EQ(std::strlen(name), 11u);
    char joined[40] = "";
    char* end = append_upto(6, joined, {"AB", "CD", "EFGH"});
    EXPECT_STREQ(joined, "ABCDEF");
    EXPECT_EQ(end, joined + 6);

    char text[8] = "AB  ";
    EXPECT_EQ(trim_blanks(text), 2u);
    EXPECT_STREQ(text, "AB");
    char spaces[8] = "   ";
    EXPECT_EQ(trim_blanks(spaces), 0u);
    EXPECT_STREQ(spaces, "");
}

TEST(CatalogueHelpers, AllocZeroedLimitAndBudget) {
    reset_program_state();
    table_sizing.fixed = true; // tables of the configured size, as VKALIMITS=fixed keeps them
    EXPECT_EQ(alloc_zeroed(32768, 2), nullptr);
    auto* block = static_cast<unsigned char*>(alloc_zeroed(32767, 2));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 65534; i += 997)
        EXPECT_EQ(block[i], 0);
    dos_mem_free(block);

    dos_mem_set_budget_bytes(dos_mem_in_use() + 1000);
    EXPECT_EQ(alloc_zeroed(2000, 1), nullptr);
    EXPECT_EQ(free_memory(), 1000u);
    dos_mem_set_budget(nullptr);
    // Tables beyond their 64K block are refused like a lack of memory.
    EXPECT_EQ(allocate_tables(3000, 16384, 300), 1);
    EXPECT_EQ(allocate_tables(32767, 16383, 300), 0);
    release_tables();
}

TEST(CatalogueHelpers, FgetLineLimitsAndEnd) {
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    std::fputs("ABCDEFGHIJ\nshort\nlast", f);
    std::rewind(f);
    char buffer[16];
    ASSERT_NE(fget_line(buffer, 9, f, 0), nullptr);
    EXPECT_STREQ(buffer, "ABCDEFGH"); // the I is lost
    ASSERT_NE(fget_line(buffer, 9, f, 0), nullptr);
    EXPECT_STREQ(buffer, "J");
    ASSERT_NE(fget_line(buffer, 9, f, 0), nullptr);
    EXPECT_STREQ(buffer, "short");
    EXPECT_EQ(fget_line(buffer, 9, f, 0), nullptr); // a last line without line feed is missing
    std::fclose(f);

    f = tmpfile();
    std::fputs("\xC1\xE2Z\n", f);
    std::rewind(f);
    ASSERT_NE(fget_line(buffer, 16, f, 1), nullptr);
    EXPECT_STREQ(buffer, "AbZ");
    std::fclose(f);
}

TEST(CatalogueHelpers, FputLineReportsFailure) {
    FILE* f = tmpfile();
    EXPECT_EQ(fput_line("hello", f), 0);
    std::rewind(f);
    char buffer[16];
    EXPECT_STREQ(fget_line(buffer, 16, f, 0), "hello");
    std::fclose(f);
    FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    std::setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_EQ(fput_line("hello", full), -1);
    std::fclose(full);
}

} // namespace
