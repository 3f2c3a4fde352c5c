#include "catalog/names.h"

#include <cstring>

#include "catalog/database.h"

PathParts split_path(const char* name) {
    PathParts parts;
    const char* p = name ? name : "";
    if (std::strlen(p) > 1 && p[1] == ':') {
        parts.drive.assign(p, 2);
        p += 2;
    }
    for (;;) {
        const char* sep = std::strpbrk(p, "\\/");
        if (!sep) break;
        size_t length = static_cast<size_t>(sep - p);
        for (size_t i = 0; i < length && i < 12 && parts.directory.size() < 62; i++)
            parts.directory += p[i];
        if (parts.directory.size() < 62) parts.directory += *sep;
        p = sep + 1;
    }
    const char* dot = std::strchr(p, '.');
    size_t base_length = dot ? static_cast<size_t>(dot - p) : std::strlen(p);
    parts.base.assign(p, base_length < 8 ? base_length : 8);
    if (dot) parts.ext.assign(dot, std::strlen(dot) < 4 ? std::strlen(dot) : 4);
    return parts;
}

std::string merge_path(const char* primary, const char* secondary) {
    PathParts a = split_path(primary), b = split_path(secondary);
    std::string merged = (a.drive.empty() ? b.drive : a.drive) +
                         (a.directory.empty() ? b.directory : a.directory) +
                         (a.base.empty() ? b.base : a.base) + (a.ext.empty() ? b.ext : a.ext);
    if (merged.size() > NAME_LIMIT) merged.resize(NAME_LIMIT);
    return merged;
}

char* build_name(char* primary, char* secondary, const char* default_name, bool release_primary,
                 bool release_secondary) {
    std::string name;
    if (primary && secondary)
        name = merge_path(merge_path(primary, secondary).c_str(), default_name);
    else if (primary || secondary)
        name = merge_path(primary ? primary : secondary, default_name);
    else
        name = default_name;
    if (name.size() > NAME_LIMIT) name.resize(NAME_LIMIT);
    if (release_primary) release_text(primary);
    if (release_secondary) release_text(secondary);
    return own_text(name.c_str());
}
