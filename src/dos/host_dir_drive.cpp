// Drives that are host directories: their listings, free space and files, and the DOS time
// stamps and free-space figures of host media.
#include "dos/drive_table.h"

#include "dos/alias.h"
#include "dos/breaks.h"
#include "dos/clock.h"
#include "dos/terminal.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

std::string join_host(const std::string& root, const DrivePath& path) {
    std::string out = root;
    for (const std::string& part : path) {
        if (out.empty() || out.back() != '/') out += '/';
        out += part;
    }
    return out;
}

// What decides, for the entries of one directory, whether the user may write them without
// asking the system for each: a local filesystem mounted for writing whose permissions are the
// mode bits (and ACLs whose owner entry is the owner's bits).
struct WriteRule {
    bool local_writable = false;
    dev_t dev = 0;
    uid_t euid = 0;
};

WriteRule write_rule(int dir_fd) {
    WriteRule rule;
    struct statfs fs = {};
    struct stat st = {};
    if (fstatfs(dir_fd, &fs) != 0 || fstat(dir_fd, &st) != 0) return rule;
    const long local[] = {0xEF53 /* ext2-4 */, 0x58465342 /* xfs */, 0x9123683E /* btrfs */,
                          0x01021994 /* tmpfs */};
    bool known = std::find(std::begin(local), std::end(local), static_cast<long>(fs.f_type)) !=
                 std::end(local);
    rule.local_writable = known && !(fs.f_flags & ST_RDONLY);
    rule.dev = st.st_dev;
    rule.euid = geteuid();
    return rule;
}

// True when the entry is certainly writable for the user: a file or directory of its own with
// the owner's write bit, on the directory's filesystem, neither immutable nor append-only.
// Everything else is asked of the system.
bool surely_writable(const WriteRule& rule, const struct statx& st) {
    const uint64_t locks = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
    return rule.local_writable && (S_ISREG(st.stx_mode) || S_ISDIR(st.stx_mode)) &&
           st.stx_uid == rule.euid && (st.stx_mode & S_IWUSR) &&
           makedev(st.stx_dev_major, st.stx_dev_minor) == rule.dev &&
           (st.stx_attributes_mask & locks) == locks && !(st.stx_attributes & locks);
}

// Builds the entry of one host name in the directory open as dir_fd; false for names DOS must
// not see (links to directories, names that vanished).
bool host_entry(int dir_fd, const WriteRule& rule, const std::string& name, DosEntry* entry) {
    struct statx st = {};
    if (statx(dir_fd, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &st) != 0) return false;
    if (S_ISLNK(st.stx_mode)) {
        struct statx target = {};
        if (statx(dir_fd, name.c_str(), 0, STATX_BASIC_STATS, &target) == 0) {
            if (S_ISDIR(target.stx_mode)) return false;
            st = target;
        }
    }
    entry->host_name = name;
    entry->attrib = S_ISDIR(st.stx_mode)   ? ATTR_DIRECTORY
                    : S_ISREG(st.stx_mode) ? ATTR_ARCHIVE
                                           : ATTR_SYSTEM;
    if (name[0] == '.') entry->attrib |= ATTR_HIDDEN;
    if (!surely_writable(rule, st) && faccessat(dir_fd, name.c_str(), W_OK, AT_EACCESS) != 0)
        entry->attrib |= ATTR_READONLY;
    entry->size = S_ISREG(st.stx_mode) ? static_cast<uint32_t>(std::min<uint64_t>(
                                             static_cast<uint64_t>(st.stx_size), 0xFFFFFFFFu))
                                       : 0;
    dos_stamp(static_cast<time_t>(st.stx_mtime.tv_sec), &entry->date, &entry->time);
    entry->long_name = name;
    entry->full_size = S_ISREG(st.stx_mode) ? static_cast<uint64_t>(st.stx_size) : 0;
    entry->modified = st.stx_mtime.tv_sec;
    return true;
}

int open_flags(const char* mode) {
    bool plus = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
    case 'r': return plus ? O_RDWR : O_RDONLY;
    case 'w': return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    case 'a': return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    default: return -1;
    }
}

} // namespace

