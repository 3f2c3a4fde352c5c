// While a FullDisk lives, files the process writes cannot grow beyond a few bytes: writes fail
// as they would on a full disk.
#pragma once
#include <csignal>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>

class FullDisk {
  public:
    explicit FullDisk(rlim_t room = 40) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit tiny = saved_;
        tiny.rlim_cur = room;
        setrlimit(RLIMIT_FSIZE, &tiny);
    }
    ~FullDisk() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, old_handler_);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

  private:
    rlimit saved_{};
    void (*old_handler_)(int) = nullptr;
};

// A tmpfs of the given size mounted on an existing directory while the object lives, when the
// process may mount (mounted() says whether it is). The mount is made in a mount namespace of
// the process's own, so that it never outlives the test process.
class SmallFilesystem {
  public:
    SmallFilesystem(const std::string& dir, unsigned long bytes) : dir_(dir) {
        if (unshare(CLONE_NEWNS) != 0) return;
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
        std::string options = "size=" + std::to_string(bytes);
        mounted_ = mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallFilesystem() {
        if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
    }
    SmallFilesystem(const SmallFilesystem&) = delete;
    SmallFilesystem& operator=(const SmallFilesystem&) = delete;
    bool mounted() const { return mounted_; }

  private:
    std::string dir_;
    bool mounted_ = false;
};
