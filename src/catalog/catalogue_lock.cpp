#include "catalog/catalogue_lock.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "catalog/replace_file.h"
#include "dos/drives.h"
#include "dos/terminal.h"
#include "ui/console.h"
#include "ui/screen.h"

namespace {

constexpr long POLL_MS = 50;

struct HeldLock {
    std::string target;
    std::string host;               // the host path of target, as found when the lock was taken
    std::vector<std::string> asked; // other names (upper case) found to lead to target
    int fd = -1;
    int depth = 0;
    bool on_directory = false;  // no file stood under the name: its directory is locked
    int directory_fd = -1;      // the directory, locked while a save moves the old file away
    std::vector<int> new_files; // the files renamed into place by saves, locked until let go
};

struct CatalogueLockState {
    std::vector<HeldLock> held;
    CatalogueNote note;
};
CatalogueLockState lock_state;

std::string upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

long long now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void pause_ms(long ms) {
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

bool regular_file(const std::string& host, struct stat* st) {
    return stat(host.c_str(), st) == 0 && S_ISREG(st->st_mode);
}

enum class Attempt { locked, busy, moved, no_locks };

std::string directory_of(const std::string& host) {
    size_t slash = host.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : host.substr(0, slash);
}

// One try at the lock: on the file when one stands under the name, otherwise on its directory;
// then a check that the name still shows what was locked (the holder may have renamed a new file
// into place meanwhile).
Attempt try_lock(const std::string& host, int* fd_out, bool* on_directory) {
    struct stat before;
    bool on_file = regular_file(host, &before);
    std::string dir = directory_of(host);
    int fd = on_file ? open(host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)
                     : open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A file that went between the look and the open was renamed away by its holder.
    if (fd < 0) return on_file && errno == ENOENT ? Attempt::moved : Attempt::no_locks;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        close(fd);
        return error == EWOULDBLOCK ? Attempt::busy : Attempt::no_locks;
    }
    struct stat now, mine;
    bool file_now = regular_file(host, &now);
    bool same = on_file ? file_now && fstat(fd, &mine) == 0 && now.st_dev == mine.st_dev &&
                              now.st_ino == mine.st_ino
                        : !file_now;
    if (!same) {
        close(fd);
        return Attempt::moved;
    }
    *fd_out = fd;
    *on_directory = !on_file;
    return Attempt::locked;
}

HeldLock* held_lock(const std::string& target) {
    for (HeldLock& lock : lock_state.held)
        if (lock.target == target) return &lock;
    return nullptr;
}

// The lock held on the file of target (upper case) or on one that name (upper case) led to.
HeldLock* held_as_asked(const std::string& asked) {
    for (HeldLock& lock : lock_state.held)
        if (lock.target == asked ||
            std::find(lock.asked.begin(), lock.asked.end(), asked) != lock.asked.end())
            return &lock;
    return nullptr;
}

// The file a save of name writes (upper case) and the lock held on it, or null. While the lock
// is held no other program replaces that file, so a name that is the file itself or that led to
// it before is not looked up again.
HeldLock* held_for(const char* name, std::string* target) {
    std::string asked = upper(name);
    if (HeldLock* lock = held_as_asked(asked)) {
        *target = lock->target;
        return lock;
    }
    *target = upper(save_target(name));
    HeldLock* lock = held_lock(*target);
    if (lock) lock->asked.push_back(asked);
    return lock;
}

HeldLock* held_for(const char* name) {
    std::string target;
    return held_for(name, &target);
}

// The host path of the file of target (upper case, as held_for gives it); false when there is
// none.
bool target_host_path(const std::string& target, std::string* host) {
    HeldLock* lock = held_lock(target);
    if (lock && !lock->host.empty()) {
        *host = lock->host;
        return true;
    }
    return dos_host_path(target.c_str(), false, host) == 0;
}

void refused(const char* name, const char* refusal) {
    std::string text = std::string(name) + " is in use by another program, " + refusal;
    show_msg(text.c_str(), 0);
}

void tell_waiting(const char* name) {
    // The line ends at once, so that a batch run says it on standard error while it waits.
    std::string text = std::string("Waiting for another program to finish with ") + name + "...\n";
    show_msg(text.c_str(), MSG_NO_BELL | MSG_NO_WAIT | MSG_WARNING);
    if (!con.batch) {
        screen_refresh();
        term_flush();
    }
}

void take_note(const std::string& target, const struct stat* st) {
    CatalogueNote note;
    note.target = target;
    note.exists = st != nullptr;
    if (st) {
        note.device = st->st_dev;
        note.inode = st->st_ino;
        note.size = static_cast<uint64_t>(st->st_size);
        note.change_sec = st->st_ctim.tv_sec;
        note.change_nsec = st->st_ctim.tv_nsec;
    }
    lock_state.note = note;
}

} // namespace