namespace {

constexpr time_t DAY = 86400;

// The local days of the moments stamped while a walk keeps its listings (the time zone does not
// change under a walk): the files of a disk are mostly of a few dozen days, and a moment of a day
// whose offset from Greenwich is the same from its start to its end is stamped from it without
// the zone's rules. A day is checked when a second moment falls in it. The days are kept in slots
// by their local day number, looked for with the offset of the last day met.
struct StampDay {
    time_t start = 0; // local midnight
    long offset = 0;  // seconds east of Greenwich at the moment stamped
    uint16_t date = 0;
    int state = 0; // 0: none, 1: not checked yet, 2: one offset all day, -1: not so
};
constexpr size_t KEPT_DAYS = 64;
struct StampDays {
    bool kept = false; // a walk is under way
    long offset = 0;   // of the last day met
    StampDay days[KEPT_DAYS];
};
StampDays stamp_days;

StampDay& day_slot(time_t when, long offset) {
    time_t local = when + offset;
    auto number = static_cast<uint64_t>(local >= 0 ? local / DAY : (local + 1) / DAY - 1);
    return stamp_days.days[number % KEPT_DAYS];
}

bool in_day(const StampDay& day, time_t when) {
    return day.state != 0 && when >= day.start && when - day.start < DAY;
}

// True when every second of the day has its offset: the day begins at 00:00:00 and ends at
// 23:59:59 of the same date with it (no change of offset, no leap second).
bool one_offset_all_day(const StampDay& day) {
    struct tm first = {}, last = {};
    time_t end = day.start + DAY - 1;
    return localtime_r(&day.start, &first) && localtime_r(&end, &last) &&
           first.tm_gmtoff == day.offset && last.tm_gmtoff == day.offset && first.tm_hour == 0 &&
           first.tm_min == 0 && first.tm_sec == 0 && last.tm_hour == 23 && last.tm_min == 59 &&
           last.tm_sec == 59 && first.tm_mday == last.tm_mday;
}

// The kept day of when, once checked to have one offset all day; null when there is none.
const StampDay* kept_day(time_t when) {
    if (!stamp_days.kept) return nullptr;
    StampDay& day = day_slot(when, stamp_days.offset);
    if (!in_day(day, when)) return nullptr;
    if (day.state == 1) day.state = one_offset_all_day(day) ? 2 : -1;
    return day.state == 2 ? &day : nullptr;
}

// Keeps the local day of when, whose local time is local (unless that day is kept already).
void keep_day(time_t when, const struct tm& local, uint16_t date) {
    stamp_days.offset = local.tm_gmtoff;
    StampDay& slot = day_slot(when, local.tm_gmtoff);
    if (in_day(slot, when)) return; // a day of two offsets, kept as such
    slot.start = when - (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
    slot.offset = local.tm_gmtoff;
    slot.date = date;
    slot.state = local.tm_sec < 60 ? 1 : 0;
}

} // namespace

// DOS packed date and time of a host time stamp, clamped to the years DOS can hold.
void dos_keep_stamp_days(bool on) {
    stamp_days = StampDays{};
    stamp_days.kept = on;
}

void dos_stamp(time_t when, uint16_t* date, uint16_t* time) {
    if (const StampDay* day = kept_day(when)) {
        auto second = static_cast<unsigned>(when - day->start);
        *date = day->date;
        *time = dos_pack_time(second / 3600, second / 60 % 60, second % 60);
        return;
    }
    struct tm local = {};
    if (localtime_r(&when, &local) == nullptr || local.tm_year + 1900 < 1980) {
        *date = dos_pack_date(1980, 1, 1);
        *time = 0;
        return;
    }
    if (local.tm_year + 1900 > 2107) {
        *date = dos_pack_date(2107, 12, 31);
        *time = dos_pack_time(23, 59, 58);
        return;
    }
    *date = dos_pack_date(static_cast<unsigned>(local.tm_year + 1900),
                          static_cast<unsigned>(local.tm_mon + 1),
                          static_cast<unsigned>(local.tm_mday));
    *time = dos_pack_time(static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
                          static_cast<unsigned>(local.tm_sec));
    if (stamp_days.kept) keep_day(when, local, *date);
}

int DosDrive::disk_free(DiskFree* out) {
    uint64_t total = 0;
    uint64_t free = 0;
    if (free_space(&total, &free) != 0) return 1;
    *out = disk_free_from_bytes(total, free);
    return 0;
}

bool HostDirDrive::ready() {
    // A directory that opens for reading (as opendir opens it).
    int fd = open(root_.c_str(), O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    return true;
}

int HostDirDrive::list(const DrivePath& dir, std::vector<DosEntry>* entries) {
    std::string base = join_host(root_, dir);
    int dir_fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return 1;
    DIR* handle = fdopendir(dir_fd);
    if (handle == nullptr) {
        close(dir_fd);
        return 1;
    }
    // A Ctrl-C is looked for now and then, when the listing may stop for it.
    constexpr size_t POLL_EVERY = 4096;
    auto broken = [&](size_t done) {
        if (!stop_on_break || done % POLL_EVERY != POLL_EVERY - 1) return false;
        term_key_waiting(); // reads what was typed; a Ctrl-C raises the break
        return dos_break_count() != break_baseline;
    };
    bool stopped = false;
    bool read_error = false; // the system could not read all of it (EIO: a bad sector)
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* found = readdir(handle);
        if (found == nullptr) {
            read_error = errno != 0;
            break;
        }
        if (broken(names.size())) {
            stopped = true;
            break;
        }
        const char* name = found->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 ||
            (dir.empty() && std::strcmp(name, LABEL_FILE) == 0))
            continue;
        names.emplace_back(name);
    }
    // The names in order by their places in the list (the names themselves stay where they are),
    // told apart by their first eight bytes where those differ.
    struct Place {
        uint64_t head; // the first eight bytes, the first one highest (zeros past the end)
        uint32_t index;
    };
    std::vector<Place> order(names.size());
    for (uint32_t i = 0; i < order.size(); ++i) {
        uint64_t head = 0;
        for (size_t k = 0; k < 8; ++k)
            head = head << 8 | (k < names[i].size() ? static_cast<uint8_t>(names[i][k]) : 0u);
        order[i] = {head, i};
    }
    std::sort(order.begin(), order.end(), [&](const Place& a, const Place& b) {
        return a.head != b.head ? a.head < b.head : names[a.index] < names[b.index];
    });
    entries->clear();
    entries->reserve(names.size());
    std::vector<std::string> shown;
    shown.reserve(names.size());
    WriteRule rule = write_rule(dirfd(handle));
    // A directory that can be listed but not entered (no search permission) cannot be read: the
    // names in it cannot be looked at.
    bool entered = !names.empty() || faccessat(AT_FDCWD, base.c_str(), X_OK, AT_EACCESS) == 0;
    for (const Place& place : order) {
        uint32_t i = place.index;
        if (stopped || broken(shown.size())) {
            stopped = true;
            break;
        }
        DosEntry& entry = entries->emplace_back();
        errno = 0;
        if (!host_entry(dirfd(handle), rule, names[i], &entry)) {
            entries->pop_back();
            if (errno == EACCES) entered = false;
            if (errno == EIO) read_error = true;
            continue;
        }
        shown.push_back(std::move(names[i]));
    }
    closedir(handle);
    if (!entered) {
        entries->clear();
        return 1;
    }
    std::vector<std::string> dos_names = dos_names_for(shown);
    for (size_t i = 0; i < entries->size(); ++i)
        (*entries)[i].dos_name = std::move(dos_names[i]);
    return stopped ? LIST_BROKEN : read_error ? LIST_READ_ERROR : 0;
}

