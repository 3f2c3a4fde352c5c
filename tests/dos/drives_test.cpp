#include "dos/clock.h"
#include "dos/drive_table.h"
#include "dos/drives.h"
#include "dos/terminal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

int handler_calls = 0;
int handler_drive = -1;
void record_critical(int drive) {
    ++handler_calls;
    handler_drive = drive;
}

std::string make_temp_dir() {
    std::string pattern = (fs::temp_directory_path() / "vkdrive.XXXXXX").string();
    return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

void write_file(const fs::path& path, const std::string& text = "x") {
    std::ofstream(path, std::ios::binary) << text;
}

struct Found {
    std::string name;
    uint8_t attrib;
};

std::vector<Found> find_all(const char* spec, uint8_t attributes) {
    std::vector<Found> found;
    FindRecord record;
    for (int rc = dos_find_first(spec, attributes, &record); rc == 0; rc = dos_find_next(&record))
        found.push_back({record.name, record.attrib});
    return found;
}

std::vector<std::string> names_of(const std::vector<Found>& found) {
    std::vector<std::string> names;
    for (const Found& f : found)
        names.push_back(f.name);
    return names;
}

// A temporary directory mapped as drive C: (the current drive), with its contents made by the test.
class DrivesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = make_temp_dir();
        ASSERT_FALSE(root_.empty());
        setenv("VKADRIVE_C", root_.c_str(), 1);
        unsetenv("VKADRIVE_Q");
        handler_calls = 0;
        handler_drive = -1;
        previous_handler_ = dos_set_critical_handler(record_critical);
    }
    void TearDown() override {
        dos_set_critical_handler(previous_handler_);
        unsetenv("VKADRIVE_C");
        unsetenv("VKADRIVE_E");
        std::error_code error;
        fs::remove_all(root_, error);
        dos_drives_init();
    }
    fs::path at(const std::string& relative) const { return fs::path(root_) / relative; }

    std::string root_;
    DosCriticalHandler previous_handler_ = nullptr;
};

