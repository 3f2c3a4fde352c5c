#include "reports/sorting.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "catalog/database.h"
#include "dos/memory.h"
#include "dos/terminal.h"
#include "reports/selection.h"
#include "reports/test_catalogue.h"
#include "support/program_state.h"
#include "ui/config.h"
#include "ui/console.h"

namespace {

using namespace test_catalogue;

// A catalogue with three disks whose names sort differently as text and as numbers, files with
// and without categories, an archive with two members, and .ID entries.
class SortingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_program_state();
        ASSERT_EQ(allocate_tables(100, 20, 10), 0);
        uint16_t disk10 = add_test_volume("DISK10");
        uint16_t disk9 = add_test_volume("DISK9");
        uint16_t nodigit = add_test_volume("NODIGIT");
        uint16_t util = add_test_subdir(disk10, "\\UTIL");
        label(add_test_id(disk10, 0), "ID10");
        label(add_test_file(disk10, 0, "B", "TXT", dos_date(1990, 1, 1), 10, nullptr, "Beta"),
              "B.TXT");
        label(add_test_file(disk10, 0, "A", "TXT", dos_date(1991, 1, 1), 30), "A.TXT");
        uint16_t zip = add_test_file(disk10, util, "X", "ZIP", dos_date(1989, 5, 5), 20);
        label(zip, "X.ZIP");
        label(add_test_member(zip, "M2", "DOC"), "M2.DOC");
        label(add_test_member(zip, "M1", "DOC"), "M1.DOC");
        label(add_test_file(disk10, util, "M0", "TXT"), "M0.TXT");
        label(add_test_id(disk9, 0), "ID9");
        label(add_test_file(disk9, 0, "C", "TXT", dos_date(1992, 1, 1), 5, nullptr, "alpha"),
              "C.TXT");
        label(add_test_file(disk9, 0, "D", "TXT", dos_date(1989, 1, 1), 5), "D.TXT");
        label(add_test_file(nodigit, 0, "E", "TXT", dos_date(1990, 6, 1), 7, nullptr, "gamma"),
              "E.TXT");
        // Comments, in an order of their own: not that of the categories, nor of byte values.
        db.files[by_label("A.TXT")].comment = own_text("Mid");
        db.files[by_label("C.TXT")].comment = own_text("zulu");
        db.files[by_label("E.TXT")].comment = own_text("apple");
    }
    void TearDown() override { release_tables(); }

    void label(uint16_t index, const std::string& text) {
        if (labels.size() <= index) labels.resize(index + 1u);
        labels[index] = text;
    }
    uint16_t by_label(const std::string& text) const {
        auto at = std::find(labels.begin(), labels.end(), text);
        EXPECT_NE(at, labels.end()) << text;
        return static_cast<uint16_t>(at - labels.begin());
    }
    static void set_keys(const std::vector<int>& keys) {
        for (size_t k = 0; k < keys.size(); k++) {
            sort_state.sort_keys[k] = static_cast<uint16_t>(std::abs(keys[k]));
            sort_state.sort_dirs[k] = static_cast<int16_t>(keys[k] < 0 ? -1 : 1);
        }
        sort_state.sort_key_count = static_cast<uint16_t>(keys.size());
    }
    void fill_work_list(const std::vector<std::string>& files) {
        db.work_count = 0;
        for (const std::string& f : files)
            db.work_index[db.work_count++] = by_label(f);
    }
    std::vector<std::string> work_list() const {
        std::vector<std::string> out;
        for (uint16_t k = 0; k < db.work_count; k++)
            out.push_back(labels[db.work_index[k]]);
        return out;
    }

    std::vector<std::string> labels;
};

struct SortCase {
    const char* what;
    std::vector<int> keys;
    std::vector<std::string> files;    // the work list before sorting
    std::vector<std::string> expected; // after
};

