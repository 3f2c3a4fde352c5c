// What the database file tests share: the file's bytes built independently of the program's
// writer, the catalogue as plain values to compare, and the fixture: a scratch drive C: with
// small tables, and records added to them one by one.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "catalog/database.h"
#include "support/program_state.h"
#include "support/scratch_drive.h"
#include "ui/config.h"

namespace database_file_test {

namespace fs = std::filesystem;

// ---- File bytes, built independently of the program's writer ----

inline std::string bytes(std::initializer_list<int> values) {
    // The cast keeps the low eight bits, so values from 128 to 255 come out as the right byte even
    // where char is signed.
    std::string out;
    for (int v : values)
        out += static_cast<char>(v);
    return out;
}

// Low byte first: 0x155F becomes 5F 15.
inline std::string le16(uint16_t v) {
    return bytes({v & 0xFF, v >> 8});
}

inline std::string le32(uint32_t v) {
    return le16(static_cast<uint16_t>(v & 0xFFFF)) + le16(static_cast<uint16_t>(v >> 16));
}

// The counts follow the version line at once, as six bytes. With "5.05" the header is 9 + 5 + 6 =
// 20 bytes, so a cut at offset 11 falls inside the version.
inline std::string header(const char* version, uint16_t volumes, uint16_t subdirs, uint16_t files) {
    return std::string("VOLKARTA\n") + version + "\n" + le16(volumes) + le16(subdirs) + le16(files);
}

// The name is filled with spaces to 11 bytes and has no terminator; a longer one would make the
// unsigned subtraction wrap. The other values are those add_volume stores.
inline std::string volume_bytes(const char* name) {
    std::string padded = std::string(name) + std::string(11 - std::strlen(name), ' ');
    return padded + le32(1457664) + le32(2048) + le16(3) + le16(1) + le16(0x155F) + "Y";
}

// The newline is the only end mark, so a path must not contain one.
inline std::string subdir_bytes(uint16_t volume, const char* path) {
    return le16(volume) + path + "\n";
}

// Name and extension are filled with NULs to 9 and 4 bytes, so at most 8 and 3 characters leave
// room for a terminator. The links are written unchecked, which lets a test build records that
// point past their tables.
inline std::string file_block(const char* name, const char* ext, uint16_t volume, uint16_t subdir) {
    std::string n(name), e(ext);
    return n + std::string(9 - n.size(), '\0') + e + std::string(4 - e.size(), '\0') +
           le16(0x155F) + le16(0x645C) + le32(4660) + le16(volume) + le16(subdir);
}

// 9 + 4 + 2 + 2 + 4 + 2 + 2, without the text fields that follow. A record with two absent texts
// takes 27 bytes.
constexpr size_t FILE_BLOCK_BYTES = 25;

// An absent text is one space, while an empty one is "C" and a newline, so the two stay distinct.
inline std::string text_field(const char* text) {
    return text ? std::string("C") + text + "\n" : std::string(" ");
}

// ---- The catalogue, as plain values ----

struct Snapshot {
    std::vector<std::string> volumes, subdirs, files;
    bool operator==(const Snapshot&) const = default;
};

// The quotes keep an empty text ('') apart from a missing one (null).
inline std::string text_or_null(const char* text) {
    return text ? "'" + std::string(text) + "'" : "null";
}

// Everything is copied into strings, so a snapshot stays valid after the catalogue is freed or
// reloaded. A file reads like "X.COM|5471|25692|4660|0|1|null|null".
inline Snapshot snapshot() {
    Snapshot s;
    for (uint16_t i = 0; i < db.volume_count; i++) {
        const VolumeRecord& v = db.volumes[i];
        s.volumes.push_back(std::string(v.name) + "|" + std::to_string(v.bytes_total) + "|" +
                            std::to_string(v.bytes_free) + "|" + std::to_string(v.nfiles) + "|" +
                            std::to_string(v.nsubdirs) + "|" + std::to_string(v.date_indexed) +
                            "|" + v.bootable);
    }
    for (uint16_t j = 0; j < db.subdir_count; j++)
        s.subdirs.push_back(std::to_string(db.subdirs[j].volume) + "|" +
                            text_or_null(db.subdirs[j].path));
    for (uint16_t k = 0; k < db.file_count; k++) {
        const FileRecord& f = db.files[k];
        s.files.push_back(std::string(f.name) + "." + f.ext + "|" + std::to_string(f.date) + "|" +
                          std::to_string(f.time) + "|" + std::to_string(f.size) + "|" +
                          std::to_string(f.volume) + "|" + std::to_string(f.subdir) + "|" +
                          text_or_null(f.comment) + "|" + text_or_null(f.category));
    }
    return s;
}

class DatabaseFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        drive = std::make_unique<ScratchDrive>();
        dir = drive->path();
        reset_program_state();
        // Room for 50 files, 10 subdirectories and 5 disks. A failure here keeps the test body
        // from running, which matters because the add functions write into the tables unchecked.
        ASSERT_EQ(allocate_tables(50, 10, 5), 0);
        cfg.make_bak = 1;
    }
    void TearDown() override {
        reset_program_state();
        drive.reset();
    }

    std::string read_host(const char* name) const {
        std::ifstream in(fs::path(dir) / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The temporary stream closes at the end of the statement, so the bytes are written out before
    // a load that follows. An existing file is replaced.
    void write_host(const char* name, const std::string& content) const {
        std::ofstream(fs::path(dir) / name, std::ios::binary) << content;
    }
    std::vector<std::string> host_names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        // Directory iteration has no fixed order; sorting makes the list comparable.
        std::sort(names.begin(), names.end());
        return names;
    }

    // The caller must see that a table entry is free and that the name fits its field.
    static void add_volume(const char* name) {
        VolumeRecord& v = db.volumes[db.volume_count++];
        std::memset(&v, 0, sizeof v);
        std::strcpy(v.name, name);
        pad_volume_name(v.name);
        v.bytes_total = 1457664;
        v.bytes_free = 2048;
        v.nfiles = 3;
        v.nsubdirs = 1;
        v.date_indexed = 0x155F;
        v.bootable = 'Y';
    }
    static uint16_t add_dir(uint16_t volume, const char* path) {
        uint16_t index = db.subdir_count;
        db.subdirs[index].volume = volume;
        db.subdirs[index].path = own_text(path);
        db.subdir_count++;
        return index;
    }
    // Returns the new record's index. Nothing here grows the table, so a test adding more than 50
    // records calls file_slot_free before each one.
    static uint16_t add_record(const char* name, const char* ext, uint16_t volume, uint16_t subdir,
                               const char* comment = nullptr, const char* category = nullptr) {
        uint16_t index = db.file_count;
        FileRecord& f = db.files[index];
        std::memset(&f, 0, sizeof f);
        std::strcpy(f.name, name);
        std::strcpy(f.ext, ext);
        f.date = 0x155F;
        f.time = 0x645C;
        f.size = 4660;
        f.volume = volume;
        f.subdir = subdir;
        f.comment = comment ? own_text(comment) : nullptr;
        f.category = category ? own_text(category) : nullptr;
        db.file_count++;
        return index;
    }
    // An empty catalogue still has its Root entry, so the root is put back after freeing.
    static void clear_catalogue() {
        free_catalogue();
        init_root();
    }

    std::unique_ptr<ScratchDrive> drive;
    std::string dir;
};

inline bool shows(const std::string& text) {
    return captured_output().find(text) != std::string::npos;
}

} // namespace database_file_test
