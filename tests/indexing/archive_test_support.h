// A catalogue and a drive C: for the archive readers' tests: the archive file is put into a
// temporary directory mapped as C:, its own record is added behind an earlier volume's record,
// and the reader is called as the directory lister calls it.
#pragma once
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "indexing/arc_table.h"

struct FileRecord;

struct Member {
    std::string name, ext;
    std::string stamp; // "YYYY-MM-DD HH:MM:SS" from the DOS date and time
    uint32_t size;
    bool has_comment;
    std::string comment;
    uint16_t volume, subdir;
};

// One member as a peer lister reports it.
struct ExpectedMember {
    const char* name;
    const char* ext;
    uint32_t size;
    const char* stamp;
};

// Little-endian fields appended to archive bytes built by a test.
void append16(std::string& bytes, uint32_t value);
void append32(std::string& bytes, uint32_t value);

// The folder of archives made by other programs over the years: VOLKARTA_FIXTURES from the
// environment when it is set, else the folder the build names.
std::string fixture_folder();
bool have_fixtures();
std::string fixture_path(const std::string& relative);
// Why the running test, a comparison with those archives, is skipped; the test is named again in
// one line when the test program ends.
std::string peer_skip_reason();
#define SKIP_WITHOUT_FIXTURES()                                                                    \
    do {                                                                                           \
        if (!have_fixtures()) GTEST_SKIP() << peer_skip_reason();                                  \
    } while (0)

std::string read_bytes(const std::string& path);

// A file for an archiver to pack: its path in the work folder, its length and its modification
// time ("YYYY-MM-DD HH:MM:SS", local time; even seconds, as DOS keeps them).
struct SourceFile {
    std::string path;
    uint32_t size;
    const char* stamp;
};
// Writes the files into a fresh work folder, runs the archiver's command line there with no
// input but `input`, and returns the bytes of the archive it wrote there as `archive` (empty,
// with a failure, when the command fails).
std::string made_by(const std::string& command, const std::vector<SourceFile>& files,
                    const std::string& archive, const std::string& input = "");
std::string dos_stamp_text(uint16_t date, uint16_t time);

class ArchiveTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the archive file into drive C:.
    void put_file(const std::string& name, const std::string& bytes);
    void put_fixture(const std::string& relative, const std::string& name);
    // Adds the archive's own record, runs the reader on "C:\*.*" and the name and returns its
    // result; the screen output of the run is in screen().
    int run(ArcReader reader, const std::string& name, uint16_t setting);
    // Drops the members and messages of the last run, keeping the archive's record.
    void forget_run();
    std::vector<Member> members() const;
    const FileRecord& archive() const;
    std::string screen() const;
    void expect_members(const std::vector<ExpectedMember>& expected) const;
    // Runs the reader on truncated and bit-flipped copies of the bytes: it must neither crash nor
    // read out of bounds, and every record it enters must be a well-formed member.
    void fuzz(ArcReader reader, const std::string& name, const std::string& bytes, int flips);
    // Runs the reader on bytes a test made by hand and compares the members with what lsar
    // (package unar) lists: the name without its path, in any case, the size, the date and time
    // (when dates is set) and a member's comment when lsar shows one. Entries lsar marks deleted
    // are left out. It shows that the hand-made bytes are the format, as another reader knows it.
    void expect_lsar_agrees(ArcReader reader, const std::string& name, const std::string& bytes,
                            bool dates = true);

    std::string root_;
    uint16_t archive_index_ = 0;
};
