// CD-ROM images for the drive tests: a small disc made by genisoimage and mapped as drive A,
// what the DOS services and isoinfo list of an image, and records found and changed in its bytes.
#pragma once
#include <gtest/gtest.h>

#include <cdio/iso9660.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "catalog/database.h"
#include "catalog/startup.h"
#include "dos/drives.h"
#include "indexing/arc_table.h"
#include "indexing/archive.h"
#include "indexing/archive_test_support.h"
#include "indexing/disk_fixture.h"
#include "indexing/indexing.h"
#include "indexing/labels.h"
#include "support/program_state.h"
#include "ui/config.h"

namespace iso_test {

using namespace disk_fixture;

inline int critical_calls = 0;
// Installed by SetUp as the DOS critical error handler; it ignores its argument and only counts,
// so a test can tell how often a drive was reported not ready.
inline void count_critical(int) {
    critical_calls++;
}

inline bool have_tools() {
    int status = 0;
    run_command("command -v genisoimage isoinfo xorriso zip >/dev/null 2>&1", &status);
    return status == 0;
}

// Keeps the shell from splitting or expanding a path, so one ending in "Disk Two" stays a single
// argument. The text must not contain a single quote itself.
inline std::string quote(const std::string& text) {
    return "'" + text + "'";
}

// A file that cannot be opened gives an empty string, so callers that search the result should
// assert that they found something.
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Unpacks a DOS date and time. Date 7375 is 14 << 9 | 6 << 5 | 15, or 1994-06-15, and time 6275 is
// 3 << 11 | 4 << 5 | 3, or 03:04:06. Seconds are stored halved, so only even ones can be shown.
inline std::string stamp_text(uint16_t date, uint16_t time) {
    char text[40];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", 1980u + (date >> 9),
                  (date >> 5) & 15u, date & 31u, time >> 11u, (time >> 5) & 63u, (time & 31u) * 2u);
    return text;
}

// One entry as the DOS services show it.
struct Seen {
    std::string path; // \DIR\NAME
    uint8_t attrib;
    uint32_t size;
    std::string stamp;
};

// Every entry below dir (a DOS path ending in a backslash), hidden ones and directories included.
inline void walk(const std::string& dir, std::vector<Seen>* seen, int depth = 0) {
    // Stops a directory loop in a damaged image from recursing without end. ASSERT needs a void
    // function, which is why the entries go out through a pointer.
    ASSERT_LT(depth, 20) << "the walk does not end";
    FindRecord record;
    std::string spec = dir + "*.*";
    // Subdirectories are gathered first and entered after the loop, so the search of one directory
    // is finished before another begins.
    std::vector<std::string> subdirs;
    for (int rc = dos_find_first(spec.c_str(), ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY, &record);
         rc == 0; rc = dos_find_next(&record)) {
        std::string name = record.name;
        // Following these two entries would lead back to the same directory or its parent.
        if (name == "." || name == "..") continue;
        // substr(2) drops the drive, so "A:\UTIL\" and TOOL.EXE give "\UTIL\TOOL.EXE".
        seen->push_back({dir.substr(2) + name, record.attrib, record.size,
                         stamp_text(record.date, record.time)});
        if (record.attrib & ATTR_DIRECTORY) subdirs.push_back(dir + name + "\\");
    }
    for (const std::string& sub : subdirs)
        walk(sub, seen, depth + 1);
}

// What isoinfo -l lists: "\DIR\NAME size MM-DD-YYYY" (directories "<DIR>" for the size), the
// version and a trailing dot taken off the names, and the names of hidden entries.
struct Listed {
    std::set<std::string> entries;
    std::set<std::string> hidden;
};

