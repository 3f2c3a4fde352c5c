// The ARJ reader. An ARJ archive is a chain of headers, each "60 EA", a 16-bit basic header size,
// the basic header and its CRC-32, then extended headers (a 16-bit size, the bytes and their
// CRC-32, up to a size of 0). The first header is the main header: the archive's original name
// and its comment. Every further header is a member's local header, followed by the member's
// stored bytes; a basic header size of 0 ends the archive. The basic header starts with its own
// first part (fixed fields, first_size bytes long), then the name and the comment, each ended by a
// NUL byte. Every basic header's CRC is checked, so damage shows before a field is used.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "catalog/crc32.h"
#include "catalog/database.h"
#include "dos/drive_table.h"
#include "indexing/archive.h"
#include "indexing/archive_io.h"
#include "indexing/archive_kinds.h"
#include "indexing/descriptions.h"
#include "indexing/dos_names.h"
#include "indexing/walk_state.h"
#include "ui/config.h"
#include "ui/console.h"

namespace {

constexpr size_t max_basic = 2600;  // the largest basic header ARJ writes
constexpr size_t first_min = 30;    // the fixed fields every first part holds
constexpr size_t max_extended = 64; // extended headers followed before the archive counts as bad

// Offsets in the basic header.
constexpr size_t at_host = 3, at_flags = 4, at_method = 5, at_type = 6, at_stamp = 8,
                 at_stored = 12, at_size = 16, at_crc = 20;

constexpr unsigned char flag_garbled = 0x01;
constexpr unsigned char flag_volume = 0x04;  // the member goes on in the next volume
constexpr unsigned char flag_extfile = 0x08; // the member began in the volume before
constexpr unsigned char type_main = 2, type_directory = 3;
constexpr unsigned char host_unix = 2; // its stamps are Unix times, not DOS ones

enum Step { STEP_OK, STEP_CORRUPT, STEP_END };

struct ArjHeader {
    unsigned char basic[max_basic + 1]; // with a NUL behind the last byte
    size_t size;
    const char* name;
    const char* comment;
};

// Reads the header at the current position; STEP_END for the closing header of size 0.
Step read_header(FILE* file, ArjHeader* h) {
    unsigned char head[4];
    if (read_exact(file, head, sizeof head) != 0) return STEP_CORRUPT;
    if (head[0] != ARJ_ID0 || head[1] != ARJ_ID1) return STEP_CORRUPT;
    h->size = get16(head + 2);
    if (h->size == 0) return STEP_END;
    if (h->size < first_min || h->size > max_basic) return STEP_CORRUPT;
    unsigned char crc[4];
    if (read_exact(file, h->basic, h->size) != 0 || read_exact(file, crc, sizeof crc) != 0)
        return STEP_CORRUPT;
    if (crc32_update(0, h->basic, h->size) != get32(crc)) return STEP_CORRUPT;
    size_t first = h->basic[0];
    if (first < first_min || first >= h->size) return STEP_CORRUPT;
    h->basic[h->size] = '\0';
    h->name = reinterpret_cast<const char*>(h->basic + first);
    size_t after_name = first + std::strlen(h->name) + 1;
    h->comment =
        reinterpret_cast<const char*>(h->basic + (after_name < h->size ? after_name : h->size));
    for (size_t n = 0; n < max_extended; n++) {
        unsigned char size[2];
        if (read_exact(file, size, sizeof size) != 0) return STEP_CORRUPT;
        if (get16(size) == 0) return STEP_OK;
        if (skip_bytes(file, get16(size) + 4u) != 0) return STEP_CORRUPT;
    }
    return STEP_CORRUPT;
}

// Stores a NUL-ended comment of a header as the record's comment, when comments are taken.
Step take_comment(const char* comment, FileRecord* record) {
    if (!cfg.extract_comments || comment[0] == '\0') return STEP_OK;
    size_t n = std::strlen(comment);
    if (arc_comment(comment, record, n < MSG_BUF_SIZE - 1 ? n : MSG_BUF_SIZE - 1) == 0)
        return STEP_OK;
    out_of_memory_in("arjadd");
    return STEP_END;
}

void member_stamp(const ArjHeader& h, uint16_t* date, uint16_t* time) {
    uint32_t stamp = get32(h.basic + at_stamp);
    if (h.basic[at_host] == host_unix) {
        dos_stamp(static_cast<time_t>(stamp), date, time);
        return;
    }
    *time = static_cast<uint16_t>(stamp & 0xFFFF);
    *date = static_cast<uint16_t>(stamp >> 16);
}

// Where the archive's FILE_ID.DIZ (preferred) or DESC.SDI lies, for the description.
struct StoredDescription {
    long long at = -1;
    uint32_t stored = 0, size = 0, crc = 0;
    int method = 0;
    int which = 0; // 1 FILE_ID.DIZ, 2 DESC.SDI
};

void note_description(const ArjHeader& h, long long data, StoredDescription* d) {
    if ((h.basic[at_flags] & (flag_garbled | flag_extfile | flag_volume)) != 0) return;
    int which = description_member(h.name);
    if (which == 0 || (d->which != 0 && d->which <= which)) return;
    d->at = data;
    d->stored = get32(h.basic + at_stored);
    d->size = get32(h.basic + at_size);
    d->crc = get32(h.basic + at_crc);
    d->method = h.basic[at_method];
    d->which = which;
}

// Unpacks the description and takes it when its CRC is right.
void take_description(FILE* file, uint16_t own, const StoredDescription& d) {
    if (d.which == 0 || d.size > DIZ_SIZE_CAP) return;
    std::string text;
    if (fseeko(file, static_cast<off_t>(d.at), SEEK_SET) != 0 ||
        arj_unpack(file, d.method, d.stored, d.size, DIZ_SIZE_CAP, &text) != 0 ||
        crc32_update(0, text.data(), text.size()) != d.crc)
        return;
    member_description(own, text.data(), text.size(), "arjadd");
}

// One local header and the member it describes; the stored bytes are skipped.
Step arj_member(FILE* file, uint16_t own, uint16_t setting, StoredDescription* d) {
    static ArjHeader h;
    Step step = read_header(file, &h);
    if (step != STEP_OK) return step;
    uint32_t stored = get32(h.basic + at_stored);
    long long data = ftello(file);
    note_description(h, data, d);
    unsigned char type = h.basic[at_type];
    bool listed = setting == 1 && (h.basic[at_flags] & flag_extfile) == 0 &&
                  (type <= 1 || type == type_directory);
    if (listed) {
        char path[max_basic + 2];
        std::snprintf(path, sizeof path, "%s%s", h.name, type == type_directory ? "/" : "");
        char* base = path;
        for (char* p = path; *p; p++)
            if (*p == '/' || *p == '\\') base = p + 1;
        upper_ascii(base);
        uint16_t date = 0, time = 0;
        member_stamp(h, &date, &time);
        FileRecord* record = new_member(own, base, date, time, get32(h.basic + at_size));
        if (!record) return STEP_END;
        if (take_comment(h.comment, record) != STEP_OK) {
            release_text(record->comment);
            return STEP_END;
        }
        if (commit_member() != 0) return STEP_END;
        std::string path_name = std::string(h.name) + (type == type_directory ? "/" : "");
        note_member(member_long_name(path_name, h.basic[at_host] == host_unix),
                    get32(h.basic + at_size), type != type_directory, get32(h.basic + at_crc));
        if (memory_low()) return STEP_END;
    }
    if (skip_bytes(file, stored) != 0) return STEP_CORRUPT;
    return STEP_OK;
}

} // namespace

