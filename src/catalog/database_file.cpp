#include "catalog/database_file.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalogue_lock.h"
#include "catalog/crc32.h"
#include "catalog/database.h"
#include "catalog/database_format.h"
#include "catalog/names.h"
#include "catalog/recovery.h"
#include "catalog/replace_file.h"
#include "catalog/session.h"
#include "catalog/sidecar.h"
#include "dos/drives.h"
#include "dos/memory.h"
#include "ui/config.h"
#include "ui/console.h"

namespace {

using namespace dbfile;

constexpr size_t WRITE_BLOCK = 64 * 1024;
// A save starts the data it has written on the way to the disk after each this many bytes, so
// that the disk writes while the rest is encoded.
constexpr int64_t WRITEBACK_EVERY = 512 * 1024;

// Copies at most width - 1 characters of a text into a field of width bytes, zeros after it.
void put_text_field(uint8_t* p, size_t width, const char* text) {
    size_t i = 0;
    for (; i + 1 < width && text[i] != '\0'; i++)
        p[i] = static_cast<uint8_t>(text[i]);
    for (; i < width; i++)
        p[i] = 0;
}

// The same for a text array of the field's width whose first bytes are taken as one word
// (T: uint64_t for a name, uint32_t for an extension; width sizeof(T) + 1 or sizeof(T)): the
// bytes before its first NUL are kept, the NUL's place and all after it zeroed.
template <typename T> void put_word_field(uint8_t* p, size_t width, const char* text) {
    if constexpr (std::endian::native != std::endian::little) {
        put_text_field(p, width, text);
    } else {
        constexpr T ones = static_cast<T>(~T{0}) / 0xFF; // 0x01 in every byte
        T word;
        std::memcpy(&word, text, sizeof word);
        // The high bit of the first zero byte is the lowest bit set (in a byte past it, one
        // may be set falsely).
        T zeros = static_cast<T>((word - ones) & ~word & (ones << 7));
        T before =
            zeros ? static_cast<T>(((zeros & (~zeros + 1)) >> 7) - 1) : static_cast<T>(~T{0});
        if (width == sizeof word) before &= static_cast<T>(~T{0}) >> 8; // the last byte: a NUL
        word &= before;
        std::memcpy(p, &word, sizeof word);
        if (width > sizeof word) p[sizeof word] = 0;
    }
}

// A text field of width bytes into a buffer of width bytes, always terminated.
void get_text_field(const uint8_t* p, size_t width, char* text) {
    std::memcpy(text, p, width);
    text[width - 1] = '\0';
}

bool same_name(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool file_exists(const char* name) {
    FILE* file = dos_fopen(name, "rb");
    if (!file) return false;
    std::fclose(file);
    return true;
}

// ---- Saving ----
//
// The new file is written in full under a temporary name of its own beside the file it replaces
// (replace_file.h) and flushed to the disk. Only then does the old file move to the backup name
// and the new one take its name, so that a failure at any step leaves the file under the
// database name as it was. The whole save holds the catalogue's lock (catalogue_lock.h).

// Asks before a file that another program has changed since this one read or wrote it is
// replaced; a caller that asks nothing (a batch run) leaves such a file alone. Returns 0 to go on.
int allow_replacing_changed(const char* name, bool ask) {
    if (!ask) {
        show_formatted(0, "%s was changed by another program since it was read, new file not saved",
                       name);
        return 1;
    }
    show_formatted(MSG_NO_WAIT,
                   "%s has been changed by another program since it was read or "
                   "written here.\nOK to replace it (Y/N)? ",
                   name);
    if (ask_yes_no(0)) return 0;
    show_msg("Database not saved", MSG_NO_BELL);
    return 1;
}

// Without backups, asks before an existing file is replaced. Returns 0 to go on.
int allow_overwrite(const char* name) {
    put_texts(1, {name, " already exists, OK to overwrite it (Y/N)? "});
    if (ask_yes_no(-1)) return 0;
    show_msg("Database not saved", MSG_NO_BELL);
    return 1;
}

// The bytes of the file, gathered into writes of WRITE_BLOCK bytes; the digest taken as they go.
struct CatalogueWriter {
    FILE* file;
    bool writeback; // the data started on the way to the disk as it goes
    std::vector<char> block = std::vector<char>(WRITE_BLOCK);
    size_t used = 0;
    bool failed = false;
    CatalogueDigest digest;
    int64_t started = 0; // the length whose writing to the disk was started

    CatalogueWriter(FILE* to, bool start_writeback) : file(to), writeback(start_writeback) {}
    void flush() {
        if (used == 0 || failed) return;
        digest.crc = crc32_update(digest.crc, block.data(), used);
        digest.length += static_cast<int64_t>(used);
        failed = dos_fwrite(block.data(), used, file) != 0;
        used = 0;
        if (writeback && !failed && digest.length - started >= WRITEBACK_EVERY) {
            dos_start_writeback(file);
            started = digest.length;
        }
    }
    void put(const void* bytes, size_t n) {
        const auto* from = static_cast<const char*>(bytes);
        while (n > 0) {
            if (used == block.size()) flush();
            size_t take = std::min(n, block.size() - used);
            std::memcpy(block.data() + used, from, take);
            used += take;
            from += take;
            n -= take;
        }
    }
    void put_byte(char c) {
        if (used == block.size()) flush();
        block[used++] = c;
    }
    void put_line(const char* text) {
        put(text, std::strlen(text));
        put_byte('\n');
    }
    // A marker and, for a text, the text line.
    void put_marked_text(const char* text) {
        if (!text) {
            put_byte(' ');
            return;
        }
        put_byte('C');
        put_line(text);
    }
    // A marked text of n bytes into room known to be there.
    static char* mark_text(char* to, const char* text, size_t n) {
        if (!text) {
            *to = ' ';
            return to + 1;
        }
        *to = 'C';
        std::memcpy(to + 1, text, n);
        to[n + 1] = '\n';
        return to + n + 2;
    }
    // A file record: its block and its two marked texts, encoded straight into the block when
    // they fit in what is left of it.
    void put_file(const FileRecord& f) {
        size_t comment = f.comment ? std::strlen(f.comment) : 0;
        size_t category = f.category ? std::strlen(f.category) : 0;
        if (block.size() - used < FILE_BLOCK + comment + category + 4) {
            uint8_t bytes[FILE_BLOCK];
            encode_file(f, bytes);
            put(bytes, sizeof bytes);
            put_marked_text(f.comment);
            put_marked_text(f.category);
            return;
        }
        char* to = block.data() + used;
        encode_file(f, reinterpret_cast<uint8_t*>(to));
        to = mark_text(to + FILE_BLOCK, f.comment, comment);
        to = mark_text(to, f.category, category);
        used = static_cast<size_t>(to - block.data());
    }
};

// Writes the whole catalogue: the two lines and the counts, then each table, each part in
// writes of its own (a table in blocks of WRITE_BLOCK bytes). Returns 0 with the digest of what
// it wrote, or 1 when a write failed. With writeback (a save) the data is started on the way to
// the disk as it goes.
int write_catalogue(FILE* file, CatalogueDigest* digest, bool writeback = false) {
    CatalogueWriter out(file, writeback);
    out.put_line(SIGNATURE);
    out.flush();
    out.put_line(PROGRAM_VERSION);
    out.flush();
    uint8_t counts[COUNTS_BLOCK];
    put16(counts, db.volume_count);
    put16(counts + 2, db.subdir_count);
    put16(counts + 4, db.file_count);
    out.put(counts, sizeof counts);
    out.flush();
    for (uint16_t i = 0; i < db.volume_count && !out.failed; i++) {
        uint8_t block[VOLUME_BLOCK];
        encode_volume(db.volumes[i], block);
        out.put(block, sizeof block);
    }
    out.flush();
    for (uint16_t j = 0; j < db.subdir_count && !out.failed; j++) {
        const SubdirEntry& entry = db.subdirs[j];
        uint8_t volume[2];
        put16(volume, entry.volume);
        out.put(volume, sizeof volume);
        out.put_line(entry.path ? entry.path : "");
    }
    out.flush();
    for (uint16_t k = 0; k < db.file_count && !out.failed; k++)
        out.put_file(db.files[k]);
    out.flush();
    if (digest) *digest = out.digest;
    return out.failed ? 1 : 0;
}

// Writes the catalogue to a new temporary file beside target and flushes it to the disk, with
// the long-names file of name written meanwhile (*long_names), so that the two go to the disk
// together. Returns 0 with its name in *temp, or 1 when that failed (reported; no temporary file
// is left).
int write_new_file(const char* target, const char* name, std::string* temp,
                   SidecarWrite* long_names) {
    FILE* file = create_temporary(target, ".$$$", temp);
    if (!file) {
        show_formatted(0, "Unable to open file %s for output", name);
        return 1;
    }
    // The blocks go to the file as they are: its own buffer would only split them.
    std::setvbuf(file, nullptr, _IONBF, 0);
    CatalogueDigest digest;
    bool written = write_catalogue(file, &digest, true) == 0;
    if (written) {
        dos_start_writeback(file);
        *long_names = sidecar_write(name, digest);
    }
    written = written && dos_fsync(file) == 0;
    bool closed = dos_fclose(file) == 0;
    if (written && closed) return 0;
    sidecar_abandon(long_names);
    dos_remove(temp->c_str());
    show_msg(written ? "Error closing file" : "Error writing file", 0);
    return 1;
}

// Gives the old file the backup name, erasing an older backup first; the old file keeps its own
// name as well where the file system allows (*linked), so that another program reading the
// catalogue meanwhile finds the old file or the new one, never none. Returns 0, or 1 when that
// failed (reported; the old file keeps its name).
int move_to_backup(const char* name, const std::string& backup, bool* linked) {
    if (file_exists(backup.c_str())) {
        if (dos_remove(backup.c_str()) != 0) {
            show_msg("Unable to erase old .BAK file, new file not saved", 0);
            return 1;
        }
        put_text_line("Erasing old .BAK file", 1);
    }
    if (dos_keep_as(name, backup.c_str(), linked) != 0) {
        show_formatted(0, "Unable to rename %s as %s, new file not saved", name, backup.c_str());
        return 1;
    }
    put_texts(1, {"Old file renamed ", backup.c_str(), "\n"});
    return 0;
}

// The save once the lock is held; target is the file written (name, or the file a link under
// name leads to).
void save_locked(const char* name, const char* target, bool ask_before_replacing) {
    if (catalogue_changed(target) && allow_replacing_changed(name, ask_before_replacing) != 0)
        return;
    bool replacing = file_exists(target);
    if (replacing && !cfg.make_bak && ask_before_replacing && allow_overwrite(name) != 0) return;
    std::string temp;
    SidecarWrite long_names;
    if (write_new_file(target, name, &temp, &long_names) != 0) return;
    // Another program that opens the name from now on finds a file this one holds.
    lock_new_catalogue(target, temp.c_str());
    std::string backup = merge_path(".BAK", target);
    bool backed_up = false, linked = false;
    if (replacing && cfg.make_bak) {
        if (lock_catalogue_directory(target, "new file not saved") != 0 ||
            move_to_backup(target, backup, &linked) != 0) {
            unlock_catalogue_directory(target);
            sidecar_abandon(&long_names);
            dos_remove(temp.c_str());
            return;
        }
        backed_up = true;
    }
    put_texts(1, {"\nSaving to file ", name, "..."});
    int replaced = dos_replace(temp.c_str(), target);
    // The old file back under its name alone (a link changed its change time).
    if (replaced != 0 && backed_up &&
        (linked ? dos_remove(backup.c_str()) : dos_rename(backup.c_str(), target)) == 0)
        note_catalogue_moved_back(target);
    unlock_catalogue_directory(target);
    if (replaced != 0) {
        sidecar_abandon(&long_names);
        dos_remove(temp.c_str());
        show_formatted(0, "Unable to rename %s as %s, new file not saved", temp.c_str(), target);
        return;
    }
    // The file is complete on the disk already; syncing the directory only makes the new name
    // last, so a directory that cannot be synced is no failure. When the long-names file goes
    // beside it (no link followed), one sync after both renames makes both names last.
    bool one_sync = target == std::string_view(name);
    if (!one_sync) dos_sync_dir(target);
    note_catalogue(target, nullptr);
    sidecar_put_in_place(&long_names, !one_sync);
    if (one_sync) dos_sync_dir(target);
    put_text_line("\nReady", 1);
    db.unsaved = false;
    remove_recovery(name);
}

} // namespace

namespace dbfile {

void encode_volume(const VolumeRecord& v, uint8_t* out) {
    size_t n = strnlen(v.name, VOLUME_NAME_BYTES);
    std::memset(out, ' ', VOLUME_NAME_BYTES);
    std::memcpy(out, v.name, n);
    put32(out + 11, v.bytes_total);
    put32(out + 15, v.bytes_free);
    put16(out + 19, v.nfiles);
    put16(out + 21, v.nsubdirs);
    put16(out + 23, v.date_indexed);
    out[25] = static_cast<uint8_t>(v.bootable);
}

void decode_volume(const uint8_t* in, VolumeRecord* v) {
    std::memcpy(v->name, in, VOLUME_NAME_BYTES);
    v->name[VOLUME_NAME_BYTES] = '\0';
    v->bytes_total = get32(in + 11);
    v->bytes_free = get32(in + 15);
    v->nfiles = get16(in + 19);
    v->nsubdirs = get16(in + 21);
    v->date_indexed = get16(in + 23);
    v->bootable = static_cast<char>(in[25]);
}

void encode_file(const FileRecord& f, uint8_t* out) {
    put_word_field<uint64_t>(out, sizeof f.name, f.name);
    put_word_field<uint32_t>(out + 9, sizeof f.ext, f.ext);
    put16(out + 13, f.date);
    put16(out + 15, f.time);
    put32(out + 17, f.size);
    put16(out + 21, f.volume);
    put16(out + 23, f.subdir);
}

void decode_file(const uint8_t* in, FileRecord* f) {
    get_text_field(in, 9, f->name);
    get_text_field(in + 9, 4, f->ext);
    f->date = get16(in + 13);
    f->time = get16(in + 15);
    f->size = get32(in + 17);
    f->volume = get16(in + 21);
    f->subdir = get16(in + 23);
}

void show_formatted(int flags, const char* format, const char* a, const char* b) {
    std::snprintf(con.msg_buf, MSG_BUF_SIZE, format, a, b);
    show_msg(con.msg_buf, flags);
}

} // namespace dbfile

void save_database(const char* name, bool ask_before_replacing) {
    if (cfg.make_bak && same_name(split_path(name).ext, ".BAK")) {
        show_msg("You don't really want to use .BAK as the file extension do you?", 0);
        return;
    }
    if (check_drive(name) == 1) return;
    // A link is followed once: the file it leads to is replaced, beside it, and the link stays.
    std::string target = save_target(name);
    if (cfg.make_bak && same_name(split_path(target.c_str()).ext, ".BAK")) {
        show_msg("You don't really want to use .BAK as the file extension do you?", 0);
        return;
    }
    // The lock and the note go by the file written, the link already followed.
    if (lock_catalogue(target.c_str(), "new file not saved") != 0) return;
    save_locked(name, target.c_str(), ask_before_replacing);
    unlock_catalogue(target.c_str());
}

int write_database_stream(FILE* file) {
    return write_catalogue(file, nullptr);
}
