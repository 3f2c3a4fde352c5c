// The filespec list editor. Line mode asks for one specification per line below the current
// output and ends on an empty line; the full-screen mode shows the list as a grid of 5 columns of
// 20 rows in which the user moves, overwrites, deletes and appends entries.
#include "ui/list_editor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dos/memory.h"
#include "indexing/dos_names.h"
#include "ui/console.h"
#include "ui/line_editor.h"

namespace {

constexpr int SPEC_WIDTH = 12;
constexpr int LINE_FIELD_COLUMN = 10;
constexpr int GRID_COLUMNS = 5;
constexpr int GRID_ROWS = 20;
constexpr int GRID_CELLS = GRID_COLUMNS * GRID_ROWS;
constexpr int CELL_WIDTH = 15;

constexpr uint16_t KEY_CTRL_A = 1;
constexpr uint16_t KEY_CTRL_E = 5;
constexpr uint16_t KEY_CTRL_R = 18;

const char HELP_LINE[] = "^R - \fR\tedraw,  ^A - delete \fA\tll, ^E - delete \fE\tntry, F10 - done";

// The edit in progress.
struct ListEdit {
    FilespecNode* list;    // the list being edited
    int count;             // its entries
    FilespecNode** caller; // what is left of the caller's list (null once taken over or released)
    uint16_t mode;         // LIST_LINE_MODE or LIST_FULL_SCREEN
    int c, r;              // current cell: column and row
    int i;                 // index of the current cell's entry
};

bool is_deleted(const FilespecNode* node) {
    return node->name[0] == '\0' && node->ext[0] == '\0';
}

// Entries the grid can show; the cells beyond them cannot be reached.
int grid_count(const ListEdit& e) {
    return std::min(e.count, GRID_CELLS);
}

int cell_index(int c, int r) {
    return GRID_ROWS * c + r;
}

// Makes the cell that holds entry `index` current; a column past the grid becomes column 0.
void set_cell_index(ListEdit& e, int index) {
    e.c = index / GRID_ROWS;
    e.r = index % GRID_ROWS;
    if (e.c >= GRID_COLUMNS) e.c = 0;
    e.i = cell_index(e.c, e.r);
}

// Moves to (c, r); a column past the grid becomes column 0, and a cell beyond the append cell
// gives (fallback_c, fallback_r) instead.
void move_to(ListEdit& e, int c, int r, int fallback_c, int fallback_r) {
    if (c >= GRID_COLUMNS || c < 0) c = 0;
    if (cell_index(c, r) > grid_count(e)) {
        c = fallback_c;
        r = fallback_r;
    }
    e.c = c;
    e.r = r;
    e.i = cell_index(c, r);
}

// The last column that has an entry in row r.
int last_column(const ListEdit& e, int r) {
    return std::max(0, (grid_count(e) - r - 1) / GRID_ROWS);
}

void put_cell(int index, const FilespecNode* node) {
    goto_xy(CELL_WIDTH * (index / GRID_ROWS), index % GRID_ROWS, 1);
    put_text(node->name, 1);
    put_char('.', 1);
    put_text(node->ext, 1);
}

// Clears the screen, shows the entries and the help line, counts the entries and makes the
// append cell current.
void draw_grid(ListEdit& e) {
    clear_screen(1);
    int index = 0;
    for (const FilespecNode* node = e.list; node && index < GRID_CELLS; node = node->next)
        put_cell(index++, node);
    goto_xy(0, con.rows - 1, 1);
    put_text(HELP_LINE, 1);
    e.count = count_list(e.list);
    set_cell_index(e, e.count);
}

void release_caller_list(ListEdit& e) {
    free_list(*e.caller);
    *e.caller = nullptr;
}

// Stores the text of msg_buf at the current entry: overwrites an existing entry or appends a new
// one. Returns 1 when memory ran out (reported, edit_aborted set).
int store_field(ListEdit& e) {
    if (con.msg_buf[0] == '\0') return 0;
    auto* node = static_cast<FilespecNode*>(dos_mem_alloc(sizeof(FilespecNode)));
    if (!node) {
        show_msg("Out of memory in GET_LIST", MSG_BOTTOM);
        line_editor.edit_aborted = true;
        return 1;
    }
    std::memset(node, 0, sizeof *node);
    splitname(con.msg_buf, node->name, node->ext);
    if (e.i < e.count) {
        FilespecNode* entry = find_list(e.i, e.list);
        std::memcpy(entry->name, node->name, sizeof entry->name);
        std::memcpy(entry->ext, node->ext, sizeof entry->ext);
        dos_mem_free(node);
    } else if (is_deleted(node)) {
        dos_mem_free(node);
        return 0;
    } else if (!e.list) {
        e.list = node;
        e.count = 1;
        release_caller_list(e);
    } else {
        FilespecNode* previous = find_list(e.i - 1, e.list);
        node->next = previous->next;
        previous->next = node;
        e.count++;
    }
    e.i++;
    return 0;
}

// Tab in line mode: the grid takes over, on the caller's list when nothing has been typed yet.
void switch_to_full_screen(ListEdit& e) {
    e.mode = LIST_FULL_SCREEN;
    if (!e.list) {
        e.list = *e.caller;
        *e.caller = nullptr;
    }
    e.count = count_list(e.list);
    set_cell_index(e, e.count);
    store_field(e);
    int after = e.i;
    draw_grid(e);
    set_cell_index(e, after);
}

// One line of line mode. Returns 1 when the edit ends with the list as it is (an empty line).
int edit_line_mode(ListEdit& e) {
    put_text("Filespec:", 1);
    con.msg_buf[0] = '\0';
    uint16_t key =
        edit_line(SPEC_WIDTH, LINE_FIELD_COLUMN, cursor_row(), con.msg_buf, ED_MACROS | ED_UPPER);
    switch (key) {
    case KEY_ENTER:
        if (con.msg_buf[0] == '\0') return 1;
        store_field(e);
        return 0;
    case KEY_TAB: switch_to_full_screen(e); return 0;
    case KEY_ESC: return 0;
    default:
        beep();
        carriage_return();
        clear_to_eol(1);
        return 0;
    }
}

// Ctrl-E: the current entry becomes a deleted entry.
void delete_entry(ListEdit& e) {
    if (e.i >= e.count) return;
    FilespecNode* entry = find_list(e.i, e.list);
    std::memset(entry->name, 0, sizeof entry->name);
    std::memset(entry->ext, 0, sizeof entry->ext);
    goto_xy(CELL_WIDTH * e.c, e.r, 1);
    put_field(SPEC_WIDTH, "(deleted)", 1);
}

// Acts on the key that ended a grid field. Returns 1 when the edit is done (F10).
int act_on_grid_key(ListEdit& e, uint16_t key) {
    int c = e.c;
    int r = e.r;
    switch (key) {
    case KEY_ESC: return 0;
    case KEY_CTRL_A:
        free_list(e.list);
        e.list = nullptr;
        draw_grid(e);
        return 0;
    case KEY_CTRL_E: delete_entry(e); return 0;
    case KEY_CTRL_R:
        e.list = purge_list(e.list);
        draw_grid(e);
        return 0;
    default: break;
    }
    store_field(e);
    switch (key) {
    case KEY_F10: return 1;
    case KEY_ENTER:
    case KEY_TAB: set_cell_index(e, e.i); break;
    case KEY_HOME: move_to(e, 0, 0, c, r); break;
    case KEY_END: move_to(e, e.count / GRID_ROWS, e.count % GRID_ROWS, c, r); break;
    case KEY_UP:
        move_to(e, c, r == 0 ? GRID_ROWS - 1 : r - 1, c, grid_count(e) - GRID_ROWS * c);
        break;
    case KEY_DOWN: move_to(e, c, r == GRID_ROWS - 1 ? 0 : r + 1, c, 0); break;
    case KEY_LEFT: move_to(e, c == 0 ? last_column(e, r) : c - 1, r, c, r); break;
    case KEY_RIGHT: move_to(e, c + 1, r, 0, r); break;
    case KEY_CTRL_LEFT: move_to(e, 0, r, c, r); break;
    case KEY_CTRL_RIGHT: move_to(e, last_column(e, r), r, c, r); break;
    default:
        beep();
        move_to(e, c, r, c, r);
        break;
    }
    return 0;
}

// One field of the grid. Returns 1 when the edit is done (F10).
int edit_grid_cell(ListEdit& e) {
    e.i = cell_index(e.c, e.r);
    FilespecNode* entry = e.i < e.count ? find_list(e.i, e.list) : nullptr;
    bool deleted = entry && is_deleted(entry);
    con.msg_buf[0] = '\0';
    if (entry && !deleted)
        std::snprintf(con.msg_buf, MSG_BUF_SIZE, "%s.%s", entry->name, entry->ext);
    int flags = ED_MACROS | ED_UPPER | ED_EDGES | (deleted ? ED_BLANK : 0);
    uint16_t key = edit_line(SPEC_WIDTH, CELL_WIDTH * e.c, e.r, con.msg_buf, flags);
    return act_on_grid_key(e, key);
}

// Hands the result to the caller: what is left of the caller's list is released.
FilespecNode* finish(ListEdit& e, FilespecNode* result) {
    release_caller_list(e);
    *e.caller = result;
    return result;
}

} // namespace