inline Listed isoinfo_listing(const std::string& image) {
    static const std::map<std::string, std::string> months = {
        {"Jan", "01"}, {"Feb", "02"}, {"Mar", "03"}, {"Apr", "04"}, {"May", "05"}, {"Jun", "06"},
        {"Jul", "07"}, {"Aug", "08"}, {"Sep", "09"}, {"Oct", "10"}, {"Nov", "11"}, {"Dec", "12"}};
    Listed listed;
    std::istringstream lines(run_command("isoinfo -l -i " + quote(image)));
    std::string line, dir;
    while (std::getline(lines, line)) {
        // A heading names the directory for the lines after it. Entry names are appended to it
        // directly, so it has to end in a slash.
        if (line.rfind("Directory listing of ", 0) == 0) {
            dir = line.substr(std::strlen("Directory listing of "));
            for (char& c : dir)
                if (c == '/') c = '\\';
            continue;
        }
        size_t open = line.find('[');
        size_t close = line.find(']');
        // Entry lines carry the block number and flags in brackets; blank and other lines have
        // none and are passed over.
        if (line.size() < 10 || open == std::string::npos || close == std::string::npos) continue;
        std::istringstream head(line.substr(0, open));
        std::string mode, links, uid, gid, size, month, day, year;
        head >> mode >> links >> uid >> gid >> size >> month >> day >> year;
        std::istringstream bracket(line.substr(open + 1, close - open - 1));
        std::string lba, flags;
        bracket >> lba >> flags;
        std::string name = line.substr(close + 1);
        name = name.substr(name.find_first_not_of(' '));
        name = name.substr(0, name.find_last_not_of(' ') + 1);
        if (name == "." || name == "..") continue;
        // The version goes first, since the dot is last only without it: "NOEXT.;1" becomes
        // "NOEXT." and then "NOEXT".
        name = name.substr(0, name.find(';'));
        if (!name.empty() && name.back() == '.') name.pop_back();
        bool directory = mode[0] == 'd';
        // TOOL.EXE gives "\UTIL\TOOL.EXE 5000 01-02-1996". A one-digit day gets a leading zero so
        // that the text has one fixed form.
        std::string entry = dir + name + " " + (directory ? "<DIR>" : size) + " " +
                            months.at(month) + "-" + (day.size() == 1 ? "0" + day : day) + "-" +
                            year;
        listed.entries.insert(entry);
        // The flags are printed in hexadecimal, and bit 0 marks a hidden entry.
        if (std::stoi(flags, nullptr, 16) & 1) listed.hidden.insert(dir + name);
    }
    return listed;
}

// Offset of the directory record named name (as recorded, with its version) in the image.
inline size_t record_at(const std::string& image_bytes, const std::string& recorded) {
    // The name starts at byte 33 of a record, with its length in the byte before. For README.TXT;1
    // that byte must be 12, which passes over the same text elsewhere in the image. The result is
    // the start of the record, or npos when no match fits.
    for (size_t at = image_bytes.find(recorded); at != std::string::npos;
         at = image_bytes.find(recorded, at + 1))
        if (at >= 33 && static_cast<uint8_t>(image_bytes[at - 1]) == recorded.size())
            return at - 33;
    return std::string::npos;
}

