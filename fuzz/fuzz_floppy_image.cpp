// libFuzzer targets, one for each kind of floppy image read through libdsk or unpacked from a
// ZIP: the input follows the kind's signature (the build defines FLOPPY_KIND_imd, _td0, _cqm or
// _imz), so every
// input reaches that kind's reader, and the disk mapped as drive A: can be walked, labelled,
// measured and read without a crash or a hang.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dos/drives.h"
#include "fuzz_support.h"

namespace {

#if defined(FLOPPY_KIND_imd)
const std::string signature("IMD ", 4);
#elif defined(FLOPPY_KIND_td0)
const std::string signature("TD\0", 3);
#elif defined(FLOPPY_KIND_cqm)
const std::string signature("CQ\x14", 3);
#else
const std::string signature("PK\x03\x04", 4);
#endif

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes = signature + std::string(reinterpret_cast<const char*>(data), size);
    fuzz_write_input("DISK.IMG", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    std::string image = fuzz_setup() + "/DISK.IMG";
    setenv("VKADRIVE_A", image.c_str(), 1);
    dos_drives_init();
    char label[12];
    dos_read_label(1, label);
    dos_disk_free(1);
    std::string comment;
    dos_medium_comment(1, &comment);
    fuzz_walk_drive("A:\\", 0);
    return 0;
}
