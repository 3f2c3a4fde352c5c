// libFuzzer target of the program's own ImageDisk and TeleDisk readers, called directly (no
// drive, no libdsk child, so many more inputs a second): the first byte chooses the reader (odd:
// ImageDisk, even: TeleDisk), the rest is the image. A disk read is whole: a byte of bad-sector
// note for each 512-byte sector, the ImageDisk one without a comment; an image not read leaves
// nothing behind.
#include <cstdlib>
#include <string>

#include "dos/kept_floppy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    SectorImage disk;
    std::string comment;
    bool imd = data[0] & 1;
    int rc = imd ? read_imd_image(data + 1, size - 1, &disk)
                 : read_td0_image(data + 1, size - 1, &disk, &comment);
    bool whole = disk.sector_size == 512 && !disk.bytes.empty() &&
                 disk.bytes.size() == disk.bad.size() * 512 &&
                 disk.bytes.size() <= MAX_SECTOR_IMAGE_BYTES && disk.comment.empty();
    if (rc == 0 && !whole) std::abort();
    if (rc != 0 && (!disk.bytes.empty() || !disk.bad.empty() || !comment.empty())) std::abort();
    return 0;
}
