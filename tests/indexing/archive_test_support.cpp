/*
 * Gives archive tests a temporary folder as drive C:, tables to index into, and archive bytes from
 * fixtures or from a real archiver. run adds a record for the archive and calls the reader, whose
 * members land in the records behind it; archive_index_ remembers where that run began. members,
 * archive and screen look at the outcome, and forget_run clears it before the next run. The
 * comparison with lsar and the runs on damaged copies are built from these same steps.
 */
#include "indexing/archive_test_support.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include "catalog/database.h"
#include "dos/drives.h"
#include "dos/terminal.h"
#include "indexing/dos_names.h"
#include "indexing/walk_state.h"
#include "support/program_state.h"
#include "ui/config.h"
#include "ui/console.h"

namespace fs = std::filesystem;

// Low byte first, as ARC headers store numbers: 0x1234 becomes 34 12. Bits above the lowest 16 are
// dropped.
void append16(std::string& bytes, uint32_t value) {
    bytes += static_cast<char>(value & 0xFF);
    bytes += static_cast<char>(value >> 8 & 0xFF);
}

// Low half first, so 0x12345678 becomes 78 56 34 12.
void append32(std::string& bytes, uint32_t value) {
    append16(bytes, value & 0xFFFF);
    append16(bytes, value >> 16);
}

namespace {

// Names the peer comparisons skipped in this run, in one line, when the test program ends.
class PeerSkipSummary : public ::testing::Environment {
  public:
    void TearDown() override {
        if (skipped.empty()) return;
        std::string line = "Peer comparisons skipped, no fixture folder " + fixture_folder() + ":";
        for (size_t i = 0; i < skipped.size(); i++)
            line += (i ? ", " : " ") + skipped[i];
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
    std::vector<std::string> skipped;
};

// Registered during static initialisation, before the tests run. GoogleTest owns the object and
// deletes it, so nothing here may do so.
PeerSkipSummary* const peer_skips =
    static_cast<PeerSkipSummary*>(::testing::AddGlobalTestEnvironment(new PeerSkipSummary));

} // namespace

// The environment variable wins over the folder compiled in through the macro of the same name; an
// empty variable counts as unset.
std::string fixture_folder() {
    const char* set = std::getenv("VOLKARTA_FIXTURES");
    return set && *set ? set : VOLKARTA_FIXTURES;
}

bool have_fixtures() {
    std::error_code error;
    // The overload with an error code gives false for a missing folder instead of throwing.
    return fs::is_directory(fixture_folder(), error);
}

std::string fixture_path(const std::string& relative) {
    return fixture_folder() + "/" + relative;
}

// Not a plain getter: each call also notes the current test for the summary and, when a list file
// is set, adds a line to it. Call it once per skip.
std::string peer_skip_reason() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "?";
    peer_skips->skipped.push_back(name);
    // Under ctest every test runs in a process of its own: the list gathers them.
    if (const char* list = std::getenv("VOLKARTA_PEER_SKIPS")) {
        std::string line = fixture_folder() + "\t" + name + "\n";
        // Processes running side by side may share the list, so each line is appended by a single
        // write and none overwrites another's.
        int fd = open(list, O_WRONLY | O_APPEND | O_CREAT, 0644);
        if (fd >= 0) {
            EXPECT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
            close(fd);
        }
    }
    return "peer comparison " + name + " skipped: no fixture folder " + fixture_folder() +
           " (set VOLKARTA_FIXTURES to another folder)";
}