int HostDirDrive::list_names(const DrivePath& dir, std::vector<DosEntry>* entries) {
    entries->clear();
    std::string base = join_host(root_, dir);
    int dir_fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return 1;
    DIR* handle = fdopendir(dir_fd);
    if (handle == nullptr) {
        close(dir_fd);
        return 1;
    }
    // As for list: the names of a directory that cannot be entered cannot be looked at.
    if (faccessat(AT_FDCWD, base.c_str(), X_OK, AT_EACCESS) != 0) {
        closedir(handle);
        return 1;
    }
    std::vector<std::pair<std::string, uint8_t>> found; // name, attributes
    while (const dirent* next = readdir(handle)) {
        const char* name = next->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 ||
            (dir.empty() && std::strcmp(name, LABEL_FILE) == 0))
            continue;
        uint8_t attrib = next->d_type == DT_DIR ? ATTR_DIRECTORY : ATTR_ARCHIVE;
        if (next->d_type != DT_DIR && next->d_type != DT_REG) {
            // A link (left out when it leads to a directory, as list leaves it out), or a name
            // whose kind the directory does not tell.
            struct statx st = {};
            if (statx(dirfd(handle), name, AT_SYMLINK_NOFOLLOW, STATX_TYPE, &st) != 0) continue;
            if (S_ISLNK(st.stx_mode)) {
                struct statx target = {};
                if (statx(dirfd(handle), name, 0, STATX_TYPE, &target) == 0) {
                    if (S_ISDIR(target.stx_mode)) continue;
                    st = target;
                }
            }
            attrib = S_ISDIR(st.stx_mode)   ? ATTR_DIRECTORY
                     : S_ISREG(st.stx_mode) ? ATTR_ARCHIVE
                                            : ATTR_SYSTEM;
        }
        if (name[0] == '.') attrib |= ATTR_HIDDEN;
        found.emplace_back(name, attrib);
    }
    closedir(handle);
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    names.reserve(found.size());
    for (const auto& [name, attrib] : found)
        names.push_back(name);
    std::vector<std::string> dos_names = dos_names_for(names);
    entries->resize(found.size());
    for (size_t i = 0; i < found.size(); ++i) {
        (*entries)[i].host_name = std::move(names[i]);
        (*entries)[i].dos_name = std::move(dos_names[i]);
        (*entries)[i].attrib = found[i].second;
    }
    return 0;
}

