// File services on DOS names: host paths, open, write, flush, close, remove and rename.
#include "dos/drive_table.h"
#include "dos/drives.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The fault dos_fail_nth arranged: the countdown-th call of op fails; 0 when none is armed.
struct DosFileFaults {
    DosFileOp op = DosFileOp::write;
    int countdown = 0;
};
DosFileFaults dos_file_faults;

// True when this call of op is the one that must fail.
bool injected(DosFileOp op) {
    if (dos_file_faults.countdown == 0 || dos_file_faults.op != op) return false;
    return --dos_file_faults.countdown == 0;
}

// True for an existing entry that DOS treats as a file (not the root, a directory or a device).
bool is_plain_file(const ResolvedName& found) {
    return found.exists && !found.path.empty() &&
           !(found.entry.attrib & (ATTR_DIRECTORY | ATTR_SYSTEM));
}

// Drops the kept directory listings when a service that writes returns (after the write, so
// that no listing read on the way to it survives).
struct DropsListings {
    explicit DropsListings(bool writes = true) : writes_(writes) {}
    DropsListings(const DropsListings&) = delete;
    DropsListings& operator=(const DropsListings&) = delete;
    ~DropsListings() {
        if (writes_) drive_table().drop_listings();
    }

  private:
    bool writes_;
};

} // namespace

int dos_host_path(const char* dos_name, bool for_create, std::string* host_path) {
    ResolvedName found;
    if (resolve_dos_name(dos_name, for_create, &found) != 0) return 1;
    return found.medium->host_path(found.path, host_path);
}

FILE* dos_fopen(const char* dos_name, const char* mode) {
    if (mode == nullptr) return nullptr;
    bool creates = mode[0] == 'w' || mode[0] == 'a';
    DropsListings drops(creates || std::strchr(mode, '+') != nullptr);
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

FILE* dos_create_new(const char* dos_name, unsigned mode) {
    DropsListings drops;
    ResolvedName found;
    std::string host;
    if (resolve_dos_name(dos_name, true, &found) != 0 || found.path.empty() ||
        found.medium->host_path(found.path, &host) != 0) {
        errno = ENOENT;
        return nullptr;
    }
    if (found.exists) {
        errno = EEXIST;
        return nullptr;
    }
    int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777);
    if (fd < 0) return nullptr;
    FILE* stream = fdopen(fd, "wb");
    if (stream == nullptr) {
        close(fd);
        unlink(host.c_str());
    }
    return stream;
}

int dos_remove(const char* dos_name) {
    DropsListings drops;
    if (injected(DosFileOp::remove)) return 1;
    ResolvedName found;
    std::string host;
    if (resolve_dos_name(dos_name, false, &found) != 0 || !is_plain_file(found) ||
        found.medium->host_path(found.path, &host) != 0)
        return 1;
    return unlink(host.c_str()) == 0 ? 0 : 1;
}

int dos_rename(const char* old_name, const char* new_name) {
    DropsListings drops;
    if (injected(DosFileOp::rename)) return 1;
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

namespace {

// The host paths of a plain file and of a new name for it on the same drive; false when either
// cannot be had. *target_exists tells whether a file or directory stands under the new name
// (refused when it is not a plain file).
bool host_paths_for_move(const char* old_name, const char* new_name, std::string* old_host,
                         std::string* new_host, bool* target_exists) {
    ResolvedName from, to;
    if (resolve_dos_name(old_name, false, &from) != 0 || !is_plain_file(from) ||
        resolve_dos_name(new_name, true, &to) != 0 || to.drive != from.drive ||
        (to.exists && !is_plain_file(to)) || from.medium->host_path(from.path, old_host) != 0 ||
        to.medium->host_path(to.path, new_host) != 0)
        return false;
    *target_exists = to.exists;
    return true;
}

} // namespace

int dos_keep_as(const char* name, const char* backup, bool* linked) {
    DropsListings drops;
    *linked = false;
    if (injected(DosFileOp::rename)) return 1;
    std::string old_host, new_host;
    bool exists = false;
    if (!host_paths_for_move(name, backup, &old_host, &new_host, &exists) || exists) return 1;
    if (link(old_host.c_str(), new_host.c_str()) == 0) {
        *linked = true;
        return 0;
    }
    return std::rename(old_host.c_str(), new_host.c_str()) == 0 ? 0 : 1;
}

int dos_replace(const char* old_name, const char* new_name) {
    DropsListings drops;
    if (injected(DosFileOp::rename)) return 1;
    std::string old_host, new_host;
    bool exists = false;
    if (!host_paths_for_move(old_name, new_name, &old_host, &new_host, &exists)) return 1;
    if (new_host == old_host) return 0;
    return std::rename(old_host.c_str(), new_host.c_str()) == 0 ? 0 : 1;
}

int dos_fwrite(const void* bytes, size_t n, FILE* file) {
    if (injected(DosFileOp::write)) return 1;
    return std::fwrite(bytes, 1, n, file) == n ? 0 : 1;
}

int dos_fsync(FILE* file) {
    if (injected(DosFileOp::fsync)) return 1;
    if (std::fflush(file) != 0) return 1;
    return fsync(fileno(file)) == 0 ? 0 : 1;
}

void dos_start_writeback(FILE* file) {
    if (std::fflush(file) != 0) return;
#if defined(SYNC_FILE_RANGE_WRITE)
    sync_file_range(fileno(file), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

int dos_fclose(FILE* file) {
    DropsListings drops;
    int failed = std::fclose(file) != 0;
    return injected(DosFileOp::close) ? 1 : failed;
}

int dos_sync_dir(const char* dos_name) {
    ResolvedName found;
    std::string host;
    if (resolve_dos_name(dos_name, true, &found) != 0 || found.path.empty() ||
        found.medium->host_path(found.path, &host) != 0)
        return 1;
    size_t slash = host.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : host.substr(0, slash);
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 1;
    int failed = fsync(fd) != 0;
    close(fd);
    return failed;
}

void dos_fail_nth(DosFileOp op, int nth) {
    dos_file_faults = DosFileFaults{op, nth > 0 ? nth : 0};
}

void dos_files_reset() {
    dos_file_faults = DosFileFaults{};
}
