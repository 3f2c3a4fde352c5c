// The ZIP reader: members are taken from the central directory only, which is found by measuring
// back from the end-of-central-directory record near the end of the file.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "catalog/database.h"
#include "indexing/archive.h"
#include "indexing/archive_io.h"
#include "indexing/descriptions.h"
#include "ui/config.h"
#include "ui/console.h"

namespace {

constexpr long block_size = 512;
constexpr long block_step = 508; // successive blocks overlap by 4 bytes
constexpr int search_tries = 4;
constexpr size_t central_header_size = 46;
constexpr size_t end_record_size = 22;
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

// Finds the end record in the last blocks of the file and returns the start of the central
// directory in *start; 1 when there is no usable end record.
int find_central_directory(FILE* file, long long* start) {
    auto* buf = reinterpret_cast<unsigned char*>(con.msg_buf);
    if (std::fseek(file, 0, SEEK_END) != 0) return 1;
    long p = std::ftell(file);
    if (p < 0) return 1;
    p -= block_size;
    for (int attempt = 0; attempt < search_tries; attempt++) {
        if (p < 0) p = 0;
        if (std::fseek(file, p, SEEK_SET) != 0) return 1;
        auto got = static_cast<long>(std::fread(buf, 1, block_size, file));
        if (got == 0) return 1;
        long i = 0;
        while (i < got - 3 && !is_signature(buf + i, 5, 6))
            i++;
        if (i >= got - 3) {
            p -= block_step;
        } else if (i + 15 > got - 3) {
            p += i; // too little of the record in this block: read again from the signature
        } else {
            *start = static_cast<long long>(p + i) - static_cast<long long>(get32(buf + i + 12));
            return 0;
        }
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
    in.skip(extra_len);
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
    }
    in.skip(comment_len - taken);
    return memory_low() ? STEP_END : STEP_OK;
}

// The end record, whose first bytes (got of them) are in buf, at position pos.
Step zip_end(Input& in, const unsigned char* buf, size_t got, long long pos, uint16_t own) {
    if (!cfg.extract_comments) return STEP_END;
    if (got < end_record_size) return STEP_CORRUPT;
    uint16_t comment_len = get16(buf + 20);
    if (comment_len == 0 || own >= db.file_count) return STEP_END;
    if (in.seek(pos + static_cast<long long>(end_record_size)) != 0) return STEP_CORRUPT;
    uint32_t taken = 0;
    Step step = read_comment(in, &db.files[own], comment_len, &taken);
    return step == STEP_OK ? STEP_END : step;
}

Step walk_central_directory(FILE* file, long long pos, uint16_t own, uint16_t setting) {
    Input in;
    in.file = file;
    unsigned char header[central_header_size];
    for (;;) {
        if (in.seek(pos) != 0) return STEP_CORRUPT;
        size_t got = in.read(header, sizeof header);
        if (got < 4 || header[0] != 'P' || header[1] != 'K') return STEP_CORRUPT;
        if (is_signature(header, 5, 6)) return zip_end(in, header, got, pos, own);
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
    long long start = 0;
    Step step = STEP_CORRUPT;
    if (find_central_directory(file, &start) == 0)
        step = walk_central_directory(file, start, own, setting);
    if (step == STEP_CORRUPT) report_corrupt(spec, name, " is corrupted or not a ZIP archive\n");
    if (step != STEP_CORRUPT) archive_description(file, own, DIZ_ZIP, "zipadd");
    std::fclose(file);
    return 0;
}
