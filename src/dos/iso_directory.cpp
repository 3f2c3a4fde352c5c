// ISO 9660 directory records, read from the blocks of the image: the primary names without
// their versions, the hidden flag, files recorded in several extents, recording times, Rock Ridge
// names in the system use area and the Joliet names of the supplementary volume, each record's
// length checked against its block. Each listing reads its directory's extent once; the directories
// on the way to it are known by their names from the root while the image is mounted.
#include "dos/iso_image.h"

#include "dos/cp437.h"

#include <algorithm>
#include <cdio/bytesex.h>
#include <cdio/iso9660.h>
#include <cstring>
#include <string_view>
#include <unordered_set>

namespace {

constexpr uint64_t BLOCK = ISO_BLOCKSIZE;
constexpr uint64_t MAX_DIR_BYTES = 8u << 20;
constexpr size_t RECORD_HEAD = 33; // the fixed part of a directory record; the name follows
constexpr size_t MAX_JOLIET_NAMES = 200000;
constexpr size_t MAX_KEPT_DIRS = 50000; // then forgotten, and found again from the root
constexpr int GMT_OFFSET_MIN = -48;     // quarter hours
constexpr int GMT_OFFSET_MAX = 52;

// Days from 1 January 1970 to the given day of the Gregorian calendar (month 1..12).
long long days_from_civil(long long year, unsigned month, unsigned day) {
    year -= month <= 2;
    long long era = (year >= 0 ? year : year - 399) / 400;
    auto year_of_era = static_cast<unsigned>(year - era * 400);
    unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<long long>(day_of_era) - 719468;
}

// The DOS stamp, in local time, of a recording time kept as local time with its offset from
// Greenwich, in quarter hours. An offset outside -48..+52 (-12 to +13 hours) is no offset, as
// Linux and libarchive take it: genisoimage records -96 for some times in Greenwich time.
// The time is worked out directly, fields out of their range carried over as timegm carries
// them; a record of zeros is the start of 1970, which DOS shows as its own first day. Returns the
// moment in seconds since 1970, or INT64_MIN for a record of zeros (no time recorded).
int64_t record_stamp(const iso9660_dtime_t& when, uint16_t* date, uint16_t* time) {
    int offset = when.dt_gmtoff;
    if (offset < GMT_OFFSET_MIN || offset > GMT_OFFSET_MAX) offset = 0;
    if (when.dt_year == 0 && when.dt_month == 0 && when.dt_day == 0 && when.dt_hour == 0 &&
        when.dt_minute == 0 && when.dt_second == 0) {
        dos_stamp(0, date, time);
        return INT64_MIN;
    }
    long long month = static_cast<long long>(when.dt_month) - 1; // may be -1 or beyond 11
    long long year = 1900 + static_cast<long long>(when.dt_year) + (month < 0 ? -1 : month / 12);
    month = (month % 12 + 12) % 12;
    long long days = days_from_civil(year, static_cast<unsigned>(month) + 1, 1) + when.dt_day - 1;
    long long seconds = days * 86400 + when.dt_hour * 3600LL + when.dt_minute * 60LL +
                        when.dt_second - offset * 900LL;
    dos_stamp(static_cast<time_t>(seconds), date, time);
    return seconds;
}

// The name of a record without its version: up to the first NUL and the ";".
std::string_view recorded_name(const uint8_t* bytes, size_t length) {
    std::string_view name(reinterpret_cast<const char*>(bytes), length);
    name = name.substr(0, name.find(';'));
    return name.substr(0, name.find('\0'));
}

// The UTF-8 of a Joliet name (UCS-2, big-endian) without its version or a dot that ends it.
std::string joliet_name(const uint8_t* bytes, size_t length) {
    std::string out;
    for (size_t i = 0; i + 1 < length; i += 2) {
        uint32_t c = uint32_t{bytes[i]} << 8 | bytes[i + 1];
        if (c == 0 || c == ';') break;
        if (c < 0x80)
            out += static_cast<char>(c);
        else
            utf8_append(out, c);
    }
    if (!out.empty() && out.back() == '.') out.pop_back();
    return out;
}

bool valid_utf8(const std::string& text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    for (size_t at = 0; at < text.size();) {
        if (bytes[at] < 0x80) { // ASCII, the usual case
            at++;
            continue;
        }
        uint32_t c = 0;
        size_t used = utf8_decode_one(bytes + at, text.size() - at, &c);
        if (used == 0 || c == 0xFFFD) return false;
        at += used;
    }
    return true;
}

// The Rock Ridge name of a directory record (its NM entries in the system use area after the
// name), or empty when it has none or it is not UTF-8.
std::string rock_ridge_name(const uint8_t* record, size_t length) {
    size_t name_length = record[32];
    size_t at = RECORD_HEAD + name_length + (name_length % 2 == 0 ? 1 : 0);
    std::string name;
    while (at + 4 <= length) {
        size_t entry = record[at + 2];
        if (entry < 4 || at + entry > length) break;
        if (record[at] == 'S' && record[at + 1] == 'T') break;
        // Flags 2 and 4 name "." and ".."; the name itself follows the flags.
        if (record[at] == 'N' && record[at + 1] == 'M' && entry >= 5 && !(record[at + 4] & 0x06))
            name.append(reinterpret_cast<const char*>(record + at + 5), entry - 5);
        at += entry;
    }
    return valid_utf8(name) ? name : std::string();
}

// A file "NAME." beside a directory or file "NAME" in the same directory keeps its dot, so
// that both are listed, each under its own DOS name. dotted: the entries whose dot was dropped.
void keep_distinct_names(const std::vector<size_t>& dotted, std::vector<IsoEntry>* entries) {
    if (dotted.empty()) return;
    std::unordered_set<std::string> taken;
    size_t next = 0;
    for (size_t i = 0; i < entries->size(); ++i) {
        if (next < dotted.size() && dotted[next] == i)
            next++;
        else
            taken.insert((*entries)[i].name);
    }
    for (size_t i : dotted)
        if (taken.count((*entries)[i].name) != 0) (*entries)[i].name += '.';
}

// The names recorded so far in a directory (without their versions, in the directory's bytes),
// to tell a name recorded again (an older version) from a new one. Directories are recorded in
// order, so a name after the last one is new without a look; a directory out of order is looked
// up in a set.
struct RecordedNames {
    std::vector<std::string_view> names;
    std::unordered_set<std::string_view> set; // every name, once the order was broken
    bool in_order = true;