// ISO 9660 stores such a number twice, little-endian and then big-endian. 0x00FFFFFF becomes FF FF
// FF 00 00 FF FF FF, so a reader of either half sees the same value.
inline void put_both_endian(std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; i++) {
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
        bytes[at + 7 - i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// Reads the little-endian half of the block number at byte 2 of a record. The cast to uint8_t
// keeps bytes above 127 from being sign-extended into the higher bits.
inline uint32_t extent_of(const std::string& bytes, size_t record) {
    uint32_t value = 0;
    for (int i = 0; i < 4; i++)
        value |= uint32_t{static_cast<uint8_t>(bytes[record + 2 + i])} << (8 * i);
    return value;
}

class IsoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!have_tools()) GTEST_SKIP() << "genisoimage, isoinfo, xorriso or zip not installed";
        reset_program_state();
        const char* tz = std::getenv("TZ");
        had_tz_ = tz != nullptr;
        // The value is copied because the pointer from getenv may not survive the setenv below.
        if (had_tz_) old_tz_ = tz;
        // The images record Tokyo time; the drive shows the same moments in Greenwich time.
        setenv("TZ", "UTC0", 1);
        tzset();
        previous_ = dos_set_critical_handler(count_critical);
        critical_calls = 0;
        src_.file("README.TXT", "hello\n");
        src_.file("HIDDEN.DAT", "h");
        src_.file("A_VERY_LONG_FILE_NAME.TEXT", "long name");
        src_.file("NOEXT", "n");
        // A fixed seed gives the same bytes on every run. The 5000 bytes span three 2048-byte
        // blocks, so a file can be cut in the middle of its extent.
        std::mt19937 random(16);
        for (int i = 0; i < 5000; i++)
            tool_ += static_cast<char>(random() & 0xFF);
        src_.file("UTIL/TOOL.EXE", tool_);
        src_.file("UTIL/DEEP/DEEPER/BOTTOM.TXT", "bottom");
        src_.dir("EMPTY");
        src_.file("ZIPSRC/ONE.TXT", "first member");
        src_.file("ZIPSRC/TWO.DOC", "second member, a little longer");
        // Running zip inside the folder stores bare member names. The folder is removed
        // afterwards, so the disc holds these files only within the archive.
        ASSERT_EQ(shell("cd " + quote(src_.path() + "/ZIPSRC") + " && zip -q -X " +
                        quote(src_.path() + "/ARCHIVE.ZIP") + " ONE.TXT TWO.DOC"),
                  0);
        ASSERT_EQ(shell("rm -r " + quote(src_.path() + "/ZIPSRC")), 0);
        for (const char* f : {"README.TXT", "HIDDEN.DAT", "A_VERY_LONG_FILE_NAME.TEXT", "NOEXT",
                              "ARCHIVE.ZIP", "UTIL/DEEP/DEEPER/BOTTOM.TXT"})
            touch(f, "1994-06-15 03:04:06");
        touch("UTIL/TOOL.EXE", "1996-01-02 03:30:00");
        // Directories are stamped once their contents are complete, because adding or removing an
        // entry would renew their time.
        for (const char* d : {"UTIL/DEEP/DEEPER", "UTIL/DEEP", "UTIL", "EMPTY"})
            touch(d, "1995-03-04 05:06:08");
        image_ = out_.path() + "/SHARE.ISO";
        // JST-9 is nine hours ahead of UTC, so 03:04:06 is recorded as 12:04:06. -l allows names
        // of up to 31 characters, and -hidden sets the hidden flag on HIDDEN.DAT.
        ASSERT_EQ(shell("TZ=JST-9 genisoimage -quiet -l -V SHAREWARE_CD_1994 -hidden HIDDEN.DAT "
                        "-o " +
                        quote(image_) + " " + quote(src_.path())),
                  0);
    }
    void TearDown() override {
        dos_set_critical_handler(previous_);
        if (had_tz_)
            setenv("TZ", old_tz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        // Covers a test that an ASSERT ended before its own unmap_drive.
        unmap_drive('A');
        release_tables();
    }
    void touch(const std::string& relative, const std::string& utc) {
        ASSERT_EQ(
            shell("TZ=UTC0 touch -d " + quote(utc) + " " + quote(src_.path() + "/" + relative)), 0);
    }
    // ASSERT cannot be used in a function that returns a value, so a failure is reported here with
    // the command's output and the caller asserts on the status to stop.
    static int shell(const std::string& command) {
        int status = 0;
        std::string out = run_command(command + " 2>&1", &status);
        EXPECT_EQ(status, 0) << command << "\n" << out;
        return status;
    }
    static std::vector<Seen> seen_on_a() {
        std::vector<Seen> seen;
        walk("A:\\", &seen);
        return seen;
    }
    // Reads at most limit bytes, 1 MiB by default, and shrinks the buffer to what arrived. The
    // text for a failed open keeps it apart from an empty file.
    static std::string read_dos(const char* name, size_t limit = 1 << 20) {
        FILE* f = dos_fopen(name, "rb");
        if (!f) return "(cannot open)";
        std::string bytes(limit, '\0');
        bytes.resize(std::fread(bytes.data(), 1, limit, f));
        std::fclose(f);
        return bytes;
    }
    // Indexes the disk in drive A once with ZIP members on, as Start Indexing does.
    static void index_a() {
        ASSERT_EQ(allocate_tables(200, 30, 10), 0);
        install_archive_readers();
        // Of the archive types only ZIP is switched on, so members of other archives do not enter
        // the result.
        for (ArcRow& row : arc_table)
            row.setting = std::strcmp(row.ext, "ZIP") == 0 ? 1 : 0;
        cfg.make_id_entries = 0;
        cfg.ask_extract = 0;
        cfg.ask_replace = 0;
        cfg.index_hidden = 1;
        std::strcpy(cfg.start_path, "A:");
        startup_state.start_date = StartDate{1996, 5, 17};
        // The keys are queued before diskadd starts, as nobody is there to type while it runs.
        type_keys(" x");
        uint16_t mode = DISKADD_INDEX;
        diskadd(&mode);
    }
    HostTree src_;
    // Images are written outside src_, so genisoimage does not pack its own output into the disc.
    HostTree out_;
    std::string image_;
    std::string tool_;
    DosCriticalHandler previous_ = nullptr;
    // Tells an unset TZ from an empty one, so that TearDown can either restore it or remove it.
    bool had_tz_ = false;
    std::string old_tz_;
};

} // namespace iso_test
