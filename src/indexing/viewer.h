// The file viewer: a catalogued text file shown page by page in the lower part of the screen,
// with its disk in the first indexing drive.
#pragma once
#include <cstdint>

// Shows the file of a FileRecord from the disk in the first indexing drive, in rows 14 to
// rows - 2, until the user presses F10. A drive holding a list of media loads the medium whose
// label is the file's volume first, and holds its earlier medium again afterwards.
void viewfile(uint16_t index);
