// The LZH reader (LZH, LZS): a chain of member headers up to a 0 byte. Levels 0 and 1 keep the
// name and the DOS time in the base header; level 1 adds extended headers counted in the stored
// size; level 2 has a 16-bit header size covering its extended headers, a Unix time, and the
// name in an extended header; level 3 is level 2 with 32-bit header and extension sizes. An
// extended header may give 64-bit sizes.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "catalog/database.h"
#include "dos/clock.h"
#include "dos/cp437.h"
#include "indexing/archive.h"
#include "indexing/archive_io.h"
#include "indexing/descriptions.h"
#include "ui/console.h"

namespace {

constexpr size_t base_rest = 21;   // bytes after the header-size byte, up to the name length
constexpr size_t level2_rest = 25; // bytes after the header-size byte, up to the first extension
constexpr size_t level3_rest = 31; // the same for level 3
constexpr size_t max_text = MSG_BUF_SIZE - 1;
constexpr unsigned char ext_file_name = 0x01;
constexpr unsigned char ext_large_sizes = 0x42; // 64-bit stored and original sizes

enum Step { STEP_OK, STEP_CORRUPT, STEP_END };

struct LzhMember {
    char name[MSG_BUF_SIZE];
    uint16_t date, time;
    uint64_t stored, size;
    long long next; // position of the next header
};

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

// The part of a stored path after its last separator, upper case.
const char* base_name(char* path) {
    char* base = path;
    for (char* p = path; *p; p++)
        if (is_separator(*p)) base = p + 1;
    upper_ascii(base);
    return base;
}

void unix_to_dos(uint32_t when, uint16_t* date, uint16_t* time) {
    auto stamp = static_cast<time_t>(when);
    struct tm local = {};
    if (localtime_r(&stamp, &local) == nullptr || local.tm_year < 80 || local.tm_year > 207) {
        *date = dos_pack_date(1980, 1, 1);
        *time = 0;
        return;
    }
    *date = dos_pack_date(static_cast<unsigned>(local.tm_year + 1900),
                          static_cast<unsigned>(local.tm_mon + 1),
                          static_cast<unsigned>(local.tm_mday));
    *time = dos_pack_time(static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
                          static_cast<unsigned>(local.tm_sec));
}

// Walks the extended headers that start at pos with the given first size and may not pass
// limit; each ends with the size of the next, in width bytes (2, or 4 at level 3). A file-name
// header replaces the member's name, a large-size header its sizes.
Step read_extensions(FILE* file, long long pos, uint32_t size, long long limit, size_t width,
                     LzhMember* m) {
    unsigned char next[4];
    while (size != 0) {
        if (size < 1 + width || pos + size > limit) return STEP_CORRUPT;
        if (std::fseek(file, static_cast<long>(pos), SEEK_SET) != 0) return STEP_CORRUPT;
        int type = std::fgetc(file);
        if (type == EOF) return STEP_CORRUPT;
        size_t data = size - 1 - width;
        if (type == ext_file_name) {
            size_t n = data < max_text ? data : max_text;
            if (read_exact(file, m->name, n) != 0) return STEP_CORRUPT;
            m->name[n] = '\0';
        }
        unsigned char sizes[16];
        if (type == ext_large_sizes && data >= sizeof sizes) {
            if (read_exact(file, sizes, sizeof sizes) != 0) return STEP_CORRUPT;
            m->stored = get64(sizes);
            m->size = get64(sizes + 8);
        }
        if (std::fseek(file, static_cast<long>(pos + 1 + static_cast<long long>(data)), SEEK_SET) !=
                0 ||
            read_exact(file, next, width) != 0)
            return STEP_CORRUPT;
        pos += size;
        size = width == 2 ? get16(next) : get32(next);
    }
    return STEP_OK;
}

// Levels 0 and 1; the header size byte and the next 21 bytes are in head.
Step read_base_header(FILE* file, long long start, const unsigned char* head, LzhMember* m) {
    size_t name_len = head[21];
    if (read_exact(file, m->name, name_len) != 0) return STEP_CORRUPT;
    m->name[name_len] = '\0';
    m->stored = get32(head + 7);
    m->size = get32(head + 11);
    m->time = get16(head + 15);
    m->date = get16(head + 17);
    long long data = start + head[0] + 2;
    m->next = data + static_cast<long long>(m->stored);
    if (head[20] == 0) return STEP_OK;
    // Level 1: the base header ends with the size of the first extended header.
    unsigned char first[2];
    if (std::fseek(file, static_cast<long>(data - 2), SEEK_SET) != 0 ||
        read_exact(file, first, sizeof first) != 0)
        return STEP_CORRUPT;
    return read_extensions(file, data, get16(first), m->next, 2, m);
}

// Levels 2 and 3; the first 22 header bytes are in head. The data follows the header, whose
// size covers the extended headers.
Step read_level2_header(FILE* file, long long start, unsigned char* head, LzhMember* m) {
    bool level3 = head[20] == 3;
    size_t rest = level3 ? level3_rest : level2_rest;
    if (read_exact(file, head + 1 + base_rest, rest - base_rest) != 0) return STEP_CORRUPT;
    long long header_size = level3 ? get32(head + 24) : get16(head);
    if (header_size < static_cast<long long>(1 + rest)) return STEP_CORRUPT;
    m->name[0] = '\0';
    m->stored = get32(head + 7);
    m->size = get32(head + 11);
    unix_to_dos(get32(head + 15), &m->date, &m->time);
    uint32_t first = level3 ? get32(head + 28) : get16(head + 24);
    Step step = read_extensions(file, start + 1 + static_cast<long long>(rest), first,
                                start + header_size, level3 ? 4 : 2, m);
    if (m->stored > static_cast<uint64_t>(INT64_MAX / 2)) return STEP_CORRUPT;
    m->next = start + header_size + static_cast<long long>(m->stored);
    return step;
}

// One member from its header-size byte on; STEP_END at the closing 0 byte.
Step lzh_member(FILE* file, uint16_t own, LzhMember* m) {
    long long start = std::ftell(file);
    int first = std::fgetc(file);
    if (first == 0) return STEP_END;
    unsigned char head[1 + level3_rest];
    head[0] = static_cast<unsigned char>(first);
    if (start < 0 || first == EOF || read_exact(file, head + 1, base_rest) != 0)
        return STEP_CORRUPT;
    Step step = STEP_CORRUPT;
    if (head[20] <= 1) step = read_base_header(file, start, head, m);
    if (head[20] == 2 || head[20] == 3) step = read_level2_header(file, start, head, m);
    if (step != STEP_OK) return step;
    std::string full_name = cp437_to_utf8(m->name);
    for (char& c : full_name)
        if (c == '\\') c = '/';
    if (!new_member(own, base_name(m->name), m->date, m->time, clamp_size(m->size)) ||
        commit_member() != 0)
        return STEP_END;
    note_member(full_name, m->size, false, 0);
    if (std::fseek(file, static_cast<long>(m->next), SEEK_SET) != 0) return STEP_CORRUPT;
    return STEP_OK;
}

} // namespace

int lzhadd(const char* spec, const char* name, uint16_t) {
    FILE* file = open_archive(spec, name);
    if (!file) return 1;
    uint16_t own = archive_record();
    LzhMember member{};
    Step step = STEP_OK;
    while (step == STEP_OK)
        step = lzh_member(file, own, &member);
    if (step == STEP_CORRUPT) report_corrupt(spec, name, " is corrupted or not an LZH archive\n");
    if (step != STEP_CORRUPT) archive_description(file, own, DIZ_LZH, "lzhadd");
    std::fclose(file);
    return 0;
}
