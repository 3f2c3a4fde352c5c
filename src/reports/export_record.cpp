// The export record of a file listing and the export's text fields (see output.h), written
// straight into the report stream's buffer as the file takes them.
#include <algorithm>
#include <bit>
#include <cstring>

#include "catalog/database.h"
#include "reports/output.h"
#include "reports/report_sink.h"

namespace {

// The most bytes of a record's fields up to the volume name, and those of the archive name:
// every byte of a name a glyph of three, a separator before each field.
constexpr size_t FIXED_FIELDS_ROOM = 256;
constexpr size_t ARCHIVE_FIELD_ROOM = 64;

char* put_field_separator(char* p) {
    return put_layout_byte(p, static_cast<uint8_t>(output_state.field_sep));
}

// A short text of an array of width bytes (a name, an extension, a label), up to its NUL.
[[gnu::always_inline]] inline char* put_short_text(char* p, const char* text, size_t width) {
    size_t run = copy_printable(p, text, width);
    if (run == width || text[run] == '\0') return p + run;
    return put_shown_text(p + run, text + run, strnlen(text + run, width - run));
}

[[gnu::always_inline]] inline char* put_name(char* p, const char* text, size_t width, bool quoted) {
    if (quoted) *p++ = '"';
    p = put_short_text(p, text, width);
    if (quoted) *p++ = '"';
    return p;
}

struct Pairs {
    char text[201] = {};
    constexpr Pairs() {
        for (int i = 0; i < 100; i++) {
            text[2 * i] = static_cast<char>('0' + i / 10);
            text[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
    }
};
constexpr Pairs pairs;

// A number of three digits or more: its digits counted (from the number's bit width, then one
// comparison), then written from its end two a step.
char* put_long_number(char* p, uint32_t n) {
    static constexpr uint32_t powers[10] = {1,      10,      100,      1000,      10000,
                                            100000, 1000000, 10000000, 100000000, 1000000000};
    int below = (std::bit_width(n) * 1233) >> 12;
    char* end = p + below + (n >= powers[below] ? 1 : 0);
    char* d = end;
    for (; n >= 100; n /= 100) {
        d -= 2;
        std::memcpy(d, pairs.text + 2 * (n % 100), 2);
    }
    if (n >= 10)
        std::memcpy(d - 2, pairs.text + 2 * n, 2);
    else
        d[-1] = static_cast<char>('0' + n);
    return end;
}

// A number; the parts of a date and a time (below 100) as two bytes copied from the pairs, one
// of them kept for a single digit.
char* put_number(char* p, uint32_t n) {
    if (n >= 100) return put_long_number(p, n);
    bool single = n < 10;
    std::memcpy(p, pairs.text + 2 * n + single, 2);
    return p + 2 - single;
}

// The room an export text field takes at most: the separator, the quotes, each byte a glyph
// or a doubled quote.
size_t text_field_room(size_t n) {
    return UTF8_OF_BYTE * (n + 1) + 2;
}

// The separator and one text field: between quotes when the setting says so or when it holds
// a quote or the separator, each quote in it doubled; an empty text is a pair of quotes with
// the setting, nothing without. The usual text is copied as it is scanned for those. The text
// is n bytes long; p has text_field_room(n) bytes of room.
char* put_text_field(char* p, const char* text, size_t n) {
    const OutputState& o = output_state;
    p = put_field_separator(p);
    if (n == 0) {
        if (o.quote_all) *p++ = '"', *p++ = '"';
        return p;
    }
    if (o.quote_all) *p = '"';
    char* body = p + (o.quote_all ? 1 : 0);
    size_t run = copy_printable(body, text, n, '"', o.field_sep);
    if (run == n) {
        p = body + n;
        if (o.quote_all) *p++ = '"';
        return p;
    }
    const char stops[3] = {'"', o.field_sep, '\0'};
    if (!o.quote_all && text[run + std::strcspn(text + run, stops)] == '\0')
        return put_shown_text(p, text, n); // a control or a byte from 0x80, no quote
    *p++ = '"';
    for (const char* at = text;;) {
        const char* quote = std::strchr(at, '"');
        size_t part = quote ? static_cast<size_t>(quote - at) + 1 : std::strlen(at);
        p = put_shown_text(p, at, part);
        if (!quote) break;
        *p++ = '"';
        at = quote + 1;
    }
    *p++ = '"';
    return p;
}

size_t length_of(const char* text) {
    return text ? std::strlen(text) : 0;
}

} // namespace

void put_export_text(const char* text) {
    ReportPiece piece;
    size_t n = length_of(text);
    report_extend(put_text_field(report_room(text_field_room(n)), text, n));
}

void write_export_fields(const ExportFields& f) {
    bool quoted = output_state.quote_all;
    size_t path_length = length_of(f.path);
    size_t text_lengths[2];
    for (int i = 0; i < 2; i++)
        text_lengths[i] = f.texts_shown[i] ? length_of(f.texts[i]) : 0;
    output_state.export_record = true;
    report_record_begin();
    char* start =
        report_room(FIXED_FIELDS_ROOM + ARCHIVE_FIELD_ROOM + text_field_room(path_length) +
                    text_field_room(text_lengths[0]) + text_field_room(text_lengths[1]));
    char* p = put_name(start, f.name, sizeof FileRecord::name, quoted);
    p = put_name(put_field_separator(p), f.ext, sizeof FileRecord::ext, quoted);
    if (f.dup_flag) {
        p = put_field_separator(p);
        *p++ = f.dup_flag;
    }
    if (f.size_shown) p = put_number(put_field_separator(p), f.size);
    for (int i = 0; i < f.numbers_shown; i++)
        p = put_number(put_field_separator(p), f.numbers[i]);
    if (f.volume) p = put_name(put_field_separator(p), f.volume, sizeof VolumeRecord::name, true);
    if (f.path) p = put_name(put_field_separator(p), f.path, path_length, quoted);
    if (f.archive_shown) {
        p = put_field_separator(p);
        if (quoted) *p++ = '"';
        if (f.archive_name) {
            p = put_short_text(p, f.archive_name, sizeof FileRecord::name);
            *p++ = '.';
            p = put_short_text(p, f.archive_ext, sizeof FileRecord::ext);
        }
        if (quoted) *p++ = '"';
    }
    // The texts follow the fields without the blanks at their end.
    while (p > start && p[-1] == ' ')
        p--;
    for (int i = 0; i < 2; i++)
        if (f.texts_shown[i]) p = put_text_field(p, f.texts[i], text_lengths[i]);
    report_extend(p);
}
