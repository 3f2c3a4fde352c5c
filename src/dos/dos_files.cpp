// File services on DOS names: host paths, open, remove and rename.
#include "dos/drive_table.h"
#include "dos/drives.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// True for an existing entry that DOS treats as a file (not the root, a directory or a device).
bool is_plain_file(const ResolvedName& found) {
    return found.exists && !found.path.empty() &&
           !(found.entry.attrib & (ATTR_DIRECTORY | ATTR_SYSTEM));
}

} // namespace

int dos_host_path(const char* dos_name, bool for_create, std::string* host_path) {
    ResolvedName found;
    if (resolve_dos_name(dos_name, for_create, &found) != 0) return 1;
    return found.medium->host_path(found.path, host_path);
}

FILE* dos_fopen(const char* dos_name, const char* mode) {
    if (mode == nullptr) return nullptr;
    bool creates = mode[0] == 'w' || mode[0] == 'a';
    ResolvedName found;
    if (resolve_dos_name(dos_name, creates, &found) != 0) return nullptr;
    // System files open like any other (the host's devices and pipes are refused when opened).
    if (found.exists ? found.path.empty() || (found.entry.attrib & ATTR_DIRECTORY) : !creates)
        return nullptr;
    if (mode[0] == 'r' && std::strchr(mode, '+') == nullptr)
        return found.medium->open_read(found.path);
    std::string host;
    if (found.medium->host_path(found.path, &host) != 0) return nullptr;
    return open_regular_file(host, mode);
}

int dos_remove(const char* dos_name) {
    ResolvedName found;
    std::string host;
    if (resolve_dos_name(dos_name, false, &found) != 0 || !is_plain_file(found) ||
        found.medium->host_path(found.path, &host) != 0)
        return 1;
    return unlink(host.c_str()) == 0 ? 0 : 1;
}

int dos_rename(const char* old_name, const char* new_name) {
    ResolvedName from, to;
    std::string old_host, new_host;
    if (resolve_dos_name(old_name, false, &from) != 0 || !from.exists || from.path.empty() ||
        (from.entry.attrib & ATTR_SYSTEM) || resolve_dos_name(new_name, true, &to) != 0 ||
        to.drive != from.drive || from.medium->host_path(from.path, &old_host) != 0 ||
        to.medium->host_path(to.path, &new_host) != 0)
        return 1;
    if (to.exists) return new_host == old_host ? 0 : 1;
    return std::rename(old_host.c_str(), new_host.c_str()) == 0 ? 0 : 1;
}
