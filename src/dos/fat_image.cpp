// FAT disk images: boot sector and partition table, the FAT and its cluster chains, reads and
// writes of the image, files, and the drive (directories and the label: fat_directory.cpp).
#include "dos/fat_image.h"
#include "dos/fat_layout.h"

#include "dos/clock.h"
#include "dos/cp437.h"
#include "dos/partition_table.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace fat_layout;

namespace {

constexpr size_t BOOT_SIZE = 512;

// A power of two has one bit set, so clearing its lowest set bit leaves zero: 512 & 511 is 0,
// while 768 & 767 is 512. Zero would pass that test too, so low must be at least 1 to keep it out.
bool power_of_two(uint32_t value, uint32_t low, uint32_t high) {
    return value >= low && value <= high && (value & (value - 1)) == 0;
}

// The highest cluster count each FAT width can address.
uint32_t max_clusters(uint32_t bits) {
    // These limits keep the highest cluster number below the values each width reserves for bad
    // clusters and chain ends: with 4084 clusters the last is number 4085 (0xFF5), under FAT12's
    // 0xFF7.
    return bits == 12 ? 4084 : bits == 16 ? 65524 : 0x0FFFFFF5;
}

// Bytes of FAT that hold the entries of clusters 0 .. count + 1.
uint64_t fat_bytes_needed(uint32_t bits, uint32_t count) {
    uint64_t entries = uint64_t{count} + 2;
    // A FAT12 entry takes a byte and a half, rounded up for an odd number of entries: 354 clusters
    // need 356 entries, which is 534 bytes.
    return bits == 12 ? (entries * 3 + 1) / 2 : entries * bits / 8;
}

// Reads the BIOS parameter block of a boot sector found at offset. False when it does not
// describe a FAT volume.
bool parse_bpb(const uint8_t* b, uint64_t offset, FatGeometry* g) {
    uint32_t bps = le16(b + 11);
    uint32_t spc = b[13];
    uint32_t reserved = le16(b + 14);
    uint32_t fats = b[16];
    uint32_t root_entries = le16(b + 17);
    // The 16-bit sector count is zero when the volume is too large for it or is FAT32; the 32-bit
    // count at 32 holds then.
    uint64_t total = le16(b + 19) != 0 ? le16(b + 19) : le32(b + 32);
    uint8_t media = b[21];
    uint64_t per_fat = le16(b + 22);
    // A zero 16-bit FAT size marks FAT32, whose FAT size and further fields lie from offset 36 on,
    // where FAT12 and FAT16 keep other data.
    bool fat32 = per_fat == 0;
    if (fat32) per_fat = le32(b + 36);
    // Besides telling a boot sector from other data, these tests keep bps and spc from being zero,
    // as both are divisors below.
    if (!power_of_two(bps, 128, 4096) || !power_of_two(spc, 1, 128) || reserved == 0 || fats == 0 ||
        fats > 4 || total == 0 || per_fat == 0 || (media != 0xF0 && media < 0xF8) ||
        (fat32 && root_entries != 0))
        return false;
    uint64_t root_sectors = (uint64_t{root_entries} * ENTRY_SIZE + bps - 1) / bps;
    uint64_t meta = reserved + fats * per_fat + root_sectors;
    // Without this test the unsigned subtraction that follows would wrap round to a huge cluster
    // count.
    if (meta >= total) return false;
    uint64_t count = (total - meta) / spc;
    // The width follows from the cluster count alone. A 360K floppy has 720 sectors, of which 1
    // reserved, 2 x 2 FAT and 7 root sectors are no data: 708 / 2 = 354 clusters, so FAT12.
    uint32_t bits = fat32 ? 32 : count < 4085 ? 12 : 16;
    // The count is cut to what the FAT has entries for, so that each cluster up to cluster_count +
    // 1 can be looked up. Two sectors of FAT12 hold 1024 * 8 / 12 = 682 entries, enough for 680
    // clusters.
    uint64_t fat_capacity = per_fat * bps * 8 / bits;
    count =
        std::min<uint64_t>({count, max_clusters(bits), fat_capacity > 2 ? fat_capacity - 2 : 0});
    if (count == 0) return false;
    uint32_t active = 0;
    // Bit 7 of the FAT32 flags says that the FATs are not mirrored, and the low four bits then
    // number the one in use. With mirroring on, the first copy is read.
    if (fat32 && (le16(b + 40) & 0x80) != 0) active = le16(b + 40) & 0x0F;
    if (active >= fats) return false;
    *g = FatGeometry{};
    g->volume_offset = offset;
    g->bytes_per_sector = bps;
    g->sectors_per_cluster = spc;
    g->fat_bits = bits;
    g->cluster_count = static_cast<uint32_t>(count);
    g->root_entries = root_entries;
    g->media = media;
    // All offsets are bytes from the start of the image, not of the volume. For the 360K floppy
    // above they are 512 for the FAT, 2560 for the root and 2560 + 3584 = 6144 for cluster 2. On
    // FAT32 root_sectors is 0, so the data begins at root_offset.
    g->fat_offset = offset + (reserved + active * per_fat) * bps;
    g->root_offset = offset + (reserved + fats * per_fat) * bps;
    g->data_offset = g->root_offset + root_sectors * bps;
    if (fat32) {
        g->root_cluster = le32(b + 44) & 0x0FFFFFFF;
        if (g->root_cluster < 2 || g->root_cluster > count + 1) return false;
        // The signature 0x29 says that a serial number and label follow. Without it
        // boot_label_offset stays 0, which keeps the label functions from writing into the boot
        // sector.
        if (b[66] == 0x29) g->boot_label_offset = offset + 71;
        if (b[66] == 0x29) g->serial = le32(b + 67);
    } else if (b[38] == 0x29) {
        g->boot_label_offset = offset + 43;
        g->serial = le32(b + 39);
    }
    return true;
}

// The BIOS parameter blocks DOS 1.x floppies lack, known by image size and media byte.
struct OldFloppy {
    uint64_t size;
    uint8_t media;
    uint8_t sectors_per_cluster;
    uint16_t root_entries;
    uint16_t sectors_per_fat;
};
constexpr OldFloppy OLD_FLOPPIES[] = {
    {163840, 0xFE, 1, 64, 1},
    {184320, 0xFC, 1, 64, 2},
    {327680, 0xFF, 2, 112, 1},
    {368640, 0xFD, 2, 112, 2},
};

// Builds the parameter block of an old floppy in place of its boot sector's.
bool old_floppy_bpb(uint64_t image_size, const uint8_t* fat_start, uint8_t* bpb) {
    for (const OldFloppy& f : OLD_FLOPPIES) {
        // A FAT begins with the media byte and then 0xFF bytes. Size and media byte must both
        // match, since the made-up parameters decide where everything is read.
        if (f.size != image_size || fat_start[0] != f.media || fat_start[1] != 0xFF ||
            fat_start[2] != 0xFF)
            continue;
        // bpb must have room for BOOT_SIZE bytes. The block describes one reserved sector and two
        // FATs, and parse_bpb then reads it like any other.
        std::memset(bpb, 0, BOOT_SIZE);
        put_le16(bpb + 11, 512);
        bpb[13] = f.sectors_per_cluster;
        put_le16(bpb + 14, 1);
        bpb[16] = 2;
        put_le16(bpb + 17, f.root_entries);
        put_le16(bpb + 19, static_cast<uint16_t>(f.size / 512));
        bpb[21] = f.media;
        put_le16(bpb + 22, f.sectors_per_fat);
        return true;
    }
    return false;
}

} // namespace

