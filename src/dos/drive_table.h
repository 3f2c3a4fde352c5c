// The drive table behind the DOS drive services: which medium each letter reaches, the current
// drive and directories, and how a DOS name is found on its drive.
#pragma once
#include "dos/drives.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// One entry of a directory as a drive shows it to DOS.
struct DosEntry {
    std::string host_name; // the name the medium keeps (UTF-8 for a host directory)
    std::string dos_name;  // the 8.3 name DOS shows (CP437)
    uint8_t attrib = 0;
    uint16_t time = 0;
    uint16_t date = 0;
    uint32_t size = 0;
    // What the medium keeps beyond DOS: its long name (UTF-8, empty when it has none), the true
    // size and the modification time in seconds since 1970 (INT64_MIN when unknown).
    std::string long_name;
    uint64_t full_size = 0;
    int64_t modified = INT64_MIN;
};

// A place on a drive: the host names of the directories from the root, then the entry's own.
using DrivePath = std::vector<std::string>;

// The volume label of a medium as DOS keeps it.
struct VolumeLabel {
    std::string name; // 11 characters, blank-padded (CP437)
    uint16_t time = 0;
    uint16_t date = 0;
};

// What a drive letter reaches. Each kind of medium implements it.
class DosDrive {
  public:
    virtual ~DosDrive() = default;
    // False when the medium cannot be read (not inserted, removed, unreadable).
    virtual bool ready() = 0;
    // The entries of a directory in the medium's order (a host directory: sorted by host name;
    // a disk image: directory order), without "." and "..". Returns 0, LIST_READ_ERROR when the
    // medium failed to give part of it (a bad sector, a part past the end of a disk image; the
    // entries are what could be read), or 1 when the directory cannot be read.
    virtual int list(const DrivePath& dir, std::vector<DosEntry>* entries) = 0;
    // Size and free space of the medium in bytes. Returns 0, or 1 when it cannot be read.
    virtual int free_space(uint64_t* total_bytes, uint64_t* free_bytes) = 0;
    // The four figures DOS reports for the medium; by default derived from its size in bytes.
    // Returns 0, or 1 when it cannot be read.
    virtual int disk_free(DiskFree* out);
    // Opens a regular file for reading; null on failure.
    virtual FILE* open_read(const DrivePath& file) = 0;
    // The volume label. Returns 0, or 1 when the medium has none.
    virtual int label(VolumeLabel* label) = 0;
    // Gives the medium the label name (11 characters), renaming the one it has. Returns 0, or 1
    // when the medium refuses (write-protected, no room for the label).
    virtual int write_label(const std::string& name) = 0;
    // Removes the label. Returns 0, or 1 when there is none the medium can remove.
    virtual int remove_label() = 0;
    // The host path of a place on the medium, for the services that write. Returns 0, or 1 when
    // the medium has no host files behind it.
    virtual int host_path(const DrivePath& path, std::string* out) = 0;
    // True for a CD-ROM: nothing on it can be written, its label included.
    virtual bool cdrom() { return false; }
    // True when the medium carries a boot record of its own (a CD with an El Torito boot
    // catalogue).
    virtual bool boot_record() { return false; }
    // The medium's file system ("FAT12", "ISO 9660", "host") and serial number ("" for none).
    virtual std::string file_system() { return "host"; }
    virtual std::string serial() { return std::string(); }
    // The comment the medium's image keeps of itself (a TeleDisk comment, an ImageDisk header
    // line). Returns 0, or 1 when it has none.
    virtual int comment(std::string*) { return 1; }
    // Why the medium is not ready, when it can say more than that ("/cd/GAME.BIN is missing"),
    // or empty.
    virtual std::string trouble() { return std::string(); }

    // Set while a walk runs: a listing that takes long stops once a Ctrl-C has been pressed since
    // the walk began (dos_break_count passed break_baseline) and returns LIST_BROKEN with the
    // entries read so far, so that a huge directory cannot hold the user up.
    static constexpr int LIST_BROKEN = 2;
    static constexpr int LIST_READ_ERROR = 3;
    bool stop_on_break = false;
    unsigned break_baseline = 0;
};

