// How a DOS name is found on its drive, how a host path is named in DOS terms, and the listings
// (with the DOS names of their entries) kept while a walk runs.
#include "dos/drive_table.h"

#include "dos/alias.h"
#include "dos/breaks.h"
#include "dos/cp437.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sys/stat.h>

namespace {

const DosEntry* find_component(const std::vector<DosEntry>& entries, const std::string& name) {
    std::string upper = dos_upper(name);
    // DOS reads "NOTES." as the name NOTES without an extension.
    std::string dos_form =
        upper.size() > 1 && upper.back() == '.' ? upper.substr(0, upper.size() - 1) : upper;
    for (const DosEntry& entry : entries)
        if (entry.dos_name == dos_form) return &entry;
    for (const DosEntry& entry : entries)
        if (dos_upper_equals(entry.host_name, upper)) return &entry;
    return nullptr;
}

// The host name a new file gets: the upper-case 8.3 form of the DOS name (longer fields cut as
// DOS cuts them). False when DOS could not create such a name.
bool create_name(const std::string& name, std::string* host_name) {
    size_t dot = name.find('.');
    std::string base = name.substr(0, std::min<size_t>(dot, 8));
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1).substr(0, 3);
    std::string dos = ext.empty() ? base : base + "." + ext;
    if (!is_dos_83_name(dos)) return false;
    *host_name = cp437_to_utf8(dos_upper(dos));
    return true;
}

// Fills in the entry of a place known only by its host path (the current directory's parts).
void lookup_entry(DosDrive* medium, const DrivePath& path, DosEntry* entry) {
    DriveTable::Listing entries =
        drive_table().listing(medium, DrivePath(path.begin(), path.end() - 1));
    if (entries == nullptr) return;
    for (const DosEntry& candidate : *entries)
        if (candidate.host_name == path.back()) *entry = candidate;
}

// The key of a kept listing: the medium and the host names of the directory.
std::string listing_key(const DosDrive* medium, const DrivePath& dir) {
    std::string key = std::to_string(reinterpret_cast<uintptr_t>(medium));
    for (const std::string& part : dir) {
        key += '/';
        key += part;
    }
    return key;
}

// The parts of an absolute host path, with "." and ".." taken away lexically.
std::vector<std::string> host_parts(const std::string& path) {
    std::vector<std::string> parts;
    for (const std::string& part : split_components(path)) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    return parts;
}

std::string host_join(const std::vector<std::string>& parts, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out += "/" + parts[i];
    return out.empty() ? "/" : out;
}

bool is_host_dir(const std::string& path) {
    struct stat st = {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The DOS name, after "X:\", of a place on a medium: the directories below its root (host
// names, each shown by its DOS name), then directories that do not exist yet and the leaf. False
// when a directory on the way is not one the drive shows (a link to a directory).
bool dos_text_on_medium(DosDrive* medium, const std::vector<std::string>& below,
                        const std::vector<std::string>& missing, const std::string& leaf,
                        std::string* text) {
    DrivePath walked;
    bool names_only = false;
    for (const std::string& part : below) {
        DriveTable::Listing entries = drive_table().names_listing(medium, walked, &names_only);
        if (entries == nullptr) return false;
        auto found = std::find_if(entries->begin(), entries->end(), [&](const DosEntry& e) {
            return e.host_name == part && (e.attrib & ATTR_DIRECTORY);
        });
        if (found == entries->end()) return false;
        *text += found->dos_name + "\\";
        walked.push_back(part);
    }
    for (const std::string& part : missing)
        *text += dos_upper(utf8_to_cp437(part)) + "\\";
    if (leaf.empty()) return true;
    DriveTable::Listing entries =
        missing.empty() ? drive_table().names_listing(medium, walked, &names_only) : nullptr;
    if (entries != nullptr)
        for (const DosEntry& entry : *entries)
            if (entry.host_name == leaf) {
                *text += entry.dos_name;
                return true;
            }
    *text += dos_upper(utf8_to_cp437(leaf));
    return true;
}

} // namespace

std::string real_dir(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) return std::string();
    std::string out = real;
    std::free(real);
    return out;
}

