// Shared set-up of the fuzz targets: drive C: on a scratch directory, the console writing nowhere,
// and a catalogue and settings like the program's at start-up.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Prepares the process once; returns the host directory behind C:.
const std::string& fuzz_setup();
// Writes the bytes as the file C:\<name> and feeds enough keys to answer every message.
void fuzz_write_input(const char* name, const uint8_t* data, size_t size);
// Writes valid seed files (a catalogue and a configuration) into a host directory.
void fuzz_write_seeds(const char* dir);
