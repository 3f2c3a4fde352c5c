// CD-ROM images as drives: images made by genisoimage and xorriso, read through the DOS services
// and indexed, and compared with what isoinfo lists; recording and creation times.
#include "dos/iso_image.h"

#include <gtest/gtest.h>

#include "dos/iso_test_support.h"

using namespace iso_test;

namespace {

TEST_F(IsoTest, WalkAgreesWithIsoinfo) {
    map_drive('A', image_);
    std::vector<Seen> seen = seen_on_a();
    Listed listed = isoinfo_listing(image_);
    ASSERT_EQ(listed.entries.size(), 11u) << ::testing::PrintToString(listed.entries);
    // The one name that is not 8.3 is shown by its alias.
    const std::map<std::string, std::string> aliases = {
        {"\\A_VERY_LONG_FILE_NAME.TEXT", "\\A_VERY~1.TEX"}};
    std::set<std::string> expected, hidden;
    for (std::string entry : listed.entries) {
        for (const auto& [name, alias] : aliases)
            if (entry.rfind(name + " ", 0) == 0) entry.replace(0, name.size(), alias);
        expected.insert(entry);
    }
    for (const std::string& name : listed.hidden)
        hidden.insert(aliases.count(name) ? aliases.at(name) : name);
    std::set<std::string> shown, shown_hidden;
    for (const Seen& s : seen) {
        bool directory = (s.attrib & ATTR_DIRECTORY) != 0;
        std::string date =
            s.stamp.substr(5, 2) + "-" + s.stamp.substr(8, 2) + "-" + s.stamp.substr(0, 4);
        shown.insert(s.path + " " + (directory ? "<DIR>" : std::to_string(s.size)) + " " + date);
        if (s.attrib & ATTR_HIDDEN) shown_hidden.insert(s.path);
        EXPECT_TRUE(s.attrib & ATTR_READONLY) << s.path;
        EXPECT_FALSE(s.attrib & ATTR_ARCHIVE) << s.path;
    }
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(shown_hidden, hidden);
    EXPECT_EQ(shown_hidden, std::set<std::string>{"\\HIDDEN.DAT"});
    // Recorded as Tokyo time with its offset, shown as the same moment in Greenwich time.
    std::map<std::string, std::string> stamps;
    for (const Seen& s : seen)
        stamps[s.path] = s.stamp;
    EXPECT_EQ(stamps["\\README.TXT"], "1994-06-15 03:04:06");
    EXPECT_EQ(stamps["\\UTIL\\TOOL.EXE"], "1996-01-02 03:30:00");
    EXPECT_EQ(stamps["\\UTIL\\DEEP\\DEEPER\\BOTTOM.TXT"], "1994-06-15 03:04:06");
}

TEST_F(IsoTest, LabelSpaceAndWritesRefused) {
    map_drive('A', image_);
    char label[12] = {};
    ASSERT_EQ(dos_read_label(1, label), 0);
    EXPECT_STREQ(label, "SHAREWARE_C");
    EXPECT_TRUE(dos_cdrom_drive(1));
    EXPECT_FALSE(dos_boot_record(1));

    std::string info = run_command("isoinfo -d -i " + quote(image_));
    size_t at = info.find("Volume size is: ");
    ASSERT_NE(at, std::string::npos);
    uint64_t volume = std::stoull(info.substr(at + 16)) * 2048;
    DiskFree space = dos_disk_free(1);
    ASSERT_NE(space.sectors_per_cluster, 0xFFFF);
    uint64_t cluster = uint64_t{space.sectors_per_cluster} * space.bytes_per_sector;
    uint64_t total = cluster * space.total_clusters;
    EXPECT_EQ(space.free_clusters, 0);
    EXPECT_LE(total, volume);
    EXPECT_GT(total + cluster, volume);

    std::string before = read_file(image_);
    EXPECT_NE(dos_write_label(1, "NEWNAME"), 0);
    EXPECT_NE(dos_create_label(1, "NEWNAME"), 0);
    EXPECT_NE(dos_delete_label(1), 0);
    EXPECT_EQ(dos_fopen("A:\\NEW.TXT", "wb"), nullptr);
    EXPECT_NE(dos_remove("A:\\README.TXT"), 0);
    // "Label disk" answers as for a disk that refuses a label.
    type_keys("newname\r");
    char* name = writelabel("A:\\");
    EXPECT_EQ(name, nullptr);
    EXPECT_NE(captured_output().find("Unable to write volume name"), std::string::npos);
    EXPECT_EQ(read_file(image_), before);
}

TEST_F(IsoTest, BlankVolumeIdentifierIsNoLabel) {
    std::string bytes = read_file(image_);
    for (size_t i = 32768 + 40; i < 32768 + 72; i++)
        bytes[i] = ' ';
    write_file(image_, bytes);
    map_drive('A', image_);
    char label[12] = {};
    EXPECT_NE(dos_read_label(1, label), 0);
    EXPECT_NE(dos_disk_free(1).sectors_per_cluster, 0xFFFF);
}

TEST_F(IsoTest, FilesReadAsStored) {
    map_drive('A', image_);
    EXPECT_EQ(read_dos("A:\\README.TXT"), "hello\n");
    EXPECT_EQ(read_dos("A:\\UTIL\\TOOL.EXE"), tool_);
    EXPECT_EQ(read_dos("A:\\A_VERY~1.TEX"), "long name");
    EXPECT_EQ(read_dos("A:\\UTIL\\DEEP\\DEEPER\\BOTTOM.TXT"), "bottom");
    EXPECT_EQ(dos_fopen("A:\\UTIL", "rb"), nullptr);
    FILE* f = dos_fopen("A:\\UTIL\\TOOL.EXE", "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fseek(f, -10, SEEK_END), 0);
    EXPECT_EQ(std::ftell(f), 4990);
    char tail[16] = {};
    EXPECT_EQ(std::fread(tail, 1, sizeof tail, f), 10u);
    EXPECT_EQ(std::string(tail, 10), tool_.substr(4990));
    ASSERT_EQ(std::fseek(f, 2047, SEEK_SET), 0);
    EXPECT_EQ(std::fread(tail, 1, 2, f), 2u);
    EXPECT_EQ(std::string(tail, 2), tool_.substr(2047, 2));
    std::fclose(f);
}

TEST_F(IsoTest, IndexedWithArchiveMembersAndBootRecord) {
    src_.file("BOOT.IMG", std::string(2048, 'b'));
    std::string boot = out_.path() + "/BOOT.ISO";
    ASSERT_EQ(shell("xorriso -as mkisofs -quiet -V BOOTDISC -b BOOT.IMG -no-emul-boot "
                    "-boot-load-size 4 -o " +
                    quote(boot) + " " + quote(src_.path())),
              0);
    struct Case {
        std::string image;
        const char* name;
        char bootable;
    };
    for (const Case& c : {Case{image_, "SHAREWARE_C", 'N'}, Case{boot, "BOOTDISC   ", 'Y'}}) {
        SCOPED_TRACE(c.name);
        release_tables();
        map_drive('A', c.image);
        index_a();
        ASSERT_EQ(db.volume_count, 1);
        EXPECT_STREQ(db.volumes[0].name, c.name);
        EXPECT_EQ(db.volumes[0].bootable, c.bootable);
        EXPECT_EQ(db.volumes[0].bytes_free, 0u);
        std::vector<std::string> rows = describe_volume(0);
        std::set<std::string> have(rows.begin(), rows.end());
        for (const char* row : {"\\README.TXT 6", "\\HIDDEN.DAT 1", "\\UTIL\\TOOL.EXE 5000",
                                "  ONE.TXT in ARCHIVE.ZIP", "  TWO.DOC in ARCHIVE.ZIP",
                                "\\UTIL\\DEEP\\DEEPER\\BOTTOM.TXT 6"})
            EXPECT_TRUE(have.count(row)) << row << "\n" << ::testing::PrintToString(rows);
        EXPECT_EQ(subdir_paths(0), (std::vector<std::string>{"\\EMPTY", "\\UTIL", "\\UTIL\\DEEP",
                                                             "\\UTIL\\DEEP\\DEEPER"}));
    }
}

TEST_F(IsoTest, UntranslatedNamesGetStableAliases) {
    HostTree plain;
    plain.file("lower.txt", "l");
    plain.file("Long Name Here.text", "1");
    plain.file("Long Name There.text", "2");
    std::string image = out_.path() + "/LONG.ISO";
    ASSERT_EQ(shell("xorriso -as mkisofs -quiet -iso-level 3 -untranslated-filenames -V LONGNAMES "
                    "-o " +
                    quote(image) + " " + quote(plain.path())),
              0);
    map_drive('A', image);
    std::set<std::string> names;
    for (const Seen& s : seen_on_a())
        names.insert(s.path);
    EXPECT_EQ(names, (std::set<std::string>{"\\LOWER.TXT", "\\LONGNA~1.TEX", "\\LONGNA~2.TEX"}));
    EXPECT_EQ(read_dos("A:\\LONGNA~1.TEX"), "1");
    EXPECT_EQ(read_dos("A:\\LONGNA~2.TEX"), "2");
    dos_drives_init();
    EXPECT_EQ(read_dos("A:\\LONGNA~2.TEX"), "2");
}

// A recording time whose offset from Greenwich lies outside -48..+52 quarter hours is taken
// without it, as Linux and libarchive take it: genisoimage, run in Greenwich time, records the
// last second of 2037 with the offset -96.
TEST_F(IsoTest, OffsetOutOfRangeIsIgnored) {
    HostTree late;
    late.file("LATE.TXT", "late");
    late.file("EARLY.TXT", "early");
    ASSERT_EQ(shell("TZ=UTC0 touch -d '2037-12-31 23:59:59' " + quote(late.path() + "/LATE.TXT") +
                    " && TZ=UTC0 touch -d '1999-12-31 23:59:58' " +
                    quote(late.path() + "/EARLY.TXT")),
              0);
    std::string image = out_.path() + "/LATE.ISO";
    ASSERT_EQ(shell("TZ=UTC0 genisoimage -quiet -o " + quote(image) + " " + quote(late.path())), 0);
    const std::string bytes = read_file(image);
    size_t record = record_at(bytes, "LATE.TXT;1");
    ASSERT_NE(record, std::string::npos);
    ASSERT_EQ(static_cast<int8_t>(bytes[record + 24]), -96); // the offset genisoimage wrote
    map_drive('A', image);
    std::map<std::string, std::string> stamps;
    for (const Seen& s : seen_on_a())
        stamps[s.path] = s.stamp;
    EXPECT_EQ(stamps["\\LATE.TXT"], "2037-12-31 23:59:58");
    EXPECT_EQ(stamps["\\EARLY.TXT"], "1999-12-31 23:59:58");
}

// The DOS stamp, as a listing shows it, of a moment in local time: 1980 and 2107 at the ends of
// the range, seconds in steps of two.
std::string dos_stamp_text_of(time_t moment) {
    struct tm local = {};
    localtime_r(&moment, &local);
    char want[96];
    if (local.tm_year + 1900 < 1980)
        std::snprintf(want, sizeof want, "1980-01-01 00:00:00");
    else if (local.tm_year + 1900 > 2107)
        std::snprintf(want, sizeof want, "2107-12-31 23:59:58");
    else
        std::snprintf(want, sizeof want, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                      local.tm_sec / 2 * 2);
    return want;
}

// Recording times, in and out of their fields' ranges, in two zones: the DOS stamp is the one
// the library's own conversion gives (iso9660_get_dtime, then the local time of that moment).
TEST_F(IsoTest, RecordingTimesAsTheLibraryConvertsThem) {
    struct Time {
        uint8_t year, month, day, hour, minute, second;
        int8_t offset;
    };
    const Time times[] = {
        {95, 6, 15, 12, 30, 44, 4},    {99, 12, 31, 23, 59, 59, -20},      {107, 13, 1, 0, 0, 0, 0},
        {100, 3, 0, 25, 61, 70, 52},   {100, 0, 10, 0, 0, 0, -48},         {0, 0, 0, 0, 0, 0, 8},
        {80, 1, 1, 0, 30, 0, 8},       {255, 12, 31, 0, 0, 0, 0},          {85, 3, 31, 2, 30, 0, 4},
        {120, 2, 29, 23, 59, 58, -96}, {200, 255, 255, 255, 255, 255, 53},
    };
    HostTree tree;
    for (size_t i = 0; i < std::size(times); i++)
        tree.file("T" + std::to_string(i) + ".TXT", "t");
    std::string made = out_.path() + "/TIMES.ISO";
    ASSERT_EQ(shell("genisoimage -quiet -o " + quote(made) + " " + quote(tree.path())), 0);
    std::string bytes = read_file(made);
    for (size_t i = 0; i < std::size(times); i++) {
        size_t record = record_at(bytes, "T" + std::to_string(i) + ".TXT;1");
        ASSERT_NE(record, std::string::npos);
        const Time& t = times[i];
        const uint8_t fields[7] = {
            t.year, t.month, t.day, t.hour, t.minute, t.second, static_cast<uint8_t>(t.offset)};
        std::memcpy(&bytes[record + 18], fields, 7);
    }
    const char* saved_tz = std::getenv("TZ");
    std::string saved = saved_tz ? saved_tz : "";
    int zone = 0;
    for (const char* tz : {"UTC0", "Europe/Berlin"}) {
        SCOPED_TRACE(tz);
        setenv("TZ", tz, 1);
        tzset();
        std::string image = out_.path() + "/TIMES" + std::to_string(zone++) + ".ISO";
        write_file(image, bytes);
        map_drive('A', image);
        std::map<std::string, std::string> stamps;
        for (const Seen& seen : seen_on_a())
            stamps[seen.path] = seen.stamp;
        for (size_t i = 0; i < std::size(times); i++) {
            const Time& t = times[i];
            iso9660_dtime_t when = {};
            when.dt_year = t.year, when.dt_month = t.month, when.dt_day = t.day;
            when.dt_hour = t.hour, when.dt_minute = t.minute, when.dt_second = t.second;
            when.dt_gmtoff = t.offset < -48 || t.offset > 52 ? 0 : t.offset;
            struct tm utc = {};
            iso9660_get_dtime(&when, false, &utc);
            time_t moment = timegm(&utc);
            std::string want = dos_stamp_text_of(moment);
            EXPECT_EQ(stamps["\\T" + std::to_string(i) + ".TXT"], want) << i;
        }
    }
    if (saved_tz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// Volume creation times, well formed and not, in three zones: the label's DOS stamp is the one
// the library's own conversion gave (iso9660_get_ltime, then that local time read as Greenwich
// time), though the drive no longer loads the library.
TEST_F(IsoTest, CreationTimesAsTheLibraryConvertsThem) {
    const char* const times[] = {
        "1994061503040600", "1999123123595999", "2024022912000000", "1985033102300000",
        "0000000000000000", "1899123123595900", "2000130100000000", "2000003225617000",
        "  94 6 1 2 3 4 5", "-001061503040600", "19ab061503040600", "2108010100000000",
        "1979123123595900", "2000010100000000", "2021032802300000", "2021103102300000"};
    const int8_t offsets[] = {36, -20, 0, 52, 0, 4, -48, 8, 0, 0, 0, 0, 0, 53, 4, -96};
    static_assert(std::size(times) == std::size(offsets));
    const size_t creation = 32768 + 813; // in the primary volume descriptor
    std::string bytes = read_file(image_);
    int made = 0;
    for (const char* tz : {"UTC0", "Europe/Berlin", "America/New_York"}) {
        SCOPED_TRACE(tz);
        setenv("TZ", tz, 1);
        tzset();
        for (size_t i = 0; i < std::size(times); i++) {
            std::memcpy(&bytes[creation], times[i], 16);
            bytes[creation + 16] = static_cast<char>(offsets[i]);
            std::string image = out_.path() + "/CREATED" + std::to_string(made++) + ".ISO";
            write_file(image, bytes);
            map_drive('A', image);
            FindRecord label;
            ASSERT_EQ(dos_find_first("A:\\*.*", ATTR_LABEL, &label), 0) << times[i];
            iso9660_ltime_t when = {};
            std::memcpy(&when, &bytes[creation], sizeof when);
            struct tm fields = {};
            time_t moment = iso9660_get_ltime(&when, &fields) ? timegm(&fields) : 0;
            std::string want = dos_stamp_text_of(moment);
            EXPECT_EQ(stamp_text(label.date, label.time), want) << times[i];
        }
    }
}

} // namespace
