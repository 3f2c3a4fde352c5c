// The reader of RAR 5 archives. After the 8-byte signature comes a chain of headers: a CRC-32
// (checked), the header's size, type and flags as variable-length numbers (7 bits a byte, the
// high bit set on every byte but the last), an extra area and a data area when the flags say so.
// File headers give the unpacked size, the name (UTF-8) and the modification time, as a Unix time
// in the header or in a time record of the extra area; the end header closes the archive. The
// archive comment is a service header named "CMT", taken when it is stored unpacked. A file a
// volume continues from the one before is listed by the volume it starts in. An archive whose
// headers are encrypted cannot be listed. The FILE_ID.DIZ is unpacked through libarchive.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "catalog/crc32.h"
#include "catalog/database.h"
#include "dos/cp437.h"
#include "dos/drive_table.h"
#include "indexing/archive.h"
#include "indexing/archive_io.h"
#include "indexing/archive_kinds.h"
#include "indexing/descriptions.h"
#include "indexing/walk_state.h"
#include "ui/config.h"
#include "ui/console.h"

namespace {

constexpr size_t max_header = 2 * 1024 * 1024; // the largest header RAR 5 allows
constexpr uint64_t type_file = 2, type_service = 3, type_encryption = 4, type_end = 5;
constexpr uint64_t header_extra = 0x0001, header_data = 0x0002, header_split_before = 0x0008,
                   header_split_after = 0x0010;
constexpr uint64_t file_directory = 0x0001, file_unix_time = 0x0002, file_crc = 0x0004;
constexpr uint64_t record_time = 3;
constexpr uint64_t time_unix = 0x0001, time_modified = 0x0002;
constexpr uint64_t method_mask = 0x0380; // bits 7 to 9 of the compression information
constexpr long long filetime_to_unix = 11644473600LL;

enum Step { STEP_OK, STEP_CORRUPT, STEP_END, STEP_LOCKED };

// Reading the numbers and fields of one header held in memory.
struct Fields {
    const unsigned char* p;
    size_t n, at = 0;
    bool bad = false;

