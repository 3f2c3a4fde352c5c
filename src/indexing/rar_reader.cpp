// The reader of RAR archives of versions 1.5 to 4 (RAR 5: rar5_reader.cpp). After the
// 7-byte marker comes a chain of blocks, each with a CRC (the low 16 bits of the CRC-32 of the
// rest of its header, which is checked), a type, flags and a header size; a block with flag
// 0x8000, and every file block, is followed by data whose size is in the header. File blocks
// hold the packed and unpacked size, the DOS date and time, the attributes and the name; the
// end block closes the archive. The archive comment is in the main header (RAR 1.5 to 2.x: a
// comment block with its own header CRC, unpacked size, version, method and the low 16 bits of
// the comment's CRC-32) or in a "CMT" block (RAR 3 and 4, whose header is a file header's and
// its data the comment). It is taken stored, or packed (RAR 2.0 to 4 methods, unpacked by
// rar_unpack) when its CRC is right; one that cannot be unpacked is left out, and the members
// are listed all the same. A file a volume continues from the one before is listed by the volume
// it starts in. Headers encrypted as a whole cannot be read. The FILE_ID.DIZ is unpacked through
// libarchive.
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "catalog/crc32.h"
#include "catalog/database.h"
#include "dos/cp437.h"
#include "indexing/archive.h"
#include "indexing/archive_io.h"
#include "indexing/archive_kinds.h"
#include "indexing/descriptions.h"
#include "indexing/walk_state.h"
#include "ui/config.h"
#include "ui/console.h"

