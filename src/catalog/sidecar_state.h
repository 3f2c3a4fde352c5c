// The long-names facts held in memory while a catalogue is open, shared by the facts' keeping
// (sidecar.cpp) and the file they are kept in (sidecar_file.cpp).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalog/database.h"
#include "catalog/sidecar.h"

// A disk's figures as the database keeps them: a disk renamed by another program is known by
// them.
struct Figures {
    uint16_t date_indexed = 0, nfiles = 0, nsubdirs = 0;
    uint32_t total = 0, free = 0;
    bool operator==(const Figures&) const = default;
};

// The fields of a record its key is made of, as they were when its facts were noted.
struct NotedRecord {
    uint16_t index;
    char name[9];
    char ext[4];
    uint16_t date, time, volume, subdir;
    uint32_t size;
};

// An archive member as its reader noted it: the record's key is worked out when the facts are
// next needed, and only while the record at index is still the one noted.
struct NotedMember : NotedRecord {
    bool crc_known;
    uint32_t crc;
    uint64_t full_size;
    std::string full_name;
};

// A file or directory record's facts as the walk noted them, keyed a few hundred at a time and
// when the facts are next needed (sidecar_settle) by the record as it was when noted: its disk's
// name, its place.
struct NotedFile : NotedRecord {
    char disk[12]; // the disk's padded name, ended by a zero
    FileFacts facts;
};

struct Sidecar {
    // Keyed by the disk's padded name, then a record's place (see place_key).
    std::map<std::string, std::unordered_map<std::string, FileFacts>> files;
    std::map<std::string, VolumeFacts> volumes;
    std::vector<NotedMember> noted; // members not yet keyed, in the order noted
    std::vector<NotedFile> found;   // files and directories not yet keyed, in the order noted
    int8_t enabled = -1;            // VKALONG, read at the first question after a reset
};
extern Sidecar& sidecar;

// The key of a disk: its padded name; empty for an index out of the table.
std::string volume_key(uint16_t volume);
// A record's place on its disk: the directory path, or for an archive member its archive's
// place, then the 8.3 name and the date, time and size the database keeps.
std::string place_key(uint16_t index, int depth = 0);
// The same, appended to key (a buffer used again for many records).
void append_place_key(std::string& key, uint16_t index, int depth = 0);
// The parts of a file or directory record's place, appended to key: the directory's path and a
// backslash, then the record's own part (its 8.3 name, date, time and size).
void append_directory(std::string& key, uint16_t subdir);
void append_own(std::string& key, const FileRecord& record);
// A disk's figures as the database keeps them.
Figures figures_of(const VolumeRecord& volume);
