// The sort keys as the user types them: the question with its list of keys, and the text of keys
// ("3,-6,1") read into the sort state.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "reports/number_list.h"
#include "reports/sorting.h"
#include "ui/config.h"
#include "ui/console.h"
#include "ui/line_editor.h"

namespace {

constexpr int KEY_BUFFER_WIDTH = 79;

const char sort_menu_text[] = "\nAvailable sorting options (change sign for decreasing order):\n"
                              "   1 - filename             7 - date and time\n"
                              "   2 - extension            8 - category\n"
                              "   3 - disk name            9 - comment\n"
                              "   4 - disk name as number  10 - archive file name\n"
                              "   5 - subdirectory         11 - archive file extension\n"
                              "   6 - size\n"
                              "Enter/edit options separated by commas (none for unsorted) or ";

// Splits the key text at commas and blanks into numbers; returns 0, or 1 after the message of a
// surplus or bad piece.
int parse_sort_keys(const char* text, int* keys, int* count) {
    *count = 0;
    const char* p = text;
    std::string_view piece;
    long value = 0;
    for (int got; (got = next_list_number(&p, &piece, &value)) != 0;) {
        if (*count == MAX_SORT_KEYS) {
            show_msg("Too many sort keys", MSG_NO_WAIT);
            return 1;
        }
        if (got == 2) {
            std::snprintf(con.msg_buf, MSG_BUF_SIZE, "Error, bad sort option %.*s",
                          static_cast<int>(piece.size()), piece.data());
            show_msg(con.msg_buf, 0);
            return 1;
        }
        if (value > INT16_MAX) value = INT16_MAX;
        if (value < -INT16_MAX) value = -INT16_MAX;
        keys[(*count)++] = static_cast<int>(value);
    }
    return 0;
}

// Stores the typed keys with their directions; returns 1 after the message of a duplicate or an
// illegal key.
int store_sort_keys(const int* keys, int count) {
    for (int k = 0; k < count; k++) {
        int key = keys[k] < 0 ? -keys[k] : keys[k];
        sort_state.sort_keys[k] = static_cast<uint16_t>(key);
        sort_state.sort_dirs[k] = static_cast<int16_t>(keys[k] < 0 ? -1 : 1);
        for (int e = 0; e < k; e++) {
            if (sort_state.sort_keys[e] == key) {
                std::snprintf(con.msg_buf, MSG_BUF_SIZE, "Duplicate sort option %d", key);
                show_msg(con.msg_buf, MSG_NO_WAIT);
                return 1;
            }
        }
        if (key > SORT_ARCHIVE_EXT) {
            std::snprintf(con.msg_buf, MSG_BUF_SIZE, "Illegal sort option %d", keys[k]);
            show_msg(con.msg_buf, MSG_NO_WAIT);
            return 1;
        }
    }
    return 0;
}

} // namespace

int ask_sort_keys() {
    char buffer[KEY_BUFFER_WIDTH + 1] = {};
    std::strncpy(buffer, cfg.default_sort_keys, KEY_BUFFER_WIDTH);
    for (;;) {
        put_texts(1, {sort_menu_text, "ESC", ":\n"});
        uint16_t key = edit_line(KEY_BUFFER_WIDTH, -1, 0, buffer, ED_MACROS | ED_BEEP);
        if (key == KEY_ESC) return 1;
        if (set_sort_keys(key == KEY_ENTER ? buffer : "") == 0) return 0;
    }
}

int set_sort_keys(const char* text) {
    int keys[MAX_SORT_KEYS] = {};
    int count = 0;
    if (parse_sort_keys(text, keys, &count)) return 1;
    if (store_sort_keys(keys, count)) return 1;
    if (count == 0) {
        sort_state.sort_keys[0] = SORT_NONE;
        sort_state.sort_dirs[0] = 1;
        count = 1;
    }
    sort_state.sort_key_count = static_cast<uint16_t>(count);
    return 0;
}
