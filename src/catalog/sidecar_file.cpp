// The long-names file beside the catalogue: an SQLite database written whole and read whole
// (see sidecar.h).
#include "catalog/sidecar.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalog/crc32.h"
#include "catalog/database.h"
#include "catalog/names.h"
#include "catalog/replace_file.h"
#include "catalog/sidecar_state.h"
#include "dos/cp437.h"
#include "dos/drive_table.h"
#include "dos/drives.h"
#include "ui/config.h"
#include "ui/console.h"

namespace {

struct Connection {
    sqlite3* handle = nullptr;
    ~Connection() { sqlite3_close(handle); }
    bool run(const char* sql) { return sqlite3_exec(handle, sql, nullptr, nullptr, nullptr) == 0; }
};

struct Statement {
    sqlite3_stmt* handle = nullptr;
    Statement(sqlite3* db_handle, const char* sql) {
        sqlite3_prepare_v2(db_handle, sql, -1, &handle, nullptr);
    }
    ~Statement() { sqlite3_finalize(handle); }
    void text(int column, const std::string& value) {
        sqlite3_bind_text(handle, column, value.data(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT);
    }
    // The same for a value that stays in place until the statement has been stepped.
    void text_in_place(int column, const std::string& value) {
        sqlite3_bind_text(handle, column, value.data(), static_cast<int>(value.size()),
                          SQLITE_STATIC);
    }
    void number(int column, int64_t value) { sqlite3_bind_int64(handle, column, value); }
    std::string column_text(int column) {
        const unsigned char* value = sqlite3_column_text(handle, column);
        return value ? reinterpret_cast<const char*>(value) : "";
    }
    int64_t column_number(int column) { return sqlite3_column_int64(handle, column); }
    bool null(int column) { return sqlite3_column_type(handle, column) == SQLITE_NULL; }
};

// The files' rows are kept in the order of their key alone (no row numbers beside a separate
// index of the key): half the size, and each row written once. Files written before are read the
// same way.
const char* const SCHEMA =
    "CREATE TABLE catalogue(crc32 INTEGER NOT NULL, length INTEGER NOT NULL);"
    "CREATE TABLE volumes(name TEXT PRIMARY KEY, date_indexed INTEGER, files INTEGER,"
    " subdirectories INTEGER, total_dos INTEGER, free_dos INTEGER, total INTEGER, free INTEGER,"
    " file_system TEXT, serial TEXT, source TEXT, image_comment TEXT);"
    "CREATE TABLE files(volume TEXT NOT NULL, place TEXT NOT NULL, long_name TEXT, size INTEGER,"
    " modified INTEGER, crc32 INTEGER, PRIMARY KEY(volume, place)) WITHOUT ROWID;";

// The CRC-32 and length of a file, read through the drives. False when it cannot be read.
bool file_digest(const char* name, uint32_t* crc, int64_t* length) {
    FILE* file = dos_fopen(name, "rb");
    if (!file) return false;
    std::vector<char> block(64 * 1024);
    *crc = 0;
    *length = 0;
    size_t got;
    while ((got = std::fread(block.data(), 1, block.size(), file)) > 0) {
        *crc = crc32_update(*crc, block.data(), got);
        *length += static_cast<int64_t>(got);
    }
    bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

bool read_whole(const char* name, std::vector<unsigned char>* bytes) {
    FILE* file = dos_fopen(name, "rb");
    if (!file) return false;
    unsigned char block[16384];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0)
        bytes->insert(bytes->end(), block, block + got);
    bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

// The files' rows are inserted this many to a statement.
constexpr size_t ROWS_AT_ONCE = 64;

// The statement that inserts n rows of the files table.
std::string file_insert(size_t n) {
    std::string sql = "INSERT OR REPLACE INTO files VALUES(?,?,?,?,?,?)";
    for (size_t i = 1; i < n; i++)
        sql += ",(?,?,?,?,?,?)";
    return sql;
}

// A row of the files table: a record's disk, its place and what is known of it.
struct FileRow {
    const std::string* volume; // the keys of the facts kept in memory
    const std::string* place;
    const FileFacts* facts;
};

// Fills a new in-memory database with what the catalogue's records have. Returns 0 or 1.
int fill(Connection& out, uint32_t crc, int64_t length) {
    // Built whole in memory and thrown away on any failure: no rollback journal to keep.
    if (!out.run("PRAGMA journal_mode=OFF") || !out.run(SCHEMA) || !out.run("BEGIN")) return 1;
    Statement head(out.handle, "INSERT INTO catalogue VALUES(?,?)");
    head.number(1, crc);
    head.number(2, length);
    if (sqlite3_step(head.handle) != SQLITE_DONE) return 1;
    Statement volume(out.handle, "INSERT OR REPLACE INTO volumes VALUES(?,?,?,?,?,?,?,?,?,?,?,?)");
    Statement file(out.handle, file_insert(ROWS_AT_ONCE).c_str());
    std::optional<Statement> rest; // the last rows, fewer than ROWS_AT_ONCE
    for (uint16_t v = 0; v < db.volume_count; v++) {
        std::string name = volume_key(v);
        Figures figures = figures_of(db.volumes[v]);
        auto facts = sidecar.volumes.find(name);
        sqlite3_reset(volume.handle);
        sqlite3_clear_bindings(volume.handle);
        volume.text(1, name);
        volume.number(2, figures.date_indexed);
        volume.number(3, figures.nfiles);
        volume.number(4, figures.nsubdirs);
        volume.number(5, figures.total);
        volume.number(6, figures.free);
        if (facts != sidecar.volumes.end()) {
            const VolumeFacts& f = facts->second;
            if (f.space_known) {
                volume.number(7, static_cast<int64_t>(f.total));
                volume.number(8, static_cast<int64_t>(f.free));
            }
            volume.text(9, f.file_system);
            volume.text(10, f.serial);
            volume.text(11, f.source);
            volume.text(12, f.image_comment);
        }
        if (sqlite3_step(volume.handle) != SQLITE_DONE) return 1;
    }
    // The facts of each disk of the catalogue, looked up once for all its records.
    using DiskFacts = std::pair<const std::string, std::unordered_map<std::string, FileFacts>>;
    std::vector<DiskFacts*> disks(db.volume_count, nullptr);
    for (uint16_t v = 0; v < db.volume_count; v++) {
        auto disk = sidecar.files.find(volume_key(v));
        if (disk != sidecar.files.end() && !disk->second.empty()) disks[v] = &*disk;
    }
    std::vector<FileRow> rows;
    size_t known = 0;
    for (const auto& [name, facts] : sidecar.files)
        known += facts.size();
    rows.reserve(std::min<size_t>(known, db.file_count));
    std::string place;    // each record's, in one buffer
    size_t directory = 0; // the length of the directory part of place
    uint16_t subdir = 0xFFFF;
    for (uint16_t k = 0; k < db.file_count; k++) {
        uint16_t v = db.files[k].volume & VOLUME_MASK;
        DiskFacts* disk = v < disks.size() ? disks[v] : nullptr;
        if (v >= disks.size()) { // a record of no disk counted: by the name its index has
            auto named = sidecar.files.find(volume_key(v));
            if (named != sidecar.files.end()) disk = &*named;
        }
        if (disk == nullptr) continue;
        const FileRecord& record = db.files[k];
        if (record.volume & MEMBER_FLAG) {
            place.clear();
            append_place_key(place, k);
            subdir = 0xFFFF;
        } else { // the records of a directory follow each other: its path is written once
            if (record.subdir != subdir || subdir == 0xFFFF) {
                place.clear();
                append_directory(place, record.subdir);
                directory = place.size();
                subdir = record.subdir;
            }
            place.resize(directory);
            append_own(place, record);
        }
        auto found = disk->second.find(place);
        if (found != disk->second.end())
            rows.push_back(FileRow{&disk->first, &found->first, &found->second});
    }
    // In the order of their key, many rows to a statement, each row goes in at the end of the
    // table where the statement left off, instead of being looked for from the top of it for
    // itself (records with the same key have the same facts: which goes in last is the same row).
    auto before = [](const FileRow& a, const FileRow& b) {
        if (a.volume != b.volume) return *a.volume < *b.volume;
        return *a.place < *b.place;
    };
    // A disk's records often stand in the catalogue in the order of their keys already.
    if (!std::is_sorted(rows.begin(), rows.end(), before))
        std::stable_sort(rows.begin(), rows.end(), before);
    for (size_t done = 0; done < rows.size();) {
        size_t n = std::min(rows.size() - done, ROWS_AT_ONCE);
        Statement& insert =
            n == ROWS_AT_ONCE ? file : rest.emplace(out.handle, file_insert(n).c_str());
        sqlite3_reset(insert.handle);
        sqlite3_clear_bindings(insert.handle);
        for (size_t i = 0; i < n; i++) {
            const FileRow& row = rows[done + i];
            const FileFacts& f = *row.facts;
            int at = static_cast<int>(i) * 6;
            insert.text_in_place(at + 1, *row.volume);
            insert.text_in_place(at + 2, *row.place);
            if (!f.long_name.empty()) insert.text_in_place(at + 3, f.long_name);
            if (f.size_known) insert.number(at + 4, static_cast<int64_t>(f.size));
            if (f.modified != NO_TIME) insert.number(at + 5, f.modified);
            if (f.crc_known) insert.number(at + 6, f.crc);
        }
        if (sqlite3_step(insert.handle) != SQLITE_DONE) return 1;
        done += n;
    }
    return out.run("COMMIT") ? 0 : 1;
}

// The new file under a temporary name of its own beside name, its data started on the way to
// the disk. Returns the open file, or null (nothing left).
FILE* write_temporary(const std::string& name, const unsigned char* bytes, size_t n,
                      std::string* temp) {
    FILE* file = create_temporary(name.c_str(), ".$$$", temp);
    if (!file) return nullptr;
    if (dos_fwrite(bytes, n, file) == 0) {
        dos_start_writeback(file);
        return file;
    }
    dos_fclose(file);
    dos_remove(temp->c_str());
    temp->clear();
    return nullptr;
}

// Puts the temporary file in place of the old one (replacing: there is one), the old one given
// the backup name first when backups are on (dos_keep_as: the name never stands empty). Returns
// 0 or 1 (the old file kept).
int put_in_place(const std::string& temp, const std::string& name, bool replacing, bool sync_dir) {
    std::string backup = merge_path(".VKB", name.c_str());
    bool linked = false;
    if (replacing && cfg.make_bak) {
        dos_remove(backup.c_str());
        if (dos_keep_as(name.c_str(), backup.c_str(), &linked) != 0) return 1;
    }
    if (dos_replace(temp.c_str(), name.c_str()) != 0) {
        if (linked)
            dos_remove(backup.c_str());
        else if (replacing && cfg.make_bak)
            dos_rename(backup.c_str(), name.c_str());
        return 1;
    }
    if (sync_dir) dos_sync_dir(name.c_str());
    return 0;
}

bool anything_known() {
    return !sidecar.files.empty() || !sidecar.volumes.empty() || !sidecar.noted.empty() ||
           !sidecar.found.empty();
}

// The disks of the file mapped to the catalogue's: by name, or for a name the catalogue no
// longer has, by figures that only one disk of the catalogue not yet mapped to shows.
std::map<std::string, std::string> match_volumes(Connection& in) {
    std::map<std::string, std::string> to;
    std::map<std::string, Figures> unmatched;
    std::vector<std::string> keys(db.volume_count); // the catalogue's disks, by index
    for (uint16_t v = 0; v < db.volume_count; v++)
        keys[v] = volume_key(v);
    const std::set<std::string> known(keys.begin(), keys.end());
    std::set<std::string> taken; // what names of the file are mapped to
    Statement rows(in.handle, "SELECT name, date_indexed, files, subdirectories, total_dos, "
                              "free_dos FROM volumes");
    while (sqlite3_step(rows.handle) == SQLITE_ROW) {
        std::string name = rows.column_text(0);
        if (name.size() > 11) continue;
        std::string padded = name + std::string(11 - name.size(), ' ');
        if (known.count(padded) != 0) {
            to[name] = name;
            taken.insert(name);
            continue;
        }
        unmatched[name] = {static_cast<uint16_t>(rows.column_number(1)),
                           static_cast<uint16_t>(rows.column_number(2)),
                           static_cast<uint16_t>(rows.column_number(3)),
                           static_cast<uint32_t>(rows.column_number(4)),
                           static_cast<uint32_t>(rows.column_number(5))};
    }
    for (const auto& [name, figures] : unmatched) {
        int chosen = -1, seen = 0;
        for (uint16_t v = 0; v < db.volume_count; v++) {
            if (taken.count(keys[v]) == 0 && figures_of(db.volumes[v]) == figures) {
                chosen = v;
                seen++;
            }
        }
        if (seen == 1) {
            to[name] = keys[static_cast<size_t>(chosen)];
            taken.insert(keys[static_cast<size_t>(chosen)]);
        }
    }
    return to;
}

// Reads the rows of an open file into the sidecar, disks renamed as matched. Returns 0 or 1.
int read_rows(Connection& in, bool matches) {
    std::map<std::string, std::string> to;
    if (matches) {
        for (uint16_t v = 0; v < db.volume_count; v++)
            to[volume_key(v)] = volume_key(v);
    } else {
        to = match_volumes(in);
    }
    // A file written before disks kept their image's comment has no such column.
    Statement commented(in.handle, "SELECT name, total, free, file_system, serial, source, "
                                   "image_comment FROM volumes");
    bool with_comment = commented.handle != nullptr;
    Statement plain(in.handle, with_comment ? "SELECT 1"
                                            : "SELECT name, total, free, file_system, serial, "
                                              "source FROM volumes");
    Statement& volumes = with_comment ? commented : plain;
    if (!volumes.handle) return 1;
    while (sqlite3_step(volumes.handle) == SQLITE_ROW) {
        auto target = to.find(volumes.column_text(0));
        if (target == to.end()) continue;
        VolumeFacts facts;
        facts.space_known = !volumes.null(1);
        facts.total = static_cast<uint64_t>(volumes.column_number(1));
        facts.free = static_cast<uint64_t>(volumes.column_number(2));
        facts.file_system = volumes.column_text(3);
        facts.serial = volumes.column_text(4);
        facts.source = volumes.column_text(5);
        if (with_comment) facts.image_comment = volumes.column_text(6);
        // A row kept only for its figures holds nothing for the disk.
        if (facts.space_known || !facts.file_system.empty() || !facts.source.empty() ||
            !facts.image_comment.empty())
            sidecar.volumes[target->second] = facts;
    }
    Statement files(in.handle, "SELECT volume, place, long_name, size, modified, crc32 FROM files");
    if (!files.handle) return 1;
    int step;
    while ((step = sqlite3_step(files.handle)) == SQLITE_ROW) {
        auto target = to.find(files.column_text(0));
        if (target == to.end()) continue;
        FileFacts facts;
        facts.long_name = files.column_text(2);
        facts.size_known = !files.null(3);
        facts.size = static_cast<uint64_t>(files.column_number(3));
        if (!files.null(4)) facts.modified = files.column_number(4);
        facts.crc_known = !files.null(5);
        facts.crc = static_cast<uint32_t>(files.column_number(5));
        sidecar.files[target->second][files.column_text(1)] = facts;
    }
    return step == SQLITE_DONE ? 0 : 1;
}

// One line among the command's screen lines; in batch mode one of its messages.
void say(const std::string& line) {
    put_warning({"\n", line.c_str()}, true);
}

} // namespace

SidecarWrite sidecar_write(const char* database_name, const CatalogueDigest& digest) {
    SidecarWrite out;
    sidecar_settle();
    if (!sidecar_enabled()) return out;
    std::string name = sidecar_name(database_name);
    if (split_path(name.c_str()).ext == split_path(database_name).ext) return out;
    bool exists = false;
    if (FILE* old = dos_fopen(name.c_str(), "rb")) {
        std::fclose(old);
        exists = true;
    }
    // A catalogue that never had anything beyond the database format gets no second file.
    if (!exists && !anything_known()) return out;
    out.name = name;
    out.exists = exists;
    Connection built;
    bool filled = sqlite3_open(":memory:", &built.handle) == SQLITE_OK &&
                  fill(built, digest.crc, digest.length) == 0;
    sqlite3_int64 size = 0;
    unsigned char* bytes = filled ? sqlite3_serialize(built.handle, "main", &size, 0) : nullptr;
    if (bytes) out.file = write_temporary(name, bytes, static_cast<size_t>(size), &out.temp);
    sqlite3_free(bytes);
    return out;
}

void sidecar_put_in_place(SidecarWrite* pending, bool sync_dir) {
    if (pending->name.empty()) return;
    FILE* file = pending->file;
    bool flushed = file && dos_fsync(file) == 0;
    bool closed = file && dos_fclose(file) == 0;
    bool saved = flushed && closed &&
                 put_in_place(pending->temp, pending->name, pending->exists, sync_dir) == 0;
    if (!saved) {
        if (!pending->temp.empty()) dos_remove(pending->temp.c_str());
        say("Long names not saved to " + pending->name + ", the catalogue is saved");
    }
    *pending = SidecarWrite{};
}

void sidecar_abandon(SidecarWrite* pending) {
    if (pending->file) dos_fclose(pending->file);
    if (!pending->temp.empty()) dos_remove(pending->temp.c_str());
    *pending = SidecarWrite{};
}

void sidecar_load(const char* database_name, const CatalogueDigest* digest) {
    sidecar_reset();
    if (!sidecar_enabled()) return;
    std::string name = sidecar_name(database_name);
    std::vector<unsigned char> bytes;
    if (!read_whole(name.c_str(), &bytes)) return; // none yet
    const std::string damaged = "Long names file " + name +
                                " damaged, long names kept where they still match; written "
                                "anew at the next save";
    Connection in;
    if (bytes.empty() || sqlite3_open(":memory:", &in.handle) != SQLITE_OK) {
        say(damaged);
        return;
    }
    // Read in place: bytes outlives the connection, which is closed first.
    auto n = static_cast<sqlite3_int64>(bytes.size());
    if (sqlite3_deserialize(in.handle, "main", bytes.data(), n, n, SQLITE_DESERIALIZE_READONLY) !=
        SQLITE_OK) {
        say(damaged);
        return;
    }
    CatalogueDigest taken;
    if (digest) taken = *digest;
    uint32_t& crc = taken.crc;
    int64_t& length = taken.length;
    bool have_digest = digest || file_digest(database_name, &crc, &length);
    Statement head(in.handle, "SELECT crc32, length FROM catalogue");
    bool readable = head.handle && sqlite3_step(head.handle) == SQLITE_ROW;
    bool matches =
        readable && have_digest && head.column_number(0) == crc && head.column_number(1) == length;
    if (read_rows(in, matches) != 0 || !readable) {
        say(damaged);
        return;
    }
    if (!matches)
        say("Long names file " + name +
            " does not match the catalogue, long names kept where they still match; written "
            "anew at the next save");
}
