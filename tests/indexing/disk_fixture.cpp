#include "indexing/disk_fixture.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <utime.h>

#include "catalog/database.h"
#include "dos/drives.h"

namespace fs = std::filesystem;

namespace disk_fixture {

HostTree::HostTree() {
    std::string pattern = (fs::temp_directory_path() / "vkdisk.XXXXXX").string();
    if (mkdtemp(pattern.data())) root_ = pattern;
    EXPECT_FALSE(root_.empty());
}

HostTree::~HostTree() {
    std::error_code error;
    fs::remove_all(root_, error);
}

void HostTree::file(const std::string& relative, const std::string& bytes) {
    fs::path where = fs::path(root_) / relative;
    fs::create_directories(where.parent_path());
    std::ofstream(where, std::ios::binary) << bytes;
}

void HostTree::dir(const std::string& relative) {
    fs::create_directories(fs::path(root_) / relative);
}

void HostTree::stamp(const std::string& relative, const std::string& when) {
    std::tm parts = {};
    ASSERT_TRUE(strptime(when.c_str(), "%Y-%m-%d %H:%M:%S", &parts)) << when;
    parts.tm_isdst = -1;
    utimbuf times = {std::mktime(&parts), std::mktime(&parts)};
    ASSERT_EQ(utime((fs::path(root_) / relative).c_str(), &times), 0) << relative;
}

void map_drive(char letter, const std::string& value) {
    std::string variable = std::string("VKADRIVE_") + letter;
    setenv(variable.c_str(), value.c_str(), 1);
    dos_drives_init();
}

void unmap_drive(char letter) {
    std::string variable = std::string("VKADRIVE_") + letter;
    unsetenv(variable.c_str());
    dos_drives_init();
}

std::string run_command(const std::string& command, int* status) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        if (status) *status = -1;
        return output;
    }
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        output.append(buffer.data(), n);
    int rc = pclose(pipe);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return output;
}

bool have_mtools() {
    int status = 0;
    run_command("command -v mformat mdir mlabel mmd mcopy mattrib minfo >/dev/null 2>&1", &status);
    return status == 0;
}

namespace {

std::string dir_of(const FileRecord& record) {
    uint16_t subdir =
        (record.volume & MEMBER_FLAG) ? db.files[record.subdir].subdir : record.subdir;
    return subdir == 0 ? "\\" : db.subdirs[subdir].path;
}

std::string dotted(const FileRecord& record) {
    std::string text = record.name;
    if (record.ext[0]) text += std::string(".") + record.ext;
    return text;
}

} // namespace

std::vector<std::string> describe_volume(uint16_t volume) {
    std::vector<std::string> rows;
    for (uint16_t i = 0; i < db.file_count; i++) {
        const FileRecord& record = db.files[i];
        if ((record.volume & VOLUME_MASK) != volume) continue;
        if (record.volume & MEMBER_FLAG)
            rows.push_back("  " + dotted(record) + " in " + dotted(db.files[record.subdir]));
        else if (record.name[0] == '\0')
            rows.push_back(dir_of(record) + " ." + record.ext);
        else
            rows.push_back(dir_of(record) + (record.subdir ? "\\" : "") + dotted(record) + " " +
                           std::to_string(record.size));
    }
    return rows;
}

std::vector<std::string> subdir_paths(uint16_t volume) {
    std::vector<std::string> paths;
    for (uint16_t k = 1; k < db.subdir_count; k++)
        if (db.subdirs[k].volume == volume) paths.push_back(db.subdirs[k].path);
    return paths;
}

int find_record(uint16_t volume, const std::string& dir, const std::string& name,
                const std::string& ext) {
    for (uint16_t i = 0; i < db.file_count; i++) {
        const FileRecord& record = db.files[i];
        if ((record.volume & VOLUME_MASK) == volume && dir_of(record) == dir &&
            name == record.name && ext == record.ext)
            return i;
    }
    return -1;
}

} // namespace disk_fixture
