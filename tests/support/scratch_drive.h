// A drive letter mapped to a fresh host directory for the length of a test.
#pragma once
#include <string>

class ScratchDrive {
  public:
    explicit ScratchDrive(char letter = 'C');
    ~ScratchDrive();
    ScratchDrive(const ScratchDrive&) = delete;
    ScratchDrive& operator=(const ScratchDrive&) = delete;

    const std::string& path() const { return path_; }
    // Host path of a file in the directory.
    std::string at(const std::string& name) const { return path_ + "/" + name; }
    std::string read(const std::string& name) const;
    void write(const std::string& name, const std::string& bytes) const;

  private:
    std::string variable_;
    std::string path_;
    std::string old_value_;
    bool had_value_ = false;
};
