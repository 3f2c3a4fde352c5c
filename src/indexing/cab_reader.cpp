// The Microsoft cabinet reader: the header (36 bytes, an optional reserve, the names of the
// cabinets before and after in a set) gives the number of file entries and where they start;
// each entry holds the size, the folder, the DOS date and time, the attributes and the name.
// Nothing else is read. A file that a cabinet of a set continues from the one before (folder
// 0xFFFD or 0xFFFF) is listed by the cabinet it starts in. The FILE_ID.DIZ of a cabinet is
// unpacked through libarchive.
#include <cstdio>
#include <cstring>
#include <string>

#include "catalog/database.h"
#include "dos/cp437.h"
#include "indexing/archive.h"
#include "indexing/archive_io.h"
#include "indexing/archive_kinds.h"
#include "indexing/descriptions.h"
#include "indexing/walk_state.h"

namespace {

constexpr size_t header_size = 36;
constexpr size_t entry_size = 16;
constexpr size_t max_name = 256;
constexpr uint16_t flag_prev = 0x0001, flag_next = 0x0002, flag_reserve = 0x0004;
constexpr uint16_t folder_from_prev = 0xFFFD, folder_prev_and_next = 0xFFFF;
constexpr uint16_t attr_utf8_name = 0x80;

// Reads a NUL-ended text of at most max bytes; false when the file ends first or it is longer.
bool read_text(FILE* file, std::string* out, size_t max) {
    out->clear();
    for (;;) {
        int c = std::fgetc(file);
        if (c == EOF) return false;
        if (c == 0) return true;
        if (out->size() >= max) return false;
        *out += static_cast<char>(c);
    }
}

// Passes over the header's reserve and set names; false when it is damaged.
bool skip_header_rest(FILE* file, uint16_t flags) {
    if (flags & flag_reserve) {
        unsigned char sizes[4];
        if (read_exact(file, sizes, sizeof sizes) != 0 || skip_bytes(file, get16(sizes)) != 0)
            return false;
    }
    std::string text;
    int names = (flags & flag_prev ? 2 : 0) + (flags & flag_next ? 2 : 0);
    for (int i = 0; i < names; i++)
        if (!read_text(file, &text, max_name)) return false;
    return true;
}

// One file entry; 0 to go on, 1 at damage (*corrupt set) or when the listing stops.
int cab_member(FILE* file, uint16_t own, uint16_t setting, bool* corrupt, bool* described) {
    unsigned char e[entry_size];
    std::string name;
    if (read_exact(file, e, sizeof e) != 0 || !read_text(file, &name, max_name)) {
        *corrupt = true;
        return 1;
    }
    uint16_t folder = get16(e + 8), attributes = get16(e + 14);
    bool utf8 = (attributes & attr_utf8_name) != 0;
    std::string dos_name = utf8 ? utf8_to_cp437(name) : name;
    if (description_member(dos_name.c_str()) != 0) *described = true;
    if (setting != 1 || folder == folder_from_prev || folder == folder_prev_and_next) return 0;
    if (!new_member(own, member_base_name(dos_name).c_str(), get16(e + 10), get16(e + 12),
                    get32(e)))
        return 1;
    if (commit_member() != 0) return 1;
    // A cabinet keeps no CRC of its files.
    note_member(member_long_name(name, utf8), get32(e), false, 0);
    return memory_low();
}

} // namespace

int cab_list(FILE* file, long long start, uint16_t own, uint16_t setting) {
    unsigned char h[header_size];
    if (fseeko(file, static_cast<off_t>(start), SEEK_SET) != 0 ||
        read_exact(file, h, sizeof h) != 0 || std::memcmp(h, "MSCF", 4) != 0)
        return ARCHIVE_CORRUPT;
    uint16_t files = get16(h + 28), flags = get16(h + 30);
    // The reserve and the set's names lie before the file entries.
    if (!skip_header_rest(file, flags) || ftello(file) > start + get32(h + 16))
        return ARCHIVE_CORRUPT;
    if (fseeko(file, static_cast<off_t>(start + get32(h + 16)), SEEK_SET) != 0)
        return ARCHIVE_CORRUPT;
    bool corrupt = false, described = false;
    for (uint16_t i = 0; i < files; i++)
        if (cab_member(file, own, setting, &corrupt, &described) != 0) break;
    if (corrupt) return ARCHIVE_CORRUPT;
    if (walk_state.abort_walk) return ARCHIVE_STOPPED;
    // The description is unpacked by libarchive, which enters no members with setting 2.
    if (described && descriptions_on()) lib_list(file, start, own, 2, LIB_CAB, "cabadd");
    return ARCHIVE_READ;
}
