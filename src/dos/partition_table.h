// The partition tables of hard-disk images: which partitions may hold a FAT volume, in the order
// DOS numbers them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// Reads size bytes at a byte offset of the image; false when they cannot be read.
using ImageReader = std::function<bool(uint64_t offset, void* buffer, size_t size)>;

// The byte offsets of the partitions that may hold a FAT volume, given the image's first sector
// (which carries the 55 AA mark): with a GPT (a protective MBR entry of type EE and the header
// "EFI PART" in sector 1), its basic-data and EFI system entries in table order; otherwise the
// MBR's primary entries of FAT types in table order, then the logical drives of its extended
// partition in chain order. Entries past the image, loops and overlong chains end the list.
std::vector<uint64_t> fat_partition_starts(const uint8_t* first_sector, const ImageReader& read);