// A file that cannot be opened gives an empty string, just like an empty file; callers that need
// content check for that.
std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Creates the files in a scratch folder, runs the command there and returns the bytes of the
// archive it made. Failures are reported to the running test and give an empty string, so callers
// need no error check of their own.
std::string made_by(const std::string& command, const std::vector<SourceFile>& files,
                    const std::string& archive, const std::string& input) {
    // mkdtemp replaces the X's in place, which is why the string is not const.
    std::string pattern = (fs::temp_directory_path() / "vkmake.XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        ADD_FAILURE() << "no temporary folder for " << command;
        return "";
    }
    const fs::path base = pattern, work = base / "work";
    fs::create_directories(work);
    for (const SourceFile& f : files) {
        fs::path path = work / f.path;
        fs::create_directories(path.parent_path());
        std::string bytes;
        // Fixed letters, so every run packs the same data: byte 0 is 'a', byte 1 is 'h', byte 13
        // is 'a' + (91 + 1) % 26 = 'o'. Without the i / 13 term the text would repeat every 26
        // bytes.
        for (uint32_t i = 0; i < f.size; i++)
            bytes += static_cast<char>('a' + (i * 7 + i / 13) % 26);
        // The temporary stream is closed at the end of this statement. It must be, since a later
        // write would replace the time that utime sets below.
        std::ofstream(path, std::ios::binary) << bytes;
        struct tm local {};
        std::sscanf(f.stamp, "%d-%d-%d %d:%d:%d", &local.tm_year, &local.tm_mon, &local.tm_mday,
                    &local.tm_hour, &local.tm_min, &local.tm_sec);
        local.tm_year -= 1900;
        local.tm_mon -= 1;
        // Lets mktime work out whether daylight saving applied, so that the stamp holds as local
        // time in summer and winter alike.
        local.tm_isdst = -1;
        struct utimbuf times {};
        times.actime = times.modtime = mktime(&local);
        EXPECT_EQ(utime(path.c_str(), &times), 0) << path;
    }
    // The command goes into a script so that its quotes need no escaping and the time limit covers
    // all of it. Script, input and log lie outside work, where the command cannot pack them by
    // accident.
    std::ofstream(base / "run.sh") << command << "\n";
    std::ofstream(base / "input") << input;
    // The archivers ask questions on odd names; the time limit keeps a question from hanging.
    std::string line =
        "cd '" + work.string() + "' && timeout 60 sh ../run.sh <../input >../log 2>&1";
    std::string bytes;
    if (std::system(line.c_str()) != 0) {
        ADD_FAILURE() << command << " failed:\n" << read_bytes((base / "log").string());
    } else {
        bytes = read_bytes((work / archive).string());
        EXPECT_FALSE(bytes.empty()) << command << " made no " << archive;
    }
    std::error_code error;
    fs::remove_all(base, error);
    return bytes;
}

// Date bits are 7 for the year from 1980, 4 for the month and 5 for the day; time bits are 5 for
// hours, 6 for minutes and 5 for seconds halved. 0x1299 and 0x42E5 give 1989-04-25 08:23:10, the
// last field being 5 * 2.
std::string dos_stamp_text(uint16_t date, uint16_t time) {
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", 1980u + (date >> 9),
                  (date >> 5) & 15u, date & 31u, time >> 11, (time >> 5) & 63u, (time & 31u) * 2);
    return text;
}

