// The line buffer of the record being built (its routines for the reports are in output.h): what
// the writing of a record shares with it.
#pragma once

// Removes the trailing blanks of the buffer, but not before position floor.
void trim_buffer(int floor);
