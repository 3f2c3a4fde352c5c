// ImageDisk images of DOS floppies read directly. An image laid out as a DOS disk is (every
// track of the disk there once, all with the same sectors of 512 bytes numbered from 1, the
// boot sector's parameter block describing just that) reads here, in the program, as libdsk
// would read it; any other image is left to libdsk.
#include "dos/imd_image.h"

#include <cstring>
#include <vector>

#include "dos/fat_layout.h"

namespace {

using fat_layout::le16;

constexpr size_t SECTOR = 512;
constexpr uint8_t SIZE_CODE_512 = 2; // ImageDisk's sector size code: 128 << code bytes
constexpr size_t MAX_TRACKS = 512;   // 256 cylinders (numbered in a byte) of 2 heads

// A sector's data record: 1 its bytes, 2 one byte that fills it, 5 and 6 the same read with a
// data error (the sector is bad). 0 (no data), the deleted-data kinds 3, 4, 7 and 8 and anything
// else are left to libdsk.
bool plain_record(uint8_t type) {
    return type == 1 || type == 2 || type == 5 || type == 6;
}

struct Track {
    unsigned cylinder = 0, head = 0;
    size_t data = 0;         // offset of its first sector's record
    uint8_t order[256] = {}; // the sector numbers in the order the records come
};

// The tracks of the image after its header; false when one is not of the regular kind.
bool read_tracks(const uint8_t* bytes, size_t size, size_t at, std::vector<Track>* tracks,
                 unsigned* sectors) {
    while (at < size) {
        if (size - at < 5 || tracks->size() == MAX_TRACKS) return false;
        Track t;
        if (bytes[at] > 5) return false; // the recording mode
        t.cylinder = bytes[at + 1];
        t.head = bytes[at + 2]; // flags for sector cylinder and head maps: none here
        unsigned n = bytes[at + 3];
        if (t.head > 1 || bytes[at + 4] != SIZE_CODE_512 || n == 0 ||
            (*sectors != 0 && n != *sectors) || size - at - 5 < n)
            return false;
        *sectors = n;
        std::memcpy(t.order, bytes + at + 5, n);
        at += 5 + n;
        t.data = at;
        for (unsigned k = 0; k < n; ++k) {
            if (at >= size || !plain_record(bytes[at])) return false;
            size_t length = bytes[at] % 2 == 1 ? SECTOR : 1;
            if (size - at - 1 < length) return false;
            at += 1 + length;
        }
        tracks->push_back(t);
    }
    return true;
}

} // namespace

int read_imd_image(const uint8_t* bytes, size_t size, SectorImage* out) {
    const void* end = std::memchr(bytes, 0x1A, size);
    if (end == nullptr || size < 4 || std::memcmp(bytes, "IMD ", 4) != 0) return 1;
    std::vector<Track> tracks;
    unsigned sectors = 0;
    size_t at = static_cast<size_t>(static_cast<const uint8_t*>(end) - bytes) + 1;
    if (!read_tracks(bytes, size, at, &tracks, &sectors) || tracks.empty()) return 1;
    unsigned heads = 1, cylinders = 0;
    for (const Track& t : tracks) {
        if (t.head == 1) heads = 2;
        if (t.cylinder + 1 > cylinders) cylinders = t.cylinder + 1;
    }
    // Each track of the disk once, the sectors numbered 1 .. sectors each.
    size_t count = size_t{cylinders} * heads;
    if (tracks.size() != count || count * sectors * SECTOR > MAX_SECTOR_IMAGE_BYTES) return 1;
    std::vector<bool> seen(count, false);
    unsigned first_number = 0; // of the first track's first record
    for (const Track& t : tracks) {
        size_t place = size_t{t.cylinder} * heads + t.head;
        if (seen[place]) return 1;
        seen[place] = true;
        if (place == 0) first_number = t.order[0];
        std::vector<bool> numbered(sectors + 1, false);
        for (unsigned k = 0; k < sectors; ++k) {
            unsigned number = t.order[k];
            if (number == 0 || number > sectors || numbered[number]) return 1;
            numbered[number] = true;
        }
    }
    out->sector_size = SECTOR;
    out->bytes.assign(count * sectors * SECTOR, 0);
    out->bad.assign(count * sectors, false);
    for (const Track& t : tracks) {
        size_t first = (size_t{t.cylinder} * heads + t.head) * sectors;
        size_t record = t.data;
        for (unsigned k = 0; k < sectors; ++k) {
            size_t s = first + t.order[k] - 1;
            uint8_t type = bytes[record];
            uint8_t* to = out->bytes.data() + s * SECTOR;
            if (type == 5 || type == 6)
                out->bad[s] = true; // left as zeros
            else if (type == 1)
                std::memcpy(to, bytes + record + 1, SECTOR);
            else
                std::memset(to, bytes[record + 1], SECTOR);
            record += 1 + (type % 2 == 1 ? SECTOR : 1);
        }
    }
    // The disk as its boot sector describes it, or libdsk's to lay out. The first sector number
    // on the first track is one libdsk takes for a DOS disk's (not another machine's format).
    const uint8_t* boot = out->bytes.data();
    bool dos = !out->bad[0] && (boot[0] == 0xE9 || boot[0] == 0xEB) && boot[511] != 144 &&
               boot[511] != 72 && boot[511] != 12 && le16(boot + 11) == SECTOR &&
               le16(boot + 24) == sectors && le16(boot + 26) == heads &&
               le16(boot + 19) == count * sectors && first_number < 0x10;
    if (!dos) {
        *out = SectorImage{};
        return 1;
    }
    return 0;
}
