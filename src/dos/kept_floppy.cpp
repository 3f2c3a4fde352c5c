// ImageDisk and TeleDisk (normal compression) images of DOS floppies read in the program. An
// image laid out as a DOS disk plainly is (every track of the disk there once, all with the same
// sectors of 512 bytes numbered from 1, every sector's data there in a plain record, the boot
// sector's parameter block describing just that layout) reads here as libdsk would read it; any
// other image is left to libdsk. Each reader goes over the image twice: once to note where each
// track's sectors are, and, when the layout is a DOS disk's, once more to put each sector's
// bytes in its place.
#include "dos/kept_floppy.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dos/fat_layout.h"

namespace {

using fat_layout::le16;

constexpr size_t SECTOR = 512;
constexpr size_t MAX_TRACKS = 512; // 256 cylinders (numbered in a byte) of 2 heads

// One track as the image records it: where each of its sectors' records is, in the image's
// order, and the sector number each holds.
struct Track {
    unsigned cylinder = 0, head = 0;
    std::vector<uint8_t> numbers;
    std::vector<size_t> records;
};

// The tracks of a disk laid out as a DOS floppy: heads and sectors of each track.
struct Layout {
    unsigned heads = 0, sectors = 0;
    size_t tracks = 0;
    // The logical sector that the track's k-th record holds.
    size_t sector_of(const Track& t, size_t k) const {
        return (size_t{t.cylinder} * heads + t.head) * sectors + t.numbers[k] - 1;
    }
};

// Whether the tracks are every track of a disk once, each with the sectors 1 .. N once, N the
// same for all, and a disk no larger than one read into memory.
bool plain_layout(const std::vector<Track>& tracks, Layout* layout) {
    if (tracks.empty()) return false;
    unsigned heads = 1, cylinders = 0;
    const size_t sectors = tracks[0].numbers.size();
    for (const Track& t : tracks) {
        if (t.head > 1 || t.numbers.size() != sectors) return false;
        if (t.head == 1) heads = 2;
        if (t.cylinder + 1 > cylinders) cylinders = t.cylinder + 1;
    }
    size_t count = size_t{cylinders} * heads;
    if (sectors == 0 || tracks.size() != count || count * sectors * SECTOR > MAX_SECTOR_IMAGE_BYTES)
        return false;
    std::vector<bool> seen(count, false);
    for (const Track& t : tracks) {
        size_t place = size_t{t.cylinder} * heads + t.head;
        if (seen[place]) return false;
        seen[place] = true;
        std::vector<bool> numbered(sectors + 1, false);
        for (uint8_t number : t.numbers) {
            if (number == 0 || number > sectors || numbered[number]) return false;
            numbered[number] = true;
        }
    }
    layout->heads = heads;
    layout->sectors = static_cast<unsigned>(sectors);
    layout->tracks = count;
    return true;
}

// Whether libdsk lays the disk out as the tracks have it: it takes the first sector number the
// first track records for a DOS disk's (other numbers mark other machines' formats), then the
// layout from the boot sector's parameter block, which must be a DOS one and give just these
// tracks.
bool libdsk_layout_agrees(const std::vector<Track>& tracks, const Layout& layout,
                          const SectorImage& disk) {
    unsigned first_number = 0;
    for (const Track& t : tracks)
        if (t.cylinder == 0 && t.head == 0) first_number = t.numbers[0];
    const uint8_t* boot = disk.bytes.data();
    return first_number < 0x10 && !disk.bad[0] && (boot[0] == 0xE9 || boot[0] == 0xEB) &&
           boot[511] != 144 && boot[511] != 72 && boot[511] != 12 && le16(boot + 11) == SECTOR &&
           le16(boot + 24) == layout.sectors && le16(boot + 26) == layout.heads &&
           le16(boot + 19) == layout.tracks * layout.sectors;
}

// Lays out the tracks when they are a plain DOS disk's, each sector's bytes put in place by
// fill(record, to) (false: the sector is bad, its bytes left zeros). Returns 0, or 1 (out
// empty).
template <typename Fill>
int lay_out(const std::vector<Track>& tracks, SectorImage* out, Fill fill) {
    Layout layout;
    if (!plain_layout(tracks, &layout)) return 1;
    size_t sectors = layout.tracks * layout.sectors;
    out->sector_size = SECTOR;
    out->zero_fill(sectors * SECTOR);
    out->bad.assign(sectors, false);
    for (const Track& t : tracks) {
        for (size_t k = 0; k < t.numbers.size(); ++k) {
            size_t s = layout.sector_of(t, k);
            if (!fill(t.records[k], out->bytes.data() + s * SECTOR)) out->bad[s] = true;
        }
    }
    if (libdsk_layout_agrees(tracks, layout, *out)) return 0;
    *out = SectorImage{};
    return 1;
}

// ---- ImageDisk ----

// A sector's data record: 1 its bytes, 2 one byte that fills it, 5 and 6 the same read with a
// data error (the sector is bad). 0 (no data), the deleted-data kinds 3, 4, 7 and 8 and anything
// else are left to libdsk.
bool plain_imd_record(uint8_t type) {
    return type == 1 || type == 2 || type == 5 || type == 6;
}

constexpr uint8_t IMD_SIZE_512 = 2; // the sector size code: 128 << code bytes

bool imd_tracks(const uint8_t* bytes, size_t size, size_t at, std::vector<Track>* tracks) {
    while (at < size) {
        if (size - at < 5 || tracks->size() == MAX_TRACKS) return false;
        Track t;
        t.cylinder = bytes[at + 1];
        t.head = bytes[at + 2]; // its flags for sector cylinder and head maps: none here
        unsigned n = bytes[at + 3];
        // The recording mode (0 to 5), the head, the sector size.
        if (bytes[at] > 5 || t.head > 1 || bytes[at + 4] != IMD_SIZE_512 || size - at - 5 < n)
            return false;
        t.numbers.assign(bytes + at + 5, bytes + at + 5 + n);
        at += 5 + n;
        for (unsigned k = 0; k < n; ++k) {
            if (at >= size || !plain_imd_record(bytes[at])) return false;
            size_t length = bytes[at] % 2 == 1 ? SECTOR : 1;
            if (size - at - 1 < length) return false;
            t.records.push_back(at);
            at += 1 + length;
        }
        tracks->push_back(std::move(t));
    }
    return true;
}

// ---- TeleDisk ----

constexpr size_t TD0_HEADER = 12;

// TeleDisk's CRC-16 (polynomial 0xA097, from 0), which libdsk checks on the image's header.
uint16_t teledisk_crc(const uint8_t* bytes, size_t size) {
    uint16_t crc = 0;
    for (size_t k = 0; k < size; ++k) {
        crc ^= static_cast<uint16_t>(bytes[k] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0xA097 : crc << 1);
    }
    return crc;
}
constexpr uint8_t TD0_SIZE_512 = 2;

// Writes a pattern of run bytes count times at to, by doubling what is written.
void repeat(uint8_t* to, const uint8_t* pattern, size_t run, size_t count) {
    size_t total = run * count, done = total == 0 ? 0 : run;
    if (total != 0) std::memcpy(to, pattern, run);
    for (; done < total; done *= 2)
        std::memcpy(to + done, to, done < total - done ? done : total - done);
}

// A sector's data block, method 0: its bytes; 1: a 2-byte pattern repeated (count, pattern);
// 2: runs, each either bytes as they are (0, length, bytes) or a pattern of 2 or 4 bytes
// repeated (1 or 2, count, pattern). True when the block gives exactly one sector.
bool td0_data(const uint8_t* block, size_t length, uint8_t* to) {
    if (length == 0) return false;
    const uint8_t method = block[0];
    const uint8_t* p = block + 1;
    size_t left = length - 1, done = 0;
    if (method == 0) {
        if (left != SECTOR) return false;
        std::memcpy(to, p, SECTOR);
        return true;
    }
    if (method == 1) {
        if (left != 4 || le16(p) * size_t{2} != SECTOR) return false;
        repeat(to, p + 2, 2, SECTOR / 2);
        return true;
    }
    if (method != 2) return false;
    while (left > 0) {
        if (left < 2) return false;
        const uint8_t kind = p[0], n = p[1];
        if (kind > 2) return false;
        size_t run = kind == 0 ? n : size_t{1} << kind;
        if (left - 2 < run) return false;
        size_t total = kind == 0 ? run : run * n;
        if (total > SECTOR - done) return false;
        repeat(to + done, p + 2, run, kind == 0 ? 1 : n);
        done += total;
        p += 2 + run;
        left -= 2 + run;
    }
    return done == SECTOR;
}

bool td0_tracks(const uint8_t* bytes, size_t size, size_t at, std::vector<Track>* tracks) {
    for (;;) {
        if (at >= size) return false;
        unsigned n = bytes[at];
        if (n == 0xFF) return true; // the end of the image
        if (size - at < 4 || tracks->size() == MAX_TRACKS) return false;
        Track t;
        t.cylinder = bytes[at + 1];
        t.head = bytes[at + 2];
        at += 4;
        for (unsigned k = 0; k < n; ++k) {
            if (size - at < 6) return false;
            const uint8_t* id = bytes + at;
            // The sector's cylinder and head as the track's, its size, no flags (a duplicate, a
            // CRC error, deleted data, or no data).
            if (id[0] != t.cylinder || id[1] != t.head || id[3] != TD0_SIZE_512 || id[4] != 0)
                return false;
            at += 6;
            if (size - at < 2) return false;
            size_t length = le16(bytes + at);
            if (size - at - 2 < length) return false;
            t.numbers.push_back(id[2]);
            t.records.push_back(at);
            at += 2 + length;
        }
        tracks->push_back(std::move(t));
    }
}

// The comment as libdsk gives it: "[YYYY-MM-DDTHH:MM:SS] " and the text up to its first NUL;
// false for a stamp out of range.
bool td0_comment(const uint8_t* block, size_t length, std::string* out) {
    const uint8_t* stamp = block + 4;
    if (stamp[1] > 11 || stamp[2] > 31 || stamp[3] > 23 || stamp[4] > 59 || stamp[5] > 59)
        return false;
    char head[32];
    std::snprintf(head, sizeof head, "[%04d-%02d-%02dT%02d:%02d:%02d] ", 1900 + stamp[0],
                  stamp[1] + 1, stamp[2], stamp[3], stamp[4], stamp[5]);
    const auto* text = reinterpret_cast<const char*>(block + 10);
    *out = head + std::string(text, strnlen(text, length));
    return true;
}

} // namespace

