// The directories of FAT images: the 32-byte entries of the root and of subdirectories, VFAT
// long names before them, and the volume label entry, read and written in place.
#include "dos/fat_image.h"
#include "dos/fat_layout.h"

#include "dos/cp437.h"

#include <algorithm>
#include <array>
#include <cstring>

using namespace fat_layout;

namespace {

constexpr size_t MAX_KEPT_ENTRIES = 20000; // the scans kept are let go beyond this

// The VFAT long-name entries before a short entry: the last part first, numbered down to 1, each
// with 13 UTF-16 characters and the checksum of the short name it belongs to.
struct LongName {
    std::array<uint16_t, 20 * 13> units = filled();
    int expected = 0; // the number of the part to come next; 0: none under way
    int parts = 0;
    uint8_t checksum = 0;

    static std::array<uint16_t, 20 * 13> filled() {
        std::array<uint16_t, 20 * 13> all;
        all.fill(0xFFFF);
        return all;
    }
    void add(const uint8_t* e) {
        int number = e[0] & 0x1F;
        if (e[0] & 0x40) {
            *this = LongName{};
            parts = expected = number;
            checksum = e[13];
        }
        if (number == 0 || number > 20 || number != expected || e[13] != checksum) {
            expected = -1; // broken: no long name for the entry that follows
            return;
        }
        static constexpr int at[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        for (int k = 0; k < 13; ++k)
            units[(number - 1) * 13 + k] = static_cast<uint16_t>(e[at[k]] | e[at[k] + 1] << 8);
        expected--;
    }
    // The long name of the short entry e, in UTF-8; empty when there is none or it does not
    // belong to this entry (its checksum differs, a part is missing).
    std::string take(const uint8_t* e) {
        LongName whole = *this;
        *this = LongName{};
        if (whole.parts == 0 || whole.expected != 0) return std::string();
        uint8_t sum = 0;
        for (int k = 0; k < 11; ++k)
            sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + e[k]);
        if (sum != whole.checksum) return std::string();
        std::string out;
        for (int k = 0; k < whole.parts * 13; ++k) {
            uint32_t c = whole.units[k];
            if (c == 0 || c == 0xFFFF) break;
            if (c >= 0xD800 && c < 0xDC00 && k + 1 < whole.parts * 13 &&
                whole.units[k + 1] >= 0xDC00 && whole.units[k + 1] < 0xE000)
                c = 0x10000 + ((c - 0xD800) << 10) + (whole.units[++k] - 0xDC00);
            utf8_append(out, c);
        }
        return out;
    }
};

std::string trim_right(const uint8_t* p, size_t size) {
    std::string text(reinterpret_cast<const char*>(p), size);
    size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// True for a name DOS can reach by path: no control characters, no separators, no leading dot
// (which leaves out the "." and ".." entries). Names may begin with a blank.
bool reachable_name(const std::string& name) {
    if (name.empty() || name[0] == '.') return false;
    for (char c : name)
        if (static_cast<uint8_t>(c) < 0x20 || c == '\\' || c == '/') return false;
    return true;
}

// True when a directory cluster holds a "." or ".." entry in any of its slots.
bool holds_dot_entry(const std::vector<uint8_t>& block) {
    for (size_t i = 0; i + ENTRY_SIZE <= block.size(); i += ENTRY_SIZE) {
        const uint8_t* e = block.data() + i;
        if ((e[11] & ATTR_DIRECTORY) && (e[11] & 0x3F) != ATTR_LONG_NAME &&
            (std::memcmp(e, ".          ", 11) == 0 || std::memcmp(e, "..         ", 11) == 0))
            return true;
    }
    return false;
}

} // namespace

// The pieces of a directory read from the image, those that follow each other in it (the root's
// sectors, the clusters of an unfragmented directory) in one read of up to RUN bytes ahead of
// their use; a run that cannot be read whole is read piece by piece, so that a piece cut off by
// the image's end or a bad sector fails as alone, and only when it is reached.
class FatVolume::DirReader {
  public:
    DirReader(const FatVolume& volume, const std::vector<uint64_t>& blocks, uint64_t block_size)
        : volume_(volume), blocks_(blocks), size_(block_size) {}
    // Reads piece k of the directory into out (the piece's size).
    bool read(size_t k, uint8_t* out) {
        uint64_t at = blocks_[k];
        if (k >= run_first_ + run_count_) fill(k);
        if (k >= run_first_ && k < run_first_ + run_count_) {
            std::memcpy(out, run_.data() + (k - run_first_) * size_, size_);
            return true;
        }
        return volume_.read_at(at, out, size_);
    }

