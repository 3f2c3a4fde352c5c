// The volume listing: one line per catalogued disk with its space, counts, date indexed and boot
// flag, optionally followed by the disk's comment and category.
#pragma once
#include <cstdint>

// The sort order value that leaves the volumes in catalogue order ('U' - '0').
constexpr uint16_t VOLUME_UNSORTED = 'U' - '0';

// The listing. A null mode or mode 0 asks for the sort order, the comments and the destination
// ("List Volumes"); mode 1 lists on the screen in the current order without a question. Returns 0;
// the listing reports its own errors.
uint16_t vollist(uint16_t* mode);
// "^V quick volume list": name order, on the screen, no questions.
uint16_t quick_volume_list(uint16_t* mode);