int lock_catalogue(const char* name, const char* refusal) {
    std::string target;
    if (HeldLock* lock = held_for(name, &target)) {
        lock->depth++;
        return 0;
    }
    HeldLock lock;
    lock.target = target;
    lock.depth = 1;
    std::string host;
    if (dos_host_path(target.c_str(), true, &host) != 0) {
        // Nothing there to lock: the save fails on its own.
        lock_state.held.push_back(lock);
        return 0;
    }
    long long deadline = now_ms() + CATALOGUE_LOCK_WAIT_MS;
    bool told = false;
    for (;;) {
        Attempt attempt = try_lock(host, &lock.fd, &lock.on_directory);
        if (attempt == Attempt::locked || attempt == Attempt::no_locks) break;
        if (attempt == Attempt::moved && now_ms() < deadline) continue;
        if (now_ms() >= deadline) {
            refused(name, refusal);
            return 1;
        }
        if (!told) {
            told = true;
            tell_waiting(name);
        }
        pause_ms(POLL_MS);
    }
    lock.host = host;
    lock_state.held.push_back(lock);
    return 0;
}

int lock_catalogue_directory(const char* name, const char* refusal) {
    HeldLock* lock = held_for(name);
    // A lock on a file (not on_directory) has the host path the file was found under.
    if (!lock || lock->fd < 0 || lock->on_directory || lock->directory_fd >= 0) return 0;
    int fd = open(directory_of(lock->host).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    // Held by a program that found no file under a name in this directory; a save of a
    // catalogue of another name there lets go soon.
    long long deadline = now_ms() + CATALOGUE_LOCK_WAIT_MS;
    for (bool told = false; flock(fd, LOCK_EX | LOCK_NB) != 0; told = true) {
        if (errno != EWOULDBLOCK) break; // no locks kept here
        if (now_ms() >= deadline) {
            close(fd);
            refused(name, refusal);
            return 1;
        }
        if (!told) tell_waiting(name);
        pause_ms(POLL_MS);
    }
    lock->directory_fd = fd;
    return 0;
}

void unlock_catalogue_directory(const char* name) {
    HeldLock* lock = held_for(name);
    if (!lock || lock->directory_fd < 0) return;
    close(lock->directory_fd);
    lock->directory_fd = -1;
}

void lock_new_catalogue(const char* name, const char* file) {
    HeldLock* lock = held_for(name);
    std::string host;
    if (!lock || lock->fd < 0 || dos_host_path(file, false, &host) != 0) return;
    int fd = open(host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    // No other program knows the new file's name yet: the lock is had at once.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return;
    }
    lock->new_files.push_back(fd);
}

namespace {

void let_go(HeldLock& lock) {
    if (lock.fd >= 0) close(lock.fd);
    if (lock.directory_fd >= 0) close(lock.directory_fd);
    for (int fd : lock.new_files)
        close(fd);
}

} // namespace

void unlock_catalogue(const char* name) {
    HeldLock* lock = held_for(name);
    if (!lock || --lock->depth > 0) return;
    let_go(*lock);
    lock_state.held.erase(lock_state.held.begin() + (lock - lock_state.held.data()));
}

void note_catalogue(const char* name, FILE* opened) {
    std::string target;
    held_for(name, &target);
    struct stat st;
    if (opened && fstat(fileno(opened), &st) == 0) {
        take_note(target, &st);
        return;
    }
    std::string host;
    bool exists = target_host_path(target, &host) && regular_file(host, &st);
    take_note(target, exists ? &st : nullptr);
}

void note_catalogue_moved_back(const char* name) {
    std::string target;
    held_for(name, &target);
    if (lock_state.note.target == target) note_catalogue(name, nullptr);
}

bool catalogue_changed(const char* name) {
    const CatalogueNote& note = lock_state.note;
    std::string target;
    held_for(name, &target);
    if (note.target.empty() || note.target != target) return false;
    std::string host;
    struct stat st;
    if (!target_host_path(target, &host) || !regular_file(host, &st)) return false;
    return !note.exists || note.device != st.st_dev || note.inode != st.st_ino ||
           note.size != static_cast<uint64_t>(st.st_size) || note.change_sec != st.st_ctim.tv_sec ||
           note.change_nsec != st.st_ctim.tv_nsec;
}

CatalogueNote catalogue_note() {
    return lock_state.note;
}

void restore_catalogue_note(const CatalogueNote& note) {
    lock_state.note = note;
}

void catalogue_lock_reset() {
    for (HeldLock& lock : lock_state.held)
        let_go(lock);
    lock_state = CatalogueLockState{};
}
