// Appends the check stamp to the program file: "VKASTAMP", the CRC-32 of the file and its
// length, little-endian. A file that is already stamped has its stamp replaced.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "catalog/crc32.cpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vk_stamp program-file\n");
        return 2;
    }
    FILE* file = std::fopen(argv[1], "rb");
    if (!file) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<unsigned char> bytes;
    unsigned char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(file);
    if (bytes.size() >= 16 && std::memcmp(&bytes[bytes.size() - 16], "VKASTAMP", 8) == 0)
        bytes.resize(bytes.size() - 16);
    uint32_t crc = crc32_update(0, bytes.data(), bytes.size());
    auto length = static_cast<uint32_t>(bytes.size());
    unsigned char trailer[16] = {'V', 'K', 'A', 'S', 'T', 'A', 'M', 'P'};
    for (int i = 0; i < 4; i++) {
        trailer[8 + i] = static_cast<unsigned char>(crc >> (8 * i));
        trailer[12 + i] = static_cast<unsigned char>(length >> (8 * i));
    }
    file = std::fopen(argv[1], "wb");
    if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
        std::fwrite(trailer, 1, sizeof trailer, file) != sizeof trailer || std::fclose(file) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
