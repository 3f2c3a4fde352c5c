// Volume labels: the label services of the DOS drives, the label file of host directories and the
// labels the system publishes for mounted filesystems.
#include "dos/alias.h"
#include "dos/cp437.h"
#include "dos/drive_table.h"
#include "dos/drives.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr size_t LABEL_SIZE = 11;

// The 11-character form of a label kept as host text: cut, blank-padded.
std::string pad_label(const std::string& cp437) {
    std::string name = cp437.substr(0, LABEL_SIZE);
    name.resize(LABEL_SIZE, ' ');
    return name;
}

// Undoes the octal escapes (\040 for a blank) of a mountinfo field.
std::string unescape_octal(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() &&
            field.substr(i + 1, 3).find_first_not_of("01234567") == std::string::npos) {
            out += static_cast<char>(std::strtol(field.substr(i + 1, 3).c_str(), nullptr, 8));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// Undoes the hexadecimal escapes (\x20 for a blank) of a /dev/disk/by-label name.
std::string unescape_hex(const std::string& name) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name.compare(i, 2, "\\x") == 0 && i + 4 <= name.size() &&
            std::isxdigit(static_cast<unsigned char>(name[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(name[i + 3]))) {
            out += static_cast<char>(std::strtol(name.substr(i + 2, 2).c_str(), nullptr, 16));
            i += 3;
        } else {
            out += name[i];
        }
    }
    return out;
}

std::string real_path(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) return std::string();
    std::string out = real;
    std::free(real);
    return out;
}

// The medium of a drive (1 = A, 0 = current) when it is ready; the critical error is raised
// when it is not.
DosDrive* ready_medium(int drive) {
    DriveTable& table = drive_table();
    int index = drive == 0 ? table.current_drive() : drive - 1;
    DosDrive* medium = table.medium(index);
    if (medium == nullptr) return nullptr;
    if (!medium->ready()) {
        table.raise_not_ready(index);
        return nullptr;
    }
    return medium;
}

// The result of a label write; what was kept about the medium's directories is forgotten.
int label_written(int result) {
    drive_table().drop_listings();
    return result;
}

// The label name DOS writes for a name handed in: upper case, blank-padded. False for a name DOS
// refuses: empty, starting with a blank, or holding a character file names may not hold.
bool label_form(const char* text, std::string* name) {
    if (text == nullptr) return false;
    *name = pad_label(dos_upper(std::string(text, strnlen(text, LABEL_SIZE))));
    if ((*name)[0] == ' ') return false;
    for (char c : *name)
        if (static_cast<uint8_t>(c) < 0x20 || std::strchr("\"*+,./:;<=>?[\\]|", c) != nullptr)
            return false;
    return true;
}

bool label_matches(const char* pattern, const std::string& label) {
    if (pattern == nullptr) return false;
    std::string want = pad_label(std::string(pattern, strnlen(pattern, LABEL_SIZE)));
    for (size_t i = 0; i < LABEL_SIZE; ++i)
        if (want[i] != '?' && want[i] != label[i]) return false;
    return true;
}

} // namespace

int mountinfo_device(const std::string& mountinfo, const std::string& dir, unsigned* major,
                     unsigned* minor) {
    std::istringstream lines(mountinfo);
    std::string line;
    int found = 1;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        if (!(fields >> id >> parent >> device >> root >> point)) continue;
        unsigned maj = 0, min = 0;
        if (std::sscanf(device.c_str(), "%u:%u", &maj, &min) != 2) continue;
        if (unescape_octal(point) != dir || unescape_octal(root) != "/") continue;
        *major = maj;
        *minor = min;
        found = 0;
    }
    return found;
}

int mounted_volume_label(const std::string& dir, std::string* label) {
    const char* by_label = "/dev/disk/by-label";
    std::string real = real_path(dir);
    std::ifstream in("/proc/self/mountinfo");
    if (real.empty() || !in) return 1;
    std::stringstream text;
    text << in.rdbuf();
    unsigned maj = 0, min = 0;
    if (mountinfo_device(text.str(), real, &maj, &min) != 0) return 1;
    DIR* links = opendir(by_label);
    if (links == nullptr) return 1;
    int rc = 1;
    while (const dirent* link = readdir(links)) {
        struct stat st = {};
        std::string path = std::string(by_label) + "/" + link->d_name;
        if (link->d_name[0] == '.' || stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode) ||
            major(st.st_rdev) != maj || minor(st.st_rdev) != min)
            continue;
        *label = unescape_hex(link->d_name);
        rc = 0;
        break;
    }
    closedir(links);
    return rc;
}

