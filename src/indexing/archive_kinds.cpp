#include "indexing/archive_kinds.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "indexing/archive.h"
#include "indexing/archive_io.h"

namespace {

// An extension's bytes packed in a word, the first in the low byte: 0 for one longer than three.
constexpr uint32_t ext_key(const char* ext) {
    uint32_t key = 0;
    for (int i = 0; i < 4; i++) {
        if (ext[i] == '\0') return key;
        if (i == 3) return 0;
        key |= static_cast<uint32_t>(static_cast<unsigned char>(ext[i])) << (8 * i);
    }
    return key;
}

struct OtherKind {
    const char* kind; // as VKAARCH names it
    ArcReader reader;
};

const OtherKind arj_kind{"ARJ", arjadd}, arj_volume{"ARJ", arj_volume_add};
const OtherKind rar_kind{"RAR", raradd}, rar_volume{"RAR", rar_volume_add};
const OtherKind cab_kind{"CAB", cabadd}, seven_zip_kind{"7Z", sevenzipadd};
const OtherKind tar_kind{"TAR", taradd}, packed_tar_kind{"TAR", packed_tar_add};
const OtherKind sfx_kind{"SFX", sfxadd};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The kind an extension names, or nullptr: told by its packed bytes, without string work. A01 to
// A99 are the volumes of an ARJ archive after the first, R00 to R99 those of a RAR archive.
const OtherKind* other_kind_of(const char* ext) {
    switch (ext_key(ext)) {
    case ext_key("ARJ"): return &arj_kind;
    case ext_key("RAR"): return &rar_kind;
    case ext_key("CAB"): return &cab_kind;
    case ext_key("7Z"): return &seven_zip_kind;
    case ext_key("TAR"):
    case ext_key("TGZ"):
    case ext_key("TAZ"):
    case ext_key("TBZ"): return &tar_kind;
    case ext_key("GZ"):
    case ext_key("BZ2"):
    case ext_key("Z"): return &packed_tar_kind;
    case ext_key("EXE"):
    case ext_key("COM"): return &sfx_kind;
    default: break;
    }
    if ((ext[0] != 'A' && ext[0] != 'R') || !is_digit(ext[1]) || !is_digit(ext[2]) ||
        ext[3] != '\0')
        return nullptr;
    if (ext[0] == 'R') return &rar_volume;
    return ext[1] != '0' || ext[2] != '0' ? &arj_volume : nullptr; // ARJ volumes start at A01
}

const char* routine_of(LibKind kind) {
    static const char* const names[] = {"raradd", "cabadd", "sevenzipadd", "taradd",
                                        "taradd", "sfxadd", "zipadd"};
    return names[kind];
}

const char* corrupt_text_of(LibKind kind) {
    static const char* const texts[] = {
        " is corrupted or not a RAR archive\n",   " is corrupted or not a CAB archive\n",
        " is corrupted or not a 7-Zip archive\n", " is corrupted or not a TAR archive\n",
        " is corrupted or not a TAR archive\n",   " is corrupted or not an LZH archive\n",
        " is corrupted or not a ZIP archive\n"};
    return texts[kind];
}

int lib_add(const char* spec, const char* name, uint16_t setting, LibKind kind) {
    FILE* file = open_archive(spec, name);
    if (!file) return 1;
    int result = lib_list(file, 0, archive_record(), setting, kind, routine_of(kind));
    report_result(spec, name, result, corrupt_text_of(kind));
    std::fclose(file);
    return 0;
}

// Whether the open file starts with the bytes.
bool file_starts_with(FILE* file, const char* bytes, size_t n) {
    unsigned char head[64] = {};
    return std::fread(head, 1, n, file) == n && std::memcmp(head, bytes, n) == 0;
}

// Whether the file starts with the bytes; a volume that does not is taken for another kind of
// file with the same extension and left alone.
bool starts_with(const char* spec, const char* name, const char* bytes, size_t n) {
    FILE* file = open_archive(spec, name);
    if (!file) return false;
    bool starts = file_starts_with(file, bytes, n);
    std::fclose(file);
    return starts;
}

// The archive opened for its reader; a volume (marker set) only when it starts with the marker,
// as starts_with tells, its position then back at the start.
FILE* open_for_reader(const char* spec, const char* name, const char* marker, size_t n) {
    FILE* file = open_archive(spec, name);
    if (!file || !marker) return file;
    if (file_starts_with(file, marker, n) && fseeko(file, 0, SEEK_SET) == 0) return file;
    std::fclose(file);
    return nullptr;
}

const char arj_id[] = {static_cast<char>(ARJ_ID0), static_cast<char>(ARJ_ID1)};
const char rar_marker[] = "Rar!\x1a\x07";

int arj_add(const char* spec, const char* name, uint16_t setting, const char* marker) {
    FILE* file = open_for_reader(spec, name, marker, sizeof arj_id);
    if (!file) return 1;
    if (arj_list(file, 0, archive_record(), setting) == ARCHIVE_CORRUPT)
        report_corrupt(spec, name, " is corrupted or not an ARJ archive\n");
    std::fclose(file);
    return 0;
}

// RAR 1.5 to 4 and RAR 5 are read here (libarchive unpacks only a description).
int rar_add(const char* spec, const char* name, uint16_t setting, const char* marker) {
    FILE* file = open_for_reader(spec, name, marker, sizeof rar_marker - 1);
    if (!file) return 1;
    report_result(spec, name, rar_list(file, 0, archive_record(), setting),
                  corrupt_text_of(LIB_RAR));
    std::fclose(file);
    return 0;
}

} // namespace

