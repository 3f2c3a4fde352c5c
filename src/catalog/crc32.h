// CRC-32 (the polynomial of ZIP and Ethernet), used by the program file's self-test.
#pragma once
#include <cstddef>
#include <cstdint>

uint32_t crc32_update(uint32_t crc, const void* data, size_t n);