TEST_F(SortingTest, IndexSortOrdersTheWorkListByTheKeys) {
    const std::vector<std::string> plain = {"E.TXT", "D.TXT", "B.TXT", "C.TXT", "A.TXT"};
    const SortCase cases[] = {
        {"disk name, newest first", {3, -7}, plain, {"A.TXT", "B.TXT", "C.TXT", "D.TXT", "E.TXT"}},
        {"category ascending: none first, letters folded",
         {8, 1},
         plain,
         {"A.TXT", "D.TXT", "C.TXT", "B.TXT", "E.TXT"}},
        {"category descending: none last",
         {-8, 1},
         plain,
         {"E.TXT", "B.TXT", "C.TXT", "A.TXT", "D.TXT"}},
        {"comment ascending: none first, letters folded",
         {9, 1},
         plain,
         {"B.TXT", "D.TXT", "E.TXT", "A.TXT", "C.TXT"}},
        {"comment descending: none last",
         {-9, 1},
         plain,
         {"C.TXT", "A.TXT", "E.TXT", "B.TXT", "D.TXT"}},
        {"disk number: no digits is 0, 9 before 10",
         {4, 1},
         plain,
         {"E.TXT", "C.TXT", "D.TXT", "A.TXT", "B.TXT"}},
        {"disk name as text: DISK10 before DISK9",
         {3, 1},
         plain,
         {"A.TXT", "B.TXT", "C.TXT", "D.TXT", "E.TXT"}},
        {"archive name, extension, name: members under their archive",
         {10, 11, 1},
         {"M1.DOC", "X.ZIP", "B.TXT", "M0.TXT", "M2.DOC", "A.TXT"},
         {"A.TXT", "B.TXT", "M0.TXT", "X.ZIP", "M1.DOC", "M2.DOC"}},
        {"members take their archive's directory",
         {5, 1},
         {"M1.DOC", "X.ZIP", "B.TXT", "M2.DOC", "M0.TXT"},
         {"B.TXT", "M0.TXT", "M1.DOC", "M2.DOC", "X.ZIP"}},
        {".ID entries first, ascending",
         {1, 3},
         {"B.TXT", "ID9", "A.TXT", "ID10"},
         {"ID10", "ID9", "A.TXT", "B.TXT"}},
        {".ID entries first, descending",
         {-1, 3},
         {"A.TXT", "ID9", "B.TXT", "ID10"},
         {"ID10", "ID9", "B.TXT", "A.TXT"}},
        {"size, largest first",
         {-6},
         {"B.TXT", "X.ZIP", "A.TXT", "E.TXT"},
         {"A.TXT", "X.ZIP", "B.TXT", "E.TXT"}},
    };
    for (const SortCase& c : cases) {
        set_keys(c.keys);
        fill_work_list(c.files);
        index_sort(db.work_index, db.work_count, compare_files);
        EXPECT_EQ(work_list(), c.expected) << c.what;
        // The sort command, which compares packed keys first, orders them the same.
        fill_work_list(c.files);
        EXPECT_EQ(choose_sort(1), 0);
        EXPECT_EQ(work_list(), c.expected) << c.what << " (sort command)";
    }
}

// The sort command with lists of no file and of one, under keys that are packed and keys that
// are not.
TEST_F(SortingTest, ListsOfNoFileOrOneAreLeftAsTheyAre) {
    for (const std::vector<int>& keys : {std::vector<int>{3, 5, 1}, {-9}, {10}}) {
        set_keys(keys);
        fill_work_list({});
        EXPECT_EQ(choose_sort(1), 0);
        EXPECT_EQ(db.work_count, 0);
        fill_work_list({"C.TXT"});
        EXPECT_EQ(choose_sort(1), 0);
        EXPECT_EQ(work_list(), (std::vector<std::string>{"C.TXT"}));
    }
}

TEST_F(SortingTest, ArchiveBeforeMembersOnlyAfterArchiveKeysCompareEqual) {
    uint16_t zip = by_label("X.ZIP"), member = by_label("M1.DOC");
    set_keys({10, 11, 1});
    EXPECT_LT(compare_files(&zip, &member), 0);
    EXPECT_GT(compare_files(&member, &zip), 0);
    set_keys({1}); // by plain name M1 comes before X
    EXPECT_GT(compare_files(&zip, &member), 0);
}

TEST_F(SortingTest, BackupDiskFirst) {
    selection_state.backup_disk = 1; // DISK9
    set_keys({12, 1});
    fill_work_list({"A.TXT", "D.TXT", "E.TXT", "C.TXT"});
    index_sort(db.work_index, db.work_count, compare_files);
    std::vector<std::string> order = work_list();
    ASSERT_EQ(order.size(), 4u);
    std::sort(order.begin(), order.begin() + 2); // equal under key 12: either order
    EXPECT_EQ(order, (std::vector<std::string>{"C.TXT", "D.TXT", "A.TXT", "E.TXT"}));
    uint16_t c = by_label("C.TXT"), d = by_label("D.TXT");
    EXPECT_EQ(compare_files(&c, &d), 0); // both on the disk: the later keys are not looked at
}

