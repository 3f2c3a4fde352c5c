#include "catalog/replace_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "catalog/names.h"
#include "dos/drives.h"

namespace {

// A chain of links longer than this is taken for a loop, as the system takes it.
constexpr int LINK_LIMIT = 40;
// Names tried before giving up: the first is this process's own, the others follow it.
constexpr unsigned TEMPORARY_TRIES = 64;
constexpr unsigned PID_BITS = 22; // process ids stay below 4,194,304

// The file a symbolic link leads to: the link's text, read from the directory holding the link
// when relative, followed while it names another link.
std::string follow_links(std::string path) {
    for (int hop = 0; hop < LINK_LIMIT; hop++) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        char text[PATH_MAX];
        ssize_t n = readlink(path.c_str(), text, sizeof text - 1);
        if (n <= 0) return path;
        text[n] = '\0';
        if (text[0] == '/') {
            path = text;
        } else {
            size_t slash = path.rfind('/');
            path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + text;
        }
    }
    return path;
}

// The host path without "." and ".." in its directory part, when that directory exists.
std::string tidy_directory(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return path;
    std::string dir = slash == 0 ? "/" : path.substr(0, slash);
    char* real = realpath(dir.c_str(), nullptr);
    if (!real) return path;
    std::string out = real;
    std::free(real);
    if (out.back() != '/') out += '/';
    return out + path.substr(slash + 1);
}

// Six letters and digits from a number.
std::string six_characters(unsigned long value) {
    static const char DIGITS[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string out(6, '0');
    for (int i = 5; i >= 0; i--) {
        out[static_cast<size_t>(i)] = DIGITS[value % 36];
        value /= 36;
    }
    return out;
}

// Gives the new file the old file's owner and group where this process may set them (a user
// may give a file a group of its own), then its mode (after the owner: a change of owner can
// clear the set-id bits).
void keep_owner_and_mode(FILE* file, const struct stat& old) {
    int fd = fileno(file);
    if (fchown(fd, old.st_uid, old.st_gid) != 0) {
        int ignored = fchown(fd, static_cast<uid_t>(-1), old.st_gid);
        (void)ignored;
    }
    fchmod(fd, old.st_mode & 07777);
}

} // namespace

std::string save_target(const char* name) {
    std::string host;
    struct stat st;
    if (dos_host_path(name, false, &host) != 0 || lstat(host.c_str(), &st) != 0 ||
        !S_ISLNK(st.st_mode))
        return name;
    std::string target = tidy_directory(follow_links(host));
    if (target.empty() || target[0] != '/') return name;
    return host_path_to_dos(target.c_str());
}

FILE* create_temporary(const char* target, const char* ext, std::string* temp) {
    std::string host;
    struct stat old;
    bool have_old = dos_host_path(target, false, &host) == 0 && stat(host.c_str(), &old) == 0 &&
                    S_ISREG(old.st_mode);
    unsigned mode = have_old ? old.st_mode & 0777 : 0666;
    auto pid = static_cast<unsigned long>(getpid());
    for (unsigned attempt = 0; attempt < TEMPORARY_TRIES; attempt++) {
        unsigned long value = pid + (static_cast<unsigned long>(attempt) << PID_BITS);
        std::string leaf = "VK" + six_characters(value) + ext;
        std::string name = merge_path(leaf.c_str(), target);
        bool whole = name.size() >= leaf.size() &&
                     name.compare(name.size() - leaf.size(), leaf.size(), leaf) == 0;
        if (!whole) return nullptr; // no room for the name within the length of a DOS name
        FILE* file = dos_create_new(name.c_str(), mode);
        if (file) {
            if (have_old) keep_owner_and_mode(file, old);
            *temp = name;
            return file;
        }
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}
