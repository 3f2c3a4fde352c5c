// The line editor: one-line fields edited in place, with insert mode, word motion and macros.
#include "ui/line_editor.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "catalog/database.h"
#include "dos/memory.h"
#include "ui/config.h"
#include "ui/console.h"

LineEditorState line_editor;

namespace {

// Characters that separate words for Ctrl-Left and Ctrl-Right.
bool is_separator(char ch) {
    return ch != '\0' && std::strchr(" .,;-\\/", ch) != nullptr;
}

int upper_char(int ch) {
    return std::toupper(static_cast<unsigned char>(ch));
}

// One edit in progress: the field, its text and the cursor within the text. The screen shows
// the text after every key: each change rewrites the cells from the first one it touched.
struct Field {
    int width;
    int column;
    int row;
    char* text;
    int flags;
    int c;
    bool blank_pending; // ED_BLANK and the text has been empty since the edit began
    uint16_t scrolls;   // con.scrolls when row was last valid

    int length() const { return static_cast<int>(std::strlen(text)); }
    bool has(int flag) const { return (flags & flag) != 0; }

    // Cursor to position i of the field. A field that runs past the last column goes on at
    // the start of the next row, as its text does; one that scrolled up is followed.
    void go_to(int i) {
        row -= static_cast<uint16_t>(con.scrolls - scrolls);
        scrolls = con.scrolls;
        int cell = column + i;
        goto_xy(cell % con.columns, row + cell / con.columns, 1);
    }
    void place() { go_to(c); }

    // Writes the text from position `from` as it is (a control character in it shows as its
    // glyph, it is not acted on), then `blanks` blanks, and puts the cursor back at c.
    void rewrite_from(int from, int blanks) {
        go_to(from);
        int n = length() - from + blanks;
        if (n > 0) put_field(n, text + from, 1);
        place();
    }

    void display() { rewrite_from(0, 0); }

    // The row on which the text ends, where the field is now.
    int last_row() const {
        return row - static_cast<uint16_t>(con.scrolls - scrolls) +
               (column + std::max(static_cast<int>(std::strlen(text)) - 1, 0)) / con.columns;
    }

    void blank_if_untouched() {
        if (!blank_pending) return;
        blank_pending = false;
        if (text[0] != '\0') return;
        go_to(0);
        blank_cells(width, 1);
    }
};

void show_insert_mode() {
    uint16_t kind = con.attr_kind;
    goto_xy(con.columns - 13, con.rows - 1, 1);
    set_attr_kind(ATTR_STATUS);
    put_text(line_editor.insert_mode ? " INSERT  ON " : " INSERT OFF ", 1);
    set_attr_kind(kind);
}

void word_left(Field& f) {
    if (f.c > 0) f.c--;
    while (f.c > 0 && is_separator(f.text[f.c]))
        f.c--;
    while (f.c > 0 && !is_separator(f.text[f.c]))
        f.c--;
}

void word_right(Field& f) {
    int len = f.length();
    while (f.c < len && is_separator(f.text[f.c]))
        f.c++;
    while (f.c < len && !is_separator(f.text[f.c]))
        f.c++;
    if (f.c < len) f.c++;
}

// Removes the character at the cursor; the text after it moves left over the freed cell.
void delete_at_cursor(Field& f) {
    std::memmove(f.text + f.c, f.text + f.c + 1, std::strlen(f.text + f.c));
    f.rewrite_from(f.c, 1);
}

void type_char(Field& f, int ch) {
    if (f.c >= f.width) {
        beep();
        return;
    }
    int len = f.length();
    int changed = 1; // cells from the cursor that show something new
    if (line_editor.insert_mode) {
        int new_len = len < f.width ? len + 1 : f.width;
        std::memmove(f.text + f.c + 1, f.text + f.c, static_cast<size_t>(new_len - f.c - 1));
        f.text[new_len] = '\0';
        changed = new_len - f.c;
    } else if (f.c == len) {
        f.text[f.c + 1] = '\0';
    }
    f.text[f.c] = static_cast<char>(ch);
    f.go_to(f.c);
    put_field(changed, f.text + f.c, 1);
    f.c++;
    f.place();
}

void append_macro(Field& f, int index) {
    int len = f.length();
    const char* macro = cfg.macros[index];
    while (len < f.width && *macro) {
        char ch = *macro++;
        f.text[len++] = f.has(ED_UPPER) ? static_cast<char>(upper_char(ch)) : ch;
    }
    f.text[len] = '\0';
    f.c = len;
}

constexpr int EDIT_GOES_ON = -1;

// Keys outside the editing set: control characters and extended keys the field does not use.
int other_key(Field& f, uint16_t key) {
    bool extended = key == 0 || key > 255;
    if (!extended) {
        if (f.has(ED_BEEP)) {
            beep();
            return EDIT_GOES_ON;
        }
        return key;
    }
    if (f.has(ED_EXT_END)) return key;
    int index = macro_index(key);
    if (f.has(ED_MACROS) && index >= 0) {
        append_macro(f, index);
        f.display();
        return EDIT_GOES_ON;
    }
    if (f.has(ED_BEEP)) {
        beep();
        return EDIT_GOES_ON;
    }
    return key;
}

// Acts on one key; returns the key that ends the edit, or EDIT_GOES_ON.
int act_on_key(Field& f, uint16_t key) {
    bool edges = f.has(ED_EDGES);
    int len = f.length();
    switch (key) {
    case KEY_ENTER:
    case 10: new_line(1); return KEY_ENTER;
    case KEY_ESC: line_editor.edit_aborted = true; return KEY_ESC;
    case 18: return 18;
    case KEY_LEFT:
        if (f.c == 0) return edges ? key : EDIT_GOES_ON;
        f.c--;
        f.place();
        return EDIT_GOES_ON;
    case KEY_RIGHT:
        if (f.c >= len) return edges ? key : EDIT_GOES_ON;
        f.c++;
        f.place();
        return EDIT_GOES_ON;
    case KEY_HOME:
        if (edges && f.c == 0) return key;
        f.c = 0;
        f.place();
        return EDIT_GOES_ON;
    case KEY_END:
        if (edges && f.c == len) return key;
        f.c = len;
        f.place();
        return EDIT_GOES_ON;
    case KEY_CTRL_LEFT:
        if (edges && f.c == 0) return key;
        word_left(f);
        f.place();
        return EDIT_GOES_ON;
    case KEY_CTRL_RIGHT:
        if (edges && f.c == len) return key;
        word_right(f);
        f.place();
        return EDIT_GOES_ON;
    case KEY_UP:
    case KEY_DOWN:
        if (edges) return key;
        beep();
        return EDIT_GOES_ON;
    case KEY_INS:
        line_editor.insert_mode = !line_editor.insert_mode;
        show_insert_mode();
        f.place();
        return EDIT_GOES_ON;
    case KEY_DEL:
        if (f.c < len) delete_at_cursor(f);
        return EDIT_GOES_ON;
    case KEY_CTRL_END:
        f.text[f.c] = '\0';
        f.place();
        blank_cells(len - f.c, 1);
        return EDIT_GOES_ON;
    default: break;
    }
    f.blank_if_untouched();
    if (key == KEY_BACKSPACE) {
        if (f.c > 0) {
            f.c--;
            delete_at_cursor(f);
        }
        return EDIT_GOES_ON;
    }
    if (key >= 32 && key <= 255) {
        type_char(f, key);
        return EDIT_GOES_ON;
    }
    return other_key(f, key);
}

} // namespace

