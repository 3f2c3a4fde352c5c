// A collection: many catalogues read one after the other in place of the configured one, for
// the batch listings (--in). Only one catalogue is in memory at a time: each is loaded into the
// tables, used and freed before the next. The duplicate report over a collection keeps a hash of
// each file's name, size and date from a first pass, and the lines of the files whose hash came
// up more than once from a second.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// A catalogue of the collection: its host path, or what stands in the way of reading it.
struct CollectionFile {
    std::string path;    // UTF-8, as given or found
    std::string problem; // CP437 message; empty when the file is there to be read
};

// The catalogues named: a file as it is, a directory for every *.DIR below it (any letter case,
// in path order, symbolic links to directories not followed). A name that is missing, a
// directory that cannot be read or holds no catalogue is an entry with its problem.
std::vector<CollectionFile> collection_files(const std::vector<std::string>& names);

// The DOS name a catalogue is loaded under. A letter mapped for its directory on the way is
// given back by collection_release.
struct CollectionName {
    std::string dos_name;
    int mapped_drive = 0; // 1 = A; 0: none was mapped
};
// Returns 0, or 1 when the file has no DOS name (every letter taken).
int collection_name(const std::string& host_path, CollectionName* out);
void collection_release(CollectionName* name);

// The duplicate report over a collection.
struct DuplicateLine {
    char name[9];
    char ext[4];
    uint16_t date, time;
    uint32_t size;
    uint32_t crc; // an archive member's CRC-32, from the long-names file
    bool crc_known;
    uint32_t catalogue; // its place in paths
    std::string fixed;  // name, size, date and time (UTF-8)
    std::string where;  // disk, subdirectory and archive (UTF-8)
};
struct DuplicateScan {
    std::vector<uint64_t> keys; // pass 1: every file's; then the ones seen twice or more
    std::vector<DuplicateLine> lines;
    std::vector<std::string> paths; // the catalogues of the lines
};
// Pass 1: the keys of the files of the catalogue in memory.
void duplicate_keys_add(DuplicateScan* scan);
// Between the passes: keeps the keys seen more than once.
void duplicate_keys_done(DuplicateScan* scan);
// Pass 2: the lines of the files of the catalogue in memory whose key came up more than once.
void duplicate_lines_add(DuplicateScan* scan, const std::string& catalogue_path);
// Writes the report: the files whose name, extension, size, date and time another file shares
// (and for two archive members whose CRC-32 the long-names file keeps, the CRC-32 as well),
// ordered by name, extension, date and time, size, then catalogue, disk and subdirectory; the
// catalogue column as wide as its longest name.
// Returns the number of lines written.
size_t write_duplicates(DuplicateScan* scan, FILE* out);
