// The comments editor: a full-screen pass over the work list in which the user gives each file
// (and, through .ID entries, each disk and directory) a comment and a category.
#pragma once
#include <cstdint>

// The editor's state kept between runs.
struct CommentsEditorState {
    int help_mode = 0; // 0 the function keys, 1 the keyboard macros
};

extern CommentsEditorState comments_editor;

// Puts the kept state back to its start (tests).
void reset_comments_editor();

// auto_mode 0 asks for the selection and the sort first; 1 works through the work list as the
// indexing run filled it. Returns when the user leaves or the list is exhausted.
void edit_comments(int auto_mode);

// The menu command "Add/modify Comments".
uint16_t comments_command(uint16_t* mode);
