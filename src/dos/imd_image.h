// ImageDisk (.IMD) images of DOS floppies read in the program itself, without libdsk's child
// process, when the image is laid out as a DOS disk plainly is.
#pragma once
#include <cstddef>
#include <cstdint>

#include "dos/sector_image.h"

// Reads the disk of an ImageDisk image (its bytes, size of them) whose every track is there
// once with the same sectors of 512 bytes numbered from 1, each record its bytes or one fill
// byte (those recorded with a data error bad), and whose boot sector's parameter block gives
// just that layout. Returns 0 (out holds the disk, without its comment), or 1 when the image is
// not of that kind (out empty): libdsk reads those.
int read_imd_image(const uint8_t* bytes, size_t size, SectorImage* out);
