#include "indexing/dos_names.h"

#include <cstddef>
#include <cstring>

namespace {

// DOS folds only the ASCII letters.
char fold(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

int contains(const char* text, const char* part) {
    char first = part[0];
    if (first == '\0') return *text != '\0';
    if (first >= 'a' && first <= 'z') return 0; // folded text has no small letter
    char small = first >= 'A' && first <= 'Z' ? static_cast<char>(first - 'A' + 'a') : first;
    // The places a match can start at: the first character in either case, found by strchr
    // (the rest of the text is compared up to its end only where one stands).
    const char* big_at = std::strchr(text, first);
    const char* small_at = small != first ? std::strchr(text, small) : nullptr;
    while (big_at || small_at) {
        bool big = big_at && (!small_at || big_at < small_at);
        const char* at = big ? big_at : small_at;
        size_t i = 1;
        while (part[i] != '\0' && fold(at[i]) == part[i])
            i++;
        if (part[i] == '\0') return 1;
        if (big)
            big_at = std::strchr(at + 1, first);
        else
            small_at = std::strchr(at + 1, small);
    }
    return 0;
}

} // namespace

int wildmatch(const char* pattern, const char* text) {
    if (!pattern || !text) return 0;
    if (pattern[0] == '*' && pattern[1] != '\0') return contains(text, pattern + 1);
    for (;;) {
        char p = *pattern;
        if (p == '*') return 1;
        if (p == '?') {
            pattern++;
            if (*text) text++;
            continue;
        }
        if (p != fold(*text)) return 0;
        if (p == '\0') return 1;
        pattern++;
        text++;
    }
}

void splitname(const char* file_name, char* name, char* ext) {
    bool star = false;
    size_t n = 0;
    while (n < 8 && file_name[n] && file_name[n] != '.') {
        if (file_name[n] == '*') star = true;
        name[n] = file_name[n];
        n++;
    }
    name[n] = '\0';
    const char* dot = std::strchr(file_name + n, '.');
    size_t e = 0;
    if (dot) {
        while (e < 3 && dot[1 + e]) {
            ext[e] = dot[1 + e];
            e++;
        }
    }
    ext[e] = '\0';
    if (star && !dot && e == 0) std::strcpy(ext, "*");
}

void cleanname(char* text) {
    for (; *text; text++) {
        if (*text == '\n' || *text == '\r') {
            *text = '\0'; // the name ends at the first line break
            return;
        }
        if (static_cast<unsigned char>(*text) == 0xFF) *text = ' ';
    }
}