int HostDirDrive::entry_of(const DrivePath& path, DosEntry* entry) {
    if (path.empty()) return 1;
    std::string base = join_host(root_, DrivePath(path.begin(), path.end() - 1));
    int dir_fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return 1;
    bool found = host_entry(dir_fd, write_rule(dir_fd), path.back(), entry);
    close(dir_fd);
    return found ? 0 : 1;
}

int HostDirDrive::exact_name(const DrivePath& dir, const std::string& name, DosEntry* entry) {
    std::string base = join_host(root_, dir);
    struct statx st = {};
    if (statx(AT_FDCWD, join_host(base, {name}).c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &st) !=
            0 ||
        !(S_ISREG(st.stx_mode) || S_ISDIR(st.stx_mode)))
        return 1;
    // Only on a filesystem whose names differ in case (on others the name would be found by
    // another spelling of it), in a directory list_names could read.
    const long case_kept[] = {0xEF53 /* ext2-4 */, 0x58465342 /* xfs */, 0x9123683E /* btrfs */,
                              0x01021994 /* tmpfs */};
    struct statfs fs = {};
    if (statfs(base.c_str(), &fs) != 0 ||
        std::find(std::begin(case_kept), std::end(case_kept), static_cast<long>(fs.f_type)) ==
            std::end(case_kept) ||
        faccessat(AT_FDCWD, base.c_str(), R_OK | X_OK, AT_EACCESS) != 0)
        return 1;
    *entry = DosEntry{};
    entry->host_name = name;
    entry->attrib = S_ISDIR(st.stx_mode) ? ATTR_DIRECTORY : ATTR_ARCHIVE;
    return 0;
}

int HostDirDrive::free_space(uint64_t* total_bytes, uint64_t* free_bytes) {
    struct statvfs fs = {};
    if (statvfs(root_.c_str(), &fs) != 0) return 1;
    *total_bytes = static_cast<uint64_t>(fs.f_blocks) * fs.f_frsize;
    *free_bytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
    return 0;
}

FILE* HostDirDrive::open_read(const DrivePath& file) {
    return open_regular_file(join_host(root_, file), "rb");
}

int HostDirDrive::host_path(const DrivePath& path, std::string* out) {
    *out = join_host(root_, path);
    return 0;
}

FILE* open_regular_file(const std::string& host_path, const char* mode) {
    int flags = open_flags(mode);
    if (flags < 0) return nullptr;
    // Looked at before it is opened: opening a FIFO or a device can block or act on the device.
    struct stat seen = {};
    bool exists = lstat(host_path.c_str(), &seen) == 0;
    if (exists && S_ISLNK(seen.st_mode)) exists = stat(host_path.c_str(), &seen) == 0;
    if (exists ? !S_ISREG(seen.st_mode) : (flags & O_CREAT) == 0) return nullptr;
    int fd = open(host_path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    struct stat st = {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }
    FILE* stream = fdopen(fd, mode);
    if (stream == nullptr) close(fd);
    return stream;
}

DiskFree disk_free_from_bytes(uint64_t total_bytes, uint64_t free_bytes) {
    const uint64_t sector = 512;
    uint64_t per_cluster = 1;
    while (per_cluster < 128 && total_bytes / (sector * per_cluster) > 65535)
        per_cluster *= 2;
    uint64_t total = std::min<uint64_t>(total_bytes / (sector * per_cluster), 65535);
    uint64_t free = std::min(free_bytes / (sector * per_cluster), total);
    return DiskFree{static_cast<uint16_t>(per_cluster), static_cast<uint16_t>(free),
                    static_cast<uint16_t>(sector), static_cast<uint16_t>(total)};
}
