// The drive table: which medium each letter reaches, the current drive and directories, and the
// DOS services that ask it about a drive.
#include "dos/drive_table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

// Uses the overload that reports through an error code, so a working directory that cannot be read
// (one deleted meanwhile, say) gives "/" and not an exception.
std::string start_directory() {
    std::error_code error;
    std::filesystem::path cwd = std::filesystem::current_path(error);
    return error ? std::string("/") : cwd.string();
}

} // namespace

namespace {
bool table_made = false; // drive_table() made the table, and set it up from the environment
} // namespace

// The table is built once, on the first call. Nothing that reset reaches may call drive_table()
// here, because the static object is still being initialised.
DriveTable& drive_table() {
    static DriveTable table = [] {
        DriveTable first;
        first.reset();
        table_made = true;
        return first;
    }();
    return table;
}

// Destroys every medium, so pointers got from medium() earlier are dead afterwards. The critical
// handler is left as it was.
void DriveTable::reset() {
    std::string start = start_directory();
    std::string c_root = start;
    for (int drive = 0; drive < 26; ++drive) {
        Slot& slot = slots_[drive];
        slot = Slot{};
        std::string variable = std::string("VKADRIVE_") + static_cast<char>('A' + drive);
        const char* value = std::getenv(variable.c_str());
        if (value != nullptr) slot.media = media_list(value);
        // C: is mapped even without its variable: it then holds the working directory as its one
        // medium, so the front() below has an element to take.
        if (drive == 2 && slot.media.empty()) slot.media.push_back(start);
        if (drive == 2) c_root = slot.media.front();
        if (!slot.media.empty()) slot.medium = make_medium(slot.media.front());
    }
    current_drive_ = 2;
    keep_depth_ = 0;
    // The media found ready are remembered by address; a new medium could be given the address of
    // a destroyed one and pass for ready.
    drop_listings();
    dos_keep_stamp_days(false);
    // Comes after the loop because it lists directories through the medium of C:.
    set_start_dir(c_root, start);
}

// Makes the current directory of C: the place of the working directory below C:'s root.
void DriveTable::set_start_dir(const std::string& root, const std::string& cwd) {
    // The working directory as the system gives it (getcwd) holds no links: only a root of C:
    // set by VKADRIVE_C is resolved.
    const std::string& real_cwd = cwd;
    std::string real_root = root == cwd ? cwd : real_dir(root);
    if (real_root.empty() || real_cwd.empty()) return;
    // The closing slash makes the prefix test stop at a whole component: root /srv/c does not
    // match /srv/cache, while /srv/c/WORK/SUB leaves WORK/SUB. When both are the same directory
    // the test fails too, and C: stays at its root.
    if (real_root.back() != '/') real_root += '/';
    if (real_cwd.compare(0, real_root.size(), real_root) != 0) return;
    Slot& slot = slots_[2];
    DrivePath path;
    std::string text;
    for (const std::string& part : split_components(real_cwd.substr(real_root.size()))) {
        if (part.empty()) continue;
        std::vector<DosEntry> entries;
        // Returning from inside the loop leaves the slot at the root, since path and text are
        // stored only once every component has been found.
        if (slot.medium->list(path, &entries) != 0) return;
        auto found = std::find_if(entries.begin(), entries.end(),
                                  [&](const DosEntry& e) { return e.host_name == part; });
        if (found == entries.end() || !(found->attrib & ATTR_DIRECTORY)) return;
        path.push_back(part);
        // Host names go into path and DOS names into text, in step: WORK, then WORK\SUB.
        text += (text.empty() ? "" : "\\") + found->dos_name;
    }
    slot.cwd = path;
    slot.cwd_text = text;
}

DosDrive* DriveTable::medium(int drive) const {
    if (drive < 0 || drive >= 26) return nullptr;
    return slots_[drive].medium.get();
}

DosCriticalHandler DriveTable::set_critical_handler(DosCriticalHandler handler) {
    DosCriticalHandler previous = critical_handler_;
    critical_handler_ = handler;
    return previous;
}

void DriveTable::raise_not_ready(int drive) const {
    if (critical_handler_ != nullptr) critical_handler_(drive);
}

int DriveTable::map_drive(int drive, const std::string& host_dir) {
    if (medium(drive) != nullptr) return 1;
    Slot& slot = slots_[drive];
    slot = Slot{};
    slot.media.push_back(host_dir);
    slot.medium = make_medium(host_dir);
    return 0;
}

// The current drive is silently kept, so that current_drive_ does not end up on an empty slot.
void DriveTable::unmap_drive(int drive) {
    if (drive < 0 || drive >= 26 || drive == current_drive_) return;
    slots_[drive] = Slot{};
    drop_listings();
}

void dos_unmap_drive(int drive) {
    // Here 1 is A:, and 0 becomes -1, which is ignored; it does not stand for the current drive.
    drive_table().unmap_drive(drive - 1);
}

void dos_drives_init() {
    if (!table_made) {
        drive_table(); // made now, and so set up from the environment as it is
        return;
    }
    drive_table().reset();
}

int dos_current_drive() {
    return drive_table().current_drive();
}

int dos_current_dir(int drive, char* buffer, size_t size) {
    DriveTable& table = drive_table();
    int index = drive == 0 ? table.current_drive() : drive - 1;
    if (table.medium(index) == nullptr) return 1;
    const std::string& text = table.current_dir_text(index);
    // The terminating null must fit as well: WORK\SUB has 8 characters and needs a size of 9. On
    // failure the buffer is untouched.
    if (buffer == nullptr || text.size() >= size) return 1;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 0;
}

DiskFree dos_disk_free(int drive) {
    const DiskFree invalid = {0xFFFF, 0, 0, 0};
    DriveTable& table = drive_table();
    int index = drive == 0 ? table.current_drive() : drive - 1;
    DosDrive* medium = table.medium(index);
    if (medium == nullptr) return invalid;
    DiskFree figures = {};
    // An unmapped letter returned above without a critical error; a mapped one that is not ready
    // or gives no figures raises it.
    if (!medium->ready() || medium->disk_free(&figures) != 0) {
        table.raise_not_ready(index);
        return invalid;
    }
    return figures;
}

bool dos_cdrom_drive(int drive) {
    DriveTable& table = drive_table();
    DosDrive* medium = table.medium(drive == 0 ? table.current_drive() : drive - 1);
    return medium != nullptr && medium->cdrom();
}

std::string dos_drive_trouble(int drive) {
    DriveTable& table = drive_table();
    DosDrive* medium = table.medium(drive == 0 ? table.current_drive() : drive - 1);
    return medium != nullptr ? medium->trouble() : std::string();
}

bool dos_boot_record(int drive) {
    DriveTable& table = drive_table();
    DosDrive* medium = table.medium(drive == 0 ? table.current_drive() : drive - 1);
    return medium != nullptr && medium->boot_record();
}

int dos_medium_comment(int drive, std::string* text) {
    DriveTable& table = drive_table();
    DosDrive* medium = table.medium(drive == 0 ? table.current_drive() : drive - 1);
    return medium != nullptr && medium->ready() ? medium->comment(text) : 1;
}

DosCriticalHandler dos_set_critical_handler(DosCriticalHandler handler) {
    return drive_table().set_critical_handler(handler);
}

void dos_disk_reset() {
    // A null stream flushes all open output streams to the host, without forcing the data to disk.
    std::fflush(nullptr);
}
