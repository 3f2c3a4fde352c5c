// libFuzzer target: a disk image of any content, mapped as drive A:, can be walked, labelled,
// measured and read without a crash or a hang.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dos/drives.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_write_input("DISK.IMG", data, size);
    std::string image = fuzz_setup() + "/DISK.IMG";
    setenv("VKADRIVE_A", image.c_str(), 1);
    dos_drives_init();
    char label[12];
    dos_read_label(1, label);
    dos_disk_free(1);
    fuzz_walk_drive("A:\\", 0);
    return 0;
}
