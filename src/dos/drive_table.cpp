// The drive table, host-directory drives, disk free space and the current drive and directory.
#include "dos/drive_table.h"

#include "dos/alias.h"
#include "dos/breaks.h"
#include "dos/clock.h"
#include "dos/cp437.h"
#include "dos/fat_image.h"
#include "dos/iso_image.h"
#include "dos/terminal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Adds a "/" only where the text so far does not end in one, so a root of "/" with the part "a"
// gives "/a" and not "//a". An empty path returns the root unchanged.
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
    // False until write_rule has proved otherwise; while it is false, surely_writable never says
    // yes and host_entry asks the system about each entry.
    bool local_writable = false;
    dev_t dev = 0;
    uid_t euid = 0;
};

WriteRule write_rule(int dir_fd) {
    WriteRule rule;
    struct statfs fs = {};
    struct stat st = {};
    // A failure here returns the default rule. That costs a faccessat per entry but gives no wrong
    // answer.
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
    // The mask test comes with the attribute test because a filesystem that does not report these
    // two flags leaves their mask bits clear. Not knowing then counts as not sure. The device
    // comparison catches an entry that is a mount point for another filesystem. For example, an
    // own file of mode 0644 passes, while one of mode 0444 fails and goes on to faccessat.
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
    // The link itself is examined first, since following it at once would hide that it is a link.
    // A link to a file then takes over the size, time and mode of its target. When the target
    // cannot be reached, the link's own data stays in place and the entry ends up as ATTR_SYSTEM
    // with size 0.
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
    // AT_EACCESS checks with the effective user, the same one surely_writable compares with. The
    // cheap test stands first, so the system call is made just for the doubtful entries.
    if (!surely_writable(rule, st) && faccessat(dir_fd, name.c_str(), W_OK, AT_EACCESS) != 0)
        entry->attrib |= ATTR_READONLY;
    // The size field has 32 bits, so a larger file is shown at the limit and not wrapped: 5 GiB
    // appears as 4294967295 bytes, not as 1 GiB.
    entry->size = S_ISREG(st.stx_mode) ? static_cast<uint32_t>(std::min<uint64_t>(
                                             static_cast<uint64_t>(st.stx_size), 0xFFFFFFFFu))
                                       : 0;
    dos_stamp(static_cast<time_t>(st.stx_mtime.tv_sec), &entry->date, &entry->time);
    return true;
}

// Translates an fopen mode to open flags; a "b" is ignored, so "rb" gives O_RDONLY and "r+b" gives
// O_RDWR. An unknown first letter gives -1, which open_regular_file turns into a failure.
int open_flags(const char* mode) {
    bool plus = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
    case 'r': return plus ? O_RDWR : O_RDONLY;
    case 'w': return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    case 'a': return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    default: return -1;
    }
}

// The real path of a directory, or "" when it cannot be resolved.
std::string real_dir(const std::string& path) {
    // With a null buffer realpath allocates the result itself, so it has to be freed here once it
    // is copied.
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) return std::string();
    std::string out = real;
    std::free(real);
    return out;
}

// Falls back to "/" when the working directory cannot be read, for instance because it was
// removed. reset can then still give C: a root.
std::string start_directory() {
    std::error_code error;
    std::filesystem::path cwd = std::filesystem::current_path(error);
    return error ? std::string("/") : cwd.string();
}