// Finds the FAT volume of the image: the boot sector's own, or the one at place partition of the
// image's FAT partitions, or an old floppy's.
bool FatVolume::find_volume(const uint8_t* boot, unsigned partition) {
    // A volume that starts at the image's first sector is the only one there, so any place but 0
    // fails.
    if (parse_bpb(boot, 0, &geo_)) return partition == 0;
    ImageReader reader = [this](uint64_t at, void* buffer, size_t size) {
        return read_at(at, buffer, size);
    };
    unsigned place = 0;
    for (uint64_t start : fat_partition_starts(boot, reader)) {
        std::array<uint8_t, BOOT_SIZE> inner = {};
        if (!read_at(start, inner.data(), inner.size()) || !parse_bpb(inner.data(), start, &geo_))
            continue;
        // Only starts with a valid parameter block are counted, so place numbers the usable FAT
        // volumes and not the slots of the partition table.
        if (place++ == partition) return true;
    }
    // Errors met while probing partitions say nothing about an old floppy, whose FAT is looked for
    // next, in the second sector.
    read_error_ = false;
    std::array<uint8_t, BOOT_SIZE> made = {};
    std::array<uint8_t, 3> media = {};
    return partition == 0 && read_at(BOOT_SIZE, media.data(), media.size()) &&
           old_floppy_bpb(image_size_, media.data(), made.data()) &&
           parse_bpb(made.data(), 0, &geo_);
}

