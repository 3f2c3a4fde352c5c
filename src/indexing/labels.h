// Volume labels: reading a drive's label, writing a new one, and the "Label disk" command.
#pragma once
#include <cstdint>

// The label of the drive named by the first character of spec. Show 0: a new 12-byte text (11
// characters, blank-padded; release with release_text), or null when the disk has no label or
// memory is short (reported). Show 1: prints the label line and returns null.
char* read_label(const char* spec, int show);
// Asks for a volume name and writes it onto the disk of drive_root ("A:\"). Returns the name,
// padded to 11 characters (release with release_text), or null when nothing was written.
char* writelabel(const char* drive_root);
// The menu command "Label disk".
uint16_t labeldisk(uint16_t* mode);
