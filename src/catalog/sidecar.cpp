// The long-names facts kept in memory while a catalogue is open, and their keys (see sidecar.h).
#include "catalog/sidecar.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalog/crc32.h"
#include "catalog/database.h"
#include "catalog/names.h"
#include "catalog/sidecar_state.h"
#include "dos/cp437.h"
#include "dos/drive_table.h"
#include "dos/drives.h"
#include "ui/config.h"
#include "ui/console.h"

// Never destroyed: a process that ends has no need to free what it knew node by node (10,000
// records with facts took a millisecond or two at exit).
Sidecar& sidecar = *new Sidecar;

namespace {

// The digits of value after "|" at out; returns the end.
char* put_field(char* out, uint32_t value) {
    *out = '|';
    return std::to_chars(out + 1, out + 12, value).ptr;
}

// The 8.3 name and the date, time and size the database keeps of a record, written at once.
void append_own(std::string& out, const char* name, const char* ext, uint16_t date, uint16_t time,
                uint32_t size) {
    char text[64]; // name, dot, extension, three fields of up to 11 characters
    size_t n = strnlen(name, sizeof FileRecord::name);
    std::memcpy(text, name, n);
    char* end = text + n;
    *end++ = '.';
    n = strnlen(ext, sizeof FileRecord::ext);
    std::memcpy(end, ext, n);
    end = put_field(end + n, date);
    end = put_field(end, time);
    end = put_field(end, size);
    out.append(text, end);
}

// Notes the fields of record index its key is made of.
void note_record(NotedRecord* noted, uint16_t index) {
    const FileRecord& record = db.files[index];
    noted->index = index;
    std::memcpy(noted->name, record.name, sizeof noted->name);
    std::memcpy(noted->ext, record.ext, sizeof noted->ext);
    noted->date = record.date;
    noted->time = record.time;
    noted->volume = record.volume;
    noted->subdir = record.subdir;
    noted->size = record.size;
}

bool same_record(const NotedMember& noted) {
    if (noted.index >= db.file_count) return false;
    const FileRecord& r = db.files[noted.index];
    return std::memcmp(r.name, noted.name, sizeof r.name) == 0 &&
           std::memcmp(r.ext, noted.ext, sizeof r.ext) == 0 && r.date == noted.date &&
           r.time == noted.time && r.size == noted.size && r.volume == noted.volume &&
           r.subdir == noted.subdir;
}

// True when the member's whole name says no more than its record's 8.3 name.
bool only_short_name(const std::string& full_name, const FileRecord& record) {
    size_t n = strnlen(record.name, sizeof record.name);
    size_t e = strnlen(record.ext, sizeof record.ext);
    auto plain = [](const char* text, size_t size) {
        return std::all_of(text, text + size,
                           [](char c) { return static_cast<unsigned char>(c) - 0x20u < 0x60u; });
    };
    // Printable ASCII, the usual case, is compared in place.
    if (plain(record.name, n) && plain(record.ext, e))
        return full_name.size() == n + (e ? e + 1 : 0) &&
               full_name.compare(0, n, record.name, n) == 0 &&
               (e == 0 || (full_name[n] == '.' && full_name.compare(n + 1, e, record.ext, e) == 0));
    std::string short_name(record.name, n);
    if (e) short_name.append(".").append(record.ext, e);
    return full_name == cp437_to_utf8(short_name);
}

// The files and directories the walk notes before they are keyed.
constexpr size_t FOUND_AT_ONCE = 512;

void settle_found();

// Keeps the facts of record index in the list of those noted by the walk, with what its key is
// made of as the record is now.
void note_found_facts(uint16_t index, FileFacts&& facts) {
    const FileRecord& record = db.files[index];
    NotedFile& noted = sidecar.found.emplace_back();
    note_record(&noted, index);
    uint16_t volume = record.volume & VOLUME_MASK;
    const char* disk = volume < db.max_volumes ? db.volumes[volume].name : "";
    size_t n = strnlen(disk, 11);
    std::memcpy(noted.disk, disk, n);
    noted.disk[n] = 0;
    noted.facts = std::move(facts);
    // Keyed a few at a time: the list stays small and its memory is used again.
    if (sidecar.found.size() >= FOUND_AT_ONCE) settle_found();
}

// Keys the facts the walk noted, by the records as they were noted: the disk looked up once for
// its records, a directory's path written once for the records that follow each other in it.
void settle_found() {
    std::unordered_map<std::string, FileFacts>* disk = nullptr;
    const char* disk_name = nullptr;
    std::string key;
    size_t directory = 0; // the length of the directory part in key
    uint16_t subdir = 0xFFFF;
    for (NotedFile& noted : sidecar.found) {
        if (!disk || std::strcmp(disk_name, noted.disk) != 0) {
            disk = &sidecar.files[noted.disk];
            disk_name = noted.disk;
        }
        if (noted.volume & MEMBER_FLAG) { // not the walk's: keyed by the record at its index
            key.clear();
            append_place_key(key, noted.index);
            subdir = 0xFFFF;
        } else {
            if (noted.subdir != subdir || subdir == 0xFFFF) {
                key.clear();
                append_directory(key, noted.subdir);
                directory = key.size();
                subdir = noted.subdir;
            }
            key.resize(directory);
            append_own(key, noted.name, noted.ext, noted.date, noted.time, noted.size);
        }
        (*disk)[key] = std::move(noted.facts);
    }
    sidecar.found.clear();
}

} // namespace

