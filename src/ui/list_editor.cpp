// The filespec list editor, line mode: one specification per line below the current output, an
// empty line ends the list. The full-screen grid is not built yet; Tab is refused like any other
// key without a meaning here.
#include "ui/list_editor.h"

#include <cstring>

#include "dos/memory.h"
#include "indexing/dos_names.h"
#include "ui/console.h"
#include "ui/line_editor.h"

namespace {

constexpr int SPEC_WIDTH = 12;
constexpr int FIELD_COLUMN = 10;

// Splits the typed text into a new node; null when memory ran out.
FilespecNode* make_node(const char* text) {
    auto* node = static_cast<FilespecNode*>(dos_mem_alloc(sizeof(FilespecNode)));
    if (!node) {
        show_msg("Out of memory in GET_LIST", MSG_BOTTOM);
        line_editor.edit_aborted = true;
        return nullptr;
    }
    std::memset(node, 0, sizeof *node);
    splitname(text, node->name, node->ext);
    return node;
}

} // namespace

void free_list(FilespecNode* list) {
    while (list) {
        FilespecNode* next = list->next;
        dos_mem_free(list);
        list = next;
    }
}

FilespecNode* GET_LIST(FilespecNode** list, const uint16_t* /*mode*/) {
    FilespecNode* edited = nullptr;
    FilespecNode** tail = &edited;
    put_text_line("Hit TAB to edit filespec's in full-screen display", 1);
    for (;;) {
        put_text("Filespec:", 1);
        con.msg_buf[0] = '\0';
        uint16_t key =
            edit_line(SPEC_WIDTH, FIELD_COLUMN, cursor_row(), con.msg_buf, ED_MACROS | ED_UPPER);
        if (key == KEY_ESC) {
            clear_screen(1);
            break;
        }
        if (key != KEY_ENTER) {
            beep();
            new_line(1);
            continue;
        }
        if (con.msg_buf[0] == '\0') break;
        FilespecNode* node = make_node(con.msg_buf);
        if (!node) break;
        if (node->name[0] == '\0' && node->ext[0] == '\0' && edited) {
            dos_mem_free(node);
            continue;
        }
        if (!edited) {
            free_list(*list);
            *list = nullptr;
        }
        *tail = node;
        tail = &node->next;
    }
    free_list(*list);
    *list = edited;
    return edited;
}
