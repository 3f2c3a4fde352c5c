// FAT disk images as drives: raw floppy images (160K to 2.88M, DOS 1.x disks without a BPB
// included) and hard-disk images with FAT12, FAT16 or FAT32, bare or behind an MBR or GPT
// partition table (each FAT partition by its place). Everything in an image is read with
// explicit little-endian decoding and every offset is checked against the image, so a damaged
// image reads as a volume that cannot be mounted, or as short directories and files, never as a
// crash or an endless loop.
#pragma once
#include "dos/drive_table.h"
#include "dos/image_file.h"
#include "dos/sector_image.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// Where a FAT volume lies in its image and how it is laid out.
struct FatGeometry {
    uint64_t volume_offset = 0; // byte offset of the boot sector in the image
    uint32_t bytes_per_sector = 0;
    uint32_t sectors_per_cluster = 0;
    uint32_t fat_bits = 0;          // 12, 16 or 32
    uint32_t cluster_count = 0;     // data clusters, numbered 2 .. cluster_count + 1
    uint32_t root_entries = 0;      // slots of the fixed root directory (FAT12 and FAT16)
    uint32_t root_cluster = 0;      // first cluster of the root directory (FAT32)
    uint64_t fat_offset = 0;        // byte offsets in the image: the FAT in use,
    uint64_t root_offset = 0;       // the fixed root directory,
    uint64_t data_offset = 0;       // cluster 2,
    uint64_t boot_label_offset = 0; // and the boot sector's label field (0: it has none)
    uint8_t media = 0;
    uint32_t serial = 0; // the boot sector's volume serial number (0: none)
};

// One directory entry as it is stored.
struct FatEntry {
    std::string name;     // NAME.EXT as DOS shows it (CP437)
    std::string fcb_name; // the 11 name bytes as stored, blank-padded
    uint8_t attrib = 0;
    uint16_t time = 0;
    uint16_t date = 0;
    uint32_t size = 0;
    uint32_t cluster = 0;  // first cluster (0: none, or the root for a directory)
    uint64_t offset = 0;   // byte offset of the 32-byte entry in the image
    std::string long_name; // the VFAT long name before it (UTF-8), when its checksum matches
};

// A mounted FAT volume of an image file or block device.
class FatVolume {
  public:
    FatVolume() = default;
    FatVolume(const FatVolume&) = delete;
    FatVolume& operator=(const FatVolume&) = delete;
    ~FatVolume() { unmount(); }

    // Reads the boot sector (or the partition table) and the FAT: of the FAT volume at place
    // partition (0: the first) of a hard-disk image's partitions. A floppy kept in a format of
    // its own (see sector_image.h) is read into memory first. Returns 0, or 1 when the image
    // cannot be read or holds no such FAT volume.
    int mount(const std::string& image_path, unsigned partition = 0);
    // How many FAT volumes an image holds: 1 for a bare volume, one for each FAT partition
    // (primary, logical or GPT) of a hard-disk image, 0 for none.
    static unsigned volume_count(const std::string& image_path);
    // The comment or header line the image format keeps (empty: none, or a raw image).
    std::string comment() const { return memory_ ? memory_->comment : std::string(); }
    void unmount();
    bool mounted() const { return fd_ >= 0; }
    const FatGeometry& geometry() const { return geo_; }
    uint32_t free_clusters() const { return free_clusters_; }

    // The entries of a directory given by its names from the root (CP437, as DOS shows them),
    // in directory order, as DOS lists them: no long-name parts, deleted entries, volume labels,
    // "." or "..", nor entries that lead back to a directory on the way. Returns 0, or 1 when a
    // name on the way is not a directory.
    int list(const std::vector<std::string>& dir, std::vector<FatEntry>* entries);
    // A stream holding the bytes of a file entry, as far as its cluster chain reaches; null when
    // the entry is a directory or no temporary file can be made.
    FILE* open_file(const FatEntry& entry);
    // Whether every cluster of a file entry's data lies within the image (a copy cut short
    // loses the data of the clusters past its end).
    bool data_in_image(const FatEntry& entry);
    // True when a read failed since the last call (a read past the end of the image, or the
    // device's read error), as a bad sector fails on a disk; clears the note.
    bool take_read_error();

    // The volume label: the first label entry of the root directory. Returns 0, or 1 when the
    // volume has none.
    int label(FatEntry* entry);
    // Renames the label entry to name (11 bytes), or creates one in the first free slot of the
    // root directory, stamped with date and time; the boot sector's label field follows. Returns
    // 0, or 1 when the image is write-protected or the root directory is full.
    int write_label(const std::string& name, uint16_t date, uint16_t time);
    // Marks the label entry deleted. Returns 0, or 1 when there is none or the image is
    // write-protected.
    int remove_label();

  private:
    struct DirScan {
        std::vector<FatEntry> entries; // every live entry, labels and dot entries included
        uint64_t free_slot = 0;        // first unused slot (0: the directory is full)
    };
    class DirReader;
    // Opens the image (a floppy of a format of its own read into memory); false when it cannot
    // be read.
    bool open_image(const std::string& image_path);
    // Finds the FAT volume at place partition of the open image, its FAT within the image.
    bool locate(unsigned partition);
    bool read_at(uint64_t offset, void* buffer, size_t size) const;
    bool find_volume(const uint8_t* boot, unsigned partition);
    uint32_t fat_entry(uint32_t cluster) const;
    bool is_cluster(uint32_t value) const;
    std::vector<uint32_t> chain(uint32_t first, uint64_t limit);
    void scan_dir(uint32_t cluster, DirScan* scan);
    // The scan of a directory as scan_dir gives it, kept while the image is mounted and not
    // written (a read error met in it is met again each time it is asked for).
    const DirScan& kept_scan(uint32_t cluster);
    int write_at(uint64_t offset, const void* data, size_t size) const;

    std::string path_;
    int fd_ = -1;
    std::unique_ptr<SectorImage> memory_; // the disk, when read from an image of its own format
    uint64_t image_size_ = 0;
    FatGeometry geo_;
    std::vector<uint8_t> fat_;
    std::vector<bool> marks_;
    uint32_t free_clusters_ = 0;
    mutable bool read_error_ = false;
    struct KeptScan {
        DirScan scan;
        bool read_failed = false;
    };
    mutable std::unordered_map<uint32_t, KeptScan> kept_scans_; // by first cluster (0: root)
    mutable size_t kept_entries_ = 0;
};

// A drive whose medium is a FAT image. The image is mounted again whenever the file changes.
class FatImageDrive : public DosDrive {
  public:
    explicit FatImageDrive(std::string image, unsigned partition = 0)
        : image_(std::move(image)), partition_(partition) {}
    bool ready() override;
    int list(const DrivePath& dir, std::vector<DosEntry>* entries) override;
    int free_space(uint64_t* total_bytes, uint64_t* free_bytes) override;
    int disk_free(DiskFree* out) override;
    FILE* open_read(const DrivePath& file) override;
    int label(VolumeLabel* label) override;
    int write_label(const std::string& name) override;
    int remove_label() override;
    int host_path(const DrivePath& path, std::string* out) override;
    std::string file_system() override;
    std::string serial() override;
    int comment(std::string* out) override;

  private:
    bool refresh();
    std::string image_;
    unsigned partition_ = 0;
    FatVolume volume_;
    ImageFile file_;
};

// The DOS free-space figures of a FAT volume: its own sector size and cluster size, or, when the
// cluster counts pass 16 bits, clusters taken together by powers of two (up to 64K bytes each)
// and the counts clamped to 65535.
DiskFree fat_disk_free(const FatGeometry& geometry, uint32_t free_clusters);
