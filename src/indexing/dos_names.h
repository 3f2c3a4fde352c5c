// DOS file-name helpers of the catalogue: pattern matching and splitting into name and extension.
#pragma once

// 1 when the text matches the upper-case pattern ("?" one character, a trailing "*" the rest, a
// leading "*" followed by more: the text contains the rest); text characters are folded to
// upper case.
int wildmatch(const char* pattern, const char* text);
// Splits a file name into the 8-character name and 3-character extension fields (9 and 4 bytes).
void splitname(const char* file_name, char* name, char* ext);
// Cuts the text at its first line feed, then at its first carriage return, and turns bytes 0xFF
// into blanks.
void cleanname(char* text);