const char* lib_kind_corrupt_text(LibKind kind) {
    return corrupt_text_of(kind);
}

void report_result(const char* spec, const char* name, int result, const char* corrupt_text) {
    if (result == ARCHIVE_CORRUPT) report_corrupt(spec, name, corrupt_text);
    if (result == ARCHIVE_LOCKED)
        report_corrupt(spec, name, " has encrypted headers: its members cannot be listed\n");
    if (result == ARCHIVE_ENCRYPTED)
        report_corrupt(
            spec, name,
            " is encrypted: the members behind the first encrypted one are not listed\n");
}

namespace {

// VKAARCH as read at the first archive of a disk.
struct ArchiveKinds {
    bool read = false;
    bool all = true;  // unset: every kind
    std::string list; // the kinds named, separated by commas or blanks
};
ArchiveKinds archive_kinds;

} // namespace

void archive_kinds_reset() {
    archive_kinds = ArchiveKinds{};
}

bool kind_enabled(const char* kind) {
    if (!archive_kinds.read) {
        const char* list = std::getenv("VKAARCH");
        archive_kinds.all = list == nullptr;
        archive_kinds.list = list ? list : "";
        archive_kinds.read = true;
    }
    if (archive_kinds.all) return true;
    size_t want = std::strlen(kind);
    for (const char* p = archive_kinds.list.c_str(); *p;) {
        while (*p == ',' || *p == ' ' || *p == '\t')
            p++;
        size_t n = std::strcspn(p, ", \t");
        if (n == want && strncasecmp(p, kind, n) == 0) return true;
        p += n;
    }
    return false;
}

ArcReader other_archive_reader(const char* ext) {
    const OtherKind* k = other_kind_of(ext);
    return k && kind_enabled(k->kind) ? k->reader : nullptr;
}

bool carries_archive(const char* spec, const char* name, const char* ext) {
    ArcReader reader = other_archive_reader(ext);
    if (reader == sfxadd) return sfx_carries(spec, name);
    if (reader == arj_volume_add) return starts_with(spec, name, arj_id, sizeof arj_id);
    if (reader == rar_volume_add) return starts_with(spec, name, rar_marker, sizeof rar_marker - 1);
    return true;
}

int arjadd(const char* spec, const char* name, uint16_t setting) {
    return arj_add(spec, name, setting, nullptr);
}

int arj_volume_add(const char* spec, const char* name, uint16_t setting) {
    return arj_add(spec, name, setting, arj_id);
}

int raradd(const char* spec, const char* name, uint16_t setting) {
    return rar_add(spec, name, setting, nullptr);
}

int rar_volume_add(const char* spec, const char* name, uint16_t setting) {
    return rar_add(spec, name, setting, rar_marker);
}

int cabadd(const char* spec, const char* name, uint16_t setting) {
    FILE* file = open_archive(spec, name);
    if (!file) return 1;
    report_result(spec, name, cab_list(file, 0, archive_record(), setting),
                  corrupt_text_of(LIB_CAB));
    std::fclose(file);
    return 0;
}

int sevenzipadd(const char* spec, const char* name, uint16_t setting) {
    return lib_add(spec, name, setting, LIB_7Z);
}

int taradd(const char* spec, const char* name, uint16_t setting) {
    return lib_add(spec, name, setting, LIB_TAR);
}

int packed_tar_add(const char* spec, const char* name, uint16_t setting) {
    return lib_add(spec, name, setting, LIB_PACKED_TAR);
}