TEST_F(SortingTest, LabelNumber) {
    const struct {
        const char* name;
        int32_t number;
    } cases[] = {{"BACKUP 12A", 12},  {"-5", 5}, {"NODIGIT", 0},
                 {"DISK10     ", 10}, {"", 0},   {"99999999999", INT32_MAX}};
    for (const auto& c : cases)
        EXPECT_EQ(label_number(c.name), c.number) << c.name;
}

TEST_F(SortingTest, KeyChangedLooksAtTheKeysInUse) {
    uint16_t a = by_label("A.TXT"), b = by_label("B.TXT"), c = by_label("C.TXT");
    set_keys({3});
    EXPECT_EQ(key_changed(-1, a), 0);
    EXPECT_EQ(key_changed(a, b), 0);
    EXPECT_EQ(key_changed(b, c), 1);
    set_keys({0});
    EXPECT_EQ(key_changed(b, c), 0);
}

TEST_F(SortingTest, CompareVolumesByTheListingOption) {
    db.volumes[0].bytes_free = 100;
    db.volumes[1].bytes_free = 500;
    db.volumes[2].bytes_free = 100;
    const struct {
        uint16_t option;
        std::vector<uint16_t> expected;
    } cases[] = {{0, {0, 1, 2}}, {1, {1, 0, 2}}, {3, {2, 1, 0}}};
    for (const auto& c : cases) {
        sort_state.volume_sort_option = c.option;
        std::vector<uint16_t> order = {2, 1, 0};
        index_sort(order.data(), 3, compare_volumes);
        EXPECT_EQ(order, c.expected) << c.option;
    }
}

class SortingPromptTest : public SortingTest {
  protected:
    void SetUp() override {
        SortingTest::SetUp();
        fill_work_list({"E.TXT", "D.TXT", "B.TXT", "C.TXT", "A.TXT"});
        clear_screen(1);
        term_test_clear_output();
    }
};

