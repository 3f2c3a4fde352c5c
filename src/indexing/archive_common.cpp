#include <cstdio>
#include <cstring>
#include <string>

#include "catalog/database.h"
#include "catalog/sidecar.h"
#include "dos/cp437.h"
#include "dos/drives.h"
#include "indexing/arc_table.h"
#include "indexing/archive.h"
#include "indexing/archive_io.h"
#include "indexing/dos_names.h"
#include "indexing/walk_state.h"
#include "ui/console.h"

namespace {

constexpr size_t comment_width = 64;
constexpr uint32_t memory_reserve = 4096;

bool is_control(unsigned char c) {
    return c < 32 || c == 127 || c == 255;
}

} // namespace

void squeeze_blanks(char* text) {
    // 0: nothing printable yet; 1: after a printable byte; 2: one blank written; 3: dropping.
    int state = 0;
    char* out = text;
    for (const char* in = text; *in; in++) {
        auto c = static_cast<unsigned char>(*in);
        if (c != ' ' && !is_control(c)) {
            *out++ = *in;
            state = 1;
        } else if (state == 1 || state == 2) {
            *out++ = ' ';
            state++;
        }
    }
    *out = '\0';
}

int arc_comment(const char* bytes, FileRecord* record, size_t n) {
    char text[512];
    if (n > sizeof text - 1) n = sizeof text - 1;
    std::memcpy(text, bytes, n);
    text[n] = '\0';
    squeeze_blanks(text);
    text[comment_width < n ? comment_width : n] = '\0';
    trim_blanks(text);
    char* copy = own_text(text);
    if (!copy) return 1;
    release_text(record->comment);
    record->comment = copy;
    return 0;
}

FILE* open_archive(const char* spec, const char* name) {
    size_t dir_len = std::strlen(spec);
    dir_len = dir_len >= 3 ? dir_len - 3 : 0;
    int n =
        std::snprintf(con.msg_buf, MSG_BUF_SIZE, "%.*s%s", static_cast<int>(dir_len), spec, name);
    FILE* file = n < MSG_BUF_SIZE ? dos_fopen(con.msg_buf, "rb") : nullptr;
    if (!file) put_warning({"Unable to open ", con.msg_buf, "\n"}, false);
    return file;
}

int read_exact(FILE* file, void* buffer, size_t n) {
    return std::fread(buffer, 1, n, file) == n ? 0 : 1;
}

int skip_bytes(FILE* file, uint32_t offset) {
    return std::fseek(file, static_cast<long>(offset), SEEK_CUR) == 0 ? 0 : 1;
}

uint16_t archive_record() {
    return static_cast<uint16_t>(db.file_count - 1);
}

FileRecord* new_member(uint16_t own, const char* member_name, uint16_t date, uint16_t time,
                       uint32_t size) {
    if (!file_slot_free()) {
        add_file(); // refuses: the table has no slot left
        return nullptr;
    }
    FileRecord* record = &db.files[db.file_count];
    *record = FileRecord{};
    splitname(member_name, record->name, record->ext);
    record->date = date;
    record->time = time;
    record->size = size;
    record->volume = static_cast<uint16_t>(db.volume_count | MEMBER_FLAG);
    record->subdir = own;
    return record;
}

int commit_member() {
    FileRecord* record = &db.files[db.file_count];
    if (add_file() == 0) return 0;
    release_text(record->comment);
    return 1;
}

void note_member(const std::string& full_name, uint64_t size, bool crc_known, uint32_t crc) {
    sidecar_note_member(archive_record(), full_name, size, crc_known, crc);
}

std::string member_long_name(const std::string& stored, bool utf8) {
    bool valid = utf8;
    const auto* bytes = reinterpret_cast<const uint8_t*>(stored.data());
    for (size_t at = 0; valid && at < stored.size();) {
        uint32_t code_point = 0;
        size_t used = utf8_decode_one(bytes + at, stored.size() - at, &code_point);
        valid = used > 0 && (code_point != 0xFFFD || stored.compare(at, used, "\xEF\xBF\xBD") == 0);
        at += used;
    }
    std::string name = valid ? stored : cp437_to_utf8(stored);
    for (char& c : name)
        if (c == '\\') c = '/';
    return name;
}

int memory_low() {
    if (free_memory() >= memory_reserve) return 0;
    show_msg("Almost out of memory, directory partially processed", 0);
    return 1;
}

void out_of_memory_in(const char* routine) {
    char text[64];
    std::snprintf(text, sizeof text, "Out of memory in %s", routine);
    show_msg(text, 0);
    walk_state.abort_walk = true;
}

void report_corrupt(const char* spec, const char* name, const char* text) {
    size_t dir_len = std::strlen(spec);
    std::string dir(spec, dir_len >= 3 ? dir_len - 3 : 0);
    put_warning({dir.c_str(), name, text}, false);
}

void upper_ascii(char* text) {
    for (; *text; text++)
        if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
}

std::string member_base_name(const std::string& path) {
    size_t cut = path.find_last_of("/\\");
    std::string base = cut == std::string::npos ? path : path.substr(cut + 1);
    upper_ascii(base.data());
    return base;
}

void install_archive_readers() {
    static const ArcReader readers[ARC_TABLE_ROWS] = {arcadd, arcadd, lbradd, lzhadd, lzhadd,
                                                      arcadd, arcadd, zipadd, zooadd};
    for (int i = 0; i < ARC_TABLE_ROWS; i++)
        arc_table[i].reader = readers[i];
}
