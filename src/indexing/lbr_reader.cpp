// The LBR reader: enters the members listed in a Novosielski library's directory.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "catalog/database.h"
#include "dos/drives.h"
#include "indexing/archive.h"
#include "indexing/archive_io.h"
#include "ui/console.h"

namespace {

constexpr size_t entry_size = 32;
constexpr unsigned char status_used = 0x00;
constexpr unsigned char status_unused = 0xFF;
constexpr uint16_t first_dos_day = 731; // 1 January 1980
constexpr uint16_t first_dos_date = (1 << 5) | 1;
constexpr uint16_t last_dos_date = (127 << 9) | (12 << 5) | 31;
constexpr const char* not_valid = " is not a valid Novosielski .LBR file\n";

enum class Layout { invalid, standard, text_dates };

// Builds the library's path in the message buffer and opens it; null when the path does not fit
// or the file cannot be opened.
FILE* open_library(const char* spec, const char* name) {
    size_t len = std::strlen(spec);
    int keep = static_cast<int>(len >= 3 ? len - 3 : 0);
    int n = std::snprintf(con.msg_buf, MSG_BUF_SIZE, "%.*s%s", keep, spec, name);
    return n < MSG_BUF_SIZE ? dos_fopen(con.msg_buf, "rb") : nullptr;
}

bool read_entry(FILE* file, unsigned char* entry) {
    return read_exact(file, entry, entry_size) == 0;
}

Layout first_entry_layout(const unsigned char* entry) {
    if (entry[0] != status_used || get16(entry + 12) != 0 || get16(entry + 14) == 0)
        return Layout::invalid;
    if (std::memcmp(entry + 1, "           ", 11) == 0) return Layout::standard;
    if (std::memcmp(entry + 1, "********DIR", 11) == 0) return Layout::text_dates;
    return Layout::invalid;
}

// Copies a blank-padded field and removes the padding.
void copy_field(char* dest, const unsigned char* field, size_t n) {
    std::memcpy(dest, field, n);
    dest[n] = '\0';
    trim_blanks(dest);
}

bool leap_year(int years_after_1980) {
    return years_after_1980 % 4 == 0;
}

// A library's day count (day 1 = 1 January 1978) as a DOS date; days before 1980 become
// 1 January 1980, days after 2107 the last day of 2107.
uint16_t day_count_to_dos(uint16_t count) {
    if (count < first_dos_day) return first_dos_date;
    static constexpr uint32_t month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    uint32_t day = count - first_dos_day;
    int year = 0;
    for (;; year++) {
        uint32_t length = leap_year(year) ? 366 : 365;
        if (day < length) break;
        day -= length;
    }
    if (year > 127) return last_dos_date;
    int month = 0;
    for (;; month++) {
        uint32_t length = month_days[month] + (month == 1 && leap_year(year) ? 1 : 0);
        if (day < length) break;
        day -= length;
    }
    return static_cast<uint16_t>(year << 9 | (month + 1) << 5 | static_cast<int>(day + 1));
}

// Date and time stored as text "MM/DD/YYHH:MM:SS" in bytes 16 to 31. Two-digit years 80 to 99
// are 1980 to 1999, 00 to 79 are 2000 to 2079. Fields that do not parse count as 0; values out of
// range spill into the neighbouring bits as they would in a packed word.
void text_date(const unsigned char* entry, uint16_t* date, uint16_t* time) {
    char text[17];
    std::memcpy(text, entry + 16, 16);
    text[16] = '\0';
    int month = 0, day = 0, year = 0, hour = 0, minute = 0, second = 0;
    // The widths keep every number small enough for the packing below.
    std::sscanf(text, "%5d/%5d/%2d%5d:%5d:%2d", &month, &day, &year, &hour, &minute, &second);
    int years_after_1980 = year >= 80 ? year - 80 : year + 20;
    *date = static_cast<uint16_t>(years_after_1980 * 512 + month * 32 + day);
    *time = static_cast<uint16_t>(hour * 2048 + minute * 32 + second / 2);
}

// Builds and commits the member record of a used directory entry; 1 when the table is full.
int lbr_member(const unsigned char* entry, Layout layout, uint16_t own) {
    int32_t size = int32_t{get16(entry + 14)} * 128 - entry[26];
    uint16_t date = 0, time = 0;
    if (layout == Layout::text_dates) {
        text_date(entry, &date, &time);
    } else {
        date = day_count_to_dos(get16(entry + 18));
        time = get16(entry + 22);
    }
    FileRecord* record =
        new_member(own, "", date, time, size > 0 ? static_cast<uint32_t>(size) : 0);
    if (!record) return 1;
    // The name and extension fields are taken as stored, not split from a file name.
    copy_field(record->name, entry + 1, 8);
    copy_field(record->ext, entry + 9, 3);
    return commit_member();
}

// Reads the directory; the library's path is in the message buffer.
void read_library(FILE* file) {
    uint16_t own = archive_record();
    unsigned char entry[entry_size];
    Layout layout = read_entry(file, entry) ? first_entry_layout(entry) : Layout::invalid;
    if (layout == Layout::invalid) {
        put_warning({con.msg_buf, not_valid}, false);
        return;
    }
    uint32_t entries = uint32_t{get16(entry + 14)} * 4;
    for (uint32_t i = 1; i < entries; i++) {
        if (!read_entry(file, entry)) {
            put_warning({"Error reading ", con.msg_buf, "\n"}, false);
            put_warning({con.msg_buf, not_valid}, false);
            return;
        }
        if (entry[0] == status_unused) return;
        if (entry[0] != status_used) continue; // deleted
        if (lbr_member(entry, layout, own) != 0) return;
    }
}

} // namespace

int lbr_unpack_member(FILE* file, int position, const char* name, const char* ext, size_t cap,
                      std::string* out) {
    unsigned char entry[entry_size];
    if (std::fseek(file, 0, SEEK_SET) != 0 || !read_entry(file, entry) ||
        first_entry_layout(entry) == Layout::invalid)
        return 1;
    uint32_t entries = uint32_t{get16(entry + 14)} * 4;
    int seen = 0;
    for (uint32_t i = 1; i < entries; i++) {
        if (!read_entry(file, entry) || entry[0] == status_unused) return 1;
        if (entry[0] != status_used || seen++ != position) continue;
        char n[9], e[4];
        copy_field(n, entry + 1, 8);
        copy_field(e, entry + 9, 3);
        if (std::strcmp(n, name) != 0 || std::strcmp(e, ext) != 0) return 1;
        // A member is stored as it stands, in whole 128-byte sectors less the padding of its last.
        int32_t size = int32_t{get16(entry + 14)} * 128 - entry[26];
        size_t n_bytes = size > 0 ? static_cast<size_t>(size) : 0;
        if (n_bytes > cap) n_bytes = cap;
        out->assign(n_bytes, '\0');
        long start = long{get16(entry + 12)} * 128;
        return std::fseek(file, start, SEEK_SET) != 0 ||
               read_exact(file, out->data(), n_bytes) != 0;
    }
    return 1;
}

int lbradd(const char* spec, const char* name, uint16_t /*setting*/) {
    FILE* file = open_library(spec, name);
    if (!file) {
        show_msg("Unable to open ", MSG_NO_BELL | MSG_NO_WAIT);
        show_msg(con.msg_buf, MSG_HERE);
        return 1;
    }
    read_library(file);
    std::fclose(file);
    return 0;
}