  private:
    static constexpr uint64_t RUN = 64 * 1024;
    void fill(size_t k) {
        run_first_ = k;
        run_count_ = 1;
        while (k + run_count_ < blocks_.size() && (run_count_ + 1) * size_ <= RUN &&
               blocks_[k + run_count_] == blocks_[k] + run_count_ * size_)
            run_count_++;
        if (run_count_ == 1) { // a piece alone is read where it is used
            run_count_ = 0;
            return;
        }
        bool failed_before = volume_.read_error_;
        run_.resize(run_count_ * size_);
        if (!volume_.read_at(blocks_[k], run_.data(), run_.size())) {
            volume_.read_error_ = failed_before;
            run_count_ = 0;
        }
    }
    const FatVolume& volume_;
    const std::vector<uint64_t>& blocks_;
    uint64_t size_;
    std::vector<uint8_t> run_;
    size_t run_first_ = 0; // the pieces held in run_
    size_t run_count_ = 0;
};

// Reads the entries of a directory (cluster 0: the root) as far as they can be read.
void FatVolume::scan_dir(uint32_t cluster, DirScan* scan) {
    *scan = DirScan{};
    uint64_t sector = geo_.bytes_per_sector;
    uint64_t cluster_bytes = sector * geo_.sectors_per_cluster;
    std::vector<uint64_t> blocks; // image offsets of the directory's pieces, in order
    uint64_t block_size = cluster_bytes;
    if (cluster == 0 && geo_.fat_bits != 32) {
        block_size = sector;
        uint64_t sectors = (uint64_t{geo_.root_entries} * ENTRY_SIZE + sector - 1) / sector;
        for (uint64_t i = 0; i < sectors; ++i)
            blocks.push_back(geo_.root_offset + i * sector);
    } else {
        uint32_t first = cluster == 0 ? geo_.root_cluster : cluster;
        uint64_t limit = (MAX_DIR_ENTRIES * ENTRY_SIZE + cluster_bytes - 1) / cluster_bytes;
        for (uint32_t c : chain(first, limit))
            blocks.push_back(geo_.data_offset + uint64_t{c - 2} * cluster_bytes);
    }
    uint64_t slots = cluster == 0 && geo_.fat_bits != 32 ? geo_.root_entries : MAX_DIR_ENTRIES;
    std::vector<uint8_t> block(block_size);
    uint64_t slot = 0;
    LongName long_name;
    DirReader reader(*this, blocks, block_size);
    for (size_t k = 0; k < blocks.size(); ++k) {
        uint64_t at = blocks[k];
        if (!reader.read(k, block.data())) return;
        // A subdirectory's first cluster holds its "." and ".." entries, usually first but
        // anywhere in the cluster; clusters without them hold no directory (a damaged entry
        // pointing into a file's data would otherwise list that data).
        if (slot == 0 && cluster != 0 && !holds_dot_entry(block)) return;
        for (size_t i = 0; i + ENTRY_SIZE <= block.size() && slot < slots;
             i += ENTRY_SIZE, ++slot) {
            const uint8_t* e = block.data() + i;
            if (e[0] == 0 || e[0] == DELETED) {
                long_name = LongName{};
                if (scan->free_slot == 0) scan->free_slot = at + i;
                if (e[0] == 0) return;
                continue;
            }
            if ((e[11] & 0x3F) == ATTR_LONG_NAME) {
                long_name.add(e);
                continue;
            }
            FatEntry entry;
            entry.long_name = long_name.take(e);
            entry.fcb_name.assign(reinterpret_cast<const char*>(e), 11);
            if (e[0] == 0x05) entry.fcb_name[0] = static_cast<char>(DELETED);
            const auto* raw = reinterpret_cast<const uint8_t*>(entry.fcb_name.data());
            std::string base = trim_right(raw, 8);
            std::string ext = trim_right(raw + 8, 3);
            // As DOS packs it, trailing blanks dropped; a name part of blanks only (which DOS
            // packs to nothing) is kept as one blank, since a file needs a name.
            if (base.empty()) base = " ";
            entry.name = ext.empty() ? base : base + "." + ext;
            entry.attrib = e[11] & 0x3F;
            entry.time = le16(e + 22);
            entry.date = le16(e + 24);
            entry.cluster = le16(e + 26);
            if (geo_.fat_bits == 32) entry.cluster |= uint32_t{le16(e + 20)} << 16;
            entry.size = le32(e + 28);
            entry.offset = at + i;
            scan->entries.push_back(entry);
        }
    }
}

const FatVolume::DirScan& FatVolume::kept_scan(uint32_t cluster) {
    auto found = kept_scans_.find(cluster);
    if (found != kept_scans_.end()) {
        if (found->second.read_failed) read_error_ = true;
        return found->second.scan;
    }
    if (kept_entries_ > MAX_KEPT_ENTRIES) {
        kept_scans_.clear();
        kept_entries_ = 0;
    }
    bool failed_before = read_error_;
    read_error_ = false;
    KeptScan& kept = kept_scans_[cluster];
    scan_dir(cluster, &kept.scan);
    kept.read_failed = read_error_;
    read_error_ = failed_before || kept.read_failed;
    kept_entries_ += kept.scan.entries.size() + 1;
    return kept.scan;
}

int FatVolume::list(const std::vector<std::string>& dir, std::vector<FatEntry>* entries) {
    entries->clear();
    if (!mounted()) return 1;
    // The clusters of the directories on the way; an entry leading to one of them would make
    // the tree endless.
    std::vector<uint32_t> ancestors = {0};
    if (geo_.fat_bits == 32) ancestors.push_back(geo_.root_cluster);
    uint32_t current = 0;
    for (const std::string& name : dir) {
        const DirScan& scan = kept_scan(current);
        auto found = std::find_if(scan.entries.begin(), scan.entries.end(), [&](const FatEntry& e) {
            return e.name == name && (e.attrib & (ATTR_DIRECTORY | ATTR_LABEL)) == ATTR_DIRECTORY &&
                   std::find(ancestors.begin(), ancestors.end(), e.cluster) == ancestors.end();
        });
        if (found == scan.entries.end()) return 1;
        current = found->cluster;
        ancestors.push_back(current);
    }
    const DirScan& scan = kept_scan(current);
    for (const FatEntry& entry : scan.entries) {
        if ((entry.attrib & ATTR_LABEL) || !reachable_name(entry.name)) continue;
        if ((entry.attrib & ATTR_DIRECTORY) &&
            std::find(ancestors.begin(), ancestors.end(), entry.cluster) != ancestors.end())
            continue;
        entries->push_back(entry);
    }
    return 0;
}

int FatVolume::label(FatEntry* entry) {
    if (!mounted()) return 1;
    for (const FatEntry& candidate : kept_scan(0).entries) {
        if (candidate.attrib & ATTR_LABEL) {
            *entry = candidate;
            return 0;
        }
    }
    return 1;
}
int FatVolume::write_label(const std::string& name, uint16_t date, uint16_t time) {
    if (!mounted() || name.size() != 11) return 1;
    FatEntry found;
    bool renamed = label(&found) == 0; // else a new entry in the root's first free slot
    std::array<uint8_t, ENTRY_SIZE> entry = {};
    uint64_t at = renamed ? found.offset : kept_scan(0).free_slot;
    if (renamed) {
        if (!read_at(at, entry.data(), entry.size())) return 1;
    } else {
        entry[11] = ATTR_LABEL;
    }
    if (at == 0) return 1;
    std::memcpy(entry.data(), name.data(), 11);
    if (entry[0] == DELETED) entry[0] = 0x05;
    put_le16(entry.data() + 22, time);
    put_le16(entry.data() + 24, date);
    if (!renamed) put_le32(entry.data() + 28, 0);
    if (write_at(at, entry.data(), entry.size()) != 0) return 1;
    if (geo_.boot_label_offset != 0) write_at(geo_.boot_label_offset, name.data(), 11);
    return 0;
}

int FatVolume::remove_label() {
    FatEntry entry;
    if (label(&entry) != 0) return 1;
    const uint8_t deleted = DELETED;
    if (write_at(entry.offset, &deleted, 1) != 0) return 1;
    if (geo_.boot_label_offset != 0) write_at(geo_.boot_label_offset, "NO NAME    ", 11);
    return 0;
}
