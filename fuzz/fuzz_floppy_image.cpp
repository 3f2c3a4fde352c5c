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

void walk(const std::string& dir, int depth) {
    if (depth > 8) return;
    FindRecord record;
    std::string spec = dir + "*.*";
    int found = dos_find_first(spec.c_str(), ATTR_DIRECTORY | ATTR_HIDDEN | ATTR_SYSTEM, &record);
    for (int entries = 0; found == 0 && entries < 2000; ++entries) {
        std::string name = record.name;
        if (name != "." && name != "..") {
            if (record.attrib & ATTR_DIRECTORY) {
                walk(dir + name + "\\", depth + 1);
            } else if (FILE* f = dos_fopen((dir + name).c_str(), "rb")) {
                char buffer[512];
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
    walk("A:\\", 0);
    return 0;
}
