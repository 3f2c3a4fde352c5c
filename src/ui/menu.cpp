/*
 * Draws and runs menus described by tables of items, where entry 0 is the title and carries the
 * frame, the work area's position and the remembered selection. menu_loop draws the table, waits
 * for a key and turns it into a target item; it then either moves the selection or has menu_do
 * perform the item. The result code of menu_do decides whether the loop repaints one item, redraws
 * the whole menu or returns. Submenus run as a nested menu_loop, while commands write below the
 * box. The con fields menu_shown, area_top and area_dirty record what is on the screen, so code
 * that draws over the menu must clear menu_shown.
 */
#include "ui/menu.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "catalog/startup.h"
#include "reports/date_order.h"
#include "ui/config.h"
#include "ui/config_file.h"
#include "ui/console.h"
#include "ui/line_editor.h"
#include "ui/list_editor.h"
#include "ui/screen.h"

namespace {

// The shift added to table columns whenever something is drawn. It is read each time, so a redraw
// picks up a new value; rows are not shifted.
int centre() {
    return display.menu_centre;
}

// Counts the title too, so valid indexes run from 0 to the result minus 1. The scan starts at 1
// and stops only at an entry marked last, which each table therefore needs after its title.
int item_count(const MenuItem* table) {
    int n = 1;
    while (!table[n].last)
        n++;
    return n + 1;
}

// The right neighbour doubles as the mark: 0 would lead to the title, so it stands for an entry
// that cannot be selected.
bool selectable(const MenuItem& item) {
    return item.right != 0;
}

// A few neighbours in the tables name items past the end of their menu; such a move, like a
// move onto a title, keeps the selection.
bool can_move_to(const MenuItem* table, int count, int index) {
    return index > 0 && index < count && selectable(table[index]);
}

uint16_t* setting(const MenuItem& item) {
    return static_cast<uint16_t*>(item.target);
}

// Reads the value afresh from the setting, so calling it after an edit is enough to update the
// screen.
void show_value(const MenuItem& item) {
    goto_xy(item.value_col + centre(), item.row, 1);
    switch (item.type) {
    case MI_DRIVE: {
        char letter = static_cast<DriveSetting*>(item.target)->root[0];
        put_char(letter, 1);
        if (item.value_width > 1) put_char(' ', 1);
        break;
    }
    case MI_NUMBER:
    case MI_NUMBER2: put_long(*setting(item), item.value_width, 1); break;
    case MI_TEXT: {
        const char* text = static_cast<const char*>(item.target);
        put_field(item.value_width, *text ? text : "(none)", 1);
        break;
    }
    case MI_YESNO: put_text(*setting(item) ? "YES" : " NO", 1); break;
    case MI_YESNO_INV: put_text(*setting(item) ? " NO" : "YES", 1); break;
    // target is a list of texts ended by a null pointer and extra points to the index. An index
    // past the end, such as 3 with three texts, shows "?" instead of reading beyond the list.
    case MI_CHOICE: {
        auto texts = static_cast<const char* const*>(item.target);
        uint16_t index = *static_cast<uint16_t*>(item.extra);
        int count = 0;
        while (texts[count])
            count++;
        put_field(item.value_width, index < count ? texts[index] : "?", 1);
        break;
    }
    default: break;
    }
}

// The label is written in three pieces that together fill width cells: with width 20, hot_start 2
// and hot_len 1 they take 2, 1 and 17. The last piece pads with blanks, which also wipes the
// selector when an item loses the selection.
void draw_item(const MenuItem& item) {
    goto_xy(item.label_col + centre(), item.row, 1);
    put_field(item.hot_start, item.label, 1);
    if (item.hot_len > 0) put_hilite_field(item.hot_len, item.label + item.hot_start);
    int used = item.hot_start + item.hot_len;
    int length = static_cast<int>(std::strlen(item.label));
    put_field(item.width - used, used < length ? item.label + used : "", 1);
    // Depends on the order of the type constants: those with a value to show must not come after
    // MI_CHOICE.
    if (item.type <= MI_CHOICE) show_value(item);
}

// The title has no neighbours, so those fields hold the box instead: up is the left column, down
// the top row, left the right column and right the bottom row.
void draw_frame(const MenuItem& title) {
    int left = title.up + centre(), top = title.down, right = title.left + centre();
    int bottom = title.right;
    goto_xy(left, top, 1);
    put_char(201, 1);
    for (int c = left + 1; c < right; c++)
        put_char(205, 1);
    put_char(187, 1);
    for (int r = top + 1; r < bottom; r++) {
        goto_xy(left, r, 1);
        put_char(186, 1);
        goto_xy(right, r, 1);
        put_char(186, 1);
    }
    goto_xy(left, bottom, 1);
    put_char(200, 1);
    for (int c = left + 1; c < right; c++)
        put_char(205, 1);
    put_char(188, 1);
}

// The old item is redrawn first to remove its selector; previous is -1 when the menu was just
// drawn and there is nothing to restore.
void show_selection(MenuItem* table, int previous, int selected) {
    if (previous > 0 && previous != selected) draw_item(table[previous]);
    draw_item(table[selected]);
    goto_xy(table[selected].label_col + centre(), table[selected].row, 1);
    paint_selector(table[selected].width);
}

// The menu waiting for a key, drawn again when the terminal changes its size.
MenuItem* waiting_menu = nullptr;

void redraw_waiting_menu() {
    if (!waiting_menu) return;
    draw_menu(waiting_menu);
    show_selection(waiting_menu, -1, waiting_menu[0].selected);
}

// Clears what the last command left below the menu box.
void prepare_work_area() {
    if (!con.menu_shown) {
        clear_screen(1);
        con.msg_row = 0;
    } else if (con.area_dirty) {
        clear_rows(con.area_top, con.rows);
        con.msg_row = con.area_top;
    }
    con.area_dirty = false;
}

// Anything but A to Z gives 3 and leaves the drive as it was.
int edit_drive(MenuItem* item) {
    auto* drive = static_cast<DriveSetting*>(item->target);
    int letter = ask_letter(static_cast<uint8_t>(drive->root[0]));
    if (letter < 'A' || letter > 'Z') return 3;
    set_drive_letter(drive, static_cast<char>(letter));
    return 0;
}

// The present value is passed as the default, so an empty answer keeps it, provided that it lies
// within the range.
int edit_number(MenuItem* item) {
    int32_t value = get_number(*setting(*item), item->value_width);
    if (line_editor.number_error) return 3;
    // A setting holds 16 bits, and the configuration file reads a number 0xFFFF as its end: a
    // number outside the setting's range is refused with the range rather than cut.
    int32_t low = 0, high = 0xFFFE;
    if (item->extra) static_cast<const NumberRange*>(item->extra)->get(&low, &high);
    if (value < low || value > high) {
        std::snprintf(con.msg_buf, MSG_BUF_SIZE, "Enter a number from %ld to %ld",
                      static_cast<long>(low), static_cast<long>(high));
        show_msg(con.msg_buf, MSG_NO_BELL);
        return 3;
    }
    *setting(*item) = static_cast<uint16_t>(value);
    return 0;
}

int edit_text(MenuItem* item) {
    char* text = static_cast<char*>(item->target);
    int column = item->value_col + centre();
    if (!*text) {
        // "(none)" is only shown; the field starts empty.
        goto_xy(column, item->row, 1);
        blank_cells(item->value_width, 1);
    }
    // The setting's own text is edited in place, so it needs value_width + 1 bytes. 21 is
    // ED_MACROS, ED_BLANK and ED_BEEP together; 17 omits ED_BLANK, since an empty field was
    // blanked just above.
    edit_line(item->value_width, column, item->row, text, *text ? 21 : 17);
    return 0;
}

// Steps to the next text and wraps: with three texts the index goes 0, 1, 2, 0. An index already
// out of range also becomes 0.
int next_choice(MenuItem* item) {
    auto texts = static_cast<const char* const*>(item->target);
    auto* index = static_cast<uint16_t*>(item->extra);
    int count = 0;
    while (texts[count])
        count++;
    *index = static_cast<uint16_t>(*index + 1 >= count ? 0 : *index + 1);
    // The order of the typed date fields follows "Date style" at once.
    if (index == &cfg.date_style) set_date_order();
    return 0;
}

// Without a routine the menu closes. A routine can keep it open by returning 1; any other result
// closes it.
int run_return(MenuItem* item) {
    if (!item->routine) return 1;
    uint16_t result = item->routine(static_cast<uint16_t*>(item->extra));
    return result == 1 ? 0 : 1;
}

// When a command returns, the questions it asked and had answered below the menu box go: a
// prompt left on the screen would look as if it still took the keys that now pick menu items.
// What it wrote after its last answer (a result, a message) stays until the next command.
void clear_answered_questions() {
    if (con.menu_shown && con.answer_row >= con.area_top) clear_rows(con.area_top, con.answer_row);
    con.answer_row = -1;
}

// The routine's result is ignored, and area_dirty makes the next command clear this one's output.
// answer_row is reset first so that only questions asked by this command are cleared afterwards.
int run_command(MenuItem* item) {
    prepare_work_area();
    con.answer_row = -1;
    goto_xy(0, con.area_top, 1);
    item->routine(static_cast<uint16_t*>(item->extra));
    con.area_dirty = true;
    clear_answered_questions();
    return 0;
}

// Where the selection goes after an item was performed.
int after_perform(const MenuItem& item, int key_kind) {
    switch (key_kind) {
    case 0: // Enter, or a character typed into an editable item
        return item.down;
    case 1: // Space
        // Other items keep the selection, so repeated Space steps through the texts of a choice.
        return item.type == MI_YESNO || item.type == MI_YESNO_INV ? item.down : -1;
    default: // a hot key
        return item.type == MI_NUMBER || item.type == MI_NUMBER2 || item.type == MI_TEXT ||
                       item.type == MI_YESNO || item.type == MI_YESNO_INV
                   ? item.down
                   : -1;
    }
}

// Returns 0, the title's index, when nothing matches. The caller passes an upper-case character,
// so the table must hold letters in upper case.
int find_hotkey(const MenuItem* table, int count, int ch) {
    for (int i = 1; i < count; i++)
        if (table[i].hotkey != 0 && table[i].hotkey == ch) return i;
    return 0;
}

int find_return(const MenuItem* table, int count) {
    for (int i = 1; i < count; i++)
        if (table[i].type == MI_RETURN) return i;
    return 0;
}

bool editable(const MenuItem& item) {
    return item.type == MI_DRIVE || item.type == MI_NUMBER || item.type == MI_NUMBER2 ||
           item.type == MI_TEXT || item.type == MI_LIST;
}

} // namespace

