// The file behind a disk-image drive: whether it is still there and whether it changed since the
// image was last mounted, so that a mount is read again only when it must be.
#pragma once
#include <cstdint>
#include <string>

class ImageFile {
  public:
    enum Seen { GONE, SAME, CHANGED };
    // Looks at the file: GONE when it cannot be found, CHANGED when it is new to this object or
    // differs from the last look (a block device always, as its medium may be changed without any
    // sign in its status), otherwise SAME.
    Seen look(const std::string& path);
    // The next look says CHANGED: after the program itself wrote to the image.
    void forget() { known_ = false; }

  private:
    struct Identity {
        uint64_t device = 0, inode = 0, size = 0;
        int64_t mtime_sec = 0, mtime_nsec = 0;
        bool operator==(const Identity&) const = default;
    };
    Identity identity_;
    bool known_ = false;
};