bool host_write_protected(const std::string& host_path) {
    struct statvfs fs = {};
    struct stat st = {};
    if (statvfs(host_path.c_str(), &fs) != 0 || (fs.f_flag & ST_RDONLY) != 0) return true;
    if (stat(host_path.c_str(), &st) != 0 || (st.st_mode & 0222) == 0) return true;
    return faccessat(AT_FDCWD, host_path.c_str(), W_OK, AT_EACCESS) != 0;
}

int HostDirDrive::label(VolumeLabel* label) {
    std::string file = root_ + "/" + LABEL_FILE;
    if (FILE* in = open_regular_file(file, "rb")) {
        char text[128] = {};
        size_t got = std::fread(text, 1, sizeof text - 1, in);
        std::fclose(in);
        std::string line(text, got);
        line = line.substr(0, line.find_first_of("\r\n"));
        std::string name = pad_label(utf8_to_cp437(line));
        struct stat st = {};
        if (name.find_first_not_of(' ') != std::string::npos && stat(file.c_str(), &st) == 0) {
            label->name = name;
            dos_stamp(st.st_mtime, &label->date, &label->time);
            return 0;
        }
    }
    std::string published;
    struct stat st = {};
    if (mounted_volume_label(root_, &published) != 0 || stat(root_.c_str(), &st) != 0) return 1;
    label->name = pad_label(utf8_to_cp437(published));
    dos_stamp(st.st_mtime, &label->date, &label->time);
    return 0;
}

int HostDirDrive::write_label(const std::string& name) {
    if (host_write_protected(root_)) return 1;
    std::string text = name.substr(0, name.find_last_not_of(' ') + 1);
    FILE* out = open_regular_file(root_ + "/" + LABEL_FILE, "wb");
    if (out == nullptr) return 1;
    std::string line = cp437_to_utf8(text) + "\n";
    bool ok = std::fwrite(line.data(), 1, line.size(), out) == line.size();
    ok = std::fclose(out) == 0 && ok;
    return ok ? 0 : 1;
}

int HostDirDrive::remove_label() {
    if (host_write_protected(root_)) return 1;
    return unlink((root_ + "/" + LABEL_FILE).c_str()) == 0 ? 0 : 1;
}

int dos_read_label(int drive, char label[12]) {
    DosDrive* medium = ready_medium(drive);
    VolumeLabel found;
    if (medium == nullptr || label == nullptr || medium->label(&found) != 0) return 1;
    std::memcpy(label, found.name.data(), LABEL_SIZE);
    label[LABEL_SIZE] = '\0';
    return 0;
}

int dos_create_label(int drive, const char* label11) {
    DosDrive* medium = ready_medium(drive);
    VolumeLabel present;
    std::string name;
    if (medium == nullptr || medium->label(&present) == 0 || !label_form(label11, &name)) return 1;
    return label_written(medium->write_label(name));
}

int dos_rename_label(int drive, const char* old_label11, const char* new_label11) {
    DosDrive* medium = ready_medium(drive);
    VolumeLabel present;
    std::string name;
    if (medium == nullptr || medium->label(&present) != 0 ||
        !label_matches(old_label11, present.name) || !label_form(new_label11, &name))
        return 1;
    return label_written(medium->write_label(name));
}

int dos_delete_label(int drive) {
    DosDrive* medium = ready_medium(drive);
    VolumeLabel present;
    if (medium == nullptr || medium->label(&present) != 0) return 1;
    return label_written(medium->remove_label());
}

int dos_write_label(int drive, const char* label11) {
    DosDrive* medium = ready_medium(drive);
    std::string name;
    if (medium == nullptr || !label_form(label11, &name)) return 1;
    return label_written(medium->write_label(name));
}