void ArchiveTest::SetUp() {
    reset_program_state();
    std::string pattern = (fs::temp_directory_path() / "vkarc.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // Set before dos_drives_init, so that the drive setup finds the folder for C:.
    setenv("VKADRIVE_C", root_.c_str(), 1);
    dos_drives_init();
    ASSERT_EQ(allocate_tables(200, 10, 5), 0);
    cfg.extract_comments = 1;
    // An earlier volume with one file, so that the archive is neither volume 0 nor record 0.
    std::strcpy(db.volumes[0].name, "EARLIER    ");
    db.volume_count = 1;
    db.files[0] = FileRecord{};
    std::strcpy(db.files[0].name, "OLD");
    ASSERT_EQ(add_file(), 0);
}

void ArchiveTest::TearDown() {
    release_tables();
    // The variable goes first and the drives are set up again, so that no later test still sees
    // the folder removed below.
    unsetenv("VKADRIVE_C");
    dos_drives_init();
    std::error_code error;
    fs::remove_all(root_, error);
}

void ArchiveTest::put_file(const std::string& name, const std::string& bytes) {
    std::ofstream out(fs::path(root_) / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void ArchiveTest::put_fixture(const std::string& relative, const std::string& name) {
    std::string bytes = read_bytes(fixture_path(relative));
    ASSERT_FALSE(bytes.empty()) << relative;
    put_file(name, bytes);
}

int ArchiveTest::run(ArcReader reader, const std::string& name, uint16_t setting) {
    // Taken before add_file moves the count on, so it is the index of the archive's own record;
    // members start one behind it.
    archive_index_ = db.file_count;
    FileRecord& own = db.files[db.file_count];
    own = FileRecord{};
    splitname(name.c_str(), own.name, own.ext);
    // The count serves as the index of the volume being indexed, which is not counted yet: with
    // one earlier volume this is 1.
    own.volume = db.volume_count;
    EXPECT_EQ(add_file(), 0);
    // Cleared just before the reader starts, so screen() shows what this run printed.
    term_test_clear_output();
    return reader("C:\\*.*", name.c_str(), setting);
}

// Drops members from the last one back and releases their comments. The archive's own record stays
// in the table without its comment, so a caller that repeats many runs has to drop it too. A
// memory budget set by a test is not lifted here.
void ArchiveTest::forget_run() {
    while (db.file_count > archive_index_ + 1) {
        db.file_count--;
        release_text(db.files[db.file_count].comment);
    }
    release_text(db.files[archive_index_].comment);
    walk_state.abort_walk = false;
    term_test_clear_output();
}

std::vector<Member> ArchiveTest::members() const {
    std::vector<Member> out;
    for (uint16_t i = archive_index_ + 1; i < db.file_count; i++) {
        const FileRecord& r = db.files[i];
        // Copies everything, so the result stays valid after forget_run. The separate flag tells a
        // missing comment from an empty one.
        out.push_back({r.name, r.ext, dos_stamp_text(r.date, r.time), r.size, r.comment != nullptr,
                       r.comment ? r.comment : "", r.volume, r.subdir});
    }
    return out;
}

const FileRecord& ArchiveTest::archive() const {
    return db.files[archive_index_];
}

std::string ArchiveTest::screen() const {
    return captured_output();
}

void ArchiveTest::expect_members(const std::vector<ExpectedMember>& expected) const {
    std::vector<Member> got = members();
    // Ends the check on a different count, since the loop indexes both lists by the same i.
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE("member " + std::to_string(i));
        EXPECT_EQ(got[i].name, expected[i].name);
        EXPECT_EQ(got[i].ext, expected[i].ext);
        EXPECT_EQ(got[i].size, expected[i].size);
        EXPECT_EQ(got[i].stamp, expected[i].stamp);
        // A member carries its volume number with MEMBER_FLAG added, and its subdir field holds
        // the index of the archive's record instead of a folder.
        EXPECT_EQ(got[i].volume, db.volume_count | MEMBER_FLAG);
        EXPECT_EQ(got[i].subdir, archive_index_);
    }
}

namespace {

struct LsarEntry {
    std::string name, stamp, comment;
    uint32_t size = 0;
    bool deleted = false;
};

// The text of a JSON string value that starts after the key on the line; "" when absent.
std::string json_text(const std::string& line, const char* key) {
    std::string marker = std::string("\"") + key + "\": \"";
    size_t at = line.find(marker);
    if (at == std::string::npos) return "";
    std::string out;
    for (size_t i = at + marker.size(); i < line.size() && line[i] != '"'; i++) {
        // The backslash drops out and the next character is taken as it is, so \/ gives / and an
        // escaped quote does not end the text.
        if (line[i] == '\\' && i + 1 < line.size()) i++;
        out += line[i];
    }
    return out;
}

// The members lsar -j lists in the order it lists them.
std::vector<LsarEntry> lsar_listing(const std::string& path) {
    std::vector<LsarEntry> out;
    FILE* pipe = popen(("lsar -j '" + path + "' 2>&1").c_str(), "r");
    if (!pipe) return out;
    std::string text;
    char buf[4096];
    // Reads to the end before pclose, so that lsar can finish writing and its exit status counts.
    // Error output is in the text too and shows up when the check fails.
    while (size_t n = std::fread(buf, 1, sizeof buf, pipe))
        text.append(buf, n);
    EXPECT_EQ(pclose(pipe), 0) << text;
    std::istringstream lines(text);
    bool contents = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("\"lsarContents\"") != std::string::npos) contents = true;
        if (!contents) continue;
        // The parsing relies on lsar's layout with one key per line: this indentation closes the
        // member list, and a brace indented by four blanks opens a member.
        if (line == "  ]," || line == "  ]") break;
        if (line == "    {") out.emplace_back();
        // Lines before the first member have no entry to fill, and back() needs one.
        if (out.empty()) continue;
        LsarEntry& e = out.back();
        if (line.find("\"XADFileName\"") != std::string::npos)
            e.name = json_text(line, "XADFileName");
        if (line.find("\"XADComment\"") != std::string::npos)
            e.comment = json_text(line, "XADComment");
        // The first 19 characters are the date and time, as in 1989-04-25 08:23:10; the time zone
        // after them is cut off.
        if (line.find("\"XADLastModificationDate\"") != std::string::npos)
            e.stamp = json_text(line, "XADLastModificationDate").substr(0, 19);
        if (line.find("\"XADFileSize\": ") != std::string::npos)
            e.size = static_cast<uint32_t>(std::stoul(line.substr(line.find(": ") + 2)));
        if (line.find("\"ZooIsDeleted\": 1") != std::string::npos) e.deleted = true;
    }
    return out;
}

std::string upper(std::string text) {
    // The cast matters for bytes above 0x7F: toupper is undefined for negative values.
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

void ArchiveTest::expect_lsar_agrees(ArcReader reader, const std::string& name,
                                     const std::string& bytes, bool dates) {
    put_file(name, bytes);
    run(reader, name, 1);
    std::vector<Member> ours = members();
    forget_run();
    db.file_count--; // the archive's own record as well
    std::vector<LsarEntry> theirs;
    for (const LsarEntry& e : lsar_listing(root_ + "/" + name))
        if (!e.deleted) theirs.push_back(e);
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); i++) {
        SCOPED_TRACE(theirs[i].name);
        // Keeps the part after the last slash. Without a slash find_last_of gives npos, and npos +
        // 1 wraps to 0, which keeps the whole name.
        std::string base = theirs[i].name.substr(theirs[i].name.find_last_of('/') + 1);
        base.erase(base.find_last_not_of(" .") + 1); // a blank extension after the dot
        // Compared in capitals, so a difference in letter case alone does not count.
        EXPECT_EQ(upper(ours[i].name + (ours[i].ext.empty() ? "" : "." + ours[i].ext)),
                  upper(base));
        EXPECT_EQ(ours[i].size, theirs[i].size);
        if (dates) {
            EXPECT_EQ(ours[i].stamp, theirs[i].stamp);
        }
        // Comments are compared only where lsar reports one; one that only the reader finds is not
        // an error here.
        if (!theirs[i].comment.empty()) {
            EXPECT_EQ(ours[i].comment, theirs[i].comment);
        }
    }
}

