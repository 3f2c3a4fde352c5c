// Pieces every archive reader shares: opening the archive named by the directory spec being listed,
// little-endian fields, building and committing member records, and the readers' messages.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

struct FileRecord;

// Builds the archive's path in con.msg_buf (the directory spec with its last three characters
// replaced by the name) and opens it for binary reading. On failure writes "Unable to open <path>"
// and returns null.
FILE* open_archive(const char* spec, const char* name);

// Reads exactly n bytes; 0 when they were all read, 1 otherwise.
int read_exact(FILE* file, void* buffer, size_t n);
// Moves the read position by offset bytes (offset may be a full 32-bit length); 0 or 1.
int skip_bytes(FILE* file, uint32_t offset);

inline uint16_t get16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t get32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t get64(const unsigned char* p) {
    return static_cast<uint64_t>(get32(p)) | static_cast<uint64_t>(get32(p + 4)) << 32;
}
// A member's size as the catalogue keeps it: sizes of 4 GiB and more are 4,294,967,295.
inline uint32_t clamp_size(uint64_t size) {
    return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
}

// Index of the archive's own record when the reader starts: the record the lister committed just
// before it called the reader.
uint16_t archive_record();
// Fills the next file slot as a member of the archive record own: name and extension split from
// member_name, MEMBER_FLAG, no comment, no category. Returns null (after add_file's refusal) when
// the table has no free slot.
FileRecord* new_member(uint16_t own, const char* member_name, uint16_t date, uint16_t time,
                       uint32_t size);
// Commits the member built by new_member; 0, or 1 when the table is full (its comment is then
// released).
int commit_member();
// What the archive's header says of the member just committed beyond its record, for the
// long-names file: its whole name with its path (UTF-8), its true size and its CRC-32.
void note_member(const std::string& full_name, uint64_t size, bool crc_known, uint32_t crc);
// A member's stored path as the long-names file keeps it: UTF-8, '/' between its parts. The bytes
// are taken as UTF-8 when utf8 is set and they are valid UTF-8, otherwise in the PC's code page.
std::string member_long_name(const std::string& stored, bool utf8);
// 1 (after "Almost out of memory, directory partially processed") when less than the reserve is
// left, else 0.
int memory_low();
// "Out of memory in <routine>", and the walk stops.
void out_of_memory_in(const char* routine);
// The damaged-archive report: the directory part of spec, the name and the format's text.
void report_corrupt(const char* spec, const char* name, const char* text);
// Upper-cases the ASCII letters of a text in place.
void upper_ascii(char* text);
// The name a member's record is made from: the part of its path after the last '/' or '\\',
// upper case (empty for a directory stored with a separator at its end).
std::string member_base_name(const std::string& path);