    uint64_t number() {
        uint64_t value = 0;
        for (int shift = 0; shift < 70; shift += 7) {
            if (at >= n) break;
            unsigned char c = p[at++];
            value |= static_cast<uint64_t>(c & 0x7F) << shift;
            if (!(c & 0x80)) return value;
        }
        bad = true;
        return 0;
    }
    uint32_t u32() {
        if (at + 4 > n) {
            bad = true;
            return 0;
        }
        at += 4;
        return get32(p + at - 4);
    }
    uint64_t u64() {
        uint64_t low = u32();
        return low | static_cast<uint64_t>(u32()) << 32;
    }
};

struct Header {
    std::string bytes; // from the type on
    uint64_t type, flags, extra, data;
    size_t fields; // where the type's own fields start
};

// Reads the variable-length size that follows the CRC, byte by byte from the file.
bool read_size(FILE* file, std::string* raw, uint64_t* size) {
    *size = 0;
    for (int shift = 0; shift < 28; shift += 7) {
        int c = std::fgetc(file);
        if (c == EOF) return false;
        *raw += static_cast<char>(c);
        *size |= static_cast<uint64_t>(c & 0x7F) << shift;
        if (!(c & 0x80)) return true;
    }
    return false;
}

Step read_header(FILE* file, Header* h) {
    unsigned char crc[4];
    size_t got = std::fread(crc, 1, sizeof crc, file);
    if (got == 0 && std::feof(file)) return STEP_END;
    std::string raw;
    uint64_t size = 0;
    if (got != sizeof crc || !read_size(file, &raw, &size) || size == 0 || size > max_header)
        return STEP_CORRUPT;
    h->bytes.assign(static_cast<size_t>(size), '\0');
    if (read_exact(file, h->bytes.data(), h->bytes.size()) != 0) return STEP_CORRUPT;
    uint32_t sum =
        crc32_update(crc32_update(0, raw.data(), raw.size()), h->bytes.data(), h->bytes.size());
    if (sum != get32(crc)) return STEP_CORRUPT;
    Fields f{reinterpret_cast<const unsigned char*>(h->bytes.data()), h->bytes.size()};
    h->type = f.number();
    h->flags = f.number();
    h->extra = h->flags & header_extra ? f.number() : 0;
    h->data = h->flags & header_data ? f.number() : 0;
    h->fields = f.at;
    if (f.bad || h->extra > h->bytes.size()) return STEP_CORRUPT;
    return STEP_OK;
}

// The fields of a file or service header.
struct FileFields {
    bool directory = false, stored = false;
    uint64_t size = 0;
    time_t mtime = 0;
    bool has_time = false;
    bool crc_known = false;
    uint32_t crc = 0;
    std::string name;      // in the catalogue's character set
    std::string utf8_name; // as stored
};

// The modification time of a time record of the extra area, when it has one.
void time_record(Fields f, FileFields* out) {
    uint64_t flags = f.number();
    if (!(flags & time_modified)) return;
    if (flags & time_unix) {
        out->mtime = static_cast<time_t>(f.u32());
    } else {
        uint64_t filetime = f.u64();
        out->mtime =
            static_cast<time_t>(static_cast<long long>(filetime / 10000000) - filetime_to_unix);
    }
    out->has_time = !f.bad;
}

bool file_fields(const Header& h, FileFields* out) {
    const auto* p = reinterpret_cast<const unsigned char*>(h.bytes.data());
    size_t extra_at = h.bytes.size() - static_cast<size_t>(h.extra);
    Fields f{p, extra_at, h.fields};
    uint64_t flags = f.number();
    out->size = f.number();
    f.number(); // attributes
    out->directory = flags & file_directory;
    if (flags & file_unix_time) {
        out->mtime = static_cast<time_t>(f.u32());
        out->has_time = true;
    }
    out->crc_known = (flags & file_crc) != 0;
    if (out->crc_known) out->crc = f.u32();
    out->stored = (f.number() & method_mask) == 0;
    f.number(); // host system
    uint64_t name_size = f.number();
    if (f.bad || name_size > extra_at - f.at) return false;
    out->utf8_name = std::string(h.bytes, f.at, static_cast<size_t>(name_size));
    out->name = utf8_to_cp437(out->utf8_name);
    Fields extra{p, h.bytes.size(), extra_at};
    while (extra.at < extra.n) {
        uint64_t size = extra.number();
        size_t end = extra.at + static_cast<size_t>(size);
        if (extra.bad || size == 0 || size > extra.n - extra.at) return false;
        Fields record{p, end, extra.at};
        if (record.number() == record_time) time_record(record, out);
        extra.at = end;
    }
    return true;
}

// The archive comment: the data of a service header named "CMT", stored, in UTF-8.
void take_comment(FILE* file, const Header& h, const FileFields& f, uint16_t own) {
    if (!cfg.extract_comments || own >= db.file_count || f.name != "CMT" || !f.stored ||
        h.data > RAR_COMMENT_CAP)
        return;
    std::string text(static_cast<size_t>(h.data), '\0');
    off_t back = ftello(file);
    if (read_exact(file, text.data(), text.size()) == 0) {
        text = utf8_to_cp437(text);
        rar_comment(text.data(), text.size(), own);
    }
    fseeko(file, back, SEEK_SET);
}

Step rar5_member(const Header& h, const FileFields& f, uint16_t own, uint16_t setting,
                 bool* described) {
    if (h.flags & header_split_before) return STEP_OK;
    if (description_member(f.name.c_str()) != 0) *described = true;
    if (setting != 1) return STEP_OK;
    std::string base = member_base_name(f.name + (f.directory ? "/" : ""));
    uint16_t date = 0, time = 0;
    dos_stamp(f.has_time ? f.mtime : 0, &date, &time);
    if (!new_member(own, base.c_str(), date, time, clamp_size(f.size))) return STEP_END;
    if (commit_member() != 0) return STEP_END;
    note_member(member_long_name(f.utf8_name + (f.directory ? "/" : ""), true), f.size,
                f.crc_known && !f.directory && !(h.flags & header_split_after), f.crc);
    if (memory_low()) return STEP_END;
    return STEP_OK;
}

Step rar5_walk(FILE* file, uint16_t own, uint16_t setting, bool* described) {
    static Header h;
    for (;;) {
        Step step = read_header(file, &h);
        if (step != STEP_OK) return step == STEP_END ? STEP_CORRUPT : step; // no end header
        if (h.type == type_encryption) return STEP_LOCKED;
        if (h.type == type_end) return STEP_OK;
        if (h.type == type_file || h.type == type_service) {
            FileFields f;
            if (!file_fields(h, &f)) return STEP_CORRUPT;
            if (h.type == type_service) take_comment(file, h, f, own);
            if (h.type == type_file &&
                (step = rar5_member(h, f, own, setting, described)) != STEP_OK)
                return step;
        }
        if (walk_state.abort_walk) return STEP_END;
        if (fseeko(file, static_cast<off_t>(h.data), SEEK_CUR) != 0) return STEP_CORRUPT;
    }
}

} // namespace

int rar5_list(FILE* file, long long start, uint16_t own, uint16_t setting, bool* described) {
    unsigned char signature[8];
    if (fseeko(file, static_cast<off_t>(start), SEEK_SET) != 0 ||
        read_exact(file, signature, sizeof signature) != 0 ||
        std::memcmp(signature, "Rar!\x1a\x07\x01\x00", sizeof signature) != 0)
        return ARCHIVE_CORRUPT;
    Step step = rar5_walk(file, own, setting, described);
    if (step == STEP_CORRUPT) return ARCHIVE_CORRUPT;
    if (step == STEP_LOCKED) return ARCHIVE_LOCKED;
    return walk_state.abort_walk ? ARCHIVE_STOPPED : ARCHIVE_READ;
}
