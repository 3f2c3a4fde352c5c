// The colour form.
//
// One row per entry of the colour table, the cursor on the value being changed. The Selector row
// is left out on the DOS method, which has no selector bar, and the Border row on MDA, which has
// no border colour. Where the Selector row is left out, the form's rows below Status edit the
// entries shown on them: the row under the cursor is the one that changes.
#include "ui/colours.h"

#include <string>

#include "ui/config.h"
#include "ui/console.h"
#include "ui/screen.h"

const char* const STYLE_NAMES[4] = {"none", "bold", "blink", "bold+blink"};
const char* const COLOUR_NAMES[8] = {"black", "red",     "green", "yellow",
                                     "blue",  "magenta", "cyan",  "white"};

namespace {

constexpr int ENTRY_COUNT = 5;
constexpr int SELECTOR = 3;
constexpr int BORDER = 4;
constexpr int FIRST_ROW = 7;
constexpr int VALUE_COLUMN = 19;
constexpr int COLUMN_WIDTH = 12;

// Largest value of each column: style, foreground, background.
constexpr uint16_t LARGEST[3] = {3, 7, 7};

const char* const LABELS[ENTRY_COUNT] = {"  Normal text  ", "  Highlights   ", "  Status info  ",
                                         "  Selector bar ", "  Border color "};

struct Form {
    bool selector_shown;
    bool border_shown;
    int rmax;
    int c = 0, r = 0;
};

// The entry shown on form row r.
int entry_at(const Form& f, int r) {
    return !f.selector_shown && r >= SELECTOR ? r + 1 : r;
}

uint16_t& value_at(int column, int entry) {
    return cfg.colours[column * ENTRY_COUNT + entry];
}

// The border takes only "none" and "bold": a style above 2 becomes 1, then one above 1 becomes 0.
void reduce_border_style() {
    uint16_t& style = value_at(0, BORDER);
    if (style > 2) style = 1;
    if (style > 1) style = 0;
}

void draw_row(int entry) {
    set_attr_kind(entry == BORDER ? uint16_t{ATTR_NORMAL} : static_cast<uint16_t>(entry));
    put_text(LABELS[entry], 1);
    set_attr_kind(ATTR_NORMAL);
    put_blanks(4, 1);
    put_field(COLUMN_WIDTH, STYLE_NAMES[value_at(0, entry) & 3], 1);
    put_field(COLUMN_WIDTH, COLOUR_NAMES[value_at(1, entry) & 7], 1);
    if (entry != BORDER) put_field(10, COLOUR_NAMES[value_at(2, entry) & 7], 1);
    new_line(1);
}

void draw_rows(const Form& f) {
    goto_xy(0, FIRST_ROW, 1);
    for (int entry = 0; entry < ENTRY_COUNT; entry++) {
        if (entry == SELECTOR && !f.selector_shown) continue;
        if (entry == BORDER) {
            if (!f.border_shown) continue;
            reduce_border_style();
        }
        draw_row(entry);
    }
}

// The Border row has no background field.
bool has_field(const Form& f, int c, int r) {
    return !(c == 2 && entry_at(f, r) == BORDER);
}

void move_to(Form& f, int c, int r) {
    if (c < 0 || c > 2 || r < 0 || r > f.rmax || !has_field(f, c, r)) return;
    f.c = c;
    f.r = r;
}

constexpr int WHY_ROW = 14;

// A step that would give an entry the same foreground and background is refused: its text would
// not show (Normal text black on black leaves only the hot letters). Returns 0, or 1 refused.
int step_value(const Form& f, int delta) {
    int entry = entry_at(f, f.r);
    uint16_t& value = value_at(f.c, entry);
    int largest = LARGEST[f.c];
    int next = (value & largest) + delta; // the largest values are masks of their bits
    if (next > largest) next = 0;
    if (next < 0) next = largest;
    goto_xy(0, WHY_ROW, 1);
    clear_to_eol(1); // the reason for a step refused before
    if (f.c > 0 && entry != BORDER && next == (value_at(3 - f.c, entry) & 7)) {
        beep();
        std::string label = LABELS[entry] + 2;
        label.erase(label.find_last_not_of(' ') + 1);
        put_texts(1, {"Not ", COLOUR_NAMES[next], " on ", COLOUR_NAMES[next], ": the text of ",
                      label.c_str(), " would not show."});
        return 1;
    }
    value = static_cast<uint16_t>(next);
    return 0;
}

} // namespace

int set_colours() {
    apply_display(cfg.menu_method);
    if (cfg.use_color && cfg.screen_method != METHOD_MDA) apply_colours(1);
    set_attr_kind(ATTR_NORMAL);
    clear_screen(1);
    put_text_line("Use + and - keys to cycle forward and backward through colors,\n"
                  "cursor arrow keys to select which item is to be changed, and ENTER\n"
                  "when done.  On a monochrome system, blue on black will give underline.",
                  1);
    goto_xy(VALUE_COLUMN, 5, 1);
    put_text_line("Attribute   Foreground  Background", 1);

    Form f{cfg.screen_method != METHOD_DOS, cfg.screen_method != METHOD_MDA, 2};
    f.rmax = 2 + (f.selector_shown ? 1 : 0) + (f.border_shown ? 1 : 0);
    for (;;) {
        apply_colours(0);
        draw_rows(f);
        goto_xy(VALUE_COLUMN + COLUMN_WIDTH * f.c, FIRST_ROW + f.r, 1);
        paint_selector(10);
        switch (get_key()) {
        case KEY_ENTER:
        case KEY_ESC: goto_xy(0, 12, 1); return 0;
        case ' ':
        case '+': step_value(f, 1); break;
        case '-': step_value(f, -1); break;
        case KEY_HOME: f.c = f.r = 0; break;
        case KEY_UP: move_to(f, f.c, f.r - 1); break;
        case KEY_DOWN: move_to(f, f.c, f.r + 1); break;
        case KEY_LEFT: move_to(f, f.c - 1, f.r); break;
        case KEY_RIGHT: move_to(f, f.c + 1, f.r); break;
        default: beep(); break;
        }
    }
}

uint16_t set_colours_command(uint16_t*) {
    return static_cast<uint16_t>(set_colours());
}
