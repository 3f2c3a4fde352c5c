// Records of files and disks for other programs (see records.h).
#include "reports/records.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

#include "catalog/database.h"
#include "catalog/sidecar.h"
#include "dos/cp437.h"

namespace {

using Field = std::optional<std::string>; // nullopt: null
struct Value {
    Field text;
    bool number = false; // written bare in JSON (numbers, true, false)
};

Value text(const std::string& utf8) {
    return {utf8, false};
}
Value text_or_null(const char* cp437) {
    if (!cp437) return {std::nullopt, false};
    return {cp437_to_utf8(cp437), false};
}
Value number(uint64_t n) {
    return {std::to_string(n), true};
}
Value null() {
    return {std::nullopt, false};
}

// A TSV field: tabs and line ends, which would end the field or the row, become blanks.
std::string tsv_field(const std::string& utf8) {
    std::string out = utf8;
    for (char& c : out)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return out;
}

// One record as a line: a JSON object, or the values of a TSV row.
int write_record(FILE* out, RecordFormat format, const std::vector<const char*>& names,
                 const std::vector<Value>& values) {
    std::string line;
    for (size_t i = 0; i < names.size(); i++) {
        const Value& v = values[i];
        if (format == RecordFormat::json) {
            line += i == 0 ? "{" : ",";
            line += json_string(names[i]) + ":";
            line += !v.text ? "null" : v.number ? *v.text : json_string(*v.text);
        } else {
            if (i > 0) line += '\t';
            if (v.text) line += tsv_field(*v.text);
        }
    }
    line += format == RecordFormat::json ? "}\n" : "\n";
    return std::fwrite(line.data(), 1, line.size(), out) == line.size() ? 0 : 1;
}

int write_header(FILE* out, RecordFormat format, const std::vector<const char*>& names) {
    if (format != RecordFormat::tsv) return 0;
    std::string line;
    for (size_t i = 0; i < names.size(); i++)
        line += std::string(i ? "\t" : "") + names[i];
    line += '\n';
    return std::fwrite(line.data(), 1, line.size(), out) == line.size() ? 0 : 1;
}

std::string trimmed_volume(const VolumeRecord& v) {
    std::string name(v.name, strnlen(v.name, 11));
    name.erase(name.find_last_not_of(' ') + 1);
    return cp437_to_utf8(name);
}

std::string short_name(const FileRecord& f) {
    std::string name = f.name;
    if (f.ext[0]) name += std::string(".") + f.ext;
    return cp437_to_utf8(name);
}

// "1994-06-30T12:34:56" of a DOS date and time; null for a date DOS never wrote.
Value dos_time(uint16_t date, uint16_t time) {
    unsigned day = date & 31u, month = (date >> 5) & 15u, year = (date >> 9) + 1980u;
    if (day == 0 || month == 0 || month > 12) return null();
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02uT%02u:%02u:%02u", year, month, day,
                  time >> 11, (time >> 5) & 63u, (time & 31u) * 2u);
    return text(buffer);
}

Value host_time(int64_t seconds) {
    auto when = static_cast<time_t>(seconds);
    struct tm local = {};
    if (!localtime_r(&when, &local)) return null();
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text(buffer);
}

Value dir_path(uint16_t subdir) {
    if (subdir >= db.subdir_count || subdir == 0) return text("\\");
    return text_or_null(db.subdirs[subdir].path);
}

// The .ID entry of a disk's root, which carries its comment; -1 when there is none.
std::vector<int> root_id_entries() {
    std::vector<int> ids(db.volume_count, -1);
    for (uint16_t k = 0; k < db.file_count; k++) {
        const FileRecord& f = db.files[k];
        if (f.name[0] != '\0' || f.subdir != 0 || (f.volume & MEMBER_FLAG)) continue;
        if (f.volume < db.volume_count && ids[f.volume] < 0) ids[f.volume] = k;
    }
    return ids;
}

} // namespace

std::string json_string(const std::string& utf8) {
    std::string out = "\"";
    for (char c : utf8) {
        auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", u);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

int write_file_records(FILE* out, RecordFormat format, const std::string& catalogue) {
    const std::vector<const char*> names = {"catalogue", "disk",   "path",     "name",
                                            "long_name", "size",   "modified", "comment",
                                            "category",  "archive"};
    if (write_header(out, format, names) != 0) return 1;
    for (uint16_t w = 0; w < db.work_count; w++) {
        uint16_t index = db.work_index[w];
        const FileRecord& f = db.files[index];
        bool member = (f.volume & MEMBER_FLAG) != 0;
        uint16_t volume = f.volume & VOLUME_MASK;
        uint16_t subdir = f.subdir;
        Value archive = null();
        if (member && f.subdir < db.file_count) {
            const char* long_archive = sidecar_long_name(f.subdir);
            archive = long_archive ? text(long_archive) : text(short_name(db.files[f.subdir]));
            subdir = db.files[f.subdir].subdir;
        }
        const FileFacts* facts = sidecar_file(index);
        Value long_name = facts && !facts->long_name.empty() ? text(facts->long_name) : null();
        Value size = facts && facts->size_known ? number(facts->size) : number(f.size);
        Value modified = facts && facts->modified != NO_TIME ? host_time(facts->modified)
                                                             : dos_time(f.date, f.time);
        Value disk = volume < db.volume_count ? text(trimmed_volume(db.volumes[volume])) : null();
        if (write_record(out, format, names,
                         {text(catalogue), disk, dir_path(subdir), text(short_name(f)), long_name,
                          size, modified, text_or_null(f.comment), text_or_null(f.category),
                          archive}) != 0)
            return 1;
    }
    return std::fflush(out) == 0 ? 0 : 1;
}

int write_volume_records(FILE* out, RecordFormat format, const std::string& catalogue) {
    const std::vector<const char*> names = {"catalogue", "disk",     "total",
                                            "free",      "files",    "subdirectories",
                                            "indexed",   "bootable", "comment"};
    if (write_header(out, format, names) != 0) return 1;
    std::vector<uint16_t> order(db.volume_count);
    for (uint16_t v = 0; v < db.volume_count; v++)
        order[v] = v;
    std::stable_sort(order.begin(), order.end(), [](uint16_t a, uint16_t b) {
        return std::strncmp(db.volumes[a].name, db.volumes[b].name, 11) < 0;
    });
    std::vector<int> ids = root_id_entries();
    for (uint16_t v : order) {
        const VolumeRecord& r = db.volumes[v];
        const VolumeFacts* facts = sidecar_volume(v);
        bool known = facts && facts->space_known;
        Value total = number(known ? facts->total : r.bytes_total);
        Value free = number(known ? facts->free : r.bytes_free);
        Value indexed = dos_time(r.date_indexed, 0);
        if (indexed.text) indexed.text->resize(10);
        Value bootable = r.bootable == 'Y'   ? Value{"true", true}
                         : r.bootable == 'N' ? Value{"false", true}
                                             : null();
        Value comment = ids[v] >= 0 ? text_or_null(db.files[ids[v]].comment) : null();
        if (write_record(out, format, names,
                         {text(catalogue), text(trimmed_volume(r)), total, free, number(r.nfiles),
                          number(r.nsubdirs), indexed, bootable, comment}) != 0)
            return 1;
    }
    return std::fflush(out) == 0 ? 0 : 1;
}