std::vector<std::string> split_components(const std::string& text) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : text) {
        if (c == '\\' || c == '/') {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    return parts;
}

DriveTable::Listing DriveTable::listing(DosDrive* medium, const DrivePath& dir, int* status) {
    int ignored = 0;
    if (status == nullptr) status = &ignored;
    *status = 0;
    std::string key;
    if (keep_depth_ > 0) {
        key = listing_key(medium, dir);
        auto found = kept_.find(key);
        if (found != kept_.end()) return found->second;
    }
    auto entries = std::make_shared<std::vector<DosEntry>>();
    medium->stop_on_break = keep_depth_ > 0;
    medium->break_baseline = break_baseline_;
    int rc = medium->list(dir, entries.get());
    medium->stop_on_break = false;
    if (rc == DosDrive::LIST_BROKEN || rc == DosDrive::LIST_READ_ERROR) {
        *status = rc; // part of it: never kept
        return entries;
    }
    if (rc != 0) return nullptr;
    if (keep_depth_ > 0) {
        kept_order_.emplace_back(keep_depth_, key);
        kept_.emplace(std::move(key), entries);
    }
    return entries;
}

bool DriveTable::medium_ready(DosDrive* medium) {
    if (keep_depth_ > 0 &&
        std::find(ready_kept_.begin(), ready_kept_.end(), medium) != ready_kept_.end())
        return true;
    if (!medium->ready()) return false;
    if (keep_depth_ > 0) ready_kept_.push_back(medium);
    return true;
}

DriveTable::Listing DriveTable::names_listing(DosDrive* medium, const DrivePath& dir,
                                              bool* names_only) {
    *names_only = false;
    auto* host = dynamic_cast<HostDirDrive*>(medium);
    if (keep_depth_ > 0 || host == nullptr) return listing(medium, dir);
    auto entries = std::make_shared<std::vector<DosEntry>>();
    if (host->list_names(dir, entries.get()) != 0) return nullptr;
    *names_only = true;
    return entries;
}

void DriveTable::keep_listings(bool on) {
    if (on && keep_depth_ == 0) {
        break_baseline_ = dos_break_count();
        dos_keep_stamp_days(true);
    }
    // An inner operation's end lets go of the listings it read first (a level of a walk is done
    // with its directory); the outermost one's end lets go of all.
    while (!on && keep_depth_ > 1 && !kept_order_.empty() &&
           kept_order_.back().first == keep_depth_) {
        kept_.erase(kept_order_.back().second);
        kept_order_.pop_back();
    }
    keep_depth_ += on ? 1 : -1;
    if (keep_depth_ <= 0) {
        keep_depth_ = 0;
        drop_listings();
        dos_keep_stamp_days(false);
    }
}

void dos_keep_listings_begin() {
    drive_table().keep_listings(true);
}

void dos_keep_listings_end() {
    drive_table().keep_listings(false);
}

int dos_name_of_host_path(const std::string& dir, const std::string& leaf, size_t limit,
                          std::string* dos_name) {
    std::vector<std::string> parts = host_parts(dir);
    std::vector<std::string> missing;
    while (!parts.empty() && !is_host_dir(host_join(parts, parts.size()))) {
        missing.insert(missing.begin(), parts.back());
        parts.pop_back();
    }
    std::string real = real_dir(host_join(parts, parts.size()));
    if (real.empty()) return 1;
    std::vector<std::string> real_parts = host_parts(real);

    // The drives whose directory holds it, the nearest first.
    DriveTable& table = drive_table();
    std::vector<std::pair<size_t, int>> holders;
    for (int drive = 0; drive < 26; ++drive) {
        auto* host = dynamic_cast<HostDirDrive*>(table.medium(drive));
        std::string root = host != nullptr ? real_dir(host->root()) : std::string();
        if (root.empty()) continue;
        std::vector<std::string> root_parts = host_parts(root);
        if (root_parts.size() <= real_parts.size() &&
            std::equal(root_parts.begin(), root_parts.end(), real_parts.begin()))
            holders.emplace_back(root_parts.size(), drive);
    }
    std::stable_sort(holders.begin(), holders.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [depth, drive] : holders) {
        std::string text = std::string(1, static_cast<char>('A' + drive)) + ":\\";
        std::vector<std::string> below(real_parts.begin() + static_cast<long>(depth),
                                       real_parts.end());
        if (dos_text_on_medium(table.medium(drive), below, missing, leaf, &text) &&
            text.size() <= limit) {
            *dos_name = text;
            return 0;
        }
    }
    for (int drive = 3; drive < 26; ++drive) {
        if (table.map_drive(drive, real) != 0) continue;
        std::string text = std::string(1, static_cast<char>('A' + drive)) + ":\\";
        dos_text_on_medium(table.medium(drive), {}, missing, leaf, &text);
        *dos_name = text;
        return 0;
    }
    return 1;
}

int resolve_dos_name(const char* dos_name, bool for_create, ResolvedName* out) {
    DriveTable& table = drive_table();
    std::string name = dos_name != nullptr ? dos_name : "";
    *out = ResolvedName{};
    out->drive = table.current_drive();
    if (name.size() >= 2 && name[1] == ':') {
        char letter = static_cast<char>(dos_upper_char(static_cast<uint8_t>(name[0])));
        out->drive = letter >= 'A' && letter <= 'Z' ? letter - 'A' : -1;
        name.erase(0, 2);
    }
    out->medium = table.medium(out->drive);
    if (out->medium == nullptr) return 1;
    if (!table.medium_ready(out->medium)) {
        table.raise_not_ready(out->drive);
        return 1;
    }
    bool absolute = !name.empty() && (name[0] == '\\' || name[0] == '/');
    std::vector<DosEntry> trail;
    if (!absolute) {
        // The current directory's parts are known by host name; a bare directory entry stands
        // in for each until it is needed.
        out->path = table.current_dir(out->drive);
        trail.assign(out->path.size(), DosEntry{});
        for (size_t i = 0; i < trail.size(); ++i) {
            trail[i].host_name = out->path[i];
            trail[i].attrib = ATTR_DIRECTORY;
        }
    }
    bool created = false;
    bool names_only = false; // the last entry found has its names only
    for (const std::string& part : split_components(name)) {
        if (part.empty()) continue;
        if (created || (!trail.empty() && !(trail.back().attrib & ATTR_DIRECTORY))) return 1;
        if (part == ".") continue;
        if (part == "..") {
            if (!out->path.empty()) {
                out->path.pop_back();
                trail.pop_back();
            }
            continue;
        }
        // A name that is its own DOS name is looked for as it is written before the names are
        // listed (where the names are read afresh for each name): the host names that would also
        // match it (in other cases, with accents DOS drops) sort after it and cannot take it first.
        auto* host = dynamic_cast<HostDirDrive*>(out->medium);
        DosEntry exact;
        if (host != nullptr && !table.keeps_listings() && own_dos_name(part) &&
            host->exact_name(out->path, part, &exact) == 0) {
            exact.dos_name = part;
            out->path.push_back(part);
            trail.push_back(std::move(exact));
            names_only = true;
            continue;
        }
        DriveTable::Listing entries = table.names_listing(out->medium, out->path, &names_only);
        if (entries == nullptr) return 1;
        const DosEntry* found = find_component(*entries, part);
        if (found != nullptr) {
            out->path.push_back(found->host_name);
            trail.push_back(*found);
            continue;
        }
        names_only = false;
        DosEntry fresh;
        if (!for_create)
            fresh.host_name = cp437_to_utf8(part);
        else if (!create_name(part, &fresh.host_name))
            return 1;
        out->path.push_back(fresh.host_name);
        trail.push_back(fresh);
        created = true;
    }
    out->exists = !created;
    out->entry.attrib = ATTR_DIRECTORY;
    if (!trail.empty()) out->entry = trail.back();
    // What a host directory's names did not say of the entry found is asked of that one entry.
    DosEntry whole;
    if (out->exists && names_only &&
        static_cast<HostDirDrive*>(out->medium)->entry_of(out->path, &whole) == 0) {
        whole.dos_name = out->entry.dos_name;
        out->entry = whole;
    }
    if (out->exists && !out->path.empty() && out->entry.dos_name.empty())
        lookup_entry(out->medium, out->path, &out->entry);
    return 0;
}
