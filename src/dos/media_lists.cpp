// The media a drive letter holds in turn (a list in its VKADRIVE_ variable, like disks fed to a
// changer): which kind of drive a host path makes, and loading, taking out and finding its media.
#include "dos/drive_table.h"

#include "dos/cp437.h"
#include "dos/fat_image.h"
#include "dos/iso_image.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace {

std::string absolute_dir(const std::string& value) {
    std::error_code error;
    std::filesystem::path path = std::filesystem::absolute(value, error);
    if (error) return value;
    std::string out = path.lexically_normal().string();
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

// The medium behind a drive that holds nothing: never ready.
class EmptyDrive : public DosDrive {
  public:
    bool ready() override { return false; }
    int list(const DrivePath&, std::vector<DosEntry>*) override { return 1; }
    int free_space(uint64_t*, uint64_t*) override { return 1; }
    FILE* open_read(const DrivePath&) override { return nullptr; }
    int label(VolumeLabel*) override { return 1; }
    int write_label(const std::string&) override { return 1; }
    int remove_label() override { return 1; }
    int host_path(const DrivePath&, std::string*) override { return 1; }
};

// The kind of the image file told last, with the file's identity: the set-up of a drive (its
// list of media, then the drive made for the first) reads the file's head once.
struct KindTold {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec mtime = {};
    bool iso = false;
};
KindTold kind_told;

// Whether the file (st its status) is a CD image. A block device is asked each time: its medium
// may be changed without any sign in its status.
bool iso_file(const std::string& host_path, const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return is_iso_image(host_path);
    KindTold& told = kind_told;
    if (told.path == host_path && told.device == st.st_dev && told.inode == st.st_ino &&
        told.size == st.st_size && told.mtime.tv_sec == st.st_mtim.tv_sec &&
        told.mtime.tv_nsec == st.st_mtim.tv_nsec)
        return told.iso;
    told =
        KindTold{host_path, st.st_dev, st.st_ino, st.st_size, st.st_mtim, is_iso_image(host_path)};
    return told.iso;
}

// Adds a host path to a list of media: a hard-disk image once for each of its FAT partitions.
void add_medium(const std::string& host_path, std::vector<std::string>* media) {
    media->push_back(host_path);
    struct stat st = {};
    if (stat(host_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || iso_file(host_path, st))
        return;
    unsigned count = FatVolume::volume_count(host_path);
    for (unsigned partition = 1; partition < count; ++partition)
        media->push_back(host_path + '\0' + std::to_string(partition));
}

} // namespace

std::string medium_path(const std::string& medium, unsigned* partition) {
    size_t mark = medium.find('\0');
    *partition = 0;
    if (mark == std::string::npos) return medium;
    *partition = static_cast<unsigned>(std::strtoul(medium.c_str() + mark + 1, nullptr, 10));
    return medium.substr(0, mark);
}

std::unique_ptr<DosDrive> make_medium(const std::string& medium) {
    unsigned partition = 0;
    std::string host_path = medium_path(medium, &partition);
    if (partition > 0) return std::make_unique<FatImageDrive>(host_path, partition);
    struct stat st = {};
    bool exists = stat(host_path.c_str(), &st) == 0;
    if (exists && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
        if (iso_file(host_path, st)) return std::make_unique<IsoImageDrive>(host_path);
        return std::make_unique<FatImageDrive>(host_path);
    }
    // A CD-ROM image that is not there yet is known by its name.
    if (!exists && is_iso_image(host_path)) return std::make_unique<IsoImageDrive>(host_path);
    return std::make_unique<HostDirDrive>(host_path);
}

std::vector<std::string> media_list(const char* value) {
    std::vector<std::string> media;
    std::string part;
    for (const char* p = value;; ++p) {
        if (*p == ':' || *p == '\0') {
            if (!part.empty()) add_medium(absolute_dir(part), &media);
            part.clear();
            if (*p == '\0') break;
        } else {
            part += *p;
        }
    }
    return media;
}

int DriveTable::next_medium(int drive) {
    if (medium(drive) == nullptr) return 1;
    Slot& slot = slots_[drive];
    // A drive with one medium (a directory, a floppy drive whose disks the user swaps, the drive
    // the catalogue lives on) keeps it; only a list of media runs out.
    if (slot.media.size() <= 1) return 0;
    drop_listings();
    slot.cwd.clear();
    slot.cwd_text.clear();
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
    auto has_label = [&](DosDrive* candidate) {
        VolumeLabel found;
        return candidate->ready() && candidate->label(&found) == 0 && found.name == label11;
    };
    if (slot.loaded < slot.media.size() && has_label(slot.medium.get())) return 0;
    for (size_t place = 0; place < slot.media.size(); ++place) {
        if (place == slot.loaded) continue;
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
    if (slot.media.size() <= 1 || place == slot.loaded) return;
    drop_listings();
    slot.cwd.clear();
    slot.cwd_text.clear();
    slot.loaded = std::min(place, slot.media.size());
    if (slot.loaded == slot.media.size())
        slot.medium = std::make_unique<EmptyDrive>();
    else
        slot.medium = make_medium(slot.media[slot.loaded]);
}

int DriveTable::medium_place(int drive, MediumPlace* out) const {
    if (medium(drive) == nullptr || slots_[drive].media.size() <= 1) return 1;
    const Slot& slot = slots_[drive];
    *out = MediumPlace{};
    out->place = slot.loaded + 1;
    out->count = slot.media.size();
    if (slot.loaded < slot.media.size()) {
        unsigned partition = 0;
        std::string path = medium_path(slot.media[slot.loaded], &partition);
        out->name = utf8_to_cp437(path.substr(path.find_last_of('/') + 1));
        if (partition > 0) out->name += " partition " + std::to_string(partition + 1);
        out->directory = dynamic_cast<HostDirDrive*>(slot.medium.get()) != nullptr;
    }
    return 0;
}

DosMedia DriveTable::media(int drive) const {
    DosMedia info;
    if (medium(drive) == nullptr) return info;
    const Slot& slot = slots_[drive];
    info.count = slot.media.size();
    info.loaded = slot.loaded;
    if (slot.loaded < slot.media.size())
        info.host_path = medium_path(slot.media[slot.loaded], &info.partition);
    return info;
}

DosMedia dos_media(int drive) {
    DriveTable& table = drive_table();
    return table.media(drive == 0 ? table.current_drive() : drive - 1);
}

int dos_medium_facts(int drive, MediumFacts* out) {
    DriveTable& table = drive_table();
    DosDrive* medium = table.medium(drive == 0 ? table.current_drive() : drive - 1);
    if (medium == nullptr || !medium->ready()) return 1;
    if (medium->free_space(&out->total, &out->free) != 0) return 1;
    out->file_system = medium->file_system();
    out->serial = medium->serial();
    return 0;
}

int dos_next_medium(int drive) {
    DriveTable& table = drive_table();
    return table.next_medium(drive == 0 ? table.current_drive() : drive - 1);
}

int dos_load_medium_with_label(int drive, const char* label11, int* previous) {
    DriveTable& table = drive_table();
    std::string label = label11 != nullptr ? label11 : "";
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
    if (place < 0) return;
    table.load_medium(drive == 0 ? table.current_drive() : drive - 1, static_cast<size_t>(place));
}

int dos_medium_place(int drive, MediumPlace* out) {
    DriveTable& table = drive_table();
    return table.medium_place(drive == 0 ? table.current_drive() : drive - 1, out);
}
