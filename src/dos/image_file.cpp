/*
 * Detects change by comparing a fresh stat with the identity kept from the previous look.
 */
#include "dos/image_file.h"

#include <sys/stat.h>

ImageFile::Seen ImageFile::look(const std::string& path) {
    struct stat st = {};
    if (stat(path.c_str(), &st) != 0) {
        // Even a file that comes back unaltered then reads as CHANGED, so it is mounted again.
        known_ = false;
        return GONE;
    }
    Identity now{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                 static_cast<uint64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec),
                 static_cast<int64_t>(st.st_mtim.tv_nsec)};
    if (known_ && now == identity_ && !S_ISBLK(st.st_mode)) return SAME;
    identity_ = now;
    known_ = true;
    return CHANGED;
}
