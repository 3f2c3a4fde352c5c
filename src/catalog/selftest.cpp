#include "catalog/selftest.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "catalog/crc32.h"
#include "ui/console.h"

namespace {

uint32_t read_le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

} // namespace

int check_program_file(const char* path, std::string* result) {
    FILE* file = std::fopen(path, "rb");
    if (!file) {
        *result = "Self-test: unable to read the program file";
        return 1;
    }
    std::vector<unsigned char> bytes;
    unsigned char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(file);
    if (bytes.size() < STAMP_SIZE ||
        std::memcmp(&bytes[bytes.size() - STAMP_SIZE], STAMP_MAGIC, 8) != 0) {
        *result = "Self-test: the program file carries no check stamp";
        return 1;
    }
    const unsigned char* trailer = &bytes[bytes.size() - STAMP_SIZE];
    uint32_t want_crc = read_le32(trailer + 8);
    uint32_t want_length = read_le32(trailer + 12);
    size_t body = bytes.size() - STAMP_SIZE;
    if (want_length != body || crc32_update(0, bytes.data(), body) != want_crc) {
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