void draw_menu(MenuItem* table) {
    clear_screen(1);
    int count = item_count(table);
    for (int i = 0; i < count; i++)
        draw_item(table[i]);
    if (screen_is_video()) draw_frame(table[0]);
    // The work area starts just below the frame: a bottom row of 14 gives 15.
    con.area_top = con.msg_row = static_cast<uint16_t>(table[0].right + 1);
    con.scroll_top = con.area_top;
    con.area_dirty = false;
    con.menu_shown = true;
}

// Results: 0 means done, 1 leaves the menu, 2 means the screen was used and the menu must be drawn
// again, 3 means the input was refused.
int menu_do(MenuItem* item) {
    switch (item->type) {
    case MI_DRIVE: return edit_drive(item);
    case MI_NUMBER:
    case MI_NUMBER2: return edit_number(item);
    case MI_TEXT: return edit_text(item);
    case MI_LIST: {
        const uint16_t mode = LIST_FULL_SCREEN;
        GET_LIST(static_cast<FilespecNode**>(item->target), &mode);
        return 2;
    }
    case MI_YESNO:
    case MI_YESNO_INV: *setting(*item) = *setting(*item) ? 0 : 1; return 0;
    case MI_CHOICE: return next_choice(item);
    case MI_SUBMENU: menu_loop(static_cast<MenuItem*>(item->target), 0); return 2;
    case MI_RETURN: return run_return(item);
    case MI_COMMAND: return run_command(item);
    case MI_TITLE: return 0;
    default: put_text("Undefined case in menu_do", 1); return 1;
    }
}

