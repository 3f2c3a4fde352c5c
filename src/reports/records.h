// Records for other programs: the files of the work list or the disks of the catalogue, one
// record per line, as JSON objects or as tab-separated values under a header row. Texts are
// UTF-8 and whole; sizes, times and long names come from the long-names file where it has them.
//
// A file's fields: catalogue, disk, path, name (8.3), long_name, size, modified (ISO 8601),
// comment, category, archive (the archive holding a member). A disk's: catalogue, disk, total,
// free, files, subdirectories, indexed, bootable, comment.
#pragma once
#include <cstdio>
#include <string>

// tsv_rows: TSV without the header row, for the catalogues after the first of a collection.
enum class RecordFormat { none, json, tsv, tsv_rows };

// The files of the work list, in its order. Returns 0, or 1 when a write failed.
int write_file_records(FILE* out, RecordFormat format, const std::string& catalogue);
// Every disk of the catalogue, by name. Returns 0, or 1 when a write failed.
int write_volume_records(FILE* out, RecordFormat format, const std::string& catalogue);

// A text as a JSON string, quotes included (tests).
std::string json_string(const std::string& utf8);
