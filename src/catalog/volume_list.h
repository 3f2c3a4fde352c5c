// The volume listing: one line per catalogued disk with its space, counts, date indexed and boot
// flag, optionally followed by the disk's comment and category.
//
// The listing is a request and its work: "List Volumes" asks for the order, the comments and the
// destination and fills a VolumeListRequest; write_volume_list lists it.
#pragma once
#include <cstdint>

#include "catalog/outcome.h"
#include "reports/output.h"

// The sort order value that leaves the volumes in catalogue order ('U' - '0').
constexpr uint16_t VOLUME_UNSORTED = 'U' - '0';

// What the questions of "List Volumes" decide.
struct VolumeListRequest {
    uint16_t order = 0; // 0 name, 1 free space, 2 date indexed, 3 number in label, VOLUME_UNSORTED
    bool comments = false; // each disk's comment and category
    OutputRequest output;
    // The quick list: no comments, and the work list (the last selection) is left as it is.
    bool quick = false;
};

// The volume listing of a request, without a question.
Outcome write_volume_list(const VolumeListRequest& request);

// The listing. A null mode or mode 0 asks for the sort order, the comments and the destination
// ("List Volumes"); mode 1 lists on the screen in the current order without a question. Returns 0;
// the listing reports its own errors.
uint16_t vollist(uint16_t* mode);
// "^V quick volume list": name order, on the screen, no questions.
uint16_t quick_volume_list(uint16_t* mode);