bool FatVolume::open_image(const std::string& image_path) {
    unmount();
    path_ = image_path;
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the type check below
    // then turns such a file away.
    fd_ = open(image_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) return false;
    struct stat st = {};
    if (fstat(fd_, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
        unmount();
        return false;
    }
    // A block device has no size in st_size, so its end is found by seeking.
    off_t end = S_ISREG(st.st_mode) ? st.st_size : lseek(fd_, 0, SEEK_END);
    image_size_ = end > 0 ? static_cast<uint64_t>(end) : 0;
    if (S_ISREG(st.st_mode)) {
        auto disk = std::make_unique<SectorImage>();
        int kind = load_sector_image(image_path, disk.get());
        if (kind == 1) {
            unmount();
            return false;
        }
        // From here on read_at serves the decoded sectors in memory_, and image_size_ is their
        // size, not the file's. fd_ stays open all the same, because read_at refuses everything
        // without it.
        if (kind == 0) {
            memory_ = std::move(disk);
            image_size_ = memory_->bytes.size();
        }
    }
    return true;
}

bool FatVolume::locate(unsigned partition) {
    std::array<uint8_t, BOOT_SIZE> boot = {};
    if (!read_at(0, boot.data(), boot.size()) || !find_volume(boot.data(), partition)) return false;
    // Only the FAT has to lie within the image. File data may run past the end of a cut-off image,
    // which data_in_image finds out later. Comparing the offset first keeps the subtraction from
    // wrapping.
    uint64_t need = fat_bytes_needed(geo_.fat_bits, geo_.cluster_count);
    return geo_.fat_offset <= image_size_ && need <= image_size_ - geo_.fat_offset;
}

int FatVolume::mount(const std::string& image_path, unsigned partition) {
    bool found = open_image(image_path) && locate(partition);
    if (found) {
        // The FAT in use is held in memory whole, so following a chain reads nothing from the
        // image.
        fat_.resize(fat_bytes_needed(geo_.fat_bits, geo_.cluster_count));
        found = read_at(geo_.fat_offset, fat_.data(), fat_.size());
    }
    if (!found) {
        unmount();
        return 1;
    }
    // The marks are indexed by cluster number, hence two more than there are clusters; 0 and 1 go
    // unused. chain needs them all false when it starts.
    marks_.assign(uint64_t{geo_.cluster_count} + 2, false);
    free_clusters_ = 0;
    for (uint32_t c = 2; c <= geo_.cluster_count + 1; ++c)
        if (fat_entry(c) == 0) ++free_clusters_;
    return 0;
}

unsigned FatVolume::volume_count(const std::string& image_path) {
    // A floppy of a format of its own holds one volume, and is not read here for nothing.
    SectorImageKind kind = SectorImageKind::NONE;
    if (sector_image_kind_of(image_path, &kind) && kind != SectorImageKind::NONE) return 1;
    // The image opened once, each volume found as mount finds it; no FAT is read.
    FatVolume volume;
    if (!volume.open_image(image_path)) return 0;
    unsigned count = 0;
    while (count < 256 && volume.locate(count)) {
        ++count;
        // An offset of 0 means a volume without a partition table, so there is no second one to
        // look for.
        if (volume.geometry().volume_offset == 0) break; // a bare volume
    }
    return count;
}

// May be called in any state, also halfway through a failed mount. It drops the kept scans, so
// references from kept_scan end here. A pending read_error_ survives until take_read_error.
void FatVolume::unmount() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    memory_.reset();
    geo_ = FatGeometry{};
    fat_.clear();
    fat_.shrink_to_fit();
    marks_.clear();
    free_clusters_ = 0;
    kept_scans_.clear();
    kept_entries_ = 0;
}

