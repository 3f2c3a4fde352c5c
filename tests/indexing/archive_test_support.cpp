#include "indexing/archive_test_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "catalog/database.h"
#include "dos/drives.h"
#include "dos/terminal.h"
#include "indexing/dos_names.h"
#include "indexing/walk_state.h"
#include "support/program_state.h"
#include "ui/config.h"
#include "ui/console.h"

namespace fs = std::filesystem;

void append16(std::string& bytes, uint32_t value) {
    bytes += static_cast<char>(value & 0xFF);
    bytes += static_cast<char>(value >> 8 & 0xFF);
}

void append32(std::string& bytes, uint32_t value) {
    append16(bytes, value & 0xFFFF);
    append16(bytes, value >> 16);
}

std::string fixture_path(const std::string& relative) {
    return std::string(VOLKARTA_FIXTURES) + "/" + relative;
}

std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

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
    archive_index_ = db.file_count;
    FileRecord& own = db.files[db.file_count];
    own = FileRecord{};
    splitname(name.c_str(), own.name, own.ext);
    own.volume = db.volume_count;
    EXPECT_EQ(add_file(), 0);
    term_test_clear_output();
    return reader("C:\\*.*", name.c_str(), setting);
}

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
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE("member " + std::to_string(i));
        EXPECT_EQ(got[i].name, expected[i].name);
        EXPECT_EQ(got[i].ext, expected[i].ext);
        EXPECT_EQ(got[i].size, expected[i].size);
        EXPECT_EQ(got[i].stamp, expected[i].stamp);
        EXPECT_EQ(got[i].volume, db.volume_count | MEMBER_FLAG);
        EXPECT_EQ(got[i].subdir, archive_index_);
    }
}

void ArchiveTest::fuzz(ArcReader reader, const std::string& name, const std::string& bytes,
                       int flips) {
    std::mt19937 random(12345);
    std::vector<std::string> damaged;
    for (size_t cut = 0; cut < bytes.size(); cut += 1 + bytes.size() / 64)
        damaged.push_back(bytes.substr(0, cut));
    for (int i = 0; i < flips; i++) {
        std::string copy = bytes;
        for (int k = 0; k < 3; k++) {
            size_t at = random() % copy.size();
            copy[at] = static_cast<char>(copy[at] ^ (1 << (random() % 8)));
        }
        damaged.push_back(copy);
    }
    for (const std::string& copy : damaged) {
        put_file(name, copy);
        for (uint16_t setting : {uint16_t{1}, uint16_t{2}}) {
            run(reader, name, setting);
            for (const Member& m : members()) {
                EXPECT_LE(m.name.size(), 8u);
                EXPECT_LE(m.ext.size(), 3u);
                EXPECT_LE(m.comment.size(), 64u);
                EXPECT_EQ(m.subdir, archive_index_);
            }
            forget_run();
            db.file_count--; // the archive's own record as well
        }
    }
}
