// libFuzzer target: a disk image of any content, mapped as drive A:, can be walked, labelled,
// measured and read without a crash or a hang.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dos/drives.h"
#include "fuzz_support.h"

namespace {

// Recurses depth first; dir must end in a backslash, since names and the pattern are appended
// directly. Depths 0 to 8 are listed, so a directory that leads back to itself cannot recurse
// forever.
void walk(const std::string& dir, int depth) {
    if (depth > 8) return;
    FindRecord record;
    std::string spec = dir + "*.*";
    int found = dos_find_first(spec.c_str(), ATTR_DIRECTORY | ATTR_HIDDEN | ATTR_SYSTEM, &record);
    int entries = 0;
    // Counts every entry, "." and ".." included, and stops after 2000, which bounds a damaged
    // directory's listing.
    while (found == 0 && entries++ < 2000) {
        std::string name = record.name;
        if (name != "." && name != "..") {
            if (record.attrib & ATTR_DIRECTORY) {
                walk(dir + name + "\\", depth + 1);
            } else if (FILE* f = dos_fopen((dir + name).c_str(), "rb")) {
                char buffer[512];
                // The data is discarded; a short read, at end of file or on error, ends the loop.
                while (std::fread(buffer, 1, sizeof buffer, f) == sizeof buffer) {
                }
                std::fclose(f);
            }
        }
        found = dos_find_next(&record);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_write_input("DISK.IMG", data, size);
    std::string image = fuzz_setup() + "/DISK.IMG";
    setenv("VKADRIVE_A", image.c_str(), 1);
    // Runs after the image is written and the variable set, so the mapping is made from this
    // input.
    dos_drives_init();
    char label[12];
    dos_read_label(1, label);
    dos_disk_free(1);
    walk("A:\\", 0);
    return 0;
}
