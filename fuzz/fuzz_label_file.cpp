// libFuzzer target: the label file of a host directory. Any content gives either no label or an
// 11-character one from its first line, and a label written back reads back the same (but for the
// control codes, which no label holds).
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "dos/drive_table.h"
#include "fuzz_support.h"

namespace {

std::string label_dir;

bool has_control(const std::string& name) {
    for (char c : name)
        if ((c >= 0x01 && c < 0x20) || c == 0x7F) return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    label_dir = fuzz_setup() + "/LABELDIR";
    if (mkdir(label_dir.c_str(), 0755) != 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_write_input("LABELDIR/.VOLKARTA.LABEL", data, size);
    HostDirDrive drive(label_dir);
    VolumeLabel label;
    if (drive.label(&label) != 0) return 0;
    fuzz_check(label.name.size() == 11, "label not 11 characters");
    fuzz_check(label.name.find_first_not_of(' ') != std::string::npos, "blank label shown");
    fuzz_check(label.name.find_first_of("\r\n") == std::string::npos, "line end in the label");
    if (has_control(label.name)) return 0;
    fuzz_check(drive.write_label(label.name) == 0, "label not written");
    VolumeLabel again;
    fuzz_check(drive.label(&again) == 0 && again.name == label.name, "label changed on rewrite");
    return 0;
}
