#include <cstring>

#include "catalog/database.h"
#include "indexing/archive.h"

namespace {

constexpr size_t comment_width = 64;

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