void append_own(std::string& key, const FileRecord& record) {
    append_own(key, record.name, record.ext, record.date, record.time, record.size);
}

void append_directory(std::string& key, uint16_t subdir) {
    const char* path = subdir < db.subdir_count ? db.subdirs[subdir].path : "";
    if (path) key += path;
    key += '\\';
}

std::string volume_key(uint16_t volume) {
    if (volume >= db.max_volumes) return std::string();
    return std::string(db.volumes[volume].name, strnlen(db.volumes[volume].name, 11));
}

void append_place_key(std::string& key, uint16_t index, int depth) {
    const FileRecord& record = db.files[index];
    if (record.volume & MEMBER_FLAG) {
        if (depth <= 8 && record.subdir < db.file_count && record.subdir != index) {
            append_place_key(key, record.subdir, depth + 1);
            key += '>';
        }
        append_own(key, record);
        return;
    }
    append_directory(key, record.subdir);
    append_own(key, record);
}

std::string place_key(uint16_t index, int depth) {
    std::string key;
    key.reserve(64);
    append_place_key(key, index, depth);
    return key;
}

Figures figures_of(const VolumeRecord& volume) {
    return {volume.date_indexed, volume.nfiles, volume.nsubdirs, volume.bytes_total,
            volume.bytes_free};
}

bool sidecar_enabled() {
    if (sidecar.enabled < 0) {
        const char* value = std::getenv("VKALONG");
        sidecar.enabled = !(value && std::strcmp(value, "0") == 0);
    }
    return sidecar.enabled != 0;
}

std::string sidecar_name(const char* database_name) {
    return merge_path(".VKX", database_name);
}

const FileFacts* sidecar_file(uint16_t index) {
    sidecar_settle();
    if (index >= db.file_count || sidecar.files.empty()) return nullptr;
    auto disk = sidecar.files.find(volume_key(db.files[index].volume & VOLUME_MASK));
    if (disk == sidecar.files.end()) return nullptr;
    auto found = disk->second.find(place_key(index));
    return found == disk->second.end() ? nullptr : &found->second;
}

const VolumeFacts* sidecar_volume(uint16_t index) {
    sidecar_settle();
    if (index >= db.volume_count) return nullptr;
    auto found = sidecar.volumes.find(volume_key(index));
    return found == sidecar.volumes.end() ? nullptr : &found->second;
}

const char* sidecar_long_name(uint16_t index) {
    const FileFacts* facts = sidecar_file(index);
    return facts && !facts->long_name.empty() ? facts->long_name.c_str() : nullptr;
}

void sidecar_note_file(uint16_t index, const FileFacts& facts) {
    sidecar_settle();
    if (!sidecar_enabled() || index >= db.file_count) return;
    sidecar.files[volume_key(db.files[index].volume & VOLUME_MASK)][place_key(index)] = facts;
}

void sidecar_note_found(uint16_t index, const std::string& long_name, uint64_t full_size,
                        int64_t modified) {
    if (!sidecar_enabled() || index >= db.file_count) return;
    const FileRecord& record = db.files[index];
    FileFacts facts;
    if (!long_name.empty() && !only_short_name(long_name, record)) facts.long_name = long_name;
    facts.size = full_size;
    facts.size_known = full_size > 0xFFFFFFFFu;
    // The DOS stamp holds even seconds from 1980 to 2107, in local time.
    if (modified != NO_TIME && modified % 2 != 0) {
        facts.modified = modified;
    } else if (modified != NO_TIME) {
        uint16_t date = 0, time = 0;
        dos_stamp(static_cast<time_t>(modified), &date, &time);
        if (date != record.date || time != record.time) facts.modified = modified;
    }
    if (facts.long_name.empty() && !facts.size_known && facts.modified == NO_TIME) return;
    note_found_facts(index, std::move(facts));
}