// Works on the text alone and leaves links unresolved: "/a/b/../c/" becomes "/a/c". The loop stops
// at one character so that "/" survives. If no absolute form can be made, the value comes back as
// it was.
std::string absolute_dir(const std::string& value) {
    std::error_code error;
    std::filesystem::path path = std::filesystem::absolute(value, error);
    if (error) return value;
    std::string out = path.lexically_normal().string();
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

// Returns a pointer into the given vector, so the result is valid just as long as that listing is
// held; null means no match.
const DosEntry* find_component(const std::vector<DosEntry>& entries, const std::string& name) {
    std::string upper = dos_upper(name);
    // DOS reads "NOTES." as the name NOTES without an extension.
    std::string dos_form =
        upper.size() > 1 && upper.back() == '.' ? upper.substr(0, upper.size() - 1) : upper;
    // The DOS names of the whole directory are tried before any host name. An entry found by its
    // DOS name therefore wins even if an earlier entry's host name would match as well.
    for (const DosEntry& entry : entries)
        if (entry.dos_name == dos_form) return &entry;
    for (const DosEntry& entry : entries)
        if (dos_upper(utf8_to_cp437(entry.host_name)) == upper) return &entry;
    return nullptr;
}

// The host name a new file gets: the upper-case 8.3 form of the DOS name (longer fields cut as
// DOS cuts them). False when DOS could not create such a name.
bool create_name(const std::string& name, std::string* host_name) {
    // The first dot separates the fields. "longfilename.text" is cut to "longfile" and "tex" and
    // gives "LONGFILE.TEX". Without a dot, the minimum with 8 also takes care of npos. The output
    // is written only after the check has passed.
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
    // The path must not be empty, because its last part is split off to list the parent directory.
    // If the listing fails or has no such name, the entry keeps what it held.
    DriveTable::Listing entries =
        drive_table().listing(medium, DrivePath(path.begin(), path.end() - 1));
    if (entries == nullptr) return;
    for (const DosEntry& candidate : *entries)
        if (candidate.host_name == path.back()) *entry = candidate;
}

// The key of a kept listing: the medium and the host names of the directory.
std::string listing_key(const DosDrive* medium, const DrivePath& dir) {
    // The address stands for the medium, so kept listings have to be dropped when a medium is
    // replaced: a new object could get the old address and be answered with the old disk's files.
    // A host file name cannot contain "/", which keeps the parts apart.
    std::string key = std::to_string(reinterpret_cast<uintptr_t>(medium));
    for (const std::string& part : dir) {
        key += '/';
        key += part;
    }
    return key;
}

// The medium behind a drive that holds nothing: never ready.
class EmptyDrive : public DosDrive {
  public:
    // resolve_dos_name and dos_disk_free test this first and raise the not-ready handler on false.
    // The other methods report failure too, so code that goes straight to them gets an error and
    // no stale data.
    bool ready() override { return false; }
    int list(const DrivePath&, std::vector<DosEntry>*) override { return 1; }
    int free_space(uint64_t*, uint64_t*) override { return 1; }
    FILE* open_read(const DrivePath&) override { return nullptr; }
    int label(VolumeLabel*) override { return 1; }
    int write_label(const std::string&) override { return 1; }
    int remove_label() override { return 1; }
    int host_path(const DrivePath&, std::string*) override { return 1; }
};

// A disk image (a regular file or a block device: a CD-ROM image when it says so, otherwise a
// FAT image) or a host directory.
std::unique_ptr<DosDrive> make_medium(const std::string& host_path) {
    struct stat st = {};
    bool exists = stat(host_path.c_str(), &st) == 0;
    if (exists && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
        // The CD-ROM test has to come first, because whatever fails it is taken for a FAT image
        // without a further look.
        if (is_iso_image(host_path)) return std::make_unique<IsoImageDrive>(host_path);
        return std::make_unique<FatImageDrive>(host_path);
    }
    // A CD-ROM image that is not there yet is known by its name.
    if (!exists && is_iso_image(host_path)) return std::make_unique<IsoImageDrive>(host_path);
    // Directories arrive here, and so do paths that do not exist and are not known as CD-ROM
    // images. For those, HostDirDrive::ready stays false until the directory can be opened.
    return std::make_unique<HostDirDrive>(host_path);
}

// The media of a drive variable: host paths separated by ":", as in PATH.
std::vector<std::string> media_list(const char* value) {
    std::vector<std::string> media;
    std::string part;
    for (const char* p = value;; ++p) {
        // The closing zero is treated like a separator, so the last part is stored before the loop
        // ends. Empty parts are skipped: "a::b" gives two media, and ":" gives none.
        if (*p == ':' || *p == '\0') {
            if (!part.empty()) media.push_back(absolute_dir(part));
            part.clear();
            if (*p == '\0') break;
        } else {
            part += *p;
        }
    }
    return media;
}

// Keeps empty parts: "\A\\B" gives "", "A", "", "B", and an empty text gives one empty part. The
// callers skip them, so leading, doubled and trailing separators do no harm.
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

// The parts of an absolute host path, with "." and ".." taken away lexically.
std::vector<std::string> host_parts(const std::string& path) {
    std::vector<std::string> parts;
    for (const std::string& part : split_components(path)) {
        if (part.empty() || part == ".") continue;
        // A ".." at the top has nothing to remove and is dropped, so "/../a/./b" gives "a" and
        // "b".
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    return parts;
}

// Joins just the first count parts; a count of 0 gives "/", the host root.
std::string host_join(const std::vector<std::string>& parts, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out += "/" + parts[i];
    return out.empty() ? "/" : out;
}

bool is_host_dir(const std::string& path) {
    // stat follows links, so a link to a directory counts as a directory here, although host_entry
    // hides it from DOS.
    struct stat st = {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The DOS name, after "X:\", of a place on a medium: the directories below its root (host
// names, each shown by its DOS name), then directories that do not exist yet and the leaf. False
// when a directory on the way is not one the drive shows (a link to a directory).
bool dos_text_on_medium(DosDrive* medium, const std::vector<std::string>& below,
                        const std::vector<std::string>& missing, const std::string& leaf,
                        std::string* text) {
    // Appends to text, which the caller has started with "X:\". After a false result text may hold
    // part of a name and must be thrown away.
    DrivePath walked;
    std::vector<DosEntry> entries;
    for (const std::string& part : below) {
        if (medium->list(walked, &entries) != 0) return false;
        auto found = std::find_if(entries.begin(), entries.end(), [&](const DosEntry& e) {
            return e.host_name == part && (e.attrib & ATTR_DIRECTORY);
        });
        if (found == entries.end()) return false;
        *text += found->dos_name + "\\";
        walked.push_back(part);
    }
    for (const std::string& part : missing)
        *text += dos_upper(utf8_to_cp437(part)) + "\\";
    // Without a leaf the name keeps its closing backslash, as in "C:\GAMES\".
    if (leaf.empty()) return true;
    // If a directory on the way is missing, the leaf cannot exist either, so no listing is read.
    // An existing leaf takes its listed DOS name; any other is given in upper case in code page
    // 437.
    if (missing.empty() && medium->list(walked, &entries) == 0)
        for (const DosEntry& entry : entries)
            if (entry.host_name == leaf) {
                *text += entry.dos_name;
                return true;
            }
    *text += dos_upper(utf8_to_cp437(leaf));
    return true;
}

} // namespace

// DOS packed date and time of a host time stamp, clamped to the years DOS can hold.
void dos_stamp(time_t when, uint16_t* date, uint16_t* time) {
    struct tm local = {};
    // A time that localtime_r cannot convert is treated like one before 1980. tm_year counts from
    // 1900, hence the addition.
    if (localtime_r(&when, &local) == nullptr || local.tm_year + 1900 < 1980) {
        *date = dos_pack_date(1980, 1, 1);
        *time = 0;
        return;
    }
    // The packed date keeps the year in 7 bits counted from 1980, which ends at 1980 + 127 = 2107.
    // The last second is 58 because DOS stores time in steps of two seconds.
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
}

// Turns the byte counts of free_space into cluster figures. The output is left untouched when
// free_space fails.
int DosDrive::disk_free(DiskFree* out) {
    uint64_t total = 0;
    uint64_t free = 0;
    if (free_space(&total, &free) != 0) return 1;
    *out = disk_free_from_bytes(total, free);
    return 0;
}

bool HostDirDrive::ready() {
    // Opening the directory proves that it can be read, which a mere stat would not show.
    DIR* dir = opendir(root_.c_str());
    if (dir == nullptr) return false;
    closedir(dir);
    return true;
}

// Collects the names first, sorts them, builds an entry for each and assigns the DOS names last,
// when the set of shown names is known. A result of 1 leaves entries untouched, whereas
// LIST_BROKEN comes with the part finished so far.
int HostDirDrive::list(const DrivePath& dir, std::vector<DosEntry>* entries) {
    std::string base = join_host(root_, dir);
    int dir_fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return 1;
    DIR* handle = fdopendir(dir_fd);
    if (handle == nullptr) {
        // fdopendir takes over the descriptor only on success, so it is closed by hand here. Later
        // closedir closes both, and a separate close would be wrong.
        close(dir_fd);
        return 1;
    }
    // A Ctrl-C is looked for now and then, when the listing may stop for it.
    constexpr size_t POLL_EVERY = 4096;
    auto broken = [&](size_t done) {
        // True at 4095, 8191 and so on, so a directory with fewer names never polls the keyboard.
        // The break count is compared with the baseline and not with the count before the poll, so
        // a break raised earlier in the same period stops the listing too.
        if (!stop_on_break || done % POLL_EVERY != POLL_EVERY - 1) return false;
        term_key_waiting(); // reads what was typed; a Ctrl-C raises the break
        return dos_break_count() != break_baseline;
    };
    bool stopped = false;
    std::vector<std::string> names;
    while (const dirent* found = readdir(handle)) {
        if (broken(names.size())) {
            stopped = true;
            break;
        }
        const char* name = found->d_name;
        // The file named by LABEL_FILE is left out in the root of the drive only; in a
        // subdirectory the same name is an ordinary file.
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 ||
            (dir.empty() && std::strcmp(name, LABEL_FILE) == 0))
            continue;
        names.emplace_back(name);
    }
    // readdir promises no order. Sorting gives dos_names_for the names in the same sequence each
    // time the directory is read unchanged.
    std::sort(names.begin(), names.end());
    entries->clear();
    entries->reserve(names.size());
    std::vector<std::string> shown;
    shown.reserve(names.size());
    WriteRule rule = write_rule(dirfd(handle));
    for (std::string& name : names) {
        // If the break came while names were being read, this loop ends at once and the result is
        // empty. If it comes here, the entries built so far are kept.
        if (stopped || broken(shown.size())) {
            stopped = true;
            break;
        }
        DosEntry entry;
        // A rejected name enters neither vector. This keeps entries and shown in step, which the
        // assignment of DOS names by index relies on, and a hidden link takes part in no DOS name.
        if (!host_entry(dirfd(handle), rule, name, &entry)) continue;
        entries->push_back(std::move(entry));
        shown.push_back(std::move(name));
    }
    closedir(handle);
    std::vector<std::string> dos_names = dos_names_for(shown);
    for (size_t i = 0; i < entries->size(); ++i)
        (*entries)[i].dos_name = std::move(dos_names[i]);
    return stopped ? LIST_BROKEN : 0;
}

int HostDirDrive::free_space(uint64_t* total_bytes, uint64_t* free_bytes) {
    struct statvfs fs = {};
    // Both counts are in units of f_frsize. Of the free blocks, f_bavail is used, which leaves out
    // those reserved for the superuser.
    if (statvfs(root_.c_str(), &fs) != 0) return 1;
    *total_bytes = static_cast<uint64_t>(fs.f_blocks) * fs.f_frsize;
    *free_bytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
    return 0;
}

FILE* HostDirDrive::open_read(const DrivePath& file) {
    return open_regular_file(join_host(root_, file), "rb");
}

// Pure text work: nothing is looked up, so it also succeeds for a file that does not exist yet.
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
    // A link is judged by its target. One that leads nowhere counts as missing, so reading fails
    // while a creating mode may still go on.
    if (exists && S_ISLNK(seen.st_mode)) exists = stat(host_path.c_str(), &seen) == 0;
    // What exists must be a regular file; what does not exist is accepted just for the modes with
    // O_CREAT.
    if (exists ? !S_ISREG(seen.st_mode) : (flags & O_CREAT) == 0) return nullptr;
    // The path may change between the look and this call. O_NONBLOCK keeps the open from waiting
    // should a FIFO now stand there.
    int fd = open(host_path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    struct stat st = {};
    // Checks again, this time on the descriptor itself, that a regular file was opened. Then
    // O_NONBLOCK is removed, so the stream gets ordinary blocking behaviour.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }
    FILE* stream = fdopen(fd, mode);
    // The stream owns the descriptor once fdopen succeeds; on failure it is still ours to close.
    if (stream == nullptr) close(fd);
    return stream;
}

DiskFree disk_free_from_bytes(uint64_t total_bytes, uint64_t free_bytes) {
    const uint64_t sector = 512;
    uint64_t per_cluster = 1;
    // Doubles the cluster size until the count fits in 16 bits. 104857600 bytes are 204800
    // sectors: 1 and 2 sectors per cluster give 204800 and 102400, both too many, and 4 gives
    // 51200, which fits. The size stops at 128 sectors, so beyond about 4 GiB the total is held at
    // 65535.
    while (per_cluster < 128 && total_bytes / (sector * per_cluster) > 65535)
        per_cluster *= 2;
    uint64_t total = std::min<uint64_t>(total_bytes / (sector * per_cluster), 65535);
    // Free space is held to the shown total, so a huge disk cannot report more free clusters than
    // it has.
    uint64_t free = std::min(free_bytes / (sector * per_cluster), total);
    return DiskFree{static_cast<uint16_t>(per_cluster), static_cast<uint16_t>(free),
                    static_cast<uint16_t>(sector), static_cast<uint16_t>(total)};
}

DriveTable& drive_table() {
    // Filled on first use, so the table works even before dos_drives_init. Nothing that reset runs
    // may call drive_table(), since re-entering the initialisation of a static is undefined
    // behaviour.
    static DriveTable table = [] {
        DriveTable first;
        first.reset();
        return first;
    }();
    return table;
}

void DriveTable::reset() {
    std::string start = start_directory();
    std::string c_root = start;
    for (int drive = 0; drive < 26; ++drive) {
        Slot& slot = slots_[drive];
        // Clears the whole slot, including directories mapped by map_drive, the current directory
        // and the place in the list of media.
        slot = Slot{};
        std::string variable = std::string("VKADRIVE_") + static_cast<char>('A' + drive);
        const char* value = std::getenv(variable.c_str());
        if (value != nullptr) slot.media = media_list(value);
        // Index 2 is C:. It falls back to the working directory when its variable is unset or
        // names no media, so C: always has a medium, which set_start_dir depends on.
        if (drive == 2 && slot.media.empty()) slot.media.push_back(start);
        if (drive == 2) c_root = slot.media.front();
        // Only the first medium of a list is built now; the others are made when they are loaded.
        if (!slot.media.empty()) slot.medium = make_medium(slot.media.front());
    }
    current_drive_ = 2;
    keep_depth_ = 0;
    // The old media are gone by now and their addresses may be used again, so no listing keyed by
    // them may remain.
    drop_listings();
    set_start_dir(c_root, start);
}

// Makes the current directory of C: the place of the working directory below C:'s root.
void DriveTable::set_start_dir(const std::string& root, const std::string& cwd) {
    // Both paths are resolved first, so a link in either of them does not hide that one lies below
    // the other.
    std::string real_root = real_dir(root);
    std::string real_cwd = real_dir(cwd);
    if (real_root.empty() || real_cwd.empty()) return;
    // The closing slash makes the comparison stop at a whole name: "/work/a" must not count as
    // holding "/work/ab". When both directories are the same the comparison fails as well, which
    // leaves C: at its root, the right place.
    if (real_root.back() != '/') real_root += '/';
    if (real_cwd.compare(0, real_root.size(), real_root) != 0) return;
    Slot& slot = slots_[2];
    DrivePath path;
    std::string text;
    for (const std::string& part : split_components(real_cwd.substr(real_root.size()))) {
        if (part.empty()) continue;
        std::vector<DosEntry> entries;
        // Each part is looked up through the medium to learn its DOS name. The results are
        // collected in local variables and stored at the end, so an early return leaves the root
        // as current directory and never half a path.
        if (slot.medium->list(path, &entries) != 0) return;
        auto found = std::find_if(entries.begin(), entries.end(),
                                  [&](const DosEntry& e) { return e.host_name == part; });
        if (found == entries.end() || !(found->attrib & ATTR_DIRECTORY)) return;
        path.push_back(part);
        text += (text.empty() ? "" : "\\") + found->dos_name;
    }
    slot.cwd = path;
    slot.cwd_text = text;
}

DosDrive* DriveTable::medium(int drive) const {
    // Accepts any number, so callers can pass on the -1 of a bad drive letter and get the same
    // null as for a drive without a medium. The slot keeps ownership; the pointer goes stale when
    // the medium is changed.
    if (drive < 0 || drive >= 26) return nullptr;
    return slots_[drive].medium.get();
}

int DriveTable::next_medium(int drive) {
    if (medium(drive) == nullptr) return 1;
    Slot& slot = slots_[drive];
    // A drive with one medium (a directory, a floppy drive whose disks the user swaps, the drive
    // the catalogue lives on) keeps it; only a list of media runs out.
    if (slot.media.size() <= 1) return 0;
    // Done before the old medium is destroyed, because the keys contain its address. The current
    // directory belonged to the old disk and goes as well.
    drop_listings();
    slot.cwd.clear();
    slot.cwd_text.clear();
    // loaded runs from 0 to the number of media, where the last value means that the list has run
    // out. With two media the first call loads the second and returns 0; the next puts in the
    // EmptyDrive and returns 1, as does each call after that.
    if (slot.loaded < slot.media.size()) ++slot.loaded;
    if (slot.loaded == slot.media.size()) {
        slot.medium = std::make_unique<EmptyDrive>();
        return 1;
    }
    slot.medium = make_medium(slot.media[slot.loaded]);
    return 0;
}

int DriveTable::load_medium_with_label(int drive, const std::string& label11, size_t* previous) {
    if (medium(drive) == nullptr || slots_[drive].media.size() <= 1) return 1;
    Slot& slot = slots_[drive];
    *previous = slot.loaded;
    // The names are compared exactly, so label11 must already be padded to the 11 characters of a
    // volume label; dos_load_medium_with_label does this.
    auto has_label = [&](DosDrive* candidate) {
        VolumeLabel found;
        return candidate->ready() && candidate->label(&found) == 0 && found.name == label11;
    };
    // A matching medium that is already loaded stays, along with its current directory. The range
    // check passes over the EmptyDrive at the end of the list.
    if (slot.loaded < slot.media.size() && has_label(slot.medium.get())) return 0;
    for (size_t place = 0; place < slot.media.size(); ++place) {
        if (place == slot.loaded) continue;
        // Each candidate is opened beside the loaded medium and takes its place only on a match.
        // If none fits, the drive is left as it was.
        std::unique_ptr<DosDrive> candidate = make_medium(slot.media[place]);
        if (!has_label(candidate.get())) continue;
        drop_listings();
        slot.medium = std::move(candidate);
        slot.loaded = place;
        slot.cwd.clear();
        slot.cwd_text.clear();
        return 0;
    }
    return 1;
}

void DriveTable::load_medium(int drive, size_t place) {
    if (medium(drive) == nullptr) return;
    Slot& slot = slots_[drive];
    // Asking for the place already loaded changes nothing, so the current directory survives.
    if (slot.media.size() <= 1 || place == slot.loaded) return;
    drop_listings();
    slot.cwd.clear();
    slot.cwd_text.clear();
    // A place at or past the end means the empty drive. The value that load_medium_with_label
    // stored in previous can therefore be given back here even if the list had run out.
    slot.loaded = std::min(place, slot.media.size());
    if (slot.loaded == slot.media.size())
        slot.medium = std::make_unique<EmptyDrive>();
    else
        slot.medium = make_medium(slot.media[slot.loaded]);
}

// Returns shared ownership, so a listing in use survives drop_listings. Null means that the
// directory could not be read.
DriveTable::Listing DriveTable::listing(DosDrive* medium, const DrivePath& dir) {
    std::string key;
    if (keep_depth_ > 0) {
        key = listing_key(medium, dir);
        auto found = kept_.find(key);
        if (found != kept_.end()) return found->second;
    }
    auto entries = std::make_shared<std::vector<DosEntry>>();
    // A listing may be cut short by Ctrl-C only inside a keep_listings period. The flag is cleared
    // right after the call, so it does not affect a later direct use of the medium.
    medium->stop_on_break = keep_depth_ > 0;
    medium->break_baseline = break_baseline_;
    int rc = medium->list(dir, entries.get());
    medium->stop_on_break = false;
    if (rc == DosDrive::LIST_BROKEN) return entries; // part of it: never kept
    if (rc != 0) return nullptr;
    if (keep_depth_ > 0) kept_.emplace(std::move(key), entries);
    return entries;
}

void DriveTable::keep_listings(bool on) {
    // Periods may nest. Just the outermost one sets the baseline, so a break during an inner
    // period is still seen after that one ends.
    if (on && keep_depth_ == 0) break_baseline_ = dos_break_count();
    keep_depth_ += on ? 1 : -1;
    // Leaving the outermost period drops the listings, so later changes on disk are seen again.
    // One end too many is brought back to 0 and does no harm.
    if (keep_depth_ <= 0) {
        keep_depth_ = 0;
        drop_listings();
    }
}

DosCriticalHandler DriveTable::set_critical_handler(DosCriticalHandler handler) {
    // The old handler is returned so that the caller can put it back; null means that no handler
    // is called.
    DosCriticalHandler previous = critical_handler_;
    critical_handler_ = handler;
    return previous;
}

void DriveTable::raise_not_ready(int drive) const {
    if (critical_handler_ != nullptr) critical_handler_(drive);
}

int DriveTable::medium_place(int drive, MediumPlace* out) const {
    // A drive with one medium has no place in a list, so it reports failure just as a missing
    // drive does.
    if (medium(drive) == nullptr || slots_[drive].media.size() <= 1) return 1;
    const Slot& slot = slots_[drive];
    *out = MediumPlace{};
    // Counts from 1 for display. With three media that have run out, place is 4 and count is 3,
    // and the name is not filled in.
    out->place = slot.loaded + 1;
    out->count = slot.media.size();
    if (slot.loaded < slot.media.size()) {
        const std::string& path = slot.media[slot.loaded];
        // If the path has no slash, npos + 1 wraps to 0 and the whole text is the name.
        out->name = utf8_to_cp437(path.substr(path.find_last_of('/') + 1));
        out->directory = dynamic_cast<HostDirDrive*>(slot.medium.get()) != nullptr;
    }
    return 0;
}

int DriveTable::map_drive(int drive, const std::string& host_dir) {
    // Refuses a drive that already has a medium. The drive number must lie within 0 to 25, as it
    // indexes the slots directly.
    if (medium(drive) != nullptr) return 1;
    Slot& slot = slots_[drive];
    slot = Slot{};
    slot.media.push_back(host_dir);
    slot.medium = make_medium(host_dir);
    return 0;
}

int dos_name_of_host_path(const std::string& dir, const std::string& leaf, size_t limit,
                          std::string* dos_name) {
    std::vector<std::string> parts = host_parts(dir);
    std::vector<std::string> missing;
    // Moves parts from the end to missing until an existing directory is left. If just "/work"
    // exists, "/work/new/sub" leaves "/work" and puts "new" and "sub" into missing, in that order.
    while (!parts.empty() && !is_host_dir(host_join(parts, parts.size()))) {
        missing.insert(missing.begin(), parts.back());
        parts.pop_back();
    }
    // Resolved because the drive roots below are resolved too; only then can the two be compared
    // part by part.
    std::string real = real_dir(host_join(parts, parts.size()));
    if (real.empty()) return 1;
    std::vector<std::string> real_parts = host_parts(real);

    // The drives whose directory holds it, the nearest first.
    DriveTable& table = drive_table();
    std::vector<std::pair<size_t, int>> holders;
    for (int drive = 0; drive < 26; ++drive) {
        // Image drives and empty slots give null here and are passed over, since their contents
        // have no host directory.
        auto* host = dynamic_cast<HostDirDrive*>(table.medium(drive));
        std::string root = host != nullptr ? real_dir(host->root()) : std::string();
        if (root.empty()) continue;
        std::vector<std::string> root_parts = host_parts(root);
        if (root_parts.size() <= real_parts.size() &&
            std::equal(root_parts.begin(), root_parts.end(), real_parts.begin()))
            holders.emplace_back(root_parts.size(), drive);
    }
    // A deeper root leaves fewer directories to spell out and so tends to give a shorter name.
    // Among equal roots the stable sort keeps the order of the drive letters.
    std::stable_sort(holders.begin(), holders.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [depth, drive] : holders) {
        std::string text = std::string(1, static_cast<char>('A' + drive)) + ":\\";
        // The parts beyond the drive's root: with the root "/work" and the place "/work/a/b",
        // depth is 1 and below holds "a" and "b".
        std::vector<std::string> below(real_parts.begin() + static_cast<long>(depth),
                                       real_parts.end());
        // The limit covers the whole name with its "X:\". A holder whose name is too long or
        // passes through a hidden directory is skipped for the next one.
        if (dos_text_on_medium(table.medium(drive), below, missing, leaf, &text) &&
            text.size() <= limit) {
            *dos_name = text;
            return 0;
        }
    }
    // No drive could name the place, so the first free letter from D: on is mapped to the
    // directory itself, which leaves nothing below the root to spell out. The mapping stays in the
    // table after the return.
    for (int drive = 3; drive < 26; ++drive) {
        if (table.map_drive(drive, real) != 0) continue;
        std::string text = std::string(1, static_cast<char>('A' + drive)) + ":\\";
        dos_text_on_medium(table.medium(drive), {}, missing, leaf, &text);
        *dos_name = text;
        return 0;
    }
    return 1;
}

// Walks the name part by part from the root or the current directory. Returns 1 if the drive or
// the way to the last part fails. A missing last part still returns 0, with exists false, so the
// caller has to look at exists.
int resolve_dos_name(const char* dos_name, bool for_create, ResolvedName* out) {
    DriveTable& table = drive_table();
    std::string name = dos_name != nullptr ? dos_name : "";
    *out = ResolvedName{};
    out->drive = table.current_drive();
    if (name.size() >= 2 && name[1] == ':') {
        char letter = static_cast<char>(dos_upper_char(static_cast<uint8_t>(name[0])));
        // A character that is no letter gives -1, for which medium() returns null, so the name is
        // refused just below.
        out->drive = letter >= 'A' && letter <= 'Z' ? letter - 'A' : -1;
        name.erase(0, 2);
    }
    out->medium = table.medium(out->drive);
    if (out->medium == nullptr) return 1;
    if (!out->medium->ready()) {
        table.raise_not_ready(out->drive);
        return 1;
    }
    bool absolute = !name.empty() && (name[0] == '\\' || name[0] == '/');
    // Runs parallel to out->path, one entry for each part. Both must grow and shrink together,
    // since the last entry tells whether the walk may go deeper.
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
    for (const std::string& part : split_components(name)) {
        if (part.empty()) continue;
        // Nothing may follow a part that does not exist or is a file. With B missing, "A\B\C"
        // fails at C. The test stands before "." and "..", so "FILE\.." fails too, whereas a mere
        // closing backslash was skipped above.
        if (created || (!trail.empty() && !(trail.back().attrib & ATTR_DIRECTORY))) return 1;
        if (part == ".") continue;
        if (part == "..") {
            // At the root ".." has no effect, so the path cannot leave the medium.
            if (!out->path.empty()) {
                out->path.pop_back();
                trail.pop_back();
            }
            continue;
        }
        // Holding the listing here keeps the found pointer valid until the entry has been copied
        // into the trail.
        DriveTable::Listing entries = table.listing(out->medium, out->path);
        if (entries == nullptr) return 1;
        const DosEntry* found = find_component(*entries, part);
        if (found != nullptr) {
            out->path.push_back(found->host_name);
            trail.push_back(*found);
            continue;
        }
        DosEntry fresh;
        // When nothing is to be created, the name is passed on as typed, without the 8.3 cut. For
        // a new file it must pass create_name, and a name DOS could not make is refused.
        if (!for_create)
            fresh.host_name = cp437_to_utf8(part);
        else if (!create_name(part, &fresh.host_name))
            return 1;
        out->path.push_back(fresh.host_name);
        trail.push_back(fresh);
        created = true;
    }
    out->exists = !created;
    // The root has no entry of its own in a listing, so it is described as a plain directory.
    out->entry.attrib = ATTR_DIRECTORY;
    if (!trail.empty()) out->entry = trail.back();
    if (out->exists && !out->path.empty() && out->entry.dos_name.empty())
        lookup_entry(out->medium, out->path, &out->entry);
    return 0;
}

void dos_drives_init() {
    // Also usable later on: it reads the environment again and discards swapped media, mapped
    // drives and current directories.
    drive_table().reset();
}

void dos_keep_listings_begin() {
    // Must be paired with dos_keep_listings_end. In between, a directory is read once and changes
    // on the host go unseen.
    drive_table().keep_listings(true);
}

void dos_keep_listings_end() {
    drive_table().keep_listings(false);
}

int dos_current_drive() {
    return drive_table().current_drive();
}

int dos_current_dir(int drive, char* buffer, size_t size) {
    DriveTable& table = drive_table();
    // In this and the other dos_ functions that take a drive, 0 means the current drive and 1
    // means A:, while the table counts A: as 0.
    int index = drive == 0 ? table.current_drive() : drive - 1;
    if (table.medium(index) == nullptr) return 1;
    const std::string& text = table.current_dir_text(index);
    // The buffer must also hold the closing zero: "GAMES" needs a size of 6. The text has neither
    // drive letter nor leading backslash and is empty at the root.
    if (buffer == nullptr || text.size() >= size) return 1;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 0;
}

DiskFree dos_disk_free(int drive) {
    // 0xFFFF in the first field marks the failure. It cannot be mistaken for a figure from
    // disk_free_from_bytes, which goes no higher than 128 there.
    const DiskFree invalid = {0xFFFF, 0, 0, 0};
    DriveTable& table = drive_table();
    int index = drive == 0 ? table.current_drive() : drive - 1;
    DosDrive* medium = table.medium(index);
    if (medium == nullptr) return invalid;
    DiskFree figures = {};
    // An unready medium is not asked for its figures. Either failure calls the critical handler
    // before the invalid result is returned.
    if (!medium->ready() || medium->disk_free(&figures) != 0) {
        table.raise_not_ready(index);
        return invalid;
    }
    return figures;
}

int dos_next_medium(int drive) {
    DriveTable& table = drive_table();
    return table.next_medium(drive == 0 ? table.current_drive() : drive - 1);
}

int dos_load_medium_with_label(int drive, const char* label11, int* previous) {
    DriveTable& table = drive_table();
    std::string label = label11 != nullptr ? label11 : "";
    // Volume labels are compared as 11 characters filled with blanks, so "DISK1" gets six blanks
    // and a longer text is cut.
    label.resize(11, ' ');
    size_t held = 0;
    if (table.load_medium_with_label(drive == 0 ? table.current_drive() : drive - 1, label,
                                     &held) != 0)
        return 1;
    *previous = static_cast<int>(held);
    return 0;
}

void dos_load_medium(int drive, int place) {
    DriveTable& table = drive_table();
    // Tested before the conversion to size_t, where -1 would become a huge place and load the
    // empty drive.
    if (place < 0) return;
    table.load_medium(drive == 0 ? table.current_drive() : drive - 1, static_cast<size_t>(place));
}

int dos_medium_place(int drive, MediumPlace* out) {
    DriveTable& table = drive_table();
    return table.medium_place(drive == 0 ? table.current_drive() : drive - 1, out);
}

bool dos_cdrom_drive(int drive) {
    DriveTable& table = drive_table();
    DosDrive* medium = table.medium(drive == 0 ? table.current_drive() : drive - 1);
    // A drive without a medium gives false, the same answer as a drive that is no CD-ROM.
    return medium != nullptr && medium->cdrom();
}

bool dos_boot_record(int drive) {
    DriveTable& table = drive_table();
    DosDrive* medium = table.medium(drive == 0 ? table.current_drive() : drive - 1);
    return medium != nullptr && medium->boot_record();
}

DosCriticalHandler dos_set_critical_handler(DosCriticalHandler handler) {
    return drive_table().set_critical_handler(handler);
}

void dos_disk_reset() {
    // With a null argument fflush writes out the buffers of all open output streams of the
    // process. This hands the data to the system but does not force it onto the disk.
    std::fflush(nullptr);
}

DosMedia DriveTable::media(int drive) const {
    DosMedia info;
    // A drive without a medium returns the default DosMedia. Unlike medium_place, this also
    // answers for a drive with a single medium.
    if (medium(drive) == nullptr) return info;
    const Slot& slot = slots_[drive];
    info.count = slot.media.size();
    info.loaded = slot.loaded;
    // Once the list has run out, loaded equals count and there is no path to give.
    if (slot.loaded < slot.media.size()) info.host_path = slot.media[slot.loaded];
    return info;
}

DosMedia dos_media(int drive) {
    DriveTable& table = drive_table();
    return table.media(drive == 0 ? table.current_drive() : drive - 1);
}
