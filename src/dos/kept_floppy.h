// ImageDisk (.IMD) and TeleDisk (.TD0, normal compression) images of DOS floppies read in the
// program itself, without libdsk's child process, when the image is laid out as a DOS disk
// plainly is; libdsk reads the others.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "dos/sector_image.h"

// Reads the disk of an ImageDisk image (its bytes, size of them) whose every track is there
// once with the same sectors of 512 bytes numbered from 1, each record the sector's bytes or one
// byte that fills it (a record with a data error makes its sector bad), and whose boot sector's
// parameter block gives just that layout. Returns 0 (out holds the disk, without a comment), or
// 1 when the image is not of that kind (out empty).
int read_imd_image(const uint8_t* bytes, size_t size, SectorImage* out);

// The same of a TeleDisk image with normal compression, every sector's data there and whole;
// comment: its comment as libdsk gives it (empty: none).
int read_td0_image(const uint8_t* bytes, size_t size, SectorImage* out, std::string* comment);