namespace {

constexpr size_t base_size = 7; // CRC, type, flags, size
constexpr unsigned char type_main = 0x73, type_file = 0x74, type_comment = 0x75,
                        type_subblock = 0x7A, type_end = 0x7B;
constexpr uint16_t long_block = 0x8000;
constexpr uint16_t main_comment = 0x0002, main_encrypted = 0x0080;
constexpr uint16_t file_split_before = 0x0001, file_split_after = 0x0002, file_encrypted = 0x0004,
                   file_directory = 0x00E0, file_large = 0x0100, file_unicode = 0x0200;
constexpr unsigned char host_unix = 3;
constexpr unsigned char method_stored = 0x30;
constexpr size_t file_fixed = 25; // the file header's fields after the base, up to the name

enum Step { STEP_OK, STEP_CORRUPT, STEP_END, STEP_LOCKED };

struct Block {
    unsigned char type;
    uint16_t flags;
    std::string header; // the whole header, base included
    uint64_t data;      // bytes of data behind the header
};

// Reads the block at the current position, its CRC checked.
Step read_block(FILE* file, Block* b) {
    unsigned char base[base_size];
    size_t got = std::fread(base, 1, sizeof base, file);
    if (got == 0 && std::feof(file)) return STEP_END; // RAR before 3.0 writes no end block
    if (got != sizeof base) return STEP_CORRUPT;
    b->type = base[2];
    b->flags = get16(base + 3);
    size_t size = get16(base + 5);
    if (size < base_size) return STEP_CORRUPT;
    b->header.assign(reinterpret_cast<const char*>(base), base_size);
    b->header.resize(size);
    if (read_exact(file, b->header.data() + base_size, size - base_size) != 0) return STEP_CORRUPT;
    if ((crc32_update(0, b->header.data() + 2, size - 2) & 0xFFFF) != get16(base) &&
        !(b->type == type_main && (b->flags & main_comment) && size >= 13 &&
          (crc32_update(0, b->header.data() + 2, 11) & 0xFFFF) == get16(base)))
        return STEP_CORRUPT; // an old main header's CRC leaves out the comment inside it
    const auto* h = reinterpret_cast<const unsigned char*>(b->header.data());
    b->data = 0;
    if (b->type == type_file || (b->flags & long_block)) {
        if (size < base_size + 4) return STEP_CORRUPT;
        b->data = get32(h + base_size);
        if (b->type == type_file && (b->flags & file_large) && size >= base_size + file_fixed + 8)
            b->data |= static_cast<uint64_t>(get32(h + base_size + file_fixed)) << 32;
    }
    return STEP_OK;
}

bool skip_data(FILE* file, uint64_t n) {
    return fseeko(file, static_cast<off_t>(n), SEEK_CUR) == 0;
}

// The packed comment when it unpacks to bytes of the CRC: the whole CRC-32, or its low 16 bits.
void packed_comment(const RarPacked& p, uint32_t crc, uint32_t crc_mask, uint16_t own) {
    std::string text;
    if (!cfg.extract_comments || own >= db.file_count || rar_unpack(p, &text) != 0) return;
    if ((crc32_update(0, text.data(), text.size()) & crc_mask) == crc)
        rar_comment(text.data(), text.size(), own);
}

// The comment of RAR 1.5 to 2.x, a comment block inside the main header: CRC, type, flags, size,
// then the unpacked size, the version, the method and the comment's CRC.
void main_header_comment(const Block& b, uint16_t own) {
    const size_t at = base_size + 6; // behind the reserved fields
    const size_t fixed = 13;         // the comment block's own header
    const auto* h = reinterpret_cast<const unsigned char*>(b.header.data()) + at;
    if (!(b.flags & main_comment) || b.header.size() < at + fixed || h[2] != type_comment) return;
    size_t size = get16(h + 5);
    if (size < fixed || at + size > b.header.size()) return;
    const char* text = b.header.data() + at + fixed;
    if (h[10] == method_stored) {
        rar_comment(text, size - fixed, own);
        return;
    }
    if ((crc32_update(0, h + 2, fixed - 2) & 0xFFFF) != get16(h)) return;
    RarPacked p;
    p.packed.assign(text, size - fixed);
    p.size = get16(h + 7);
    p.version = h[9];
    p.method = h[10];
    packed_comment(p, get16(h + 11), 0xFFFF, own);
}

// A "CMT" block of RAR 3 and 4: its data is the comment, stored or packed.
void subblock_comment(FILE* file, const Block& b, uint16_t own) {
    const auto* h = reinterpret_cast<const unsigned char*>(b.header.data());
    if (b.header.size() < base_size + file_fixed + 3) return;
    size_t name_size = get16(h + base_size + 19);
    unsigned char method = h[base_size + 18];
    if (name_size != 3 || b.header.compare(base_size + file_fixed, 3, "CMT") != 0 ||
        (b.flags & file_encrypted) || b.data > RAR_COMMENT_CAP)
        return;
    if (method != method_stored && !rar_unpack_supported(h[base_size + 17], method)) return;
    std::string data(static_cast<size_t>(b.data), '\0');
    off_t back = ftello(file);
    bool read = read_exact(file, data.data(), data.size()) == 0;
    fseeko(file, back, SEEK_SET);
    if (!read) return;
    if (method == method_stored) {
        rar_comment(data.data(), data.size(), own);
        return;
    }
    RarPacked p;
    p.packed = std::move(data);
    p.size = get32(h + base_size + 4);
    p.crc = get32(h + base_size + 9);
    p.version = h[base_size + 17];
    p.method = method;
    packed_comment(p, p.crc, 0xFFFFFFFFu, own);
}

// The stored name as its bytes are: the OEM name of a DOS or Windows archive (with Unicode
// names, the part before the NUL; *utf8 set when there is no NUL, the whole name being UTF-8),
// the UTF-8 name of one made on Unix (*utf8 set).
std::string stored_name(const Block& b, bool* utf8) {
    const auto* h = reinterpret_cast<const unsigned char*>(b.header.data());
    size_t name_size = get16(h + base_size + 19);
    size_t at = base_size + file_fixed + ((b.flags & file_large) ? 8 : 0);
    *utf8 = h[base_size + 8] == host_unix;
    if (at + name_size > b.header.size()) return std::string();
    std::string name = b.header.substr(at, name_size);
    if (b.flags & file_unicode) {
        size_t nul = name.find('\0');
        if (nul == std::string::npos) *utf8 = true;
        name = name.substr(0, nul);
    }
    return name;
}

// One file block; *described is set by a FILE_ID.DIZ or DESC.SDI the description can come from.
Step rar_member(const Block& b, uint16_t own, uint16_t setting, bool* described) {
    if (b.header.size() < base_size + file_fixed) return STEP_CORRUPT;
    const auto* h = reinterpret_cast<const unsigned char*>(b.header.data());
    bool utf8 = false;
    std::string stored = stored_name(b, &utf8);
    std::string name = utf8 ? utf8_to_cp437(stored) : stored; // in the catalogue's character set
    if (name.empty()) return STEP_CORRUPT;
    if (b.flags & file_split_before) return STEP_OK;
    if (description_member(name.c_str()) != 0) *described = true;
    if (setting != 1) return STEP_OK;
    bool directory = (b.flags & file_directory) == file_directory;
    const char* end = directory ? "/" : "";
    uint32_t stamp = get32(h + base_size + 13);
    uint64_t size = get32(h + base_size + 4);
    if ((b.flags & file_large) && b.header.size() >= base_size + file_fixed + 8)
        size |= static_cast<uint64_t>(get32(h + base_size + file_fixed + 4)) << 32;
    if (!new_member(own, member_base_name(name + end).c_str(), static_cast<uint16_t>(stamp >> 16),
                    static_cast<uint16_t>(stamp & 0xFFFF), clamp_size(size)))
        return STEP_END;
    if (commit_member() != 0) return STEP_END;
    // A member going on in the next volume has the CRC of this part only.
    note_member(member_long_name(stored + end, utf8), size,
                !directory && !(b.flags & file_split_after), get32(h + base_size + 9));
    if (memory_low()) return STEP_END;
    return STEP_OK;
}

Step rar_walk(FILE* file, uint16_t own, uint16_t setting, bool* described) {
    static Block b;
    for (bool first = true;; first = false) {
        Step step = read_block(file, &b);
        if (step == STEP_END && !first) return STEP_OK;
        if (step != STEP_OK) return step == STEP_END ? STEP_CORRUPT : step;
        if (first && b.type != type_main) return STEP_CORRUPT;
        if (b.type == type_main) {
            if (b.flags & main_encrypted) return STEP_LOCKED;
            main_header_comment(b, own);
        } else if (b.type == type_file) {
            if ((step = rar_member(b, own, setting, described)) != STEP_OK) return step;
        } else if (b.type == type_subblock) {
            subblock_comment(file, b, own);
        } else if (b.type == type_end) {
            return STEP_OK;
        }
        if (walk_state.abort_walk) return STEP_END;
        if (!skip_data(file, b.data)) return STEP_CORRUPT;
    }
}

} // namespace

