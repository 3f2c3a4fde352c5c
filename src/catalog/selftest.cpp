#include "catalog/selftest.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "catalog/crc32.h"
#include "ui/console.h"

namespace {

uint32_t read_le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

} // namespace

int check_program_file(const char* path, std::string* result) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *result = "Self-test: unable to read the program file";
        return 1;
    }
    // The file is read in blocks, the CRC taken as they come; the last STAMP_SIZE bytes seen so
    // far are held back, as they may be the stamp.
    static unsigned char block[STAMP_SIZE + 65536];
    size_t held = 0;
    uint64_t body = 0;
    uint32_t crc = 0;
    bool read_failed = false;
    for (;;) {
        ssize_t got = read(fd, block + held, sizeof block - held);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) read_failed = true;
        if (got <= 0) break;
        size_t have = held + static_cast<size_t>(got);
        if (have <= STAMP_SIZE) {
            held = have;
            continue;
        }
        size_t done = have - STAMP_SIZE;
        crc = crc32_update(crc, block, done);
        body += done;
        std::memmove(block, block + done, STAMP_SIZE);
        held = STAMP_SIZE;
    }
    close(fd);
    if (read_failed) {
        *result = "Self-test: unable to read the program file";
        return 1;
    }
    if (held < STAMP_SIZE || std::memcmp(block, STAMP_MAGIC, 8) != 0) {
        *result = "Self-test: the program file carries no check stamp";
        return 1;
    }
    uint32_t want_crc = read_le32(block + 8);
    uint32_t want_length = read_le32(block + 12);
    if (want_length != body || crc != want_crc) {
        *result = "Self-test failed: the program file is damaged or has been changed";
        return 1;
    }
    *result = "Self-test passed: program file intact";
    return 0;
}

void program_self_test() {
    std::string result;
    int failed = check_program_file("/proc/self/exe", &result);
    show_msg(result.c_str(), failed ? 0 : MSG_NO_BELL | MSG_NO_WAIT);
}
