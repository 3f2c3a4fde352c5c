/*
 * Cuts typed text at commas and blanks and reads each piece in base 10.
 */
#include "reports/number_list.h"

#include <cstdlib>

int next_list_number(const char** cursor, std::string_view* piece, long* value) {
    const char* p = *cursor;
    while (*p == ',' || *p == ' ')
        p++;
    if (!*p) {
        *cursor = p;
        return 0;
    }
    const char* end = p;
    while (*end && *end != ',' && *end != ' ')
        end++;
    *piece = std::string_view(p, static_cast<size_t>(end - p));
    *cursor = end;
    char* number_end = nullptr;
    *value = std::strtol(p, &number_end, 10);
    // For "12-15" strtol stops at the minus: 12, and 1 is returned.
    return number_end == p ? 2 : 1;
}