void rar_comment(const char* text, size_t n, uint16_t own) {
    if (!cfg.extract_comments || own >= db.file_count || n == 0) return;
    if (arc_comment(text, &db.files[own], n < MSG_BUF_SIZE - 1 ? n : MSG_BUF_SIZE - 1) != 0)
        out_of_memory_in("raradd");
}

int rar_list(FILE* file, long long start, uint16_t own, uint16_t setting) {
    unsigned char seventh = 0;
    if (fseeko(file, static_cast<off_t>(start + 6), SEEK_SET) != 0 ||
        read_exact(file, &seventh, 1) != 0)
        return ARCHIVE_CORRUPT;
    bool described = false;
    int result = seventh == 0 ? rar4_list(file, start, own, setting, &described)
                              : rar5_list(file, start, own, setting, &described);
    if (result == ARCHIVE_READ && described && descriptions_on())
        lib_list(file, start, own, 2, LIB_RAR, "raradd");
    return result;
}

int rar4_list(FILE* file, long long start, uint16_t own, uint16_t setting, bool* described) {
    unsigned char marker[base_size];
    if (fseeko(file, static_cast<off_t>(start), SEEK_SET) != 0 ||
        read_exact(file, marker, sizeof marker) != 0 ||
        std::memcmp(marker, "Rar!\x1a\x07\x00", base_size) != 0)
        return ARCHIVE_CORRUPT;
    Step step = rar_walk(file, own, setting, described);
    if (step == STEP_CORRUPT) return ARCHIVE_CORRUPT;
    if (step == STEP_LOCKED) return ARCHIVE_LOCKED;
    return walk_state.abort_walk ? ARCHIVE_STOPPED : ARCHIVE_READ;
}
