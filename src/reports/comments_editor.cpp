#include "reports/comments_editor.h"

#include <cstdio>
#include <cstring>

#include "catalog/database.h"
#include "dos/memory.h"
#include "indexing/viewer.h"
#include "reports/selection.h"
#include "reports/sorting.h"
#include "ui/config.h"
#include "ui/console.h"
#include "ui/line_editor.h"
#include "ui/macros.h"

CommentsEditorState comments_editor;

void reset_comments_editor() {
    comments_editor = CommentsEditorState{};
}

namespace {

constexpr int LINE_WIDTH = 64;
constexpr size_t BUFFER_SIZE = LINE_WIDTH + 1;
constexpr int VALUE_COLUMN = 13;
constexpr int COMMENT_ROW = 11;
constexpr int CATEGORY_ROW = 12;
constexpr int HELP_ROW = 14;
constexpr uint32_t MEMORY_RESERVE = 4096;
constexpr uint16_t INDEX_MASK = 0x7FFF;

constexpr uint16_t KEY_CTRL_R = 18;
constexpr uint16_t KEY_SHIFT_F1 = 0x5400;
constexpr uint16_t KEY_ALT_F1 = 0x6800;

// F1 .. F10 as the key codes the actions are bound to (get_key remaps the IBM layout onto them).
constexpr uint16_t fkey(int n) {
    return static_cast<uint16_t>((0x3A + n) << 8);
}

// The line editor hands back Enter, Ctrl-R, Esc and every extended key it does not act on
// itself; the cursor starts after the text.
constexpr int EDIT_FLAGS = ED_BEEP | ED_EXT_END | ED_AT_END;

const char* const OUT_OF_MEMORY = "Out of memory in addcom";

const char frame_text[] = "Add comments menu\n\nDisk id:             File name:\nSubdirectory:\n\n"
                          "Copy buffer:\n\n\nCurrent file:\n\n\nNew comment:\n   category:";

// The function-key help, in the order of the pairs shown: texts 2k and 2k + 1 share row k.
const char* const fkey_texts[10] = {
    " - copy comment",        " - delete comment", " - copy category",
    " - delete category",     " - copy both",      " - change search direction",
    " - skip to next",        " - view file",      " - add comment and advance",
    " - return to main menu",
};
// F10 of the editor opened by indexing ("Auto-Comment") goes back to the next-disk prompt.
const char* const auto_fkey10_text = " - back to the next disk";

// One run: the copy buffers, the lines being typed and the place in the work list.
struct Editor {
    int auto_mode = 0;
    char* comment_copy = nullptr;
    char* category_copy = nullptr;
    char* new_comment = nullptr;
    char* new_category = nullptr;
    bool on_category = false; // the active line
    int direction = 1;
    int position = 0;
};

// What the key loop did with the file shown.
enum class Step { moved, redraw, leave };

uint16_t current_index(const Editor& e) {
    return static_cast<uint16_t>(db.work_index[e.position] & INDEX_MASK);
}

const FileRecord& archive_of(const FileRecord& file) {
    return (file.volume & MEMBER_FLAG) ? db.files[file.subdir] : file;
}

const char* text_or_empty(const char* text) {
    return text ? text : "";
}

// Writes a value at its place and clears the rest of the row. Long texts are cut at the edge of
// the screen, so that nothing wraps onto the row below.
void show_value(int column, int row, const char* text) {
    goto_xy(column, row, 1);
    int room = con.columns - column - 1;
    int length = static_cast<int>(std::strlen(text));
    put_field(length < room ? length : room, text, 1);
    clear_to_eol(1);
}

void show_status(int column, const char* text) {
    uint16_t kind = con.attr_kind;
    goto_xy(column, con.rows - 1, 1);
    set_attr_kind(ATTR_STATUS);
    put_text(text, 1);
    set_attr_kind(kind);
}

void show_indicators(const Editor& e) {
    show_status(con.columns - 36,
                e.direction > 0 ? " Searching  forward " : " Searching backward ");
    show_status(con.columns - 13, line_editor.insert_mode ? " INSERT  ON " : " INSERT OFF ");
}

void show_function_keys(int auto_mode) {
    goto_xy(0, HELP_ROW, 1);
    clear_to_eol(1);
    new_line(1);
    for (int k = 0; k < 5; k++) {
        int first = cfg.ibm_fkeys ? 2 * k + 1 : k + 1;
        int second = cfg.ibm_fkeys ? 2 * k + 2 : k + 6;
        put_text("F", 1);
        put_int(static_cast<int16_t>(first), 2, 1);
        put_field(37, fkey_texts[2 * k], 1);
        put_text("F", 1);
        put_int(static_cast<int16_t>(second), 2, 1);
        bool f10 = 2 * k + 1 == 9;
        put_text(f10 && auto_mode != 0 ? auto_fkey10_text : fkey_texts[2 * k + 1], 1);
        clear_to_eol(1);
        new_line(1);
    }
    put_field(40, "ENTER  - comment/category toggle", 1);
    put_text("INSERT  - insert/overtype toggle", 1);
    clear_to_eol(1);
    new_line(1);
    put_field(40, "Alt-F1 - toggle help", 1);
    put_text("Ctrl-END - delete to end", 1);
    clear_to_eol(1);
    new_line(1);
    clear_to_eol(1);
}

// Help mode 1: the keyboard macro listing.
void show_macro_list() {
    clear_rows(HELP_ROW, con.rows - 2);
    keyboard_macros(2);
}

void show_help(const Editor& e) {
    uint16_t kind = con.attr_kind;
    set_attr_kind(ATTR_NORMAL);
    if (comments_editor.help_mode == 0)
        show_function_keys(e.auto_mode);
    else
        show_macro_list();
    set_attr_kind(kind);
}

void draw_frame(const Editor& e) {
    set_attr_kind(ATTR_NORMAL);
    clear_screen(1);
    goto_xy(31, 0, 1);
    put_text(frame_text, 1);
    show_help(e);
    show_indicators(e);
}

void show_memory_warning() {
    goto_xy(20, 1, 1);
    uint32_t left = free_memory();
    if (left < MEMORY_RESERVE) {
        put_text("Warning, only ", 1);
        put_long(static_cast<int32_t>(left), 0, 1);
        put_text(" bytes of memory left", 1);
    }
    clear_to_eol(1);
}

void show_file(Editor& e) {
    const FileRecord& f = db.files[current_index(e)];
    const FileRecord& a = archive_of(f);
    set_attr_kind(ATTR_HIGHLIGHT);
    // The volume's field of 11 fills its place; clearing behind it would take "File name:".
    goto_xy(9, 2, 1);
    put_field(11, db.volumes[f.volume & VOLUME_MASK].name, 1);
    char name[40];
    if (&a != &f)
        std::snprintf(name, sizeof name, "%s.%s  [%s.%s]", f.name, f.ext, a.name, a.ext);
    else
        std::snprintf(name, sizeof name, "%s.%s", f.name, f.ext);
    show_value(34, 2, name);
    show_value(15, 3, text_or_empty(db.subdirs[a.subdir].path));
    show_value(VALUE_COLUMN, 5, e.comment_copy);
    show_value(VALUE_COLUMN, 6, e.category_copy);
    show_value(VALUE_COLUMN, 8, text_or_empty(f.comment));
    show_value(VALUE_COLUMN, 9, text_or_empty(f.category));
    show_memory_warning();
    show_value(VALUE_COLUMN, COMMENT_ROW, "");
    show_value(VALUE_COLUMN, CATEGORY_ROW, "");
    e.new_comment[0] = '\0';
    e.new_category[0] = '\0';
    e.on_category = false;
}

// F1 and F2: the file's own text, or the copy buffer when the file has none, into a new line.
void copy_into(char* line, const char* own, const char* copy_buffer, int row) {
    show_value(VALUE_COLUMN, row, "");
    line[0] = '\0';
    std::strncat(line, own ? own : copy_buffer, LINE_WIDTH);
}

// Stores one new line as the file's text and into its copy buffer; an empty line leaves the
// text alone. Returns 0, or 1 when memory ran out (reported; the file keeps its text).
int store_line(char* line, char*& text, char* copy_buffer) {
    if (trim_blanks(line) == 0) return 0;
    char* fresh = own_text(line);
    if (!fresh) {
        show_msg(OUT_OF_MEMORY, MSG_BOTTOM);
        return 1;
    }
    db.unsaved = true;
    release_text(text);
    text = fresh;
    std::strcpy(copy_buffer, line);
    return 0;
}

int store(Editor& e, FileRecord& f) {
    if (store_line(e.new_comment, f.comment, e.comment_copy) != 0) return 1;
    return store_line(e.new_category, f.category, e.category_copy);
}

// F6 and F7.
void delete_text(char*& text, int row) {
    if (!text) return;
    release_text(text);
    goto_xy(VALUE_COLUMN, row, 1);
    put_text("\t(deleted)\f", 1);
    clear_to_eol(1);
    db.unsaved = true;
}

// Alt + letter: the letter's macro goes on the end of the new category, after ", " when the
// line already holds something and there is room for more.
void append_macro(Editor& e, int index) {
    char* line = e.new_category;
    size_t length = std::strlen(line);
    if (length >= 1 && length <= LINE_WIDTH - 2) {
        std::strcat(line, ", ");
        length += 2;
    }
    std::strncat(line, cfg.macros[index], LINE_WIDTH - length);
    e.on_category = true;
}

Step key_loop(Editor& e) {
    for (;;) {
        FileRecord& f = db.files[current_index(e)];
        set_attr_kind(ATTR_HIGHLIGHT);
        char* line = e.on_category ? e.new_category : e.new_comment;
        int row = e.on_category ? CATEGORY_ROW : COMMENT_ROW;
        uint16_t key = edit_line(LINE_WIDTH, VALUE_COLUMN, row, line, EDIT_FLAGS);
        int macro = macro_index(key);
        if (key == KEY_ENTER) {
            e.on_category = !e.on_category;
        } else if (key == KEY_CTRL_R) {
            return Step::redraw;
        } else if (key == fkey(1) || key == fkey(3)) {
            copy_into(e.new_comment, f.comment, e.comment_copy, COMMENT_ROW);
            if (key == fkey(3)) {
                copy_into(e.new_category, f.category, e.category_copy, CATEGORY_ROW);
                show_value(VALUE_COLUMN, CATEGORY_ROW, e.new_category);
            }
            e.on_category = false;
        } else if (key == fkey(2)) {
            copy_into(e.new_category, f.category, e.category_copy, CATEGORY_ROW);
            e.on_category = true;
        } else if (key == fkey(4) || key == fkey(5)) {
            if (key == fkey(5) && store(e, f) != 0) return Step::leave;
            e.position += e.direction;
            return Step::moved;
        } else if (key == fkey(6)) {
            delete_text(f.comment, 8);
        } else if (key == fkey(7)) {
            delete_text(f.category, 9);
        } else if (key == fkey(8)) {
            e.direction = -e.direction;
            show_indicators(e);
        } else if (key == fkey(9)) {
            viewfile(current_index(e));
            show_help(e);
            goto_xy(0, con.rows - 1, 1);
            clear_to_eol(1);
            show_indicators(e);
        } else if (key == fkey(10)) {
            return Step::leave;
        } else if (key == KEY_SHIFT_F1 || key == KEY_ALT_F1) {
            comments_editor.help_mode = 1 - comments_editor.help_mode;
            show_help(e);
            show_indicators(e);
        } else if (macro >= 0 && cfg.macros[macro][0] != '\0') {
            append_macro(e, macro);
        } else {
            beep();
        }
    }
}

// At either end of the list: after a selection by file names alone the user may give new specs.
// Returns true when files were selected for another pass.
bool new_filespec(const Editor& e) {
    const SelectionState& s = selection_state;
    if (e.auto_mode != 0 || s.option_count != 1 || s.selection_options[0] != 1) return false;
    set_attr_kind(ATTR_NORMAL);
    clear_rows(HELP_ROW, con.rows - 1);
    put_texts(1, {"No more matching files, enter new filespec or ", "ESC", "\n"});
    if (select_files(1) != 0) return false;
    choose_sort(1);
    return true;
}

// The passes over the work list, until the user leaves or no more files are wanted.
void run_passes(Editor& e) {
    for (;;) {
        e.direction = 1;
        draw_frame(e);
        e.position = 0;
        while (e.position >= 0 && e.position < db.work_count) {
            show_file(e);
            Step step = key_loop(e);
            if (step == Step::leave) return;
            if (step == Step::redraw) draw_frame(e);
        }
        if (!new_filespec(e)) break;
    }
    show_msg("No more files match specification", MSG_BOTTOM | MSG_NO_BELL);
}

} // namespace

void edit_comments(int auto_mode) {
    if (require_disks() != 0) return;
    selection_state.compare_mode = false;
    selection_state.backup_mode = false;
    if (auto_mode == 0 && (select_files(0) != 0 || choose_sort(0) != 0)) return;
    line_editor.insert_mode = false;
    Editor e;
    e.auto_mode = auto_mode;
    char** buffers[4] = {&e.comment_copy, &e.category_copy, &e.new_comment, &e.new_category};
    bool allocated = true;
    for (char** buffer : buffers) {
        *buffer = static_cast<char*>(alloc_zeroed(1, BUFFER_SIZE));
        if (!*buffer) allocated = false;
    }
    if (allocated)
        run_passes(e);
    else
        show_msg(OUT_OF_MEMORY, MSG_BOTTOM);
    for (char** buffer : buffers)
        dos_mem_free(*buffer);
    set_attr_kind(ATTR_NORMAL);
}

uint16_t comments_command(uint16_t* /*mode*/) {
    edit_comments(0);
    return 0;
}