int arj_list(FILE* file, long long start, uint16_t own, uint16_t setting) {
    if (fseeko(file, static_cast<off_t>(start), SEEK_SET) != 0) return ARCHIVE_CORRUPT;
    static ArjHeader main;
    if (read_header(file, &main) != STEP_OK || main.basic[at_type] != type_main)
        return ARCHIVE_CORRUPT;
    if (own < db.file_count && take_comment(main.comment, &db.files[own]) != STEP_OK)
        return ARCHIVE_STOPPED;
    StoredDescription description;
    Step step = STEP_OK;
    while (step == STEP_OK)
        step = arj_member(file, own, setting, &description);
    if (step == STEP_CORRUPT) return ARCHIVE_CORRUPT;
    if (!walk_state.abort_walk) take_description(file, own, description);
    return ARCHIVE_READ;
}

int arj_unpack_member(FILE* file, const char* name, const char* ext, int nth, size_t cap,
                      std::string* out) {
    static ArjHeader h;
    if (fseeko(file, 0, SEEK_SET) != 0 || read_header(file, &h) != STEP_OK ||
        h.basic[at_type] != type_main)
        return 1;
    int seen = 0;
    while (read_header(file, &h) == STEP_OK) {
        uint32_t stored = get32(h.basic + at_stored);
        const char* base = h.name;
        for (const char* p = h.name; *p; p++)
            if (*p == '/' || *p == '\\') base = p + 1;
        char upper[max_basic + 1];
        std::snprintf(upper, sizeof upper, "%s", base);
        upper_ascii(upper);
        char n[9], e[4];
        splitname(upper, n, e);
        bool listed = (h.basic[at_flags] & flag_extfile) == 0 && h.basic[at_type] <= 1;
        if (listed && std::strcmp(n, name) == 0 && std::strcmp(e, ext) == 0 && seen++ == nth) {
            if ((h.basic[at_flags] & (flag_garbled | flag_volume)) != 0) return 1;
            uint32_t size = get32(h.basic + at_size);
            if (arj_unpack(file, h.basic[at_method], stored, size, cap, out) != 0) return 1;
            // A member unpacked whole is checked; the first cap bytes of a larger one cannot be.
            return out->size() == size &&
                   crc32_update(0, out->data(), size) != get32(h.basic + at_crc);
        }
        if (skip_bytes(file, stored) != 0) return 1;
    }
    return 1;
}

bool arj_header_at(const unsigned char* p, size_t n) {
    if (n < 4 + first_min + 4 || p[0] != ARJ_ID0 || p[1] != ARJ_ID1) return false;
    size_t size = get16(p + 2);
    if (size < first_min || size > max_basic || 4 + size + 4 > n) return false;
    return p[4 + 6] == type_main && crc32_update(0, p + 4, size) == get32(p + 4 + size);
}
