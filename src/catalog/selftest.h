// The program file's self-test: the build appends a trailer with the file's length and CRC-32,
// and the program checks its own file against it once per run.
#pragma once
#include <cstdint>
#include <string>

constexpr char STAMP_MAGIC[9] = "VKASTAMP";
constexpr int STAMP_SIZE = 16; // magic, CRC-32 and length, both little-endian

// Checks the file; returns 0 when it matches its trailer, and a message in *result either way.
int check_program_file(const char* path, std::string* result);
// Runs the check on the running program and shows the result.
void program_self_test();