    // Adds name; false when it was recorded before.
    bool add(std::string_view name) {
        if (in_order && (names.empty() || names.back() < name)) {
            names.push_back(name);
            return true;
        }
        if (in_order) {
            in_order = false;
            set.reserve(names.size() * 2);
            set.insert(names.begin(), names.end());
        }
        if (!set.insert(name).second) return false;
        names.push_back(name);
        return true;
    }
};

// Calls visit(record, length) for each record of a directory's bytes. A record that does not fit
// in its block, or whose name runs past its end, ends the block it is in: the rest of the block
// is padding, or cannot be read as records.
template <class Visit> void each_record(const uint8_t* data, size_t end, Visit visit) {
    size_t at = 0;
    while (at < end) {
        size_t block_end = std::min<size_t>((at / BLOCK + 1) * BLOCK, end);
        size_t length = data[at];
        if (length < RECORD_HEAD + 1 || at + length > block_end ||
            RECORD_HEAD + data[at + 32] > length) {
            at = block_end;
            continue;
        }
        visit(data + at, length);
        at += length;
    }
}

// The fixed part of a record.
iso9660_dir_t record_head(const uint8_t* record) {
    iso9660_dir_t head;
    std::memcpy(&head, record, RECORD_HEAD);
    return head;
}

IsoExtent extent_of(const iso9660_dir_t& head) {
    return {static_cast<uint32_t>(from_733(head.extent)),
            static_cast<uint32_t>(from_733(head.size))};
}

// The key of a file's Joliet name: its first block and its size.
uint64_t joliet_key(uint32_t block, uint32_t size) {
    return uint64_t{block} << 32 | size;
}

// True for the records of "." and "..".
bool self_or_parent(const uint8_t* record) {
    return record[32] == 1 && (record[RECORD_HEAD] == 0 || record[RECORD_HEAD] == 1);
}

} // namespace

size_t IsoVolume::read_extent(const IsoExtent& dir) {
    uint64_t image_blocks = image_size_ / BLOCK;
    if (dir.block >= image_blocks) return 0;
    uint64_t bytes = std::min<uint64_t>(dir.size, MAX_DIR_BYTES);
    uint64_t blocks = std::min((bytes + BLOCK - 1) / BLOCK, image_blocks - dir.block);
    if (extent_bytes_.size() < blocks * BLOCK) extent_bytes_.resize(blocks * BLOCK);
    long got = blocks == 0 ? 0 : read_blocks(extent_bytes_.data(), blocks, dir.block);
    return std::min<size_t>(got > 0 ? static_cast<size_t>(got) : 0, bytes);
}