int read_imd_image(const uint8_t* bytes, size_t size, SectorImage* out) {
    const void* end = std::memchr(bytes, 0x1A, size);
    if (end == nullptr || size < 4 || std::memcmp(bytes, "IMD ", 4) != 0) return 1;
    std::vector<Track> tracks;
    size_t at = static_cast<size_t>(static_cast<const uint8_t*>(end) - bytes) + 1;
    if (!imd_tracks(bytes, size, at, &tracks)) return 1;
    return lay_out(tracks, out, [&](size_t record, uint8_t* to) {
        uint8_t type = bytes[record];
        if (type == 5 || type == 6) return false;
        if (type == 1)
            std::memcpy(to, bytes + record + 1, SECTOR);
        else
            std::memset(to, bytes[record + 1], SECTOR);
        return true;
    });
}

int read_td0_image(const uint8_t* bytes, size_t size, SectorImage* out, std::string* comment) {
    comment->clear();
    if (size < TD0_HEADER || std::memcmp(bytes, "TD\0", 3) != 0 ||
        teledisk_crc(bytes, 10) != le16(bytes + 10))
        return 1;
    size_t at = TD0_HEADER;
    std::string text;
    if (bytes[7] & 0x80) { // a comment block: its CRC, length and stamp, then the text
        if (size - at < 10) return 1;
        size_t length = le16(bytes + at + 2);
        if (size - at - 10 < length || length == 0 || bytes[at + 10] == 0 ||
            !td0_comment(bytes + at, length, &text))
            return 1;
        at += 10 + length;
    }
    std::vector<Track> tracks;
    if (!td0_tracks(bytes, size, at, &tracks)) return 1;
    int rc = lay_out(tracks, out, [&](size_t record, uint8_t* to) {
        return td0_data(bytes + record + 2, le16(bytes + record), to);
    });
    // Every data block must give its sector: libdsk has its own ways with the others.
    if (rc == 0 && std::find(out->bad.begin(), out->bad.end(), true) != out->bad.end()) {
        *out = SectorImage{};
        rc = 1;
    }
    if (rc == 0) *comment = text;
    return rc;
}