TEST_F(SortingPromptTest, TypedKeysSortTheWorkList) {
    type_keys("3,-7\r");
    EXPECT_EQ(choose_sort(0), 0);
    EXPECT_EQ(sort_state.sort_key_count, 2);
    EXPECT_EQ(sort_state.sort_dirs[1], -1);
    EXPECT_EQ(work_list(), (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT", "D.TXT", "E.TXT"}));
    EXPECT_NE(captured_output().find("Sorting..."), std::string::npos);
}

TEST_F(SortingPromptTest, EmptyListLeavesSelectionOrderAndShowsNothing) {
    const std::vector<std::string> before = work_list();
    type_keys("\r");
    EXPECT_EQ(choose_sort(0), 0);
    EXPECT_EQ(sort_state.sort_keys[0], 0);
    EXPECT_EQ(work_list(), before);
    EXPECT_EQ(captured_output().find("Sorting..."), std::string::npos);
}

TEST_F(SortingPromptTest, ConfiguredKeysAreOfferedForEditing) {
    std::strcpy(cfg.default_sort_keys, "-6");
    type_keys("\r");
    EXPECT_EQ(choose_sort(0), 0);
    EXPECT_EQ(sort_state.sort_keys[0], 6);
    EXPECT_EQ(sort_state.sort_dirs[0], -1);
}

TEST_F(SortingPromptTest, EntryErrorsAskAgainAndEscCancels) {
    const struct {
        const char* typed;
        const char* message;
    } cases[] = {
        {"1,-1\r", "Duplicate sort option 1"},
        {"15\r", "Illegal sort option 15"},
        {"12\r", "Illegal sort option 12"},
        {"2,x\r", "Error, bad sort option x"},
        {"1,2,3,4,5,6,7,8,9,10,11,0,0\r", "Too many sort keys"},
    };
    for (const auto& c : cases) {
        reset_sort_state();
        term_test_clear_output();
        const std::vector<std::string> before = work_list();
        type_keys(c.typed);
        if (std::string(c.message).starts_with("Error")) type_keys(" "); // the message waits
        type_keys("\x1b");
        EXPECT_EQ(choose_sort(0), 1) << c.typed;
        std::string out = captured_output();
        EXPECT_NE(out.find(c.message), std::string::npos) << c.typed;
        EXPECT_EQ(sort_state.sort_key_count, 0) << c.typed;
        EXPECT_EQ(work_list(), before) << c.typed;
    }
}

// The highest key that can be typed, and as many keys as there are places for, are taken.
TEST_F(SortingPromptTest, TheLastKeyAndTheTwelfthAreTaken) {
    fill_work_list({"A.TXT", "M1.DOC", "B.TXT", "X.ZIP"});
    type_keys("-11,1\r");
    EXPECT_EQ(choose_sort(0), 0);
    EXPECT_EQ(sort_state.sort_keys[0], SORT_ARCHIVE_EXT);
    EXPECT_EQ(sort_state.sort_dirs[0], -1);
    // The member goes with its archive's extension.
    EXPECT_EQ(work_list(), (std::vector<std::string>{"M1.DOC", "X.ZIP", "A.TXT", "B.TXT"}));
    EXPECT_EQ(captured_output().find("Illegal sort option"), std::string::npos);

    term_test_clear_output();
    type_keys("1,2,3,4,5,6,7,8,9,10,11,0\r");
    EXPECT_EQ(choose_sort(0), 0);
    EXPECT_EQ(sort_state.sort_key_count, 12);
    EXPECT_EQ(sort_state.sort_keys[10], SORT_ARCHIVE_EXT);
    EXPECT_EQ(captured_output().find("Too many sort keys"), std::string::npos);
    EXPECT_NE(captured_output().find("Sorting..."), std::string::npos);
}

TEST_F(SortingPromptTest, PresetKeysSortWithoutAsking) {
    set_keys({4, 1});
    EXPECT_EQ(choose_sort(1), 0);
    EXPECT_EQ(work_list(), (std::vector<std::string>{"E.TXT", "C.TXT", "D.TXT", "A.TXT", "B.TXT"}));
    EXPECT_EQ(captured_output().find("Available sorting options"), std::string::npos);
}

// Values with many repeats, and the orders that defeat a poorly chosen pivot.
std::vector<uint16_t> sort_values;

int compare_values(const uint16_t* a, const uint16_t* b) {
    return static_cast<int>(sort_values[*a]) - static_cast<int>(sort_values[*b]);
}

TEST(SortingLargeTest, IndexSortOrdersTheLargestWorkList) {
    constexpr uint16_t n = 32767;
    std::mt19937 random(12345);
    const struct {
        const char* what;
        int kind;
    } cases[] = {{"random", 0}, {"ascending", 1}, {"descending", 2}, {"all equal", 3}};
    for (const auto& c : cases) {
        sort_values.assign(n, 0);
        for (uint16_t i = 0; i < n; i++) {
            switch (c.kind) {
            case 0: sort_values[i] = static_cast<uint16_t>(random() % 1000); break;
            case 1: sort_values[i] = i; break;
            case 2: sort_values[i] = static_cast<uint16_t>(n - i); break;
            default: sort_values[i] = 7; break;
            }
        }
        std::vector<uint16_t> table(n);
        for (uint16_t i = 0; i < n; i++)
            table[i] = i;
        index_sort(table.data(), n, compare_values);
        std::vector<uint16_t> seen = table;
        std::sort(seen.begin(), seen.end());
        for (uint16_t i = 0; i < n; i++)
            ASSERT_EQ(seen[i], i) << c.what << ": not a permutation";
        EXPECT_TRUE(std::is_sorted(table.begin(), table.end(), [](uint16_t a, uint16_t b) {
            return compare_values(&a, &b) < 0;
        })) << c.what;
    }
}

// A catalogue drawn from small pools, so that every key has ties: names that differ in case and
// bytes above 127, comments and categories that differ only in case or are absent, .ID entries,
// archive members, sizes on both sides of 2 GB and dates with equal days.
void fill_tied_catalogue(uint16_t files, uint32_t size_base, uint32_t size_step) {
    ASSERT_EQ(allocate_tables(static_cast<uint16_t>(files + 2), 40, 20), 0);
    const char* volumes[] = {"DISK10", "DISK9", "disk9", "NODIGIT", "A", "DISK10X"};
    for (const char* v : volumes)
        add_test_volume(v);
    const char* paths[] = {"\\UTIL", "\\util", "\\UTIL\\DOCS", "\\GAMES", "\\A B"};
    for (uint16_t s = 0; s < 20; s++)
        add_test_subdir(static_cast<uint16_t>(s % 6), paths[s % 5]);
    const char* names[] = {"README",
                           "readme",
                           "A",
                           "AB",
                           "\xe1"
                           "B",
                           "ZZZZZZZZ",
                           "\xff\xff"};
    const char* exts[] = {"TXT", "txt", "", "ZIP", "\xe1"};
    const char* texts[] = {nullptr, "Alpha", "alpha", "ALPHA beta", "alpha Beta", "", "[x]", "_x"};
    std::mt19937 random(2024);
    while (db.file_count < files) {
        auto volume = static_cast<uint16_t>(random() % 6);
        auto subdir = static_cast<uint16_t>(random() % 3 ? 1 + volume : 0);
        uint32_t size = size_base + static_cast<uint32_t>(random() % 5) * size_step;
        auto date = static_cast<uint16_t>(dos_date(1990 + static_cast<int>(random() % 3), 1, 1));
        uint16_t f = random() % 9 == 0
                         ? add_test_id(volume, subdir, texts[random() % 8])
                         : add_test_file(volume, subdir, names[random() % 7], exts[random() % 5],
                                         date, size, texts[random() % 8], texts[random() % 8]);
        db.files[f].time = static_cast<uint16_t>(random() % 3);
        if (db.files[f].name[0] && random() % 4 == 0 && db.file_count < files)
            add_test_member(f, names[random() % 7], exts[random() % 5], size, texts[random() % 8]);
    }
}

// The sort command's packed keys leave the order, ties included, that compare_files alone
// gives through the same sort, for leading keys of every kind in both directions.
TEST(SortingPackedKeysTest, SameOrderAsComparingTheRecords) {
    const std::vector<std::vector<int>> key_lists = {
        {3, 5, 1},
        {1},
        {-1},
        {2, 1},
        {-2, -1},
        {3},
        {-3, 5},
        {4, 1},
        {-4, 2},
        {5, -1},
        {6},
        {-6, 1},
        {7},
        {-7, 1},
        {8},
        {-8, 1},
        {9},
        {-9, 3, 5},
        {8, 9},
        {1, 8},
        {2, 9, 1},
        {10, 11, 1},
        {3, 10},
        {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
        {7, 6, 5},
        {1, 2, 3, 5, 6, 7},
        {-11, -10, -9, -8, -7, -6, -5, -4, -3, -2, -1}};
    // Sizes within 2 GB of each other are packed (here across 2 GB); sizes further apart are
    // compared as records.
    const uint32_t sizes[][2] = {{0x70000000u, 0x08000000u}, {0, 0x30000000u}};
    for (const auto& size : sizes) {
        uint32_t size_base = size[0];
        reset_program_state();
        reset_sort_state();
        fill_tied_catalogue(3000, size_base, size[1]);
        for (const std::vector<int>& keys : key_lists) {
            for (size_t k = 0; k < keys.size(); k++) {
                sort_state.sort_keys[k] = static_cast<uint16_t>(std::abs(keys[k]));
                sort_state.sort_dirs[k] = static_cast<int16_t>(keys[k] < 0 ? -1 : 1);
            }
            sort_state.sort_key_count = static_cast<uint16_t>(keys.size());
            std::vector<uint16_t> expected(db.file_count);
            for (uint16_t i = 0; i < db.file_count; i++)
                expected[i] = static_cast<uint16_t>((i * 7919u) % db.file_count);
            db.work_count = db.file_count;
            std::copy(expected.begin(), expected.end(), db.work_index);
            ASSERT_EQ(choose_sort(1), 0);
            std::vector<uint16_t> got(db.work_index, db.work_index + db.work_count);
            index_sort(expected.data(), db.file_count, compare_files);
            std::string text;
            for (int key : keys)
                text += std::to_string(key) + " ";
            EXPECT_EQ(got, expected) << "keys " << text << "sizes from " << size_base;
        }
        release_tables();
    }
}

// Files that no two keys of these lists find equal (each name its own, comments that differ
// early): the packed words then decide every comparison, and the order is the one the records
// give.
TEST(SortingPackedKeysTest, SameOrderWhenNoTwoFilesTie) {
    reset_program_state();
    reset_sort_state();
    constexpr uint16_t files = 3000;
    ASSERT_EQ(allocate_tables(files + 2, 40, 20), 0);
    for (const char* v : {"DISK10", "DISK9", "disk9", "A"})
        add_test_volume(v);
    for (uint16_t s = 0; s < 20; s++)
        add_test_subdir(static_cast<uint16_t>(s % 4), s % 2 ? "\\UTIL" : "\\util");
    std::mt19937 random(7);
    for (uint16_t i = 0; i < files; i++) {
        auto number = static_cast<unsigned>((i * 7919u) % 10007);
        std::string name = (number % 3 ? "F" : "f") + std::to_string(number);
        std::string comment = std::to_string(number) + " comment";
        auto volume = static_cast<uint16_t>(random() % 4);
        uint16_t f = add_test_file(volume, static_cast<uint16_t>(1 + volume + 4 * (random() % 5)),
                                   name.c_str(), random() % 2 ? "TXT" : "DAT", dos_date(1990, 1, 1),
                                   number, comment.c_str());
        db.files[f].time = static_cast<uint16_t>(number);
    }
    const std::vector<std::vector<int>> key_lists = {{3, 5, 1}, {-3, -5, -1}, {1},    {-1},
                                                     {2, -1},   {7},          {6, 2}, {-9}};
    // Two lists once more with no room in the memory budget for the packed keys: the records
    // are compared, the order the same.
    std::vector<std::vector<int>> lists = key_lists;
    lists.insert(lists.end(), {{-3, -5, -1}, {-9}});
    for (size_t round = 0; round < lists.size(); round++) {
        const std::vector<int>& keys = lists[round];
        if (round == key_lists.size()) dos_mem_set_budget_bytes(dos_mem_in_use() + 1024);
        for (size_t k = 0; k < keys.size(); k++) {
            sort_state.sort_keys[k] = static_cast<uint16_t>(std::abs(keys[k]));
            sort_state.sort_dirs[k] = static_cast<int16_t>(keys[k] < 0 ? -1 : 1);
        }
        sort_state.sort_key_count = static_cast<uint16_t>(keys.size());
        std::vector<uint16_t> expected(files);
        for (uint16_t i = 0; i < files; i++)
            expected[i] = static_cast<uint16_t>((i * 101u) % files);
        db.work_count = files;
        std::copy(expected.begin(), expected.end(), db.work_index);
        ASSERT_EQ(choose_sort(1), 0);
        index_sort(expected.data(), files, compare_files);
        EXPECT_EQ(std::vector<uint16_t>(db.work_index, db.work_index + files), expected)
            << "keys " << keys[0] << ", " << keys.size() << " of them, round " << round;
    }
    dos_mem_set_budget(nullptr);
    release_tables();
}

// Times a full catalogue sorted by disk, subdirectory and name, and prints the figure.
TEST(SortingLargeTest, BenchmarkOfTheFullCatalogue) {
    reset_program_state();
    reset_sort_state();
    reset_selection_state();
    constexpr uint16_t n = 32767;
    ASSERT_EQ(allocate_tables(n, 201, 100), 0);
    std::mt19937 random(99);
    for (int v = 0; v < 100; v++)
        add_test_volume(("DISK" + std::to_string(v)).c_str());
    for (int s = 1; s < 200; s++)
        add_test_subdir(static_cast<uint16_t>(s % 100), ("\\D" + std::to_string(s)).c_str());
    for (uint16_t i = 0; i + 1 < n; i++) {
        char name[9];
        std::snprintf(name, sizeof name, "F%05u", static_cast<unsigned>(random() % 100000));
        auto subdir = static_cast<uint16_t>(random() % 200);
        auto volume = subdir ? db.subdirs[subdir].volume : static_cast<uint16_t>(random() % 100);
        add_test_file(volume, subdir, name, "TXT", 0, static_cast<uint32_t>(random()));
    }
    db.work_count = db.file_count;
    for (uint16_t i = 0; i < db.work_count; i++)
        db.work_index[i] = i;
    sort_state.sort_keys[0] = SORT_DISK;
    sort_state.sort_keys[1] = SORT_SUBDIR;
    sort_state.sort_keys[2] = SORT_NAME;
    sort_state.sort_key_count = 3;
    auto start = std::chrono::steady_clock::now();
    index_sort(db.work_index, db.work_count, compare_files);
    auto elapsed = std::chrono::steady_clock::now() - start;
    double ms = std::chrono::duration<double, std::milli>(elapsed).count();
    std::printf("[ BENCH    ] index_sort of %u files by disk, subdirectory, name: %.1f ms\n",
                static_cast<unsigned>(db.work_count), ms);
    for (uint16_t k = 1; k < db.work_count; k++)
        ASSERT_LE(compare_files(&db.work_index[k - 1], &db.work_index[k]), 0) << k;
    release_tables();
}

} // namespace
