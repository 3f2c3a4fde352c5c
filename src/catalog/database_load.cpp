// Reading the database file (see database_file.h): the file in blocks of READ_BLOCK bytes,
// fields and lines taken from the block in memory.
#include "catalog/database_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/catalogue_lock.h"
#include "catalog/crc32.h"
#include "catalog/database.h"
#include "catalog/database_format.h"
#include "catalog/sidecar.h"
#include "dos/drives.h"
#include "dos/memory.h"
#include "ui/config.h"
#include "ui/console.h"

namespace {

using namespace dbfile;

constexpr int SIGNATURE_LIMIT = 9;
constexpr int VERSION_LIMIT = 7;
constexpr int TEXT_LIMIT = 255;
constexpr size_t READ_BUFFER_SIZE = 2048;

enum class ReadResult { ok, read_error, not_database, too_large, out_of_memory };

constexpr size_t READ_BLOCK = 64 * 1024;

struct Loader {
    FILE* file = nullptr;
    char* buffer = nullptr;
    std::vector<uint8_t> block = std::vector<uint8_t>(READ_BLOCK);
    size_t pos = 0, end = 0; // the unread part of block

    CatalogueDigest digest; // of the bytes read so far
    // Refills the block; false at the end of the file.
    bool refill() {
        pos = 0;
        end = std::fread(block.data(), 1, block.size(), file);
        digest.crc = crc32_update(digest.crc, block.data(), end);
        digest.length += static_cast<int64_t>(end);
        return end > 0;
    }
    // Reads what is left of the file into the digest; false when the file cannot be read.
    bool finish_digest() {
        while (refill()) {
        }
        return !std::ferror(file);
    }
    int get_byte() {
        if (pos == end && !refill()) return EOF;
        return block[pos++];
    }
    // Copies up to n bytes; returns how many there were.
    size_t read(void* out, size_t n) {
        if (n <= end - pos) {
            std::memcpy(out, block.data() + pos, n);
            pos += n;
            return n;
        }
        auto* to = static_cast<uint8_t*>(out);
        size_t got = 0;
        while (got < n) {
            if (pos == end && !refill()) break;
            size_t take = std::min(n - got, end - pos);
            std::memcpy(to + got, block.data() + pos, take);
            pos += take;
            got += take;
        }
        return got;
    }
    // A text line as fget_line reads it (no stripping): at most limit - 1 characters are kept,
    // and a line that reaches limit characters is cut there, the rest left for the next read.
    // Null at the end of the file.
    char* get_line(char* out, int limit) {
        int n = 0;
        for (;;) {
            if (pos == end && !refill()) {
                out[n] = '\0';
                return nullptr;
            }
            const uint8_t* from = block.data() + pos;
            size_t room = static_cast<size_t>(limit - n);
            size_t avail = std::min(end - pos, room);
            const void* lf = std::memchr(from, '\n', avail);
            if (lf) {
                size_t len = static_cast<size_t>(static_cast<const uint8_t*>(lf) - from);
                std::memcpy(out + n, from, len);
                out[n + static_cast<int>(len)] = '\0';
                pos += len + 1;
                return out;
            }
            std::memcpy(out + n, from, avail);
            pos += avail;
            n += static_cast<int>(avail);
            if (n >= limit) {
                out[limit - 1] = '\0';
                return out;
            }
        }
    }
    uint16_t volume_count = 0, subdir_count = 0, file_count = 0;
    uint16_t subdirs_started = 0, files_started = 0; // table slots this load has written
    bool first_generation = false;
    int nv = -1, ns = -1, nf = -1;
    int bad_volume = -1; // volume index of the first inconsistent record
    char line[TEXT_LIMIT + 1] = {};
};

ReadResult read_u16(Loader& in, uint16_t* value) {
    uint8_t bytes[2];
    if (in.read(bytes, 2) != 2) return ReadResult::read_error;
    *value = get16(bytes);
    return *value == BAD_COUNT ? ReadResult::read_error : ReadResult::ok;
}

bool fits_format(const Loader& in) {
    return in.file_count <= FORMAT_MAX_FILES && in.volume_count <= FORMAT_MAX_DISKS && db.files;
}

ReadResult read_header(Loader& in, const char* name) {
    if (!in.get_line(in.line, SIGNATURE_LIMIT)) return ReadResult::read_error;
    if (std::strcmp(in.line, SIGNATURE) != 0) {
        show_formatted(0, "%s is not a VOLKARTA database!", name);
        return ReadResult::not_database;
    }
    if (!in.get_line(in.line, VERSION_LIMIT)) return ReadResult::read_error;
    in.first_generation = in.line[0] == '1';
    ReadResult result = read_u16(in, &in.volume_count);
    if (result == ReadResult::ok) result = read_u16(in, &in.subdir_count);
    if (result == ReadResult::ok) result = read_u16(in, &in.file_count);
    if (result != ReadResult::ok) return result;
    // Without the Root entry the file cannot be a catalogue.
    if (in.subdir_count == 0) return ReadResult::read_error;
    if (!table_sizing.fixed && fits_format(in) &&
        (in.volume_count > db.max_volumes || in.subdir_count > db.max_subdirs ||
         in.file_count > db.max_files)) {
        // Tables that grow take a catalogue larger than the sizes they started at.
        if (resize_tables(std::max(in.file_count, db.max_files),
                          std::max(in.subdir_count, db.max_subdirs),
                          std::max(in.volume_count, db.max_volumes)) != 0)
            return ReadResult::out_of_memory;
    }
    if (in.volume_count > db.max_volumes || in.subdir_count > db.max_subdirs ||
        in.file_count > db.max_files) {
        std::snprintf(con.msg_buf, MSG_BUF_SIZE,
                      "Database too large, has %d files, %d subdirectories, %d disks",
                      in.file_count, in.subdir_count, in.volume_count);
        show_msg(con.msg_buf, MSG_NO_WAIT);
        if (table_sizing.fixed || !db.files)
            show_msg("Configuration info must be changed to read this database.", MSG_NO_BELL);
        else
            show_msg("The database format holds at most 32767 files and 32767 disks.", MSG_NO_BELL);
        return ReadResult::too_large;
    }
    return ReadResult::ok;
}

ReadResult read_volumes(Loader& in) {
    for (uint16_t i = 0; i < in.volume_count; i++) {
        in.nv = i;
        uint8_t block[VOLUME_BLOCK] = {};
        for (size_t b = 0; b < VOLUME_NAME_BYTES; b++) {
            int c = in.get_byte();
            if (c == EOF) return ReadResult::read_error;
            if (c == '\n') break;
            block[b] = static_cast<uint8_t>(c);
        }
        size_t rest = VOLUME_BLOCK - VOLUME_NAME_BYTES;
        if (in.read(block + VOLUME_NAME_BYTES, rest) != rest) return ReadResult::read_error;
        decode_volume(block, &db.volumes[i]);
    }
    return ReadResult::ok;
}

// Reads a text line and keeps a copy of it in *text. A line that lies whole in the block is
// copied from there.
ReadResult read_text_line(Loader& in, char** text) {
    const uint8_t* from = in.block.data() + in.pos;
    const void* lf = in.end - in.pos >= TEXT_LIMIT ? std::memchr(from, '\n', TEXT_LIMIT) : nullptr;
    size_t n;
    if (lf) {
        n = static_cast<size_t>(static_cast<const uint8_t*>(lf) - from);
        in.pos += n + 1;
    } else {
        if (!in.get_line(in.line, TEXT_LIMIT)) return ReadResult::read_error;
        from = reinterpret_cast<const uint8_t*>(in.line);
        n = std::strlen(in.line);
    }
    // A NUL in the line ends the text there, as it always has.
    n = strnlen(reinterpret_cast<const char*>(from), n);
    *text = own_loaded_text(reinterpret_cast<const char*>(from), n);
    return *text ? ReadResult::ok : ReadResult::out_of_memory;
}

ReadResult read_subdirs(Loader& in) {
    for (uint16_t j = 0; j < in.subdir_count; j++) {
        SubdirEntry& entry = db.subdirs[j];
        entry.path = nullptr;
        in.subdirs_started = static_cast<uint16_t>(j + 1);
        ReadResult result = read_u16(in, &entry.volume);
        if (result == ReadResult::ok) result = read_text_line(in, &entry.path);
        if (result != ReadResult::ok) return result;
        in.ns = j;
    }
    return ReadResult::ok;
}

// A marker and, unless it is a blank, the text line that follows it.
ReadResult read_text_field(Loader& in, char** text) {
    int marker = in.get_byte();
    if (marker == EOF || marker == END_MARKER) return ReadResult::read_error;
    if (marker == ' ') return ReadResult::ok;
    return read_text_line(in, text);
}

void check_consistency(Loader& in, const FileRecord& record) {
    if (in.bad_volume >= 0) return;
    uint16_t volume = record.volume & VOLUME_MASK;
    bool bad = volume >= in.volume_count;
    if (!(record.volume & MEMBER_FLAG)) {
        if (record.subdir >= in.subdir_count)
            bad = true;
        else if (record.subdir > 0 && db.subdirs[record.subdir].volume != record.volume)
            bad = true;
    }
    if (bad) in.bad_volume = volume;
}

// A file record taken from the block field by field.
ReadResult read_record(Loader& in, FileRecord& record) {
    uint8_t block[FILE_BLOCK] = {};
    size_t got = in.read(block, sizeof block);
    decode_file(block, &record);
    if (got != sizeof block) return ReadResult::read_error;
    ReadResult result = read_text_field(in, &record.comment);
    if (result != ReadResult::ok) return result;
    check_consistency(in, record);
    if (!in.first_generation) result = read_text_field(in, &record.category);
    return result;
}

// The most a file record can take: its block, then two markers, each with a text line of at
// most TEXT_LIMIT bytes (a longer one is cut there).
constexpr size_t RECORD_LIMIT = FILE_BLOCK + 2 * (1 + TEXT_LIMIT);

// A file record that lies whole in the block, read as read_record reads it, in place.
ReadResult read_record_in_block(Loader& in, FileRecord& record) {
    const uint8_t* start = in.block.data();
    const uint8_t* p = start + in.pos;
    decode_file(p, &record);
    p += FILE_BLOCK;
    for (int field = 0; field < (in.first_generation ? 1 : 2); field++) {
        char** text = field == 0 ? &record.comment : &record.category;
        uint8_t marker = *p++;
        if (marker == END_MARKER) return ReadResult::read_error;
        if (marker != ' ') {
            const auto* lf = static_cast<const uint8_t*>(std::memchr(p, '\n', TEXT_LIMIT));
            if (!lf) {
                // A line cut at the limit: the rest of it is read as what follows.
                in.pos = static_cast<size_t>(p - start);
                ReadResult result = read_text_line(in, text);
                if (result != ReadResult::ok) return result;
                p = start + in.pos;
            } else {
                const char* line = reinterpret_cast<const char*>(p);
                auto n = static_cast<size_t>(lf - p);
                *text = own_loaded_text(line, strnlen(line, n));
                if (!*text) return ReadResult::out_of_memory;
                p = lf + 1;
            }
        }
        if (field == 0) check_consistency(in, record);
    }
    in.pos = static_cast<size_t>(p - start);
    return ReadResult::ok;
}

ReadResult read_files(Loader& in) {
    // The records fill the table's pages at once: they are given in one call, not a fault each.
    dos_mem_prefault(db.files, size_t{in.file_count} * sizeof(FileRecord));
    for (uint16_t k = 0; k < in.file_count; k++) {
        in.nf = k;
        FileRecord& record = db.files[k];
        record.comment = nullptr;
        record.category = nullptr;
        in.files_started = static_cast<uint16_t>(k + 1);
        ReadResult result = in.end - in.pos >= RECORD_LIMIT ? read_record_in_block(in, record)
                                                            : read_record(in, record);
        if (result != ReadResult::ok) return result;
    }
    return ReadResult::ok;
}

// The volume name for a diagnostic; a damaged file may name a volume beyond the table.
std::string volume_label(const Loader& in, uint16_t volume) {
    volume &= VOLUME_MASK;
    if (volume < in.volume_count) return db.volumes[volume].name;
    return "disk " + std::to_string(volume);
}

void report_read_error(const Loader& in) {
    std::snprintf(con.msg_buf, MSG_BUF_SIZE, "Error reading database, nv, ns, nf = %d, %d, %d.",
                  in.nv, in.ns, in.nf);
    show_msg(con.msg_buf, 0);
    if (in.nf <= 0) return;
    const FileRecord& good = db.files[in.nf - 1];
    const FileRecord& bad = db.files[in.nf];
    std::snprintf(con.msg_buf, MSG_BUF_SIZE,
                  "Last good, first bad: %.8s.%.3s on %.11s and %.8s.%.3s on %.11s", good.name,
                  good.ext, volume_label(in, good.volume).c_str(), bad.name, bad.ext,
                  volume_label(in, bad.volume).c_str());
    show_msg(con.msg_buf, MSG_NO_BELL);
}

// Closes the file, then releases its buffer. Returns 0, or 1 when closing failed.
int close_file(Loader& in) {
    int failed = in.file && std::fclose(in.file) != 0;
    in.file = nullptr;
    dos_mem_free(in.buffer);
    in.buffer = nullptr;
    return failed;
}

// Drops everything this load put into the tables and leaves the empty catalogue with Root.
void empty_catalogue(Loader& in) {
    close_file(in);
    for (uint16_t j = 0; j < in.subdirs_started; j++)
        release_text(db.subdirs[j].path);
    for (uint16_t k = 0; k < in.files_started; k++) {
        release_text(db.files[k].comment);
        release_text(db.files[k].category);
    }
    db.volume_count = 0;
    db.file_count = 0;
    db.subdir_count = 0;
    init_root();
}

ReadResult read_catalogue(Loader& in, const char* name) {
    ReadResult result = read_header(in, name);
    if (result == ReadResult::ok) result = read_volumes(in);
    if (result == ReadResult::ok) result = read_subdirs(in);
    if (result == ReadResult::ok) result = read_files(in);
    return result;
}

// A damaged file may link records to entries that do not exist. The records are kept, as the
// inconsistency report says, but such links are pointed at what does exist (the last disk, the
// root directory; a member whose archive does not come before it becomes a plain file), so that
// no later command reads past a table.
void repair_links() {
    uint16_t last_volume = db.volume_count > 0 ? static_cast<uint16_t>(db.volume_count - 1) : 0;
    for (uint16_t j = 1; j < db.subdir_count; j++)
        if (db.subdirs[j].volume >= db.volume_count) db.subdirs[j].volume = last_volume;
    for (uint16_t k = 0; k < db.file_count; k++) {
        FileRecord& record = db.files[k];
        uint16_t member = record.volume & MEMBER_FLAG;
        if ((record.volume & VOLUME_MASK) >= db.volume_count)
            record.volume = static_cast<uint16_t>(member | last_volume);
        if (member && record.subdir >= k) {
            record.volume = static_cast<uint16_t>(record.volume & VOLUME_MASK);
            record.subdir = 0;
        } else if (!member && record.subdir >= db.subdir_count) {
            record.subdir = 0;
        }
    }
}

void finish_load(Loader& in) {
    db.volume_count = in.volume_count;
    db.subdir_count = in.subdir_count;
    db.file_count = in.file_count;
    repair_links();
    if (close_file(in) != 0)
        show_msg("\nError closing file", 0);
    else
        put_text("\n\nReady", 1);
    db.unsaved = false;
    if (in.bad_volume < 0) return;
    // A disk the file does not hold has no name to give, only its number.
    uint16_t bad = static_cast<uint16_t>(in.bad_volume) & VOLUME_MASK;
    std::string volume = bad < in.volume_count ? std::string(db.volumes[bad].name)
                                               : "number " + std::to_string(bad) + " (not listed)";
    put_warning({"\nInconsistent subdirectory info found starting at disk ", volume.c_str(),
                 "\nContact KELDOR for help with data recovery"},
                false);
    wait_menu_key();
}

} // namespace

