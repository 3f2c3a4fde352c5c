// The ZIP reader: members are taken from the central directory only, which is found by measuring
// back from the end-of-central-directory record near the end of the file.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/database.h"
#include "dos/cp437.h"
#include "indexing/archive.h"
#include "indexing/archive_io.h"
#include "indexing/descriptions.h"
#include "ui/config.h"
#include "ui/console.h"

namespace {

// The end record is looked for where it starts within the last 2036 bytes of the file.
constexpr long long search_span = 2036;
constexpr size_t central_header_size = 46;
constexpr size_t end_record_size = 22;
constexpr size_t zip64_locator_size = 20;
constexpr size_t zip64_end_size = 56;
constexpr uint16_t zip64_extra_id = 0x0001;
constexpr size_t max_text = MSG_BUF_SIZE - 1;

// Outcome of one step of the reader.
enum Step { STEP_OK, STEP_CORRUPT, STEP_END };

// The archive as the central directory is read: positions and reads as with fseek and fread, but
// served from a 64 KB window of the file, so that walking the headers makes no call for each.
struct Input {
    static constexpr size_t WINDOW = 64 * 1024;
    FILE* file = nullptr;
    std::vector<unsigned char> window = std::vector<unsigned char>(WINDOW);
    long long window_start = -1; // file position of window[0]; -1 when empty
    size_t window_len = 0;
    long long pos = 0;