void sidecar_note_directory(uint16_t index, const std::string& long_name) {
    if (!sidecar_enabled() || index >= db.file_count || long_name.empty()) return;
    uint16_t subdir = db.files[index].subdir;
    const char* path = subdir < db.subdir_count ? db.subdirs[subdir].path : nullptr;
    if (!path) return;
    const char* last = std::strrchr(path, '\\');
    if (long_name == cp437_to_utf8(last ? last + 1 : path)) return;
    FileFacts facts;
    facts.long_name = long_name;
    note_found_facts(index, std::move(facts));
}

void sidecar_note_member(uint16_t index, const std::string& full_name, uint64_t full_size,
                         bool crc_known, uint32_t crc) {
    if (index >= db.file_count) return;
    NotedMember& noted = sidecar.noted.emplace_back();
    note_record(&noted, index);
    noted.crc_known = crc_known;
    noted.crc = crc;
    noted.full_size = full_size;
    noted.full_name = full_name;
}

void sidecar_settle() {
    if (!sidecar.found.empty()) settle_found();
    if (sidecar.noted.empty()) return;
    std::vector<NotedMember> noted;
    noted.swap(sidecar.noted);
    if (!sidecar_enabled()) return;
    // The members of one archive follow each other: its place and its disk are looked up once.
    uint16_t archive = 0xFFFF, volume = 0xFFFF;
    std::string prefix;
    std::unordered_map<std::string, FileFacts>* disk = nullptr;
    for (NotedMember& member : noted) {
        if (!same_record(member)) continue;
        const FileRecord& record = db.files[member.index];
        FileFacts facts;
        if (!member.full_name.empty() && !only_short_name(member.full_name, record))
            facts.long_name = std::move(member.full_name);
        facts.size = member.full_size;
        facts.size_known = member.full_size > 0xFFFFFFFFu;
        facts.crc = member.crc;
        facts.crc_known = member.crc_known;
        if (facts.long_name.empty() && !facts.size_known && !facts.crc_known) continue;
        if (!disk || record.volume != volume) {
            volume = record.volume;
            disk = &sidecar.files[volume_key(volume & VOLUME_MASK)];
        }
        if (!(record.volume & MEMBER_FLAG) || record.subdir >= db.file_count ||
            record.subdir == member.index) {
            (*disk)[place_key(member.index)] = std::move(facts);
            continue;
        }
        std::string own = place_key(member.index, 9); // a member's own part only
        if (record.subdir != archive) {
            archive = record.subdir;
            prefix = place_key(archive, 1) + ">";
        }
        (*disk)[prefix + own] = std::move(facts);
    }
}

void sidecar_note_volume(uint16_t index, const VolumeFacts& facts) {
    if (!sidecar_enabled()) return;
    std::string name = volume_key(index);
    if (!name.empty()) sidecar.volumes[name] = facts;
}

void sidecar_rename_volume(const char* old_name, const char* new_name) {
    sidecar_settle();
    std::string from(old_name, strnlen(old_name, 11));
    std::string to(new_name, strnlen(new_name, 11));
    if (from == to) return;
    auto files = sidecar.files.extract(from);
    sidecar.files.erase(to);
    if (!files.empty()) {
        files.key() = to;
        sidecar.files.insert(std::move(files));
    }
    auto volume = sidecar.volumes.extract(from);
    sidecar.volumes.erase(to);
    if (!volume.empty()) {
        volume.key() = to;
        sidecar.volumes.insert(std::move(volume));
    }
}

void sidecar_reset() {
    sidecar = Sidecar{};
}

void sidecar_switch_reset() {
    sidecar.enabled = -1;
}

struct SidecarHeld {
    Sidecar kept;
};

SidecarHeld* sidecar_hold() {
    auto* held = new (std::nothrow) SidecarHeld{};
    if (!held) return nullptr;
    held->kept = std::move(sidecar);
    sidecar = Sidecar{};
    sidecar.enabled = held->kept.enabled;
    return held;
}

void sidecar_put_back(SidecarHeld* held) {
    if (!held) return;
    sidecar = std::move(held->kept);
    delete held;
}