// Damages the archive in many ways and checks that the reader survives and keeps its records
// within their limits. Which members or messages come out is not checked, as damage may change
// either.
void ArchiveTest::fuzz(ArcReader reader, const std::string& name, const std::string& bytes,
                       int flips) {
    if (bytes.empty()) {
        ADD_FAILURE() << "no archive bytes to damage";
        return;
    }
    // A fixed seed makes the same damage in every run, so a failure can be repeated.
    std::mt19937 random(12345);
    std::vector<std::string> damaged;
    // Cuts the file at about 64 evenly spaced lengths, starting with an empty file: 1000 bytes
    // give a step of 16 and 63 copies.
    for (size_t cut = 0; cut < bytes.size(); cut += 1 + bytes.size() / 64)
        damaged.push_back(bytes.substr(0, cut));
    for (int i = 0; i < flips; i++) {
        std::string copy = bytes;
        for (int k = 0; k < 3; k++) {
            size_t at = random() % copy.size();
            // Flips one bit. Three flips per copy may hit the same byte, so a copy differs from
            // the original in at most three places.
            copy[at] = static_cast<char>(copy[at] ^ (1 << (random() % 8)));
        }
        damaged.push_back(copy);
    }
    for (const std::string& copy : damaged) {
        put_file(name, copy);
        for (uint16_t setting : {uint16_t{1}, uint16_t{2}}) {
            run(reader, name, setting);
            for (const Member& m : members()) {
                // The bounds of a DOS name, 8 and 3 characters, and of a stored comment, 64.
                EXPECT_LE(m.name.size(), 8u);
                EXPECT_LE(m.ext.size(), 3u);
                EXPECT_LE(m.comment.size(), 64u);
                EXPECT_EQ(m.subdir, archive_index_);
            }
            // Both steps are needed: with hundreds of runs, the archives' own records would
            // otherwise fill the file table. forget_run goes first because it releases the comment
            // of the record that is then dropped.
            forget_run();
            db.file_count--; // the archive's own record as well
        }
    }
}
