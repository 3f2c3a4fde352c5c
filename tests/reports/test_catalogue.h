// Builds small catalogues record by record for the selection and sorting tests.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>

#include "catalog/database.h"

namespace test_catalogue {

inline uint16_t dos_date(int year, int month, int day) {
    return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

inline uint16_t add_test_volume(const char* name) {
    VolumeRecord& v = db.volumes[db.volume_count];
    std::memset(&v, 0, sizeof v);
    std::strcpy(v.name, name);
    pad_volume_name(v.name);
    return db.volume_count++;
}

inline uint16_t add_test_subdir(uint16_t volume, const char* path) {
    uint16_t index = db.subdir_count;
    db.subdirs[index].volume = volume;
    db.subdirs[index].path = own_text(path);
    EXPECT_EQ(add_subdir(), 0);
    return index;
}

// A plain file (or, with an empty name and extension ID, a .ID entry).
inline uint16_t add_test_file(uint16_t volume, uint16_t subdir, const char* name, const char* ext,
                              uint16_t date = 0, uint32_t size = 0, const char* comment = nullptr,
                              const char* category = nullptr) {
    uint16_t index = db.file_count;
    FileRecord& f = db.files[index];
    std::memset(&f, 0, sizeof f);
    std::memcpy(f.name, name, std::min<size_t>(std::strlen(name), 8));
    std::memcpy(f.ext, ext, std::min<size_t>(std::strlen(ext), 3));
    f.date = date;
    f.size = size;
    f.volume = volume;
    f.subdir = subdir;
    f.comment = comment ? own_text(comment) : nullptr;
    f.category = category ? own_text(category) : nullptr;
    EXPECT_EQ(add_file(), 0);
    return index;
}

inline uint16_t add_test_id(uint16_t volume, uint16_t subdir, const char* comment = nullptr) {
    return add_test_file(volume, subdir, "", "ID", 0, 0, comment);
}

inline uint16_t add_test_member(uint16_t archive, const char* name, const char* ext,
                                uint32_t size = 0, const char* comment = nullptr) {
    uint16_t volume = db.files[archive].volume;
    uint16_t index = add_test_file(volume, archive, name, ext, 0, size, comment);
    db.files[index].volume = static_cast<uint16_t>(volume | MEMBER_FLAG);
    return index;
}

} // namespace test_catalogue
