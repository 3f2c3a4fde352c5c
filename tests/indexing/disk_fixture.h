// Disks for the walk, indexing and label tests: host directories and FAT images made with mtools,
// mapped as drive letters, and a readable description of what the catalogue holds.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace disk_fixture {

// A host directory tree under /tmp, removed when the object goes.
class HostTree {
  public:
    HostTree();
    ~HostTree();
    HostTree(const HostTree&) = delete;
    HostTree& operator=(const HostTree&) = delete;
    const std::string& path() const { return root_; }
    // Writes a file (directories on the way are made) with the given contents.
    void file(const std::string& relative, const std::string& bytes = "x");
    void dir(const std::string& relative);
    // Sets a file's modification time ("2001-02-03 04:05:06", local time).
    void stamp(const std::string& relative, const std::string& when);

  private:
    std::string root_;
};

// Maps drive letter to value (host paths separated by ":") and re-reads the drive table.
void map_drive(char letter, const std::string& value);
void unmap_drive(char letter);

// True when the mtools commands the image tests use are installed.
bool have_mtools();
// Runs a shell command; returns its standard output, and its exit status in *status.
std::string run_command(const std::string& command, int* status = nullptr);

// Each catalogue record of volume v as one text, in table order:
// "\DIR\NAME.EXT size" for a file, "\DIR .ID" for a .ID entry, "  NAME.EXT in ARC.ZIP" for a
// member.
std::vector<std::string> describe_volume(uint16_t volume);
// The SubdirEntry paths of volume v, in table order.
std::vector<std::string> subdir_paths(uint16_t volume);
// Index of the first record of volume v with this name and extension in directory dir, or -1.
int find_record(uint16_t volume, const std::string& dir, const std::string& name,
                const std::string& ext);

} // namespace disk_fixture
