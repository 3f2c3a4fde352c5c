#include "support/scratch_drive.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "dos/drives.h"

ScratchDrive::ScratchDrive(char letter) : variable_(std::string("VKADRIVE_") + letter) {
    char pattern[] = "/tmp/vka_drive_XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    path_ = pattern;
    if (const char* old = std::getenv(variable_.c_str())) {
        had_value_ = true;
        old_value_ = old;
    }
    setenv(variable_.c_str(), path_.c_str(), 1);
    dos_drives_init();
}

ScratchDrive::~ScratchDrive() {
    if (had_value_)
        setenv(variable_.c_str(), old_value_.c_str(), 1);
    else
        unsetenv(variable_.c_str());
    dos_drives_init();
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDrive::read(const std::string& name) const {
    std::ifstream in(at(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void ScratchDrive::write(const std::string& name, const std::string& bytes) const {
    std::ofstream(at(name), std::ios::binary) << bytes;
}