void load_database(const char* name) {
    if (check_drive(name) == 1) return;
    Loader in;
    in.file = dos_fopen(name, "rb");
    note_catalogue(name, in.file);
    if (!in.file) {
        show_formatted(0, "File %s not found, any in-memory\ndata preserved, default name updated",
                       name);
        return;
    }
    db.subset_valid = false;
    free_catalogue();
    in.buffer = static_cast<char*>(dos_mem_alloc(READ_BUFFER_SIZE));
    if (!in.buffer || std::setvbuf(in.file, in.buffer, _IOFBF, READ_BUFFER_SIZE) != 0) {
        empty_catalogue(in);
        show_msg("Out of memory in routine getvka, quit and restart recommended", 0);
        return;
    }
    put_texts(1, {"\nLoading from ", name, "..."});
    ReadResult result = read_catalogue(in, name);
    if (result == ReadResult::ok) {
        bool whole = in.finish_digest();
        CatalogueDigest digest = in.digest;
        finish_load(in);
        sidecar_load(name, whole ? &digest : nullptr);
        return;
    }
    sidecar_reset();
    if (result == ReadResult::read_error) report_read_error(in);
    if (result == ReadResult::out_of_memory) {
        close_file(in);
        show_msg("Out of memory in routine getvka, quit and restart recommended", 0);
    }
    empty_catalogue(in);
}
