// Find first and find next over the directories of a drive.
#include "dos/alias.h"
#include "dos/cp437.h"
#include "dos/drive_table.h"
#include "dos/drives.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

struct FindState {
    std::vector<DosEntry> matches;
    size_t next = 0;
};

namespace {

// DOS returns hidden, system and directory entries only when the search asks for them.
bool attributes_wanted(uint8_t entry, uint8_t search) {
    return (entry & (ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY) & ~search) == 0;
}

bool name_matches(const std::string& pattern, const DosEntry& entry) {
    if (dos_wild_match(pattern, entry.dos_name)) return true;
    // A name given in full finds its host entry even when DOS shows it by its alias.
    return !has_wildcards(pattern) &&
           dos_upper(utf8_to_cp437(entry.host_name)) == dos_upper(pattern);
}

// The label as DOS lists it: blanks dropped, a dot after the eighth character.
std::string label_name(const std::string& label) {
    std::string name = label.substr(0, label.find_last_not_of(' ') + 1);
    return name.size() > 8 ? name.substr(0, 8) + "." + name.substr(8) : name;
}

void split_spec(const std::string& spec, std::string* dir, std::string* pattern) {
    size_t cut = spec.find_last_of("\\/");
    if (cut == std::string::npos) cut = spec.size() >= 2 && spec[1] == ':' ? 1 : std::string::npos;
    *dir = cut == std::string::npos ? std::string() : spec.substr(0, cut + 1);
    *pattern = cut == std::string::npos ? spec : spec.substr(cut + 1);
}

void add_dot_entries(const ResolvedName& where, const std::string& pattern, FindState* state) {
    for (const char* dots : {".", ".."}) {
        if (!dos_wild_match(pattern, dots)) continue;
        DosEntry entry = where.entry;
        entry.dos_name = dots;
        entry.attrib = ATTR_DIRECTORY;
        entry.size = 0;
        state->matches.push_back(entry);
    }
}

int collect_matches(const ResolvedName& where, const std::string& pattern, uint8_t attributes,
                    FindState* state) {
    if (attributes == ATTR_LABEL) {
        VolumeLabel label;
        if (where.medium->label(&label) != 0) return 1;
        DosEntry entry;
        entry.dos_name = label_name(label.name);
        entry.attrib = ATTR_LABEL;
        entry.date = label.date;
        entry.time = label.time;
        if (dos_wild_match(pattern, entry.dos_name)) state->matches.push_back(entry);
        return 0;
    }
    std::vector<DosEntry> scratch;
    const std::vector<DosEntry>* entries =
        drive_table().listing(where.medium, where.path, &scratch);
    if (entries == nullptr) return 1;
    if (!where.path.empty() && (attributes & ATTR_DIRECTORY))
        add_dot_entries(where, pattern, state);
    for (const DosEntry& entry : *entries)
        if (attributes_wanted(entry.attrib, attributes) && name_matches(pattern, entry))
            state->matches.push_back(entry);
    return 0;
}

} // namespace

int dos_find_first(const char* spec, uint8_t attributes, FindRecord* record) {
    record->state.reset();
    std::string dir, pattern;
    split_spec(spec != nullptr ? spec : "", &dir, &pattern);
    if (pattern.empty()) return 1;
    ResolvedName where;
    if (resolve_dos_name(dir.c_str(), false, &where) != 0 || !where.exists ||
        !(where.entry.attrib & ATTR_DIRECTORY))
        return 1;
    auto state = std::make_shared<FindState>();
    if (collect_matches(where, pattern, attributes, state.get()) != 0) return 1;
    record->state = state;
    return dos_find_next(record);
}

int dos_find_next(FindRecord* record) {
    FindState* state = record->state.get();
    if (state == nullptr) return 1;
    if (state->next >= state->matches.size()) {
        record->state.reset();
        return 1;
    }
    const DosEntry& entry = state->matches[state->next++];
    record->attrib = entry.attrib;
    record->time = entry.time;
    record->date = entry.date;
    record->size = entry.size;
    std::memset(record->name, 0, sizeof record->name);
    std::memcpy(record->name, entry.dos_name.data(),
                std::min(entry.dos_name.size(), sizeof record->name - 1));
    return 0;
}