// A drive that is a directory of the host. Its label is kept in a hidden file at its root, which
// DOS never sees; without one, a directory where a filesystem is mounted shows that
// filesystem's own label when the system publishes it.
class HostDirDrive : public DosDrive {
  public:
    static constexpr const char* LABEL_FILE = ".VOLKARTA.LABEL";
    explicit HostDirDrive(std::string root) : root_(std::move(root)) {}
    bool ready() override;
    int list(const DrivePath& dir, std::vector<DosEntry>* entries) override;
    int free_space(uint64_t* total_bytes, uint64_t* free_bytes) override;
    FILE* open_read(const DrivePath& file) override;
    int label(VolumeLabel* label) override;
    int write_label(const std::string& name) override;
    int remove_label() override;
    int host_path(const DrivePath& path, std::string* out) override;
    const std::string& root() const { return root_; }
    // The entries of a directory as list gives them, with the same DOS names, but each with its
    // names and its directory and hidden attributes only: nothing is asked of the host for a
    // file or directory, only for a link or an entry whose kind the directory does not tell.
    // What a DOS name is resolved by. Returns 0, or 1 when the directory cannot be read.
    int list_names(const DrivePath& dir, std::vector<DosEntry>* entries);
    // The entry of one file or directory as list gives it (its DOS name left empty). Returns 0,
    // or 1 when it is not there.
    int entry_of(const DrivePath& path, DosEntry* entry);
    // The entry of the directory's names for a file or directory named exactly name, asked of
    // that name alone on a filesystem whose names differ in case (its DOS name left empty).
    // Returns 0, or 1 when that cannot tell (no such name, a link or another kind, the directory
    // not readable as list_names reads it): the names are listed then.
    int exact_name(const DrivePath& dir, const std::string& name, DosEntry* entry);

  private:
    std::string root_;
};

// Opens a host file with an fopen mode only when it is a regular file (never blocks on a FIFO or
// a device, never opens a directory); creates it for "w" and "a" modes. Null on failure.
FILE* open_regular_file(const std::string& host_path, const char* mode);

// The DOS packed date and time of a host time stamp, clamped to the years DOS can hold.
void dos_stamp(time_t when, uint16_t* date, uint16_t* time);
// While on (a walk keeping its listings), the local days of the moments stamped are kept (a few
// dozen), and the moments of a day with one offset from Greenwich throughout are stamped from it;
// the time zone must not change meanwhile. Off forgets them.
void dos_keep_stamp_days(bool on);

// The four figures DOS reports for a medium of the given size: 512-byte sectors, the smallest
// power of two up to 128 sectors per cluster that keeps the cluster count within 16 bits, and
// cluster counts clamped to 65535, so that the byte products always fit 32 bits.
DiskFree disk_free_from_bytes(uint64_t total_bytes, uint64_t free_bytes);

// The device number (major, minor) of the filesystem mounted at dir, from the text of a
// mountinfo table (/proc/self/mountinfo): the last mount at that point that shows the root of
// its filesystem. Returns 0, or 1 when dir is not such a mount point.
int mountinfo_device(const std::string& mountinfo, const std::string& dir, unsigned* major,
                     unsigned* minor);
// The label the system publishes (/dev/disk/by-label) for the filesystem mounted at dir, in
// UTF-8. Returns 0, or 1 when there is none.
int mounted_volume_label(const std::string& dir, std::string* label);

// True when a host file or directory cannot be written: a read-only filesystem, no write
// permission, or no write bit at all in its mode (a write-protected medium, even for root).
bool host_write_protected(const std::string& host_path);

// The process-wide drive table.
class DriveTable {
  public:
    // Reads VKADRIVE_A .. VKADRIVE_Z and the process's working directory again.
    void reset();
    // The medium of a drive (0 = A), or null for a letter that is not mapped. A drive whose
    // media are used up has an empty medium that is never ready.
    DosDrive* medium(int drive) const;
    // Puts the next of a drive's media in (0 = A), with the root as its current directory.
    // Returns 0, or 1 when the drive is now empty or is not mapped.
    int next_medium(int drive);
    // A drive holding a list of media (0 = A) loads the one whose label is label11, as a changer
    // fetches a disk from its magazine; *previous gets the place in the list of the medium it held
    // (the list's length when it was empty). Returns 0, or 1 when the drive holds a single medium
    // or none of its media has that label (the drive then keeps what it holds).
    int load_medium_with_label(int drive, const std::string& label11, size_t* previous);
    // Loads the medium at a place in a drive's list of media (0 = A); a place past the list
    // leaves the drive empty. A drive with a single medium keeps it.
    void load_medium(int drive, size_t place);
    // The drive's media (0 = A), as dos_media reports them.
    DosMedia media(int drive) const;
    int current_drive() const { return current_drive_; }
    // The current directory of a drive as host names, and as DOS text ("WORK\SUB", "" for root).
    const DrivePath& current_dir(int drive) const { return slots_[drive].cwd; }
    const std::string& current_dir_text(int drive) const { return slots_[drive].cwd_text; }
    DosCriticalHandler set_critical_handler(DosCriticalHandler handler);
    // Raises the critical error for a drive that is not ready (0 = A).
    void raise_not_ready(int drive) const;
    // Maps a letter that is not mapped (0 = A) to a host directory, with the root as its current
    // directory. Returns 0, or 1 when the letter is taken.
    int map_drive(int drive, const std::string& host_dir);
    // Takes a letter's mapping back (0 = A): the letter is free again.
    void unmap_drive(int drive);
    // Where a drive's list of media stands (0 = A). Returns 0, or 1 when the drive has no list
    // of media.
    int medium_place(int drive, MediumPlace* out) const;

