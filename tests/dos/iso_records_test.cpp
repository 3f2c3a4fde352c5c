// CD-ROM images whose records are out of the ordinary: a file "NAME." beside a directory NAME,
// damaged images, the kind of a medium, and a changer of images.
#include "dos/iso_image.h"

#include <gtest/gtest.h>

#include "dos/iso_test_support.h"

using namespace iso_test;

namespace {

// A file recorded as "NAME." beside a directory NAME is listed too, under an alias of its own:
// libarchive's Nero-made disc and one made by genisoimage. isoinfo lists both.
TEST_F(IsoTest, FileBesideADirectoryOfItsName) {
    // The directory and the file differ only by the trailing dot on the host. On the disc they
    // become the records "12345678" and "12345678.;1", which reduce to one DOS name once the
    // version and the dot are dropped.
    HostTree both;
    both.file("12345678/INSIDE.TXT", "inside");
    both.file("12345678.", "beside");
    std::string made = out_.path() + "/BOTH.ISO";
    ASSERT_EQ(shell("genisoimage -quiet -o " + quote(made) + " " + quote(both.path())), 0);
    std::vector<std::pair<std::string, std::string>> images = {{made, "beside"}};
    // The second image depends on the fixtures. Without them the skip reason is printed and the
    // test goes on with the genisoimage image alone.
    if (have_fixtures()) {
        std::string nero = out_.path() + "/NERO.ISO";
        ASSERT_EQ(shell("gzip -dc " +
                        quote(fixture_path("iso/test_read_format_iso_joliet_long.iso.Z")) + " > " +
                        quote(nero)),
                  0);
        images.push_back({nero, "hello\n"});
    } else {
        std::printf("%s\n", peer_skip_reason().c_str());
    }
    for (const auto& [image, content] : images) {
        SCOPED_TRACE(image);
        std::string listed = run_command("isoinfo -l -i " + quote(image));
        // isoinfo must show both records before the drive is judged, so a missing entry further
        // down is not blamed on an image that never held it.
        EXPECT_NE(listed.find(" 12345678 \n"), std::string::npos) << listed;
        EXPECT_NE(listed.find(" 12345678.;1 \n"), std::string::npos) << listed;
        map_drive('A', image);
        std::map<std::string, Seen> seen;
        for (const Seen& s : seen_on_a())
            seen[s.path] = s;
        // The count is asserted before the lookup, because operator[] on the map would add an
        // empty Seen for a missing path.
        ASSERT_EQ(seen.count("\\12345678"), 1u);
        EXPECT_TRUE(seen["\\12345678"].attrib & ATTR_DIRECTORY);
        // The directory keeps the plain name and the file takes the alias: the first six
        // characters of 12345678, then ~1.
        ASSERT_EQ(seen.count("\\123456~1"), 1u) << ::testing::PrintToString(seen.size());
        EXPECT_FALSE(seen["\\123456~1"].attrib & ATTR_DIRECTORY);
        EXPECT_EQ(seen["\\123456~1"].size, content.size());
        EXPECT_EQ(read_dos("A:\\123456~1"), content);
        unmap_drive('A');
    }
}

// Records of one name in a directory: the later parts of a file recorded in several extents
// (flagged as continued) make one file of them all, read in order; a name recorded again without
// the flag is an older version, and the first record, the newest, is the one listed.
TEST_F(IsoTest, RecordsOfOneName) {
    // The three names are equally long, so a record can be renamed in place without moving any
    // byte of the image.
    HostTree parts;
    parts.file("PART1.DAT", "the first part, ");
    parts.file("PART2.DAT", "then the second");
    parts.file("PART3.DAT", "after them");
    std::string made = out_.path() + "/PARTS.ISO";
    ASSERT_EQ(shell("genisoimage -quiet -o " + quote(made) + " " + quote(parts.path())), 0);
    const std::string pristine = read_file(made);
    size_t first = record_at(pristine, "PART1.DAT;1");
    size_t second = record_at(pristine, "PART2.DAT;1");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    // Each case changes only the records of PART1.DAT and PART2.DAT; the data of both files stays
    // where it was.
    struct Case {
        const char* what;
        bool continued; // the first record flagged as continued in the next
        const char* second_name;
        std::string content; // of PART1.DAT
    };
    const Case cases[] = {
        {"a file in two extents", true, "PART1.DAT;1", "the first part, then the second"},
        {"a name recorded again", false, "PART1.DAT;1", "the first part, "},
        {"an older version", false, "PART1.DAT;2", "the first part, "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = pristine;
        // Byte 25 of a directory record holds its file flags. The bit is ORed in so that the other
        // flags stay as recorded.
        if (c.continued) bytes[first + 25] = static_cast<char>(bytes[first + 25] | ISO_MULTIEXTENT);
        // The name starts at byte 33 of the record, and "PART1.DAT;1" and "PART1.DAT;2" have the
        // same 11 characters as the name they replace. The length byte before the name therefore
        // stays right.
        bytes.replace(second + 33, 11, c.second_name);
        std::string image = out_.path() + "/ONE_NAME.ISO";
        write_file(image, bytes);
        map_drive('A', image);
        std::map<std::string, Seen> seen;
        for (const Seen& s : seen_on_a())
            seen[s.path] = s;
        // Three records must give two entries, PART1.DAT and PART3.DAT, whichever way the second
        // record is treated.
        ASSERT_EQ(seen.size(), 2u) << ::testing::PrintToString(seen.size());
        ASSERT_EQ(seen.count("\\PART1.DAT"), 1u);
        // In the first case the size is the sum of both extents, 16 + 15 = 31 bytes; in the other
        // two it is 16.
        EXPECT_EQ(seen["\\PART1.DAT"].size, c.content.size());
        EXPECT_EQ(read_dos("A:\\PART1.DAT"), c.content);
        // PART3.DAT is recorded after the changed pair, so reading it shows that joining or
        // dropping the second record does not disturb the next one.
        EXPECT_EQ(read_dos("A:\\PART3.DAT"), "after them");
        unmap_drive('A');
    }
}

// A damaged image is a drive that is not ready, or shows what can still be read.
TEST_F(IsoTest, DamagedImages) {
    const std::string pristine = read_file(image_);
    size_t readme = record_at(pristine, "README.TXT;1");
    size_t deeper = record_at(pristine, "DEEPER");
    size_t tool = record_at(pristine, "TOOL.EXE;1");
    ASSERT_NE(readme, std::string::npos);
    ASSERT_NE(deeper, std::string::npos);
    ASSERT_NE(tool, std::string::npos);
    // The primary volume descriptor is in sector 16, at 16 * 2048 = 32768, and the root
    // directory's record lies 156 bytes into it.
    uint32_t root_block = extent_of(pristine, 32768 + 156);
    uint32_t tool_block = extent_of(pristine, tool);
    struct Case {
        const char* what;
        // A plain function pointer is enough because cut, extent and byte capture nothing. A
        // damage lambda with captures would not convert to this type.
        std::string (*damage)(std::string bytes, size_t where, uint32_t value);
        // The meaning depends on the damage: the number of bytes kept for cut, the start of a
        // directory record for extent, and the offset of the changed byte for byte.
        size_t where;
        uint32_t value;
        bool ready;
        std::set<std::string> shown; // with sizes of files that read short: "\NAME bytes read"
    };
    auto cut = [](std::string b, size_t where, uint32_t) { return b.substr(0, where); };
    auto extent = [](std::string b, size_t where, uint32_t value) {
        put_both_endian(b, where + 2, value);
        return b;
    };
    auto byte = [](std::string b, size_t where, uint32_t value) {
        b[where] = static_cast<char>(value);
        return b;
    };
    const std::set<std::string> all = {"\\A_VERY~1.TEX",
                                       "\\ARCHIVE.ZIP",
                                       "\\EMPTY",
                                       "\\HIDDEN.DAT",
                                       "\\NOEXT",
                                       "\\README.TXT",
                                       "\\UTIL",
                                       "\\UTIL\\DEEP",
                                       "\\UTIL\\DEEP\\DEEPER",
                                       "\\UTIL\\DEEP\\DEEPER\\BOTTOM.TXT",
                                       "\\UTIL\\TOOL.EXE"};
    auto without = [&](std::initializer_list<const char*> gone) {
        std::set<std::string> left = all;
        for (const char* g : gone)
            left.erase(g);
        return left;
    };
    // Byte 0 of a record is its length: 255 at README.TXT carries the reader past the UTIL record
    // behind it, so README.TXT stays and the whole UTIL tree goes. Byte 32 is the length of the
    // name: with 200 there, README.TXT is expected to go too. Names recorded before it must
    // survive both. DEEPER pointing at the root block must vanish, while its parent DEEP stays
    // listed.
    const Case cases[] = {
        {"no volume descriptor", cut, 32768, 0, false, {}},
        {"descriptor of another type", byte, 32768, 2, false, {}},
        {"descriptor without its identifier", byte, 32769, 'X', false, {}},
        {"root directory past the end", extent, 32768 + 156, 0x00FFFFFF, false, {}},
        {"cut before the root directory", cut, uint64_t{root_block} * 2048, 0, false, {}},
        {"cut inside a file", cut, uint64_t{tool_block} * 2048 + 3000, 0, true, all},
        {"file extent past the end", extent, readme, 0x00FFFFFF, true, all},
        {"directory leading back to the root", extent, deeper, root_block, true,
         without({"\\UTIL\\DEEP\\DEEPER", "\\UTIL\\DEEP\\DEEPER\\BOTTOM.TXT"})},
        {"record swallowing the next", byte, readme, 255, true,
         without({"\\UTIL", "\\UTIL\\DEEP", "\\UTIL\\DEEP\\DEEPER",
                  "\\UTIL\\DEEP\\DEEPER\\BOTTOM.TXT", "\\UTIL\\TOOL.EXE"})},
        {"name longer than its record", byte, readme + 32, 200, true,
         without({"\\README.TXT", "\\UTIL", "\\UTIL\\DEEP", "\\UTIL\\DEEP\\DEEPER",
                  "\\UTIL\\DEEP\\DEEPER\\BOTTOM.TXT", "\\UTIL\\TOOL.EXE"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string damaged = out_.path() + "/DAMAGED.ISO";
        // Damage is applied to a fresh copy of the pristine bytes, so the cases do not add up and
        // can stand in any order.
        write_file(damaged, c.damage(pristine, c.where, c.value));
        map_drive('A', damaged);
        // The counter is cleared after mapping and checked before the walk, so it measures the
        // free-space call alone: one critical error for a drive that is not ready, none for a
        // ready one.
        critical_calls = 0;
        DiskFree space = dos_disk_free(1);
        EXPECT_EQ(space.sectors_per_cluster != 0xFFFF, c.ready);
        EXPECT_EQ(critical_calls, c.ready ? 0 : 1);
        std::set<std::string> names;
        for (const Seen& s : seen_on_a())
            names.insert(s.path);
        EXPECT_EQ(names, c.shown);
        if (c.shown.count("\\UTIL\\TOOL.EXE")) {
            std::string bytes = read_dos("A:\\UTIL\\TOOL.EXE");
            // The cut falls 3000 bytes into the 5000 of TOOL.EXE, so the listing is still complete
            // but the read gives just the first 3000. In the other cases that show the file it
            // must read whole.
            bool cut_inside = std::string(c.what) == "cut inside a file";
            EXPECT_EQ(bytes, cut_inside ? tool_.substr(0, 3000) : tool_);
        }
        if (c.shown.count("\\README.TXT")) {
            // An empty result means the file opened and gave no bytes; read_dos would return
            // "(cannot open)" if the open had failed.
            bool past_end = std::string(c.what) == "file extent past the end";
            EXPECT_EQ(read_dos("A:\\README.TXT"), past_end ? "" : "hello\n");
        }
    }
}

TEST_F(IsoTest, KindOfMediumByContentThenByName) {
    // The names contradict the contents on purpose: a FAT floppy ending in .iso and a CD-ROM image
    // ending in .img.
    std::string fat = out_.path() + "/floppy.iso";
    ASSERT_EQ(shell("mformat -C -f 720 -v FLOPPY -i " + quote(fat) + " ::"), 0);
    std::string cd = out_.path() + "/disc.img";
    ASSERT_EQ(shell("cp " + quote(image_) + " " + quote(cd)), 0);
    struct Case {
        std::string path;
        bool iso;
    };
    // The two "later" paths are never created, so there is no content to judge and the extension
    // decides, in upper case as well.
    for (const Case& c : {Case{fat, false}, Case{cd, true}, Case{out_.path() + "/LATER.ISO", true},
                          Case{out_.path() + "/later.img", false}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(is_iso_image(c.path), c.iso);
    }
    // A colon separates the media of a changer, and the first one listed is in the drive at the
    // start.
    map_drive('A', fat + ":" + cd);
    // A DOS label has 11 characters, padded with spaces, and the array adds room for the NUL.
    // "FLOPPY" gets five spaces, and SHAREWARE_CD_1994 is cut to SHAREWARE_C.
    char label[12] = {};
    ASSERT_EQ(dos_read_label(1, label), 0);
    EXPECT_STREQ(label, "FLOPPY     ");
    EXPECT_FALSE(dos_cdrom_drive(1));
    // The drive's kind must follow the medium: the same drive A is no CD-ROM drive with the floppy
    // in and becomes one after the change.
    ASSERT_EQ(dos_next_medium(1), 0);
    ASSERT_EQ(dos_read_label(1, label), 0);
    EXPECT_STREQ(label, "SHAREWARE_C");
    EXPECT_TRUE(dos_cdrom_drive(1));
}

TEST_F(IsoTest, ChangerTellsItsPlace) {
    HostTree folder;
    // The second medium is a host directory, and the space in its name must come through the
    // mapping unchanged.
    std::string second = folder.path() + "/Disk Two";
    ASSERT_EQ(shell("mkdir " + quote(second)), 0);
    map_drive('A', image_ + ":" + second);
    MediumPlace place;
    ASSERT_EQ(dos_medium_place(1, &place), 0);
    EXPECT_EQ(place.place, 1u);
    EXPECT_EQ(place.count, 2u);
    EXPECT_EQ(place.name, "SHARE.ISO");
    EXPECT_FALSE(place.directory);
    ASSERT_EQ(dos_next_medium(1), 0);
    ASSERT_EQ(dos_medium_place(1, &place), 0);
    EXPECT_EQ(place.place, 2u);
    EXPECT_EQ(place.name, "Disk Two");
    EXPECT_TRUE(place.directory);
    // Moving on from the last medium returns an error but still changes the place: it becomes 3,
    // one past the count of 2, with an empty name.
    EXPECT_NE(dos_next_medium(1), 0);
    ASSERT_EQ(dos_medium_place(1, &place), 0);
    EXPECT_EQ(place.place, 3u);
    EXPECT_EQ(place.name, "");
    // With a single medium mapped there is no changer, so asking for the place must fail.
    map_drive('A', image_);
    EXPECT_NE(dos_medium_place(1, &place), 0);
}

} // namespace
