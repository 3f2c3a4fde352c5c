// Self-extracting programs (.EXE, .COM): a program with an archive behind it. The archive is
// looked for where self-extractors put it: right behind the program's image as its header gives
// it (a DOS MZ image, a Windows PE image ending with its last section, an ELF image ending with
// its last table), in the first bytes there; a .COM program, which has no header, is searched
// in its first 64 KB. It is found by its own signature (ZIP, ARJ, LZH, RAR, 7-Zip, cabinet) and
// listed as that archive. A program with nothing behind it is read no further than its headers.
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

#include "indexing/archive.h"
#include "indexing/archive_io.h"
#include "indexing/archive_kinds.h"
#include "ui/console.h"

namespace {

constexpr size_t behind_window = 4096;   // bytes searched behind a program's image
constexpr size_t com_window = 64 * 1024; // bytes of a .COM program searched
constexpr size_t pe_max_sections = 96;
constexpr size_t end_window = 1024; // where a ZIP's end record and a short comment lie

enum Carried { CARRIED_NONE, CARRIED_ZIP, CARRIED_ARJ, CARRIED_LZH, CARRIED_LIB };

struct Found {
    Carried carried = CARRIED_NONE;
    LibKind kind = LIB_RAR;
    long long at = 0;
};

long long file_length(FILE* file) {
    if (fseeko(file, 0, SEEK_END) != 0) return -1;
    return ftello(file);
}

// n bytes at position at; the number read.
size_t read_at(FILE* file, long long at, void* out, size_t n) {
    if (at < 0 || fseeko(file, static_cast<off_t>(at), SEEK_SET) != 0) return 0;
    return std::fread(out, 1, n, file);
}

uint64_t get64(const unsigned char* p) {
    return get32(p) | static_cast<uint64_t>(get32(p + 4)) << 32;
}

// The end of a PE image: the end of its last section's bytes in the file.
long long pe_end(FILE* file, long long header) {
    unsigned char pe[24];
    if (read_at(file, header, pe, sizeof pe) != sizeof pe || std::memcmp(pe, "PE\0\0", 4) != 0)
        return -1;
    size_t sections = get16(pe + 6);
    if (sections == 0 || sections > pe_max_sections) return -1;
    long long table = header + 24 + get16(pe + 20);
    std::vector<unsigned char> rows(sections * 40);
    if (read_at(file, table, rows.data(), rows.size()) != rows.size()) return -1;
    long long end = 0;
    for (size_t i = 0; i < sections; i++) {
        const unsigned char* row = rows.data() + i * 40;
        long long section_end = static_cast<long long>(get32(row + 20)) + get32(row + 16);
        if (get32(row + 16) != 0 && section_end > end) end = section_end;
    }
    return end;
}

// The end of a DOS MZ program's image, or of the Windows image it stubs for.
long long mz_end(FILE* file, const unsigned char* head, size_t got) {
    if (got >= 0x40) {
        long long pe = pe_end(file, get32(head + 0x3C));
        if (pe > 0) return pe;
    }
    uint16_t last_page = get16(head + 2), pages = get16(head + 4);
    if (pages == 0) return -1;
    return static_cast<long long>(pages) * 512 - (last_page != 0 ? 512 - last_page : 0);
}

// The end of a 64-bit ELF program: the farthest of its section table and its segments.
long long elf_end(FILE* file, const unsigned char* head, size_t got) {
    if (got < 64 || head[4] != 2 || head[5] != 1) return -1;
    long long end =
        static_cast<long long>(get64(head + 0x28)) + get16(head + 0x3A) * get16(head + 0x3C);
    uint64_t table = get64(head + 0x20);
    size_t entry = get16(head + 0x36), count = get16(head + 0x38);
    if (entry < 56 || count > 64) return end;
    std::vector<unsigned char> rows(entry * count);
    if (read_at(file, static_cast<long long>(table), rows.data(), rows.size()) != rows.size())
        return end;
    for (size_t i = 0; i < count; i++) {
        const unsigned char* row = rows.data() + i * entry;
        long long segment_end = static_cast<long long>(get64(row + 8) + get64(row + 32));
        if (segment_end > end) end = segment_end;
    }
    return end;
}

bool lzh_header_at(const unsigned char* p, size_t n) {
    if (n < 22 || p[2] != '-' || p[3] != 'l' || (p[4] != 'h' && p[4] != 'z') || p[6] != '-')
        return false;
    return p[0] >= 21 && p[20] <= 2;
}

// The first archive signature in the bytes, which start at position base.
Found find_signature(const unsigned char* p, size_t n, long long base) {
    Found f;
    for (size_t i = 0; i + 8 <= n; i++) {
        const unsigned char* q = p + i;
        f.at = base + static_cast<long long>(i);
        if (std::memcmp(q, "PK\x03\x04", 4) == 0) {
            f.carried = CARRIED_ZIP;
        } else if (q[0] == ARJ_ID0 && arj_header_at(q, n - i)) {
            f.carried = CARRIED_ARJ;
        } else if (std::memcmp(q, "Rar!\x1a\x07", 6) == 0) {
            f.carried = CARRIED_LIB;
            f.kind = LIB_RAR;
        } else if (std::memcmp(q, "7z\xbc\xaf\x27\x1c", 6) == 0) {
            f.carried = CARRIED_LIB;
            f.kind = LIB_7Z;
        } else if (std::memcmp(q, "MSCF\0\0\0\0", 8) == 0) {
            f.carried = CARRIED_LIB;
            f.kind = LIB_CAB;
        } else if (lzh_header_at(q, n - i)) {
            f.carried = CARRIED_LZH;
        }
        if (f.carried != CARRIED_NONE) return f;
    }
    return Found{};
}

// The archive found, read by its reader: cabinets and RAR here, the rest by libarchive.
int sfx_list(FILE* file, const Found& f, uint16_t setting) {
    if (f.kind == LIB_CAB) return cab_list(file, f.at, archive_record(), setting);
    if (f.kind == LIB_RAR) return rar_list(file, f.at, archive_record(), setting);
    return lib_list(file, f.at, archive_record(), setting, f.kind, "sfxadd");
}

// A ZIP self-extractor may keep its archive further behind the program than the window: its end
// record, in the last bytes of the file, points back at a central directory behind the program.
bool zip_at_end(FILE* file, long long from, long long length) {
    unsigned char tail[end_window];
    long long at = length > static_cast<long long>(sizeof tail) ? length - sizeof tail : 0;
    size_t n = read_at(file, at, tail, sizeof tail);
    for (size_t i = n >= 22 ? n - 22 + 1 : 0; i-- > 0;) {
        if (std::memcmp(tail + i, "PK\x05\x06", 4) != 0) continue;
        long long start = at + static_cast<long long>(i) - get32(tail + i + 12);
        unsigned char central[4];
        return start >= from && read_at(file, start, central, 4) == 4 &&
               std::memcmp(central, "PK\x01\x02", 4) == 0;
    }
    return false;
}

Found find_carried(FILE* file, bool com) {
    unsigned char head[64] = {};
    size_t got = read_at(file, 0, head, sizeof head);
    long long from = -1;
    size_t window = behind_window;
    if (got >= 28 && (std::memcmp(head, "MZ", 2) == 0 || std::memcmp(head, "ZM", 2) == 0)) {
        from = mz_end(file, head, got);
    } else if (got >= 16 && std::memcmp(head,
                                        "\x7f"
                                        "ELF",
                                        4) == 0) {
        from = elf_end(file, head, got);
    } else if (com) {
        from = 0;
        window = com_window;
    }
    long long length = file_length(file);
    if (from < 0 || length < 0 || from >= length) return Found{};
    std::vector<unsigned char> bytes(window);
    size_t n = read_at(file, from, bytes.data(), bytes.size());
    Found f = find_signature(bytes.data(), n, from);
    if (f.carried == CARRIED_NONE && zip_at_end(file, from, length)) f.carried = CARRIED_ZIP;
    return f;
}

} // namespace