FilespecNode* find_list(int n, FilespecNode* list) {
    if (n < 0) {
        show_msg("find_list called with n < 0", 0);
        return list;
    }
    while (n-- > 0 && list)
        list = list->next;
    return list;
}

int count_list(const FilespecNode* list) {
    int count = 0;
    for (; list; list = list->next)
        count++;
    return count;
}

void free_list(FilespecNode* list) {
    while (list) {
        FilespecNode* next = list->next;
        dos_mem_free(list);
        list = next;
    }
}

FilespecNode* purge_list(FilespecNode* list) {
    FilespecNode** link = &list;
    while (*link) {
        FilespecNode* node = *link;
        if (is_deleted(node)) {
            *link = node->next;
            dos_mem_free(node);
        } else {
            link = &node->next;
        }
    }
    return list;
}

FilespecNode* GET_LIST(FilespecNode** list, const uint16_t* mode) {
    ListEdit e{};
    e.caller = list;
    e.mode = *mode == LIST_LINE_MODE ? LIST_LINE_MODE : LIST_FULL_SCREEN;
    if (e.mode == LIST_FULL_SCREEN) {
        e.list = *list;
        *list = nullptr;
        draw_grid(e);
    } else {
        put_text_line("Hit TAB to edit filespec's in full-screen display", 1);
    }
    line_editor.edit_aborted = false;
    while (!line_editor.edit_aborted) {
        if (e.mode == LIST_LINE_MODE && e.count == GRID_CELLS) {
            e.mode = LIST_FULL_SCREEN;
            draw_grid(e);
        }
        if (e.mode == LIST_LINE_MODE) {
            if (edit_line_mode(e)) return finish(e, e.list);
        } else if (edit_grid_cell(e)) {
            break;
        }
    }
    clear_screen(1);
    return finish(e, purge_list(e.list));
}
