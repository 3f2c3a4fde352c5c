// Disk maintenance: renaming a disk in the catalogue and removing disks from it.
#pragma once
#include <cstdint>

// The menu command that renames a disk; mode 1 upper-cases typed names, 0 keeps their case.
uint16_t rename_disk(uint16_t* mode);
// The menu command that removes disks one by one, named by hand or by the label of the disk in
// the first indexing drive.
uint16_t remove_disks(uint16_t* mode);