bool sfx_carries(const char* spec, const char* name) {
    FILE* file = open_archive(spec, name);
    if (!file) return true; // the reader says that it cannot be opened
    size_t len = std::strlen(name);
    bool com = len >= 4 && strcasecmp(name + len - 4, ".COM") == 0;
    bool carried = find_carried(file, com).carried != CARRIED_NONE;
    std::fclose(file);
    return carried;
}

int sfxadd(const char* spec, const char* name, uint16_t setting) {
    FILE* file = open_archive(spec, name);
    if (!file) return 1;
    size_t len = std::strlen(name);
    bool com = len >= 4 && strcasecmp(name + len - 4, ".COM") == 0;
    Found f = find_carried(file, com);
    int result = ARCHIVE_NOT_KIND;
    const char* text = " is corrupted\n";
    switch (f.carried) {
    case CARRIED_NONE: break;
    case CARRIED_ZIP:
        std::fclose(file);
        return zipadd(spec, name, setting); // the ZIP reader measures back from the end
    case CARRIED_ARJ:
        result = arj_list(file, f.at, archive_record(), setting);
        text = " is corrupted or not an ARJ archive\n";
        break;
    case CARRIED_LZH: f.kind = LIB_LZH; [[fallthrough]];
    case CARRIED_LIB:
        result = sfx_list(file, f, setting);
        text = lib_kind_corrupt_text(f.kind);
        break;
    }
    report_result(spec, name, result, text);
    std::fclose(file);
    return 0;
}
