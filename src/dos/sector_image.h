// Disk images kept in a file format of their own rather than as the disk's bytes: floppy images
// that record every sector with its format (ImageDisk .IMD, TeleDisk .TD0 with or without its
// advanced compression, CopyQM .CQM and the others libdsk reads) and zipped floppies (.IMZ, a ZIP
// holding one raw image). A floppy is small, so such an image is read whole into memory, each
// sector noted when the image records it as bad or missing; the FAT drive then reads the disk's
// bytes from there as it reads a raw image from its file. An ImageDisk or TeleDisk image of a
// plainly laid out DOS floppy is read by the program itself (kept_floppy.h), any other in libdsk's
// child.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The largest disk such an image is read into memory for (a 2.88M floppy is far below it).
constexpr uint64_t MAX_SECTOR_IMAGE_BYTES = 64u << 20;

// A disk read from such an image.
struct SectorImage {
    std::vector<uint8_t> bytes; // the disk's sectors in logical order
    uint32_t sector_size = 512; // bytes of each sector
    std::vector<bool> bad;      // per sector: recorded bad or missing (its bytes are zero)
    std::string comment;        // the image's own comment or header line, on one line
    // The disk made n bytes of zeros, their pages had from the kernel in one call rather than a
    // fault each as they are first written.
    void zero_fill(size_t n);
    // True when no sector of the range is recorded bad or missing.
    bool readable(uint64_t offset, uint64_t size) const;
};

// Which kind of container a file is, from its first bytes (head, n of them).
enum class SectorImageKind { NONE, LIBDSK, ZIPPED };
SectorImageKind sector_image_kind(const uint8_t* head, size_t n);
// The same of a file, from its first bytes; false when it cannot be opened.
bool sector_image_kind_of(const std::string& path, SectorImageKind* kind);

// Reads a file of one of these kinds whole. Returns 0, 1 when the file is of one of these kinds
// but cannot be read (damaged, not a disk the library can lay out, a ZIP holding no single disk
// image), or 2 when it is none of them (a raw image).
int load_sector_image(const std::string& path, SectorImage* out);