int macro_index(uint16_t key) {
    static const char letters[] = "QWERTYUIOP\0\0\0\0ASDFGHJKL\0\0\0\0\0ZXCVBNM";
    if ((key & 0xFF) != 0) return -1;
    int scan = key >> 8;
    if (scan < 0x10 || scan > 0x32) return -1;
    char letter = letters[scan - 0x10];
    return letter ? letter - 'A' : -1;
}

uint16_t edit_line(int width, int column, int row, char* buffer, int flags) {
    line_editor.edit_aborted = false;
    if (column < 0) {
        column = cursor_column();
        row = cursor_row();
    }
    Field f{width, column, row, buffer, flags, 0, false, con.scrolls};
    f.blank_pending = (flags & ED_BLANK) && buffer[0] == '\0';
    if (f.has(ED_AT_END)) f.c = f.length();
    f.display();
    for (;;) {
        uint16_t key = get_key();
        if (f.has(ED_UPPER) && key <= 255) key = static_cast<uint16_t>(upper_char(key));
        int result = act_on_key(f, key);
        if (result != EDIT_GOES_ON) {
            note_answer(f.last_row());
            return static_cast<uint16_t>(result);
        }
    }
}

char* getname(int width, int upper, const char* initial) {
    con.area_dirty = true;
    auto* text = static_cast<char*>(dos_mem_alloc(static_cast<size_t>(width) + 1));
    if (!text) {
        show_msg("Out of memory in getname", 0);
        line_editor.edit_aborted = true;
        return nullptr;
    }
    text[0] = '\0';
    if (initial) std::strncat(text, initial, static_cast<size_t>(width));
    uint16_t key = edit_line(width, -1, 0, text, 21 + (upper ? ED_UPPER : 0));
    if (key == KEY_ESC) {
        if (con.columns - cursor_column() < 24) new_line(1);
        put_text_line("*** Command aborted ***", 1);
        note_answer(cursor_row() - 1);
        text[0] = '\0';
    }
    if (text[0] == '\0') {
        release_text(text);
        return nullptr;
    }
    return text;
}

namespace {

// A signed decimal number at the start of text after blanks; 0 when there is none.
int read_long(const char* text, int32_t& value) {
    const char* p = text;
    while (*p == ' ')
        p++;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') p++;
    if (!std::isdigit(static_cast<unsigned char>(*p))) return 0;
    uint32_t magnitude = 0;
    while (std::isdigit(static_cast<unsigned char>(*p)))
        magnitude = magnitude * 10u + static_cast<uint32_t>(*p++ - '0');
    if (negative) magnitude = 0u - magnitude;
    value = static_cast<int32_t>(magnitude);
    return 1;
}

} // namespace

int32_t get_number(int32_t default_value, int width) {
    line_editor.number_error = false;
    con.msg_buf[0] = '\0';
    edit_line(width, -1, 0, con.msg_buf, 21);
    int32_t value = 0;
    if (read_long(con.msg_buf, value)) return value;
    if (con.msg_buf[0] != '\0') {
        beep();
        line_editor.number_error = true;
    }
    return default_value;
}
