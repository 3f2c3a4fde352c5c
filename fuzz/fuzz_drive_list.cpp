// libFuzzer target: a VKADRIVE_x list (the first byte picks the letter, the rest is the value)
// gives one medium per non-empty part, taken in turn until the drive is empty, each an absolute
// path in its plain form, and the list of those paths gives the same media again.
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "dos/drive_table.h"
#include "fuzz_support.h"

namespace {

size_t part_count(const std::string& value) {
    size_t count = 0;
    size_t start = 0;
    for (size_t i = 0; i <= value.size(); i++) {
        if (i < value.size() && value[i] != ':') continue;
        if (i > start) count++;
        start = i + 1;
    }
    return count;
}

bool plain_absolute(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    if (path == "/") return true;
    if (path.back() == '/' || path.find(':') != std::string::npos) return false;
    std::string slashed = path + "/";
    return slashed.find("//") == std::string::npos && slashed.find("/./") == std::string::npos &&
           slashed.find("/../") == std::string::npos;
}

// Maps the drive to the list and takes its media in turn; the host paths of those that are
// directories go into roots (an image's path is not shown).
void take_media(const std::string& variable, int drive, const std::string& value, size_t expected,
                std::vector<std::string>* roots) {
    setenv(variable.c_str(), value.c_str(), 1);
    dos_drives_init();
    DriveTable& table = drive_table();
    if (expected == 0) {
        fuzz_check(table.medium(drive) == nullptr, "a drive mapped to an empty list");
        fuzz_check(dos_next_medium(drive + 1) == 1, "a next medium on an unmapped drive");
        return;
    }
    for (size_t k = 0; k < expected; k++) {
        DosDrive* medium = table.medium(drive);
        fuzz_check(medium != nullptr, "a medium missing from the list");
        std::string root;
        if (medium->host_path({}, &root) == 0) {
            fuzz_check(plain_absolute(root), "medium path not absolute and plain");
            roots->push_back(root);
        }
        int next = dos_next_medium(drive + 1);
        fuzz_check(next == (k + 1 == expected && expected > 1 ? 1 : 0), "media taken wrongly");
    }
    if (expected > 1)
        fuzz_check(!table.medium(drive)->ready(), "media left after the last");
    else
        fuzz_check(table.medium(drive) != nullptr, "the only medium taken out");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    int drive = data[0] % 25;
    if (drive >= 2) drive++; // every letter but C:, which holds the scratch directory
    std::string variable = std::string("VKADRIVE_") + static_cast<char>('A' + drive);
    std::string value(reinterpret_cast<const char*>(data + 1), size - 1);
    value = value.substr(0, value.find('\0'));

    // Relative parts are taken from the working directory: the scratch directory while the list
    // is read, not the tree the fuzzer was started in (where it keeps its corpus).
    int started_in = open(".", O_RDONLY | O_DIRECTORY);
    if (started_in < 0 || chdir(fuzz_setup().c_str()) != 0) std::abort();
    std::vector<std::string> roots;
    take_media(variable, drive, value, part_count(value), &roots);
    if (roots.size() == part_count(value) && !roots.empty()) {
        std::string again;
        for (const std::string& root : roots)
            again += (again.empty() ? "" : ":") + root;
        std::vector<std::string> roots_again;
        take_media(variable, drive, again, roots.size(), &roots_again);
        fuzz_check(roots_again == roots, "the list of the media's paths gives other media");
    }
    unsetenv(variable.c_str());
    dos_drives_init();
    if (fchdir(started_in) != 0) std::abort();
    close(started_in);
    return 0;
}
