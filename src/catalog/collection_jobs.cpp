// A collection's catalogues read several at once (see collection_jobs.h).
#include "catalog/collection_jobs.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr unsigned MOST_JOBS = 16;
// Jobs ended but not yet given on (their output waits in memory) beyond those at work: a job
// slower than the ones after it holds back no more than this many of them.
constexpr unsigned ENDED_AHEAD = 4;

struct Job {
    size_t k;
    pid_t pid = -1;
    int out = -1, err = -1; // memory files of its standard output and error
    int ended = -1;         // the read end of a pipe whose write end only the job holds
    bool reaped = false;
    int status = -1;
};

// The rest of a memory file, on to fd by read and write (fd takes no sendfile).
void copy_on(int from, int to) {
    char buffer[65536];
    for (ssize_t n; (n = read(from, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(to, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return; // standard output gone: the rest is lost as it would be
            done += w;
        }
    }
}

// Everything written to a memory file, on to fd: by the kernel from the file's pages to fd
// (no copy through the program), or where fd takes no sendfile by read and write.
void pass_on(int from, int to) {
    if (lseek(from, 0, SEEK_SET) != 0) return;
    for (;;) {
        ssize_t sent = sendfile(to, from, nullptr, size_t{1} << 30);
        if (sent > 0) continue;
        if (sent == 0) return;
        if (errno == EINTR) continue;
        if (errno == EINVAL || errno == ENOSYS) return copy_on(from, to);
        return; // standard output gone
    }
}

Job start(size_t k, const std::function<int(size_t)>& work) {
    Job job{k};
    job.out = memfd_create("volkarta-out", MFD_CLOEXEC);
    job.err = memfd_create("volkarta-err", MFD_CLOEXEC);
    int ended[2] = {-1, -1};
    if (job.out < 0 || job.err < 0 || pipe2(ended, O_CLOEXEC) != 0) return job;
    job.ended = ended[0];
    std::fflush(stdout);
    std::fflush(stderr);
    job.pid = fork();
    if (job.pid == 0) {
        dup2(job.out, STDOUT_FILENO);
        dup2(job.err, STDERR_FILENO);
        int status = work(k);
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(status & 0x7F);
    }
    close(ended[1]);
    return job;
}

// Waits for the job to end (its status, or -1, kept).
void reap(Job& job) {
    if (job.reaped) return;
    job.reaped = true;
    if (job.pid <= 0) return;
    int raw = 0;
    while (waitpid(job.pid, &raw, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(raw)) job.status = WEXITSTATUS(raw);
}

// Waits until some job at work ends, and reaps the ones that have.
void reap_some(std::deque<Job>& jobs) {
    std::vector<pollfd> watched;
    for (const Job& job : jobs)
        if (!job.reaped && job.ended >= 0) watched.push_back({job.ended, POLLIN, 0});
    if (watched.empty()) return;
    while (poll(watched.data(), watched.size(), -1) < 0 && errno == EINTR) {
    }
    for (Job& job : jobs)
        for (const pollfd& p : watched)
            if (p.fd == job.ended && p.revents != 0) reap(job);
}

// Gives the ended job's output on, closes it; its status.
int finish(Job& job) {
    reap(job);
    std::fflush(stdout);
    std::fflush(stderr);
    if (job.out >= 0) pass_on(job.out, STDOUT_FILENO);
    if (job.err >= 0) pass_on(job.err, STDERR_FILENO);
    for (int fd : {job.out, job.err, job.ended})
        if (fd >= 0) close(fd);
    return job.status;
}

} // namespace

unsigned collection_jobs() {
    if (const char* value = std::getenv("VKAJOBS")) {
        long n = std::strtol(value, nullptr, 10);
        if (n >= 1) return static_cast<unsigned>(n < 64 ? n : 64);
    }
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    if (online < 1) return 1;
    return online < MOST_JOBS ? static_cast<unsigned>(online) : MOST_JOBS;
}

void run_jobs_in_order(size_t count, unsigned jobs, const std::function<int(size_t)>& work,
                       const std::function<void(size_t, int)>& done) {
    std::deque<Job> started; // in the order of k: the ones at work and the ones ended
    size_t next = 0;
    auto at_work = [&started]() {
        size_t n = 0;
        for (const Job& job : started)
            n += job.reaped ? 0 : 1;
        return n;
    };
    while (next < count || !started.empty()) {
        while (next < count && at_work() < jobs && started.size() < jobs + ENDED_AHEAD)
            started.push_back(start(next++, work));
        // Each job that has ended, in order, given on; otherwise a wait for the next to end.
        if (started.front().reaped || started.front().pid <= 0) {
            Job job = started.front();
            started.pop_front();
            done(job.k, finish(job));
        } else {
            reap_some(started);
        }
    }
}