// A nonzero main calls main_menu_hook before each wait for a key. The selection lives in table[0],
// so a menu opened again starts where it was left.
void menu_loop(MenuItem* table, int main) {
    int count = item_count(table);
    int shown = -1;
    con.menu_shown = false; // whatever is on the screen is not this menu
    // A drive letter is taken as it is typed; an Enter typed after it ends the item rather than
    // opening the field again.
    bool letter_taken = false;
    for (;;) {
        int selected = table[0].selected;
        // A size the terminal changed to while a command ran is taken now.
        if (screen_follow_terminal()) con.menu_shown = false;
        if (!con.menu_shown) {
            draw_menu(table);
            shown = -1;
        }
        if (main) main_menu_hook();
        show_selection(table, shown, selected);
        shown = selected;
        waiting_menu = table;
        // The hook is set only while waiting for a key, so a size change cannot draw this menu
        // over a running command or submenu.
        screen_set_relayout_hook(redraw_waiting_menu);
        uint16_t key = get_key();
        screen_set_relayout_hook(nullptr);
        waiting_menu = nullptr;
        bool after_letter = letter_taken;
        letter_taken = false;
        if (after_letter && key == KEY_ENTER) continue;

        int target = -1, kind = 0;
        switch (key) {
        case KEY_UP: target = table[selected].up; break;
        case KEY_DOWN: target = table[selected].down; break;
        case KEY_LEFT: target = table[selected].left; break;
        case KEY_RIGHT: target = table[selected].right; break;
        case KEY_HOME:
            for (int i = 1; i < count; i++)
                if (selectable(table[i])) {
                    target = i;
                    break;
                }
            break;
        case KEY_END: target = count - 1; break;
        case KEY_ENTER: target = selected, kind = 0; break;
        case ' ': target = selected, kind = 1; break;
        case KEY_ESC: {
            // Esc performs the return item, including its routine; a menu without one closes
            // directly.
            int back = find_return(table, count);
            if (back == 0) {
                con.menu_shown = false;
                return;
            }
            target = back, kind = 2;
            break;
        }
        default: {
            if (key >= 256) break; // other extended keys are ignored
            int hot = find_hotkey(table, count, std::toupper(key));
            if (hot) {
                target = hot, kind = 2;
            } else if (editable(table[selected])) {
                // The character goes back into the input so that the field reads it as its first
                // key: typing 5 on a number item opens the field with 5 already entered.
                push_key(static_cast<uint8_t>(key));
                target = selected, kind = 0;
            } else {
                beep();
            }
            break;
        }
        }
        if (target < 0) continue;
        // Arrows, Home and End only move the selection; any other key that found a target performs
        // it.
        bool perform = key == KEY_ENTER || key == ' ' || key == KEY_ESC || key < 256;
        if (!perform) {
            if (can_move_to(table, count, target)) table[0].selected = static_cast<int8_t>(target);
            continue;
        }
        if (target != selected) {
            table[0].selected = static_cast<int8_t>(target);
            show_selection(table, selected, target);
            shown = target;
        }
        MenuItem* item = &table[target];
        // get_number opens its field at the cursor, so the cursor must be on the value before the
        // item is performed.
        goto_xy(item->value_col + centre(), item->row, 1);
        int result = menu_do(item);
        letter_taken = result == 0 && item->type == MI_DRIVE;
        if (result == 1) {
            con.menu_shown = false;
            return;
        }
        if (result == 3) {
            beep();
            // Puts the stored value back over the refused input; the selection stays for another
            // try.
            draw_item(*item);
            continue;
        }
        if (result == 2)
            con.menu_shown = false;
        else if (con.menu_shown)
            draw_item(*item);
        int next = after_perform(*item, kind);
        // A next of -1 fails this test, which is how after_perform keeps the selection.
        if (can_move_to(table, count, next)) table[0].selected = static_cast<int8_t>(next);
    }
}

uint16_t command_not_available(uint16_t*) {
    show_msg("Not available yet", MSG_NO_BELL);
    return 0;
}

uint16_t getconf_command(uint16_t* mode) {
    return static_cast<uint16_t>(getconf(*mode));
}

// Returns 0 whatever save_config reports.
uint16_t save_config_command(uint16_t*) {
    save_config();
    return 0;
}

// Applies the chosen display method on the way out; the 0 makes run_return close the menu.
uint16_t video_menu_return(uint16_t*) {
    apply_display(cfg.menu_method);
    return 0;
}
