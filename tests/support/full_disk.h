// While a FullDisk lives, files the process writes cannot grow beyond a few bytes: writes fail
// as they would on a full disk.
#pragma once
#include <csignal>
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
