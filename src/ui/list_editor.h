// The filespec list editor: lists of file specifications (name and extension patterns), typed
// line by line or edited as a grid on the full screen.
#pragma once
#include <cstdint>

#include "ui/config.h"

// A spec list is a chain of the same nodes as the configured exception list, allocated with
// dos_mem_alloc. A node whose name and extension are both empty is a deleted entry.
using FilespecNode = ExceptionNode;

constexpr uint16_t LIST_LINE_MODE = 0;
constexpr uint16_t LIST_FULL_SCREEN = 1;

// Edits the list whose head is *list, starting in the mode *mode (LIST_LINE_MODE or
// LIST_FULL_SCREEN). Returns the resulting list and leaves it in *list as well; every node of the
// old list that is not part of the result has been released. line_editor.edit_aborted is set when
// the user left with Esc or memory ran out.
FilespecNode* GET_LIST(FilespecNode** list, const uint16_t* mode);
// Entry n of a list (0-based), or null past its end; a negative n is reported and gives the
// first entry.
FilespecNode* find_list(int n, FilespecNode* list);
// Number of entries of a list, deleted ones included.
int count_list(const FilespecNode* list);
// Releases every node of a list.
void free_list(FilespecNode* list);
// Releases the deleted entries of a list; returns the new head.
FilespecNode* purge_list(FilespecNode* list);
