// Lists of numbers as the selection and sort prompts take them: pieces separated by commas and
// blanks.
#pragma once
#include <string_view>

// Takes the next piece from *cursor. Returns 0 at the end of the text; otherwise sets *piece, and
// returns 1 with its number in *value, or 2 when the piece does not start with a number.
int next_list_number(const char** cursor, std::string_view* piece, long* value);
