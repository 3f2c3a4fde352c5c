#include "dos/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

bool ChildPipe::wait_readable() {
    int quiet = 0;
    for (;;) {
        struct pollfd p = {fd_, POLLIN, 0};
        int ready = poll(&p, 1, 1000);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return false;
        if (ready > 0) return true;
        if (++quiet >= stall_seconds_) return false;
    }
}

bool ChildPipe::read(void* at, size_t n) {
    auto* to = static_cast<char*>(at);
    while (n > 0) {
        if (!wait_readable()) return false;
        ssize_t got = ::read(fd_, to, n);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        to += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

bool ChildPipe::read_to_end(std::string* out, size_t cap) {
    size_t taken = 0;
    for (;;) {
        if (!wait_readable()) return false;
        char bytes[65536];
        ssize_t n = ::read(fd_, bytes, sizeof bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n == 0;
        taken += static_cast<size_t>(n);
        if (taken > cap) return false;
        out->append(bytes, static_cast<size_t>(n));
    }
}

bool write_all(int fd, const void* bytes, size_t n) {
    const char* at = static_cast<const char*>(bytes);
    while (n > 0) {
        ssize_t done = write(fd, at, n);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        at += done;
        n -= static_cast<size_t>(done);
    }
    return true;
}

int child_stream(const std::function<void(int fd)>& work, int stall_seconds,
                 const std::function<bool(ChildPipe& pipe)>& take) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return 1;
    std::fflush(nullptr); // nothing buffered is written twice
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return 1;
    }
    if (pid == 0) {
        // A library that fails badly ends the child at once, by the signal: no handler of the
        // program's (or of a sanitizer or fuzzer it runs under) acts for it in the child.
        for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
            std::signal(sig, SIG_DFL);
        close(fds[0]);
        work(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    ChildPipe pipe(fds[0], stall_seconds);
    std::string rest;
    bool whole = take(pipe) && pipe.read_to_end(&rest, 0);
    if (!whole) kill(pid, SIGKILL);
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return whole && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

int child_output(const std::function<void(int fd)>& work, size_t cap, int stall_seconds,
                 std::string* out) {
    out->clear();
    return child_stream(work, stall_seconds,
                        [&](ChildPipe& pipe) { return pipe.read_to_end(out, cap); });
}
