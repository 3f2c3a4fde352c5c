#include "reports/line_buffer.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "reports/output.h"
#include "ui/config.h"

namespace {

constexpr int MAX_PAD = 64;

void append_text(const char* text, size_t n) {
    OutputState& o = output_state;
    size_t room = static_cast<size_t>(LINE_BUF_SIZE - 1 - o.line_len);
    if (n > room) n = room;
    std::memcpy(o.line_buf + o.line_len, text, n);
    o.line_len += static_cast<int>(n);
    o.line_buf[o.line_len] = '\0';
}

void append_blanks(int n) {
    static const char blanks[MAX_PAD + 1] =
        "                                                                ";
    if (n > MAX_PAD) n = MAX_PAD;
    if (n > 0) append_text(blanks, static_cast<size_t>(n));
}

// Appends one byte of the report's own layout (a line break, a separator) and marks it so.
void append_format_byte(char c) {
    OutputState& o = output_state;
    if (o.line_len >= LINE_BUF_SIZE - 1 || o.format_mark_count >= MAX_FORMAT_MARKS) return;
    o.format_marks[o.format_mark_count++] = static_cast<uint16_t>(o.line_len);
    append_text(&c, 1);
}

// Ends the physical line and starts a continuation line indented four columns.
void break_line(int* breaks) {
    OutputState& o = output_state;
    trim_buffer(o.line_start);
    append_format_byte('\n');
    o.line_start = o.line_len;
    (*breaks)++;
    append_blanks(4 + o.left_margin);
    o.line_col = 4;
    o.line_mark = o.line_len;
}

const char* const delimiters[4][2] = {{"", ""}, {"(", ")"}, {"<", ">"}, {"[", "]"}};

} // namespace

// Removes the trailing blanks of the buffer, but not before position floor.
void trim_buffer(int floor) {
    OutputState& o = output_state;
    while (o.line_len > floor && o.line_buf[o.line_len - 1] == ' ')
        o.line_len--;
    o.line_buf[o.line_len] = '\0';
    while (o.format_mark_count > 0 && o.format_marks[o.format_mark_count - 1] >= o.line_len)
        o.format_mark_count--;
}

void start_record() {
    OutputState& o = output_state;
    o.line_buf[0] = '\0';
    o.line_len = 0;
    o.format_mark_count = 0;
    o.line_start = 0;
    o.line_mark = 0;
    o.line_col = 0;
    o.export_record = false;
}

void line_printf(const char* format, ...) {
    OutputState& o = output_state;
    va_list args;
    va_start(args, format);
    int room = LINE_BUF_SIZE - o.line_len;
    int n = std::vsnprintf(o.line_buf + o.line_len, static_cast<size_t>(room), format, args);
    va_end(args);
    if (n > 0) o.line_len += std::min(n, room - 1);
}

void line_text(const char* text, int width) {
    size_t n = std::strlen(text);
    append_text(text, n);
    if (static_cast<size_t>(width) > n) append_blanks(width - static_cast<int>(n));
}

void line_number(unsigned long n, int width, char fill) {
    char digits[24];
    char* p = digits + sizeof digits;
    do {
        *--p = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    auto len = static_cast<int>(digits + sizeof digits - p);
    for (; len < width && p > digits; len++)
        *--p = fill;
    append_text(p, static_cast<size_t>(len));
}

void line_separator() {
    append_format_byte(output_state.field_sep);
}

void sync_line_col() {
    OutputState& o = output_state;
    o.line_col += o.line_len - o.line_mark;
    o.line_mark = o.line_len;
}

int put_wrapped_field(const char* text, int delim, int enabled, int same_line, int no_wrap,
                      int width) {
    OutputState& o = output_state;
    if (!enabled) return 0;
    int breaks = 0;
    if (cfg.truncate_lines) no_wrap = 1;
    if (delim < 0 || delim > 3) delim = 0;
    int r = 0, field = 0;
    size_t length = 0;
    if (text && *text) {
        length = std::strlen(text);
        r = static_cast<int>(length);
        field = r + 2 + (delim > 0 ? 2 : 0);
    } else {
        if (!same_line) return 0;
        delim = 0;
    }
    if (width > 0) field = width + 2;
    if (!same_line) {
        break_line(&breaks);
        no_wrap = 1;
    } else {
        sync_line_col();
    }
    for (;;) {
        int over = o.line_col + field - o.line_width;
        if (over <= 0) break;
        if (!no_wrap) {
            no_wrap = 1;
            break_line(&breaks);
            continue;
        }
        r = std::max(0, r - over);
        field -= over;
        break;
    }
    if (field <= 0) return breaks;
    // Two blanks and the delimited text, cut at the field's width, then blanks to fill it.
    auto room = static_cast<size_t>(field);
    auto put = [&room](const char* part, size_t n) {
        n = std::min(n, room);
        append_text(part, n);
        room -= n;
    };
    int before = o.line_len;
    put("  ", 2);
    if (r > 0) {
        put(delimiters[delim][0], std::strlen(delimiters[delim][0]));
        put(text, length);
        put(delimiters[delim][1], std::strlen(delimiters[delim][1]));
    }
    append_blanks(static_cast<int>(room));
    o.line_col += o.line_len - before;
    o.line_mark = o.line_len;
    return breaks;
}