    // The entries of a directory of a medium, as DosDrive::list gives them. While listings are
    // kept (see dos_keep_listings_begin) each directory is read from its medium once and the
    // result is shared from here; otherwise it is read afresh. Null when the directory cannot be
    // read. *status, when asked for, is 0 for the whole directory, or DosDrive::LIST_BROKEN or
    // LIST_READ_ERROR for a part of it (such a listing is never kept, so it is read again).
    using Listing = std::shared_ptr<const std::vector<DosEntry>>;
    Listing listing(DosDrive* medium, const DrivePath& dir, int* status = nullptr);
    // The same for finding a name: of a host directory, when no listings are kept, its names
    // only (HostDirDrive::list_names; *names_only then true), read afresh.
    Listing names_listing(DosDrive* medium, const DrivePath& dir, bool* names_only);
    void keep_listings(bool on);
    // Forgets the kept listings: after every write through the DOS services and a medium change.
    void drop_listings() {
        if (!kept_.empty()) kept_.clear();
        kept_order_.clear();
        ready_kept_.clear();
    }
    // Whether a medium is ready (DosDrive::ready). While listings are kept a medium found ready
    // is not asked again (an image is not looked at on the host for every name of a walk): what
    // its listings say is kept as well.
    bool medium_ready(DosDrive* medium);
    bool keeps_listings() const { return keep_depth_ > 0; }

  private:
    struct Slot {
        std::unique_ptr<DosDrive> medium;
        std::vector<std::string> media; // host paths, taken in turn; empty: not mapped
        size_t loaded = 0;              // the medium in the drive; media.size(): none
        DrivePath cwd;
        std::string cwd_text;
    };
    void set_start_dir(const std::string& root, const std::string& cwd);
    std::array<Slot, 26> slots_;
    int current_drive_ = 2;
    DosCriticalHandler critical_handler_ = nullptr;
    int keep_depth_ = 0;
    unsigned break_baseline_ = 0;                   // Ctrl-C count when the outermost walk began
    std::unordered_map<std::string, Listing> kept_; // by medium and directory
    std::vector<std::pair<int, std::string>> kept_order_; // the keys by depth, as first read
    std::vector<const DosDrive*> ready_kept_; // media found ready while listings are kept
};
DriveTable& drive_table();

// A DOS name found on its drive.
struct ResolvedName {
    int drive = 0; // 0 = A
    DosDrive* medium = nullptr;
    DrivePath path;      // host names from the root; empty for the root itself
    bool exists = false; // false: the last component does not exist yet
    DosEntry entry;      // the entry of the last component when it exists (root: a bare directory)
};
// Resolves a DOS name (drive optional, relative to the drive's current directory; "\" or "/"
// separate; "." and ".." never leave the root; components matched without regard to case, by DOS
// name or by full host name). A missing last component (exists false) keeps the name as given, or
// with for_create becomes its upper-case 8.3 name. Returns 0, or 1 for an invalid or not-ready
// drive (the critical error is raised), a missing directory on the way, or, with for_create, a
// name DOS could not create.
int resolve_dos_name(const char* dos_name, bool for_create, ResolvedName* out);

// Shared by the drive table's files.
// The medium a host path holds: a disk image (a regular file or a block device: a CD-ROM image
// when it says so, otherwise a FAT image) or a host directory.
std::unique_ptr<DosDrive> make_medium(const std::string& host_path);
// The media of a drive variable: host paths separated by ":", as in PATH, made absolute; a
// hard-disk image with several FAT partitions is one medium for each, in partition order.
// A medium is a host path, or for the second and later partitions of an image its path, a NUL
// and the partition's place (1 = the second).
std::vector<std::string> media_list(const char* value);
// The host path of a medium and its partition's place (0: the first, or no partitions).
std::string medium_path(const std::string& medium, unsigned* partition);
// The parts of a name split at "\" and "/", empty parts kept.
std::vector<std::string> split_components(const std::string& text);
// The real path of a directory, or "" when it cannot be resolved.
std::string real_dir(const std::string& path);