void IsoVolume::read_dir(const IsoExtent& dir, std::vector<IsoEntry>* entries) {
    entries->clear();
    size_t end = read_extent(dir);
    RecordedNames recorded;           // each entry's name as recorded, without its version
    std::vector<size_t> dotted;       // the entries shown without the dot that ends their names
    recorded.names.reserve(end / 48); // a record of a short name and its padding
    entries->reserve(end / 48);
    each_record(extent_bytes_.data(), end, [&](const uint8_t* whole, size_t length) {
        if (self_or_parent(whole)) return;
        iso9660_dir_t record = record_head(whole);
        if (record.file_flags & ISO_ASSOCIATED) return;
        IsoExtent extent = extent_of(record);
        std::string_view raw = recorded_name(whole + RECORD_HEAD, whole[32]);
        // The later parts of a file recorded in several extents follow its first record.
        if (!entries->empty() && (entries->back().flags & ISO_MULTIEXTENT) &&
            recorded.names.back() == raw) {
            entries->back().more.push_back(extent);
            entries->back().size += extent.size;
            entries->back().flags = record.file_flags;
            return;
        }
        // A name recorded again is an older version; the first is the newest.
        if (!recorded.add(raw)) return;
        IsoEntry& entry = entries->emplace_back();
        entry.name = raw;
        // DOS shows the name without a dot that ends it ("README.;1" is README).
        if (!entry.name.empty() && entry.name.back() == '.') {
            entry.name.pop_back();
            dotted.push_back(entries->size() - 1);
        }
        entry.flags = record.file_flags;
        entry.extent = extent;
        entry.size = extent.size;
        entry.long_name = rock_ridge_name(whole, length);
        entry.modified = record_stamp(record.recording_time, &entry.date, &entry.time);
    });
    keep_distinct_names(dotted, entries);
}

void IsoVolume::read_listing(const std::vector<std::string>& path, const IsoExtent& dir,
                             const std::vector<uint32_t>& ancestors) {
    listed_ok_ = false;
    read_dir(dir, &listed_);
    // A record leading to a directory on the way would make the tree endless.
    listed_.erase(std::remove_if(listed_.begin(), listed_.end(),
                                 [&](const IsoEntry& e) {
                                     return (e.flags & ISO_DIRECTORY) &&
                                            std::find(ancestors.begin(), ancestors.end(),
                                                      e.extent.block) != ancestors.end();
                                 }),
                  listed_.end());
    if (!joliet_read_) read_joliet();
    if (subdirs_.size() > MAX_KEPT_DIRS) subdirs_.clear();
    std::vector<std::string> sub = path;
    for (IsoEntry& entry : listed_) {
        if (entry.flags & ISO_DIRECTORY) {
            // The first directory of a name is the one reached by it.
            sub.push_back(entry.name);
            subdirs_.try_emplace(sub, entry.extent);
            sub.pop_back();
            continue;
        }
        if (joliet_names_.empty() || entry.size > UINT32_MAX) continue;
        auto joliet =
            joliet_names_.find(joliet_key(entry.extent.block, static_cast<uint32_t>(entry.size)));
        if (joliet != joliet_names_.end() && !joliet->second.empty())
            entry.long_name = joliet->second;
    }
    listed_path_ = path;
    listed_ok_ = true;
}

const std::vector<IsoEntry>* IsoVolume::list(const std::vector<std::string>& dir) {
    if (!mounted()) return nullptr;
    if (listed_ok_ && listed_path_ == dir) return &listed_;
    // The directories on the way, by their first block.
    std::vector<uint32_t> ancestors = {root_.block};
    IsoExtent here = root_;
    std::vector<std::string> walked;
    walked.reserve(dir.size());
    for (const std::string& name : dir) {
        walked.push_back(name);
        auto found = subdirs_.find(walked);
        if (found == subdirs_.end()) {
            // Not listed yet: its directory is.
            walked.pop_back();
            read_listing(walked, here, ancestors);
            walked.push_back(name);
            found = subdirs_.find(walked);
            if (found == subdirs_.end()) return nullptr;
        }
        here = found->second;
        ancestors.push_back(here.block);
    }
    read_listing(walked, here, ancestors);
    return &listed_;
}

void IsoVolume::read_joliet() {
    joliet_read_ = true;
    if (joliet_root_.size == 0) return;
    std::vector<IsoExtent> pending = {joliet_root_};
    std::unordered_set<uint32_t> seen = {joliet_root_.block};
    size_t names = 0;
    while (!pending.empty() && names < MAX_JOLIET_NAMES) {
        IsoExtent dir = pending.back();
        pending.pop_back();
        size_t end = read_extent(dir);
        each_record(extent_bytes_.data(), end, [&](const uint8_t* r, size_t) {
            if (self_or_parent(r)) return;
            iso9660_dir_t head = record_head(r);
            if (head.file_flags & (ISO_ASSOCIATED | ISO_MULTIEXTENT)) return;
            IsoExtent extent = extent_of(head);
            if (head.file_flags & ISO_DIRECTORY) {
                if (seen.insert(extent.block).second) pending.push_back(extent);
                return;
            }
            names++;
            auto [place, added] = joliet_names_.try_emplace(joliet_key(extent.block, extent.size),
                                                            joliet_name(r + RECORD_HEAD, r[32]));
            if (!added) place->second.clear(); // two files share the extent: neither is named
        });
    }
}