TEST_F(DrivesTest, FindHonoursAttributeMasks) {
    fs::create_directory(at("SUB"));
    write_file(at("b.txt"));
    write_file(at("readme"));
    write_file(at(".hidden"));
    ASSERT_EQ(mkfifo(at("pipe").c_str(), 0644), 0);
    dos_drives_init();

    struct Case {
        uint8_t attributes;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {0, {"B.TXT", "README"}},
        {ATTR_DIRECTORY, {"SUB", "B.TXT", "README"}},
        {ATTR_HIDDEN, {"HIDDEN~1", "B.TXT", "README"}},
        {ATTR_SYSTEM, {"B.TXT", "PIPE", "README"}},
        {ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY,
         {"HIDDEN~1", "SUB", "B.TXT", "PIPE", "README"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(names_of(find_all("C:\\*.*", c.attributes)), c.names) << int(c.attributes);

    std::vector<Found> all = find_all("c:\\*.*", ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY);
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0].attrib, ATTR_ARCHIVE | ATTR_HIDDEN);
    EXPECT_EQ(all[1].attrib, ATTR_DIRECTORY);
    EXPECT_EQ(all[2].attrib, ATTR_ARCHIVE);
    EXPECT_EQ(all[3].attrib, ATTR_SYSTEM);
    EXPECT_EQ(find_all("C:\\*.*", ATTR_LABEL).size(), 0u);
}

TEST_F(DrivesTest, FindWildcardsAndDotEntries) {
    fs::create_directories(at("Dir/Inner"));
    for (const char* name : {"xyz.c", "XAZ.H", "xz.c", "abc.txt", "noext"})
        write_file(at("Dir") / name);
    dos_drives_init();

    EXPECT_EQ(names_of(find_all("DIR\\X?Z.*", 0)), (std::vector<std::string>{"XAZ.H", "XYZ.C"}));
    EXPECT_EQ(names_of(find_all("C:\\DIR\\*.*", 0)),
              (std::vector<std::string>{"XAZ.H", "ABC.TXT", "NOEXT", "XYZ.C", "XZ.C"}));
    EXPECT_EQ(names_of(find_all("C:\\DIR\\*.*", ATTR_DIRECTORY)),
              (std::vector<std::string>{".", "..", "INNER", "XAZ.H", "ABC.TXT", "NOEXT", "XYZ.C",
                                        "XZ.C"}));
    std::vector<Found> dots = find_all("C:\\DIR\\*.*", ATTR_DIRECTORY);
    EXPECT_EQ(dots[0].attrib, ATTR_DIRECTORY);
    EXPECT_EQ(names_of(find_all("C:\\*.*", ATTR_DIRECTORY)), (std::vector<std::string>{"DIR"}));
    EXPECT_EQ(names_of(find_all("C:\\DIR", ATTR_DIRECTORY)), (std::vector<std::string>{"DIR"}));
    EXPECT_EQ(names_of(find_all("C:\\DIR\\*", 0)), (std::vector<std::string>{"NOEXT"}));
    EXPECT_TRUE(find_all("C:\\MISSING\\*.*", 0).empty());
}

TEST_F(DrivesTest, AliasesAreStableAcrossDirectoriesWithTheSameContents) {
    const std::vector<std::string> names = {"Long File Name.txt", "long file name 2.txt",
                                            "readme.MD",          "README.md",
                                            ".profile",           "x.y.z"};
    std::vector<std::vector<std::string>> listings;
    for (int run = 0; run < 2; ++run) {
        fs::path dir = at("run" + std::to_string(run));
        fs::create_directory(dir);
        for (size_t i = 0; i < names.size(); ++i)
            write_file(dir / names[run == 0 ? i : names.size() - 1 - i]);
        dos_drives_init();
        std::string spec = "C:\\RUN" + std::to_string(run) + "\\*.*";
        listings.push_back(names_of(find_all(spec.c_str(), ATTR_HIDDEN)));
    }
    EXPECT_EQ(listings[0], listings[1]);
    EXPECT_EQ(listings[0], (std::vector<std::string>{"PROFIL~1", "LONGFI~1.TXT", "README.MD",
                                                     "LONGFI~2.TXT", "README~1.MD", "XY~1.Z"}));
}

TEST_F(DrivesTest, DosNamesMapToHostPaths) {
    fs::create_directory(at("Sub"));
    write_file(at("Sub/File.TXT"));
    write_file(at("Sub/longfilename.txt"));
    write_file(at("top.txt"));
    dos_drives_init();

    struct Case {
        const char* dos_name;
        bool for_create;
        const char* host; // relative to the drive root; null: fails
    };
    const Case cases[] = {
        {"C:\\sub\\file.txt", false, "Sub/File.TXT"},
        {"C:/SUB/./FILE.TXT", false, "Sub/File.TXT"},
        {"sub\\file.txt", false, "Sub/File.TXT"},
        {"C:\\SUB\\LONGFI~1.TXT", false, "Sub/longfilename.txt"},
        {"C:\\SUB\\LongFileName.Txt", false, "Sub/longfilename.txt"},
        {"C:\\SUB\\..\\..\\..\\TOP.TXT", false, "top.txt"},
        {"C:\\SUB\\newfile.dat", true, "Sub/NEWFILE.DAT"},
        {"C:\\SUB\\verylongname.text", true, "Sub/VERYLONG.TEX"},
        {"C:\\SUB\\FILE.TXT", true, "Sub/File.TXT"},
        {"C:\\SUB\\BAD*.TXT", true, nullptr},
        {"C:\\NODIR\\X.TXT", true, nullptr},
        {"C:\\TOP.TXT\\X", true, nullptr},
        {"Q:\\X", true, nullptr},
    };
    for (const Case& c : cases) {
        std::string host;
        int rc = dos_host_path(c.dos_name, c.for_create, &host);
        if (c.host == nullptr) {
            EXPECT_EQ(rc, 1) << c.dos_name;
        } else {
            EXPECT_EQ(rc, 0) << c.dos_name;
            EXPECT_EQ(host, at(c.host).string()) << c.dos_name;
        }
    }
}

TEST_F(DrivesTest, FileServicesOnDosNames) {
    fs::create_directory(at("Sub"));
    ASSERT_EQ(mkfifo(at("Sub/fifo").c_str(), 0644), 0);
    dos_drives_init();

    FILE* out = dos_fopen("c:\\sub\\new.txt", "wb");
    ASSERT_NE(out, nullptr);
    std::fputs("hello", out);
    std::fclose(out);
    EXPECT_TRUE(fs::exists(at("Sub/NEW.TXT")));

    FILE* in = dos_fopen("C:\\SUB\\NEW.TXT", "rb");
    ASSERT_NE(in, nullptr);
    char text[8] = {};
    EXPECT_EQ(std::fread(text, 1, sizeof text, in), 5u);
    std::fclose(in);
    EXPECT_STREQ(text, "hello");

    EXPECT_EQ(dos_fopen("C:\\SUB", "rb"), nullptr);
    EXPECT_EQ(dos_fopen("C:\\SUB\\FIFO", "rb"), nullptr);
    EXPECT_EQ(dos_fopen("C:\\SUB\\MISSING.TXT", "rb"), nullptr);

    write_file(at("Sub/OTHER.TXT"));
    dos_drives_init();
    EXPECT_EQ(dos_rename("C:\\SUB\\NEW.TXT", "C:\\SUB\\OTHER.TXT"), 1);
    EXPECT_EQ(dos_rename("C:\\SUB\\NEW.TXT", "C:\\SUB\\renamed.txt"), 0);
    EXPECT_TRUE(fs::exists(at("Sub/RENAMED.TXT")));
    EXPECT_EQ(dos_remove("C:\\SUB\\RENAMED.TXT"), 0);
    EXPECT_FALSE(fs::exists(at("Sub/RENAMED.TXT")));
    EXPECT_EQ(dos_remove("C:\\SUB\\RENAMED.TXT"), 1);
    EXPECT_EQ(dos_remove("C:\\SUB"), 1);
}

// While a walk keeps the listings it has read, every write through the services is seen at once;
// a change made behind their back shows only once the walk is over.
TEST_F(DrivesTest, KeptListingsFollowWritesThroughTheServices) {
    fs::create_directory(at("OLD"));
    write_file(at("OLD/F.TXT"));
    write_file(at("A.TXT"));
    dos_drives_init();
    auto names = [](const char* spec, uint8_t attributes) {
        return names_of(find_all(spec, attributes));
    };
    using Names = std::vector<std::string>;

    dos_keep_listings_begin();
    EXPECT_EQ(names("C:\\*.*", ATTR_DIRECTORY), (Names{"A.TXT", "OLD"}));
    EXPECT_EQ(names("C:\\OLD\\*.*", 0), (Names{"F.TXT"}));

    ASSERT_EQ(dos_rename("C:\\OLD", "C:\\NEW"), 0);
    EXPECT_EQ(names("C:\\*.*", ATTR_DIRECTORY), (Names{"A.TXT", "NEW"}));
    EXPECT_EQ(names("C:\\NEW\\*.*", 0), (Names{"F.TXT"}));
    EXPECT_TRUE(names("C:\\OLD\\*.*", 0).empty());

    FILE* out = dos_fopen("C:\\NEW\\G.TXT", "wb");
    ASSERT_NE(out, nullptr);
    std::fclose(out);
    EXPECT_EQ(names("C:\\NEW\\*.*", 0), (Names{"F.TXT", "G.TXT"}));
    ASSERT_EQ(dos_remove("C:\\A.TXT"), 0);
    EXPECT_EQ(names("C:\\*.*", 0), Names{});

    char label[12] = {};
    ASSERT_EQ(dos_write_label(3, "FIRST"), 0);
    ASSERT_EQ(dos_read_label(3, label), 0);
    EXPECT_STREQ(label, "FIRST      ");
    ASSERT_EQ(dos_write_label(3, "SECOND"), 0);
    ASSERT_EQ(dos_read_label(3, label), 0);
    EXPECT_STREQ(label, "SECOND     ");
    EXPECT_EQ(names("C:\\*.*", ATTR_DIRECTORY | ATTR_HIDDEN), (Names{"NEW"}));

    // Made by another program while the walk runs: the walk goes on with what it has read.
    EXPECT_EQ(names("C:\\NEW\\*.*", 0), (Names{"F.TXT", "G.TXT"}));
    write_file(at("NEW/H.TXT"));
    EXPECT_EQ(names("C:\\NEW\\*.*", 0), (Names{"F.TXT", "G.TXT"}));
    dos_keep_listings_end();
    EXPECT_EQ(names("C:\\NEW\\*.*", 0), (Names{"F.TXT", "G.TXT", "H.TXT"}));
}

// An inner operation (a walk's level) lets go of the listings first read inside it when it ends:
// that directory is read again when asked for, the listings read before it are kept.
TEST_F(DrivesTest, AnInnerOperationsListingsGoAtItsEndAndTheOthersAreKept) {
    fs::create_directory(at("SUB"));
    write_file(at("SUB/F.TXT"));
    write_file(at("A.TXT"));
    dos_drives_init();
    using Names = std::vector<std::string>;
    dos_keep_listings_begin();
    EXPECT_EQ(names_of(find_all("C:\\*.*", 0)), (Names{"A.TXT"}));
    dos_keep_listings_begin();
    EXPECT_EQ(names_of(find_all("C:\\SUB\\*.*", 0)), (Names{"F.TXT"}));
    write_file(at("B.TXT"));
    write_file(at("SUB/G.TXT"));
    EXPECT_EQ(names_of(find_all("C:\\SUB\\*.*", 0)), (Names{"F.TXT"}));
    EXPECT_EQ(names_of(find_all("C:\\*.*", 0)), (Names{"A.TXT"}));
    dos_keep_listings_end();
    EXPECT_EQ(names_of(find_all("C:\\SUB\\*.*", 0)), (Names{"F.TXT", "G.TXT"}));
    EXPECT_EQ(names_of(find_all("C:\\*.*", 0)), (Names{"A.TXT"}));
    dos_keep_listings_end();
    EXPECT_EQ(names_of(find_all("C:\\*.*", 0)), (Names{"A.TXT", "B.TXT"}));
}

// A Ctrl-C pressed while a walk lists a huge directory stops the listing, and the walk's later
// listings of it stop too; nothing of a cut listing is kept, so the next walk lists it in full.
// Outside a walk a Ctrl-C never cuts a listing.
TEST_F(DrivesTest, CtrlCStopsAHugeListingDuringAWalk) {
    const size_t files = 10000;
    fs::create_directory(at("HUGE"));
    for (size_t i = 0; i < files; i++)
        write_file(at("HUGE/F" + std::to_string(i)));
    dos_drives_init();
    term_test_attach(false);

    dos_keep_listings_begin();
    term_test_feed("\x03", 1);
    EXPECT_LT(find_all("C:\\HUGE\\*.*", 0).size(), files);
    EXPECT_LT(find_all("C:\\HUGE\\*.*", ATTR_DIRECTORY).size(), files);
    dos_keep_listings_end();

    dos_keep_listings_begin();
    EXPECT_EQ(find_all("C:\\HUGE\\*.*", 0).size(), files);
    dos_keep_listings_end();
    term_test_feed("\x03", 1);
    EXPECT_EQ(find_all("C:\\HUGE\\*.*", 0).size(), files);
    term_test_detach();
}

TEST_F(DrivesTest, LinksToDirectoriesAreSkipped) {
    fs::create_directory(at("Sub"));
    write_file(at("target.txt"), "12345");
    fs::create_directory_symlink(at("Sub"), at("linkdir"));
    fs::create_symlink(at("target.txt"), at("linkfile"));
    dos_drives_init();

    std::vector<Found> all = find_all("C:\\*.*", ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY);
    EXPECT_EQ(names_of(all), (std::vector<std::string>{"SUB", "LINKFILE", "TARGET.TXT"}));
    FindRecord record;
    ASSERT_EQ(dos_find_first("C:\\LINKFILE", 0, &record), 0);
    EXPECT_EQ(record.size, 5u);
    EXPECT_EQ(record.attrib, ATTR_ARCHIVE);
    std::string host;
    EXPECT_EQ(dos_host_path("C:\\LINKDIR\\X", true, &host), 1);
}

// The read-only bit says whether this user may write the entry, as the system answers it, for
// entries of every kind of owner and mode (and, where the system lets the test set them, the
// immutable and append-only flags).
TEST_F(DrivesTest, ReadOnlyBitIsTheSystemsAnswer) {
    struct Entry {
        const char* name;
        mode_t mode;
        bool other_owner;
        const char* flag; // chattr flag, or null
    };
    const Entry entries[] = {
        {"MINE.TXT", 0644, false, nullptr},  {"LOCKED.TXT", 0444, false, nullptr},
        {"NONE.TXT", 0000, false, nullptr},  {"GROUP.TXT", 0464, false, nullptr},
        {"OTHERS.TXT", 0644, true, nullptr}, {"SHARED.TXT", 0666, true, nullptr},
        {"KEPT.TXT", 0644, false, "+i"},     {"LOG.TXT", 0644, false, "+a"},
    };
    for (const Entry& e : entries) {
        write_file(at(e.name));
        ASSERT_EQ(chmod(at(e.name).c_str(), e.mode), 0);
        if (e.other_owner && geteuid() == 0) {
            EXPECT_EQ(chown(at(e.name).c_str(), 4242, 4242), 0);
        }
        if (e.flag) {
            std::string command =
                std::string("chattr ") + e.flag + " '" + at(e.name).string() + "' 2>/dev/null";
            if (std::system(command.c_str()) != 0) continue; // the system does not let us
        }
    }
    fs::create_directory(at("RODIR"));
    ASSERT_EQ(chmod(at("RODIR").c_str(), 0555), 0);
    dos_drives_init();
    std::vector<Found> found = find_all("C:\\*.*", ATTR_DIRECTORY);
    EXPECT_EQ(found.size(), std::size(entries) + 1);
    for (const Found& f : found) {
        bool writable = faccessat(AT_FDCWD, at(f.name).c_str(), W_OK, AT_EACCESS) == 0;
        EXPECT_EQ((f.attrib & ATTR_READONLY) != 0, !writable) << f.name;
    }
    for (const Entry& e : entries) {
        if (!e.flag) continue;
        std::string command = std::string("chattr -i -a '") + at(e.name).string() + "' 2>/dev/null";
        EXPECT_GE(std::system(command.c_str()), 0);
    }
}

TEST_F(DrivesTest, StampsAndSizesAreClampedToWhatDosHolds) {
    struct tm when = {};
    when.tm_year = 2001 - 1900;
    when.tm_mon = 1;
    when.tm_mday = 3;
    when.tm_hour = 12;
    when.tm_min = 34;
    when.tm_sec = 56;
    when.tm_isdst = -1;
    struct Case {
        const char* name;
        time_t mtime;
        uint16_t date;
        uint16_t time;
    };
    const Case cases[] = {
        {"OLD", 5 * 365 * 86400, dos_pack_date(1980, 1, 1), 0},
        {"FUTURE", time_t{7000000000}, dos_pack_date(2107, 12, 31), dos_pack_time(23, 59, 58)},
        {"PLAIN", mktime(&when), dos_pack_date(2001, 2, 3), dos_pack_time(12, 34, 56)},
    };
    write_file(at("PLAIN"));
    fs::resize_file(at("PLAIN"), uint64_t{5} << 30);
    for (const Case& c : cases) {
        if (c.name != std::string("PLAIN")) write_file(at(c.name));
        struct timespec times[2] = {{c.mtime, 0}, {c.mtime, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, at(c.name).c_str(), times, 0), 0);
    }
    dos_drives_init();
    for (const Case& c : cases) {
        FindRecord record;
        std::string spec = std::string("C:\\") + c.name;
        ASSERT_EQ(dos_find_first(spec.c_str(), 0, &record), 0) << c.name;
        EXPECT_EQ(record.date, c.date) << c.name;
        EXPECT_EQ(record.time, c.time) << c.name;
    }
    FindRecord big;
    ASSERT_EQ(dos_find_first("C:\\PLAIN", 0, &big), 0);
    EXPECT_EQ(big.size, 0xFFFFFFFFu);
}

TEST_F(DrivesTest, InvalidAndNotReadyDrives) {
    setenv("VKADRIVE_E", at("missing").c_str(), 1);
    dos_drives_init();

    EXPECT_EQ(dos_disk_free('Q' - 'A' + 1).sectors_per_cluster, 0xFFFF);
    EXPECT_EQ(handler_calls, 0);
    char dir[64];
    EXPECT_EQ(dos_current_dir('Q' - 'A' + 1, dir, sizeof dir), 1);

    EXPECT_EQ(dos_disk_free('E' - 'A' + 1).sectors_per_cluster, 0xFFFF);
    EXPECT_EQ(handler_calls, 1);
    EXPECT_EQ(handler_drive, 'E' - 'A');

    DiskFree c = dos_disk_free(0);
    ASSERT_NE(c.sectors_per_cluster, 0xFFFF);
    EXPECT_EQ(handler_calls, 1);
    uint64_t cluster = uint64_t{c.sectors_per_cluster} * c.bytes_per_sector;
    EXPECT_LE(cluster * c.total_clusters, 0xFFFFFFFFu);
    EXPECT_LE(c.free_clusters, c.total_clusters);
    EXPECT_GT(c.total_clusters, 0);
}

TEST(DiskFree, FiguresFitSixteenAndThirtyTwoBits) {
    struct Case {
        uint64_t total, free;
        DiskFree expected;
    };
    const Case cases[] = {
        {1474560, 0, {1, 0, 512, 2880}},
        {uint64_t{32} << 20, uint64_t{1} << 20, {2, 1024, 512, 32768}},
        {uint64_t{100} << 20, uint64_t{50} << 20, {4, 25600, 512, 51200}},
        {uint64_t{2} << 40, uint64_t{1} << 40, {128, 65535, 512, 65535}},
    };
    for (const Case& c : cases) {
        DiskFree got = disk_free_from_bytes(c.total, c.free);
        EXPECT_EQ(got.sectors_per_cluster, c.expected.sectors_per_cluster) << c.total;
        EXPECT_EQ(got.free_clusters, c.expected.free_clusters) << c.total;
        EXPECT_EQ(got.bytes_per_sector, c.expected.bytes_per_sector) << c.total;
        EXPECT_EQ(got.total_clusters, c.expected.total_clusters) << c.total;
    }
}

TEST_F(DrivesTest, StartDirectoryInsideDriveC) {
    fs::create_directories(at("Work/Deep"));
    write_file(at("Work/Deep/here.txt"));
    fs::path saved = fs::current_path();
    fs::current_path(at("Work/Deep"));
    dos_drives_init();
    fs::current_path(saved);

    EXPECT_EQ(dos_current_drive(), 2);
    char dir[64];
    ASSERT_EQ(dos_current_dir(0, dir, sizeof dir), 0);
    EXPECT_STREQ(dir, "WORK\\DEEP");
    EXPECT_EQ(names_of(find_all("*.*", 0)), (std::vector<std::string>{"HERE.TXT"}));
    EXPECT_EQ(names_of(find_all("..\\*.*", ATTR_DIRECTORY)),
              (std::vector<std::string>{".", "..", "DEEP"}));
}

TEST_F(DrivesTest, DirectoryLabelIsAHiddenFileThatRoundTrips) {
    write_file(at("a.txt"));
    dos_drives_init();
    const int c = 3;
    char label[12] = {};
    EXPECT_EQ(dos_read_label(c, label), 1);
    ASSERT_EQ(dos_create_label(c, "my dir"), 0);
    EXPECT_TRUE(fs::exists(at(".VOLKARTA.LABEL")));
    ASSERT_EQ(dos_read_label(c, label), 0);
    EXPECT_STREQ(label, "MY DIR     ");
    EXPECT_EQ(dos_create_label(c, "OTHER"), 1);
    EXPECT_EQ(names_of(find_all("C:\\*.*", ATTR_LABEL)), (std::vector<std::string>{"MY DIR"}));
    EXPECT_EQ(names_of(find_all("C:\\*.*", ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY)),
              (std::vector<std::string>{"A.TXT"}));
    EXPECT_EQ(dos_fopen("C:\\.VOLKARTA.LABEL", "rb"), nullptr);

    ASSERT_EQ(dos_rename_label(c, "MY?DIR", "renamed"), 0);
    dos_drives_init();
    ASSERT_EQ(dos_read_label(c, label), 0);
    EXPECT_STREQ(label, "RENAMED    ");
    ASSERT_EQ(dos_delete_label(c), 0);
    EXPECT_EQ(dos_read_label(c, label), 1);
    EXPECT_FALSE(fs::exists(at(".VOLKARTA.LABEL")));

    // A write-protected medium refuses, whoever runs the program.
    fs::permissions(root_,
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    EXPECT_EQ(dos_write_label(c, "LOCKED"), 1);
    EXPECT_FALSE(fs::exists(at(".VOLKARTA.LABEL")));
    fs::permissions(root_, fs::perms::owner_write, fs::perm_options::add);
}

TEST_F(DrivesTest, DirectoryLabelFileGivesItsFirstLine) {
    dos_drives_init();
    struct {
        std::string file;
        const char* label;
    } cases[] = {
        {"Backup 1994\nsecond line\n", "Backup 1994"},
        {"long label name\r\n", "long label "},
        {"caf\xc3\xa9 \xe2\x95\x90\n", "caf\x82 \xcd     "},
        // A line end spelt in a longer UTF-8 form is no line end, only bytes that are not UTF-8.
        {"AB\xc0\x8d\xe0\x80\x8a"
         "CD\n",
         "AB_____CD  "},
    };
    for (const auto& c : cases) {
        write_file(at(".VOLKARTA.LABEL"), c.file);
        char label[12] = {};
        ASSERT_EQ(dos_read_label(3, label), 0) << c.file;
        EXPECT_STREQ(label, c.label) << c.file;
    }
}

TEST(LabelSource, DeviceMountedAtADirectory) {
    const std::string table = "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
                              "30 28 8:17 / /media/usb\\040stick rw - vfat /dev/sdb1 rw\n"
                              "31 28 8:2 /home/data /srv/bind rw - ext4 /dev/sda2 rw\n"
                              "32 28 8:33 / /mnt/twice rw - vfat /dev/sdc1 rw\n"
                              "33 32 8:49 / /mnt/twice rw - vfat /dev/sdd1 rw\n";
    struct Case {
        const char* dir;
        int rc;
        unsigned major, minor;
    };
    const Case cases[] = {
        {"/media/usb stick", 0, 8, 17}, {"/mnt/twice", 0, 8, 49}, {"/proc", 0, 0, 21},
        {"/srv/bind", 1, 0, 0},         {"/media", 1, 0, 0},
    };
    for (const Case& c : cases) {
        unsigned major = 0, minor = 0;
        EXPECT_EQ(mountinfo_device(table, c.dir, &major, &minor), c.rc) << c.dir;
        if (c.rc == 0) {
            EXPECT_EQ(major, c.major) << c.dir;
            EXPECT_EQ(minor, c.minor) << c.dir;
        }
    }
}

} // namespace

// An image's kind is kept with the file's identity: an image rewritten as another kind at the
// same path is told again at the next set-up of the drives.
TEST_F(DrivesTest, AnImageRewrittenAsAnotherKindIsToldAgain) {
    if (std::system("command -v mkfs.fat genisoimage >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "mkfs.fat or genisoimage not installed";
    std::string image = at("disk.img").string();
    std::string fat = "mkfs.fat -C " + image + " 360 >/dev/null 2>&1";
    ASSERT_EQ(std::system(fat.c_str()), 0);
    setenv("VKADRIVE_E", image.c_str(), 1);
    dos_drives_init();
    ASSERT_NE(drive_table().medium(4), nullptr);
    EXPECT_EQ(drive_table().medium(4)->file_system(), "FAT12");

    fs::create_directories(at("cd"));
    write_file(at("cd/A.TXT"));
    std::string iso = "genisoimage -quiet -o " + image + ".new " + at("cd").string() +
                      " >/dev/null 2>&1 && mv " + image + ".new " + image;
    ASSERT_EQ(std::system(iso.c_str()), 0);
    dos_drives_init();
    EXPECT_EQ(drive_table().medium(4)->file_system(), "ISO 9660");
    dos_drives_init(); // the same file again
    EXPECT_EQ(drive_table().medium(4)->file_system(), "ISO 9660");
}