    // 0, or 1 for a position before the start of the file.
    int seek(long long to) {
        if (to < 0) return 1;
        pos = to;
        return 0;
    }
    void skip(uint32_t n) { pos += n; }
    // Copies up to n bytes from the position on; returns how many the file had.
    size_t read(void* out, size_t n) {
        auto* to = static_cast<unsigned char*>(out);
        size_t got = 0;
        while (got < n) {
            if (window_start < 0 || pos < window_start ||
                pos >= window_start + static_cast<long long>(window_len)) {
                if (std::fseek(file, static_cast<long>(pos), SEEK_SET) != 0) break;
                window_start = pos;
                window_len = std::fread(window.data(), 1, window.size(), file);
                if (window_len == 0) {
                    window_start = -1;
                    break;
                }
            }
            auto offset = static_cast<size_t>(pos - window_start);
            size_t take = std::min(n - got, window_len - offset);
            std::memcpy(to + got, window.data() + offset, take);
            got += take;
            pos += static_cast<long long>(take);
        }
        return got;
    }
    int read_exact(void* out, size_t n) { return read(out, n) == n ? 0 : 1; }
};

bool is_signature(const unsigned char* p, unsigned char third, unsigned char fourth) {
    return p[0] == 'P' && p[1] == 'K' && p[2] == third && p[3] == fourth;
}

// Where the end record and the central directory it describes are.
struct EndRecord {
    long long pos = 0;       // the end record (signature 50 4B 05 06)
    long long directory = 0; // the first central file header
};

// The ZIP64 end record, found through its locator right in front of the end record at pos: its
// position in *record_pos and the directory's 64-bit size in *size. 0, or 1 when there is no
// ZIP64 end record.
int find_zip64_end(Input& in, long long pos, long long* record_pos, uint64_t* size) {
    unsigned char locator[zip64_locator_size];
    if (in.seek(pos - static_cast<long long>(zip64_locator_size)) != 0 ||
        in.read_exact(locator, sizeof locator) != 0 || !is_signature(locator, 6, 7))
        return 1;
    // The locator holds the record's offset from the start of the archive; with data in
    // front of the archive the record is found where it usually stands, right before the
    // locator.
    long long stored = static_cast<long long>(get64(locator + 8) & INT64_MAX);
    long long before = pos - static_cast<long long>(zip64_locator_size + zip64_end_size);
    unsigned char record[zip64_end_size];
    for (long long at : {stored, before}) {
        if (in.seek(at) != 0 || in.read_exact(record, sizeof record) != 0 ||
            !is_signature(record, 6, 6))
            continue;
        *record_pos = at;
        *size = get64(record + 40);
        return 0;
    }
    return 1;
}

// The start of the central directory of size bytes that ends at the end record at pos, or -1
// when no central file header stands there (an empty directory has none).
long long directory_start(Input& in, long long pos, uint64_t size) {
    if (size == 0) return pos;
    if (size > static_cast<uint64_t>(pos)) return -1;
    long long directory = pos - static_cast<long long>(size);
    unsigned char sig[4];
    if (in.seek(directory) != 0 || in.read_exact(sig, sizeof sig) != 0 || !is_signature(sig, 1, 2))
        return -1;
    return directory;
}

// Finds the end record that starts within the last bytes of the file: the one nearest the end
// whose central directory is where it says (a stored ZIP among the members, or a comment,
// may hold end records of its own). The directory is measured back from the end record by its
// size, which also handles archives with data in front of them. 1 when there is none.
int find_central_directory(Input& in, EndRecord* end) {
    if (std::fseek(in.file, 0, SEEK_END) != 0) return 1;
    long long length = std::ftell(in.file);
    if (length < static_cast<long long>(end_record_size)) return 1;
    long long first = std::max(0LL, length - search_span);
    std::vector<unsigned char> tail(static_cast<size_t>(length - first));
    if (in.seek(first) != 0 || in.read_exact(tail.data(), tail.size()) != 0) return 1;
    for (size_t i = tail.size() - end_record_size + 1; i-- > 0;) {
        const unsigned char* record = tail.data() + i;
        if (!is_signature(record, 5, 6)) continue;
        long long pos = first + static_cast<long long>(i);
        long long zip64_pos = 0;
        uint64_t zip64_size = 0;
        long long directory = find_zip64_end(in, pos, &zip64_pos, &zip64_size) == 0
                                  ? directory_start(in, zip64_pos, zip64_size)
                                  : directory_start(in, pos, get32(record + 12));
        if (directory < 0) continue;
        end->pos = pos;
        end->directory = directory;
        return 0;
    }
    return 1;
}

// Stores min(length, 511) bytes read at the current position as the record's comment.
Step read_comment(Input& in, FileRecord* record, uint32_t length, uint32_t* taken) {
    size_t n = length < max_text ? length : max_text;
    *taken = static_cast<uint32_t>(n);
    if (in.read_exact(con.msg_buf, n) != 0) return STEP_CORRUPT;
    if (arc_comment(con.msg_buf, record, n) != 0) {
        out_of_memory_in("zipadd");
        return STEP_END;
    }
    return STEP_OK;
}

// The uncompressed size from the ZIP64 extra field among the extra_len bytes at the position
// (the first of its values when the header's own size field is full), clamped to 32 bits; the
// position ends after the extra bytes. The header's own size when there is no such field.
uint32_t zip64_size(Input& in, uint16_t extra_len, uint32_t size) {
    long long end = in.pos + extra_len;
    unsigned char field[4 + 8];
    while (in.pos + 4 <= end && in.read_exact(field, 4) == 0) {
        uint16_t id = get16(field);
        uint16_t length = get16(field + 2);
        if (in.pos + length > end) break;
        if (id == zip64_extra_id && length >= 8) {
            if (in.read_exact(field + 4, 8) == 0) size = clamp_size(get64(field + 4));
            break;
        }
        in.skip(length);
    }
    in.seek(end);
    return size;
}

// What the extra fields among the extra_len bytes at the position say beyond the record, for the
// long-names file: the UTF-8 name of an Info-ZIP Unicode path field (0x7075) and the true size
// of a ZIP64 field. The position stays where it was.
void long_extras(Input& in, uint16_t extra_len, bool size_full, std::string* name, uint64_t* size) {
    long long start = in.pos, end = in.pos + extra_len;
    unsigned char field[4];
    while (in.pos + 4 <= end && in.read_exact(field, 4) == 0) {
        uint16_t id = get16(field);
        uint16_t length = get16(field + 2);
        if (in.pos + length > end) break;
        std::vector<unsigned char> data(length);
        if (length > 0 && in.read_exact(data.data(), length) != 0) break;
        if (id == 0x7075 && length > 5 && data[0] == 1)
            name->assign(reinterpret_cast<const char*>(data.data()) + 5, length - 5u);
        if (id == zip64_extra_id && size_full && length >= 8) *size = get64(data.data());
    }
    in.seek(start);
}

// One central file header, whose 46 bytes are in buf.
Step zip_member(Input& in, const unsigned char* buf, uint16_t own, uint16_t setting) {
    uint16_t time = get16(buf + 12);
    uint16_t date = get16(buf + 14);
    uint32_t size = get32(buf + 24);
    uint16_t name_len = get16(buf + 28);
    uint16_t extra_len = get16(buf + 30);
    uint16_t comment_len = get16(buf + 32);
    if (name_len > max_text) return STEP_CORRUPT;
    if (in.read_exact(con.msg_buf, name_len) != 0) return STEP_CORRUPT;
    con.msg_buf[name_len] = '\0';
    // Bit 11: the name is UTF-8; otherwise it is in the PC's code page, or given again in UTF-8
    // in an extra field.
    std::string full_name =
        (get16(buf + 8) & 0x0800) ? std::string(con.msg_buf) : cp437_to_utf8(con.msg_buf);
    uint64_t full_size = size;
    if (setting == 1) long_extras(in, extra_len, size == UINT32_MAX, &full_name, &full_size);
    if (size == UINT32_MAX) {
        size = zip64_size(in, extra_len, size);
    } else {
        in.skip(extra_len);
    }
    uint32_t taken = 0;
    if (setting == 1) {
        const char* slash = std::strrchr(con.msg_buf, '/');
        char* base = slash ? con.msg_buf + (slash - con.msg_buf) + 1 : con.msg_buf;
        upper_ascii(base);
        FileRecord* record = new_member(own, base, date, time, size);
        if (!record) return STEP_END;
        if (cfg.extract_comments && comment_len != 0) {
            Step step = read_comment(in, record, comment_len, &taken);
            if (step != STEP_OK) {
                release_text(record->comment);
                return step;
            }
        }
        if (commit_member() != 0) return STEP_END;
        note_member(full_name, full_size, true, get32(buf + 16));
    }
    in.skip(comment_len - taken);
    return memory_low() ? STEP_END : STEP_OK;
}

// The archive comment of the end record at pos.
Step zip_end(Input& in, long long pos, uint16_t own) {
    if (!cfg.extract_comments) return STEP_END;
    unsigned char record[end_record_size];
    if (in.seek(pos) != 0 || in.read_exact(record, sizeof record) != 0) return STEP_CORRUPT;
    uint16_t comment_len = get16(record + 20);
    if (comment_len == 0 || own >= db.file_count) return STEP_END;
    if (in.seek(pos + static_cast<long long>(end_record_size)) != 0) return STEP_CORRUPT;
    uint32_t taken = 0;
    Step step = read_comment(in, &db.files[own], comment_len, &taken);
    return step == STEP_OK ? STEP_END : step;
}

// The central file headers from the directory's start up to the end record (or the ZIP64 end
// record) that follows them.
Step walk_central_directory(Input& in, const EndRecord& end, uint16_t own, uint16_t setting) {
    long long pos = end.directory;
    unsigned char header[central_header_size];
    for (;;) {
        if (in.seek(pos) != 0) return STEP_CORRUPT;
        size_t got = in.read(header, sizeof header);
        if (got < 4 || header[0] != 'P' || header[1] != 'K') return STEP_CORRUPT;
        if (is_signature(header, 5, 6) || is_signature(header, 6, 6))
            return zip_end(in, end.pos, own);
        if (!is_signature(header, 1, 2) || got < central_header_size) return STEP_CORRUPT;
        Step step = zip_member(in, header, own, setting);
        if (step != STEP_OK) return step;
        pos = in.pos;
    }
}

} // namespace

int zipadd(const char* spec, const char* name, uint16_t setting) {
    FILE* file = open_archive(spec, name);
    if (!file) return 1;
    uint16_t own = archive_record();
    Input in;
    in.file = file;
    EndRecord end;
    Step step = STEP_CORRUPT;
    if (find_central_directory(in, &end) == 0) step = walk_central_directory(in, end, own, setting);
    if (step == STEP_CORRUPT) report_corrupt(spec, name, " is corrupted or not a ZIP archive\n");
    if (step != STEP_CORRUPT) archive_description(file, own, DIZ_ZIP, "zipadd");
    std::fclose(file);
    return 0;
}