// True only when all size bytes were read. Failures set read_error_, which lets callers that go on
// with partial results report them later; reading with no image open fails without setting it.
bool FatVolume::read_at(uint64_t offset, void* buffer, size_t size) const {
    if (fd_ < 0) return false;
    // Written as a subtraction because offset + size could overflow with offsets taken from a
    // damaged image.
    if (offset > image_size_ || size > image_size_ - offset) {
        read_error_ = true;
        return false;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    if (memory_) {
        // A sector the image records as bad or missing fails as a bad sector of a disk does.
        if (!memory_->readable(offset, size)) {
            read_error_ = true;
            return false;
        }
        if (size != 0) std::memcpy(out, memory_->bytes.data() + offset, size);
        return true;
    }
    size_t done = 0;
    while (done < size) {
        ssize_t got = pread(fd_, out + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        // A result of 0 means the file ended early, for example because it shrank after it was
        // opened.
        if (got <= 0) {
            read_error_ = true;
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

// Reading the flag clears it, so a caller first takes it to drop older errors, then does its work
// and takes it again, as FatImageDrive::list does.
bool FatVolume::take_read_error() {
    bool failed = read_error_;
    read_error_ = false;
    return failed;
}

bool FatVolume::data_in_image(const FatEntry& entry) {
    uint64_t cluster_bytes = uint64_t{geo_.bytes_per_sector} * geo_.sectors_per_cluster;
    uint64_t data_end = geo_.data_offset + uint64_t{geo_.cluster_count} * cluster_bytes;
    // When the whole data area lies within a plain image no file can be cut off, which spares
    // walking the chains. Directories are not checked here.
    if (!mounted() || (data_end <= image_size_ && !memory_) || (entry.attrib & ATTR_DIRECTORY))
        return true;
    uint64_t left = entry.size;
    for (uint32_t c : chain(entry.cluster, (left + cluster_bytes - 1) / cluster_bytes)) {
        // Only the bytes the file uses must be there: 1500 bytes in clusters of 1024 need 1024 of
        // the first and 476 of the second.
        uint64_t part = std::min(left, cluster_bytes);
        uint64_t at = geo_.data_offset + uint64_t{c - 2} * cluster_bytes;
        if (at > image_size_ || part > image_size_ - at) return false;
        if (memory_ && !memory_->readable(at, part)) return false;
        left -= part;
    }
    return true;
}

// The FAT's entry for a cluster; a value no chain may follow when the cluster is outside the FAT.
uint32_t FatVolume::fat_entry(uint32_t cluster) const {
    uint64_t at = geo_.fat_bits == 12 ? uint64_t{cluster} + cluster / 2
                                      : uint64_t{cluster} * (geo_.fat_bits / 8);
    // The value 1 is neither a cluster nor 0, so it ends a chain and does not count as free. FAT12
    // needs its own test since 12 / 8 is 1, yet two bytes are read.
    if (at + geo_.fat_bits / 8 > fat_.size() || (geo_.fat_bits == 12 && at + 2 > fat_.size()))
        return 1;
    if (geo_.fat_bits == 12) {
        uint16_t pair = le16(fat_.data() + at);
        // Two FAT12 entries share three bytes. Cluster 5 is read at byte 7 and takes the upper 12
        // bits of the pair; cluster 4 is read at byte 6 and takes the lower 12.
        return cluster % 2 != 0 ? pair >> 4 : pair & 0x0FFFu;
    }
    if (geo_.fat_bits == 16) return le16(fat_.data() + at);
    return le32(fat_.data() + at) & 0x0FFFFFFF;
}

// Clusters are numbered from 2, so 354 of them run from 2 to 355. Free, bad and end-of-chain
// values all fall outside.
bool FatVolume::is_cluster(uint32_t value) const {
    return value >= 2 && value <= geo_.cluster_count + 1;
}

// The clusters of a chain, at most limit of them, ending where the FAT marks the end or leaves
// the volume, and before the first cluster the chain already went through.
std::vector<uint32_t> FatVolume::chain(uint32_t first, uint64_t limit) {
    std::vector<uint32_t> clusters;
    // is_cluster must come before marks_[c], as it is what keeps the index in range. The marks
    // stop a chain that loops back on itself.
    for (uint32_t c = first; is_cluster(c) && clusters.size() < limit && !marks_[c];
         c = fat_entry(c)) {
        marks_[c] = true;
        clusters.push_back(c);
    }
    // Clearing just the marks that were set costs no more than the chain's length, however large
    // the volume.
    for (uint32_t c : clusters)
        marks_[c] = false;
    return clusters;
}

// Copies the file into a temporary one, which the caller closes and the system then removes. A
// failed read or write ends the copy, and the stream holds what came before; an entry of size 0
// gives an empty stream.
FILE* FatVolume::open_file(const FatEntry& entry) {
    if (!mounted() || (entry.attrib & ATTR_DIRECTORY)) return nullptr;
    FILE* out = std::tmpfile();
    if (out == nullptr) return nullptr;
    uint64_t cluster_bytes = uint64_t{geo_.bytes_per_sector} * geo_.sectors_per_cluster;
    uint64_t left = entry.size;
    std::vector<uint8_t> block(cluster_bytes);
    for (uint32_t c : chain(entry.cluster, (left + cluster_bytes - 1) / cluster_bytes)) {
        size_t part = static_cast<size_t>(std::min(left, cluster_bytes));
        if (!read_at(geo_.data_offset + uint64_t{c - 2} * cluster_bytes, block.data(), part) ||
            std::fwrite(block.data(), 1, part, out) != part)
            break;
        left -= part;
    }
    std::rewind(out);
    return out;
}

// Returns 0 on success, unlike read_at. It drops the kept scans even when the write fails, so
// callers must copy what they need from a kept_scan result beforehand. The FAT in memory is not
// updated.
int FatVolume::write_at(uint64_t offset, const void* data, size_t size) const {
    // A floppy kept in a format of its own is read-only: its bytes are not where they are read.
    if (memory_) return 1;
    kept_scans_.clear(); // what is written may be a directory's
    kept_entries_ = 0;
    struct stat st = {};
    // A file without any write permission bit counts as write-protected, even for root, whom open
    // would let through.
    if (stat(path_.c_str(), &st) != 0 || (st.st_mode & 0222) == 0) return 1;
    int fd = open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return 1;
    bool ok = pwrite(fd, data, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
    // close stands first so that it runs even after a failed write.
    ok = close(fd) == 0 && ok;
    return ok ? 0 : 1;
}

DiskFree fat_disk_free(const FatGeometry& geometry, uint32_t free_clusters) {
    uint64_t per_cluster = geometry.sectors_per_cluster;
    uint64_t total = geometry.cluster_count;
    uint64_t free = std::min<uint64_t>(free_clusters, total);
    // DOS answers in 16 bits, so clusters are reported as larger and fewer: 100000 clusters of 4
    // sectors become 50000 of 8. Doubling stops at clusters of 64 KB, and what is still too large
    // is capped at 65535.
    while (total > 65535 && per_cluster * geometry.bytes_per_sector * 2 <= 65536) {
        per_cluster *= 2;
        total /= 2;
        free /= 2;
    }
    total = std::min<uint64_t>(total, 65535);
    free = std::min(free, total);
    return DiskFree{static_cast<uint16_t>(per_cluster), static_cast<uint16_t>(free),
                    static_cast<uint16_t>(geometry.bytes_per_sector), static_cast<uint16_t>(total)};
}

// Brings the mount in line with the image file. A failed mount leaves the volume unmounted, so the
// last line covers that case too.
bool FatImageDrive::refresh() {
    switch (file_.look(image_)) {
    case ImageFile::GONE: volume_.unmount(); return false;
    case ImageFile::CHANGED: volume_.mount(image_, partition_); break;
    case ImageFile::SAME: break;
    }
    return volume_.mounted();
}

bool FatImageDrive::ready() {
    return refresh();
}

// A mounted volume is used without looking at the file again; ready is what notices a changed
// image.
int FatImageDrive::list(const DrivePath& dir, std::vector<DosEntry>* entries) {
    entries->clear();
    if (!volume_.mounted() && !refresh()) return 1;
    std::vector<std::string> names;
    // Paths come in UTF-8 while the volume compares names as CP437 bytes.
    for (const std::string& part : dir)
        names.push_back(utf8_to_cp437(part));
    std::vector<FatEntry> found;
    volume_.take_read_error();
    if (volume_.list(names, &found) != 0) return 1;
    bool read_error = volume_.take_read_error();
    for (const FatEntry& fat : found) {
        // A file with data missing from the image is still listed, but the result becomes
        // LIST_READ_ERROR so that the caller knows.
        read_error = read_error || !volume_.data_in_image(fat);
        DosEntry entry;
        entry.host_name = cp437_to_utf8(fat.name);
        entry.dos_name = fat.name;
        entry.attrib = fat.attrib;
        entry.time = fat.time;
        entry.date = fat.date;
        entry.size = (fat.attrib & ATTR_DIRECTORY) ? 0 : fat.size;
        entry.long_name = fat.long_name;
        entries->push_back(entry);
    }
    return read_error ? LIST_READ_ERROR : 0;
}

std::string FatImageDrive::file_system() {
    if (!volume_.mounted() && !refresh()) return std::string();
    return "FAT" + std::to_string(volume_.geometry().fat_bits);
}

std::string FatImageDrive::serial() {
    if (!volume_.mounted() && !refresh()) return std::string();
    uint32_t serial = volume_.geometry().serial;
    if (serial == 0) return std::string();
    // Two groups of four hex digits, the dash and the NUL make 10: 0x1A2B3C4D gives "1A2B-3C4D".
    char text[10];
    std::snprintf(text, sizeof text, "%04X-%04X", serial >> 16, serial & 0xFFFF);
    return text;
}

// Gives the true figures in bytes, where disk_free fits them to 16 bits. The free count is the one
// taken at mount.
int FatImageDrive::free_space(uint64_t* total_bytes, uint64_t* free_bytes) {
    if (!volume_.mounted() && !refresh()) return 1;
    const FatGeometry& g = volume_.geometry();
    uint64_t cluster = uint64_t{g.bytes_per_sector} * g.sectors_per_cluster;
    *total_bytes = cluster * g.cluster_count;
    *free_bytes = cluster * volume_.free_clusters();
    return 0;
}

int FatImageDrive::disk_free(DiskFree* out) {
    if (!volume_.mounted() && !refresh()) return 1;
    *out = fat_disk_free(volume_.geometry(), volume_.free_clusters());
    return 0;
}

// The directory is listed and the last part compared exactly, so the caller must pass the name as
// list gave it. A directory of that name yields null.
FILE* FatImageDrive::open_read(const DrivePath& file) {
    if (file.empty() || (!volume_.mounted() && !refresh())) return nullptr;
    std::vector<std::string> names;
    for (const std::string& part : file)
        names.push_back(utf8_to_cp437(part));
    std::string leaf = names.back();
    names.pop_back();
    std::vector<FatEntry> found;
    if (volume_.list(names, &found) != 0) return nullptr;
    for (const FatEntry& entry : found)
        if (entry.name == leaf) return volume_.open_file(entry);
    return nullptr;
}

int FatImageDrive::label(VolumeLabel* label) {
    FatEntry entry;
    if ((!volume_.mounted() && !refresh()) || volume_.label(&entry) != 0) return 1;
    label->name = entry.fcb_name;
    label->date = entry.date;
    label->time = entry.time;
    return 0;
}

// name must be exactly 11 characters, blank-padded, or the volume refuses it.
int FatImageDrive::write_label(const std::string& name) {
    if (!volume_.mounted() && !refresh()) return 1;
    DosDate date = dos_get_date();
    DosTime time = dos_get_time();
    int rc = volume_.write_label(name, dos_pack_date(date.year, date.month, date.day),
                                 dos_pack_time(time.hour, time.minute, time.second));
    file_.forget(); // the image changed under the mount
    return rc;
}

int FatImageDrive::remove_label() {
    if (!volume_.mounted() && !refresh()) return 1;
    int rc = volume_.remove_label();
    file_.forget();
    return rc;
}

// Files inside an image have no path on the host, so this fails for every name.
int FatImageDrive::host_path(const DrivePath&, std::string*) {
    return 1;
}

int FatImageDrive::comment(std::string* out) {
    if ((!volume_.mounted() && !refresh()) || volume_.comment().empty()) return 1;
    *out = volume_.comment();
    return 0;
}
