// The readers of RAR (1.5 to 4 and 5), Microsoft cabinets, 7-Zip and TAR archives, through
// libarchive. Only the members' headers are asked for; libarchive passes over their data (by
// seeking where the format keeps the data apart, as RAR, CAB and uncompressed TAR do). A
// description member (FILE_ID.DIZ, DESC.SDI) is unpacked in memory as it goes by.
#include <archive.h>
#include <archive_entry.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "catalog/database.h"
#include "dos/cp437.h"
#include "dos/drive_table.h"
#include "indexing/archive.h"
#include "indexing/archive_io.h"
#include "indexing/archive_kinds.h"
#include "indexing/descriptions.h"
#include "indexing/walk_state.h"
#include "ui/console.h"

namespace {

constexpr size_t block_size = 16 * 1024;

// The file from byte start on, as libarchive reads it.
struct Source {
    FILE* file;
    long long start;
    char block[block_size];
};

la_ssize_t source_read(struct archive*, void* data, const void** buffer) {
    auto* source = static_cast<Source*>(data);
    *buffer = source->block;
    size_t got = std::fread(source->block, 1, sizeof source->block, source->file);
    return std::ferror(source->file) ? -1 : static_cast<la_ssize_t>(got);
}

la_int64_t source_seek(struct archive*, void* data, la_int64_t offset, int whence) {
    auto* source = static_cast<Source*>(data);
    if (whence == SEEK_SET) offset += source->start;
    if (fseeko(source->file, static_cast<off_t>(offset), whence) != 0) return ARCHIVE_FATAL;
    off_t at = ftello(source->file);
    if (at < source->start) return ARCHIVE_FATAL;
    return static_cast<la_int64_t>(at - source->start);
}

la_int64_t source_skip(struct archive*, void* data, la_int64_t request) {
    auto* source = static_cast<Source*>(data);
    off_t before = ftello(source->file);
    if (before < 0 || fseeko(source->file, static_cast<off_t>(request), SEEK_CUR) != 0) return 0;
    return static_cast<la_int64_t>(ftello(source->file) - before);
}

void support_kind(struct archive* reader, LibKind kind) {
    switch (kind) {
    case LIB_RAR:
        archive_read_support_format_rar(reader);
        archive_read_support_format_rar5(reader);
        break;
    case LIB_CAB:
        archive_read_support_format_cab(reader);
        break;
    case LIB_7Z:
        archive_read_support_format_7zip(reader);
        break;
    case LIB_TAR:
    case LIB_PACKED_TAR:
        archive_read_support_filter_gzip(reader);
        archive_read_support_filter_bzip2(reader);
        archive_read_support_filter_compress(reader);
        archive_read_support_format_tar(reader);
        break;
    case LIB_LZH:
        archive_read_support_format_lha(reader);
        break;
    }
}

// The member's stored path in the catalogue's character set.
std::string member_path(struct archive_entry* entry) {
    std::string path;
    if (const char* utf8 = archive_entry_pathname_utf8(entry)) {
        path = utf8_to_cp437(utf8);
    } else if (const char* raw = archive_entry_pathname(entry)) {
        path = raw;
    }
    if (archive_entry_filetype(entry) == AE_IFDIR && (path.empty() || path.back() != '/'))
        path += '/';
    return path;
}

// The part after the last separator, upper case, at most what a name field can come from.
std::string base_name(std::string path) {
    size_t cut = path.find_last_of("/\\");
    std::string base = cut == std::string::npos ? path : path.substr(cut + 1);
    if (base.size() > MSG_BUF_SIZE - 1) base.resize(MSG_BUF_SIZE - 1);
    upper_ascii(base.data());
    return base;
}

// Unpacks the current member whole into buffer when it fits DIZ_SIZE_CAP; its length or -1.
long unpack_description(struct archive* reader, char* buffer) {
    size_t got = 0;
    for (;;) {
        la_ssize_t n = archive_read_data(reader, buffer + got, DIZ_SIZE_CAP + 1 - got);
        if (n < 0) return -1;
        if (n == 0) return static_cast<long>(got);
        got += static_cast<size_t>(n);
        if (got > DIZ_SIZE_CAP) return -1;
    }
}

struct Walk {
    uint16_t own = 0, setting = 0;
    bool last_encrypted = false; // the member just read has its data encrypted
    std::unordered_map<std::string, uint32_t> sizes; // by stored path, for hard links
    bool want_description = false;
    int found = 0; // 1 FILE_ID.DIZ taken, 2 DESC.SDI taken
    char description[DESC_TEXT_MAX] = {};
    size_t description_len = 0;
};

void offer_description(struct archive* reader, const std::string& path, Walk* w) {
    int which = description_member(path.c_str());
    if (!w->want_description || which == 0 || (w->found != 0 && w->found <= which)) return;
    static char unpacked[DIZ_SIZE_CAP + 1];
    long n = unpack_description(reader, unpacked);
    if (n < 0) return;
    w->description_len = static_cast<size_t>(n) < sizeof w->description ? static_cast<size_t>(n)
                                                                       : sizeof w->description;
    std::memcpy(w->description, unpacked, w->description_len);
    w->found = which;
}

// The unpacked size: a symbolic link's is its target's length, a hard link's that of the member
// it names.
uint32_t member_size(struct archive_entry* entry, const Walk& w) {
    la_int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    const char* target = archive_entry_symlink(entry);
    if (size == 0 && archive_entry_filetype(entry) == AE_IFLNK && target)
        size = static_cast<la_int64_t>(std::strlen(target));
    const char* linked = archive_entry_hardlink_utf8(entry);
    if (size == 0 && linked) {
        auto found = w.sizes.find(utf8_to_cp437(linked));
        if (found != w.sizes.end()) size = found->second;
    }
    if (size < 0) size = 0;
    return size > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
}

// One member; 0 to go on, 1 when the walk of this archive ends (reported).
int lib_member(struct archive* reader, struct archive_entry* entry, Walk* w) {
    std::string path = member_path(entry);
    w->last_encrypted = archive_entry_is_data_encrypted(entry) != 0;
    offer_description(reader, path, w);
    if (w->setting != 1) return 0;
    uint16_t date = 0, time = 0;
    dos_stamp(archive_entry_mtime_is_set(entry) ? archive_entry_mtime(entry) : 0, &date, &time);
    uint32_t size = member_size(entry, *w);
    if (archive_entry_hardlink_utf8(entry) == nullptr) w->sizes[path] = size;
    if (!new_member(w->own, base_name(path).c_str(), date, time, size)) return 1;
    if (commit_member() != 0) return 1;
    return memory_low();
}

} // namespace

// libarchive asks for as much memory as a damaged header claims and copes with a refusal; a build
// with the address sanitizer must then refuse by returning null rather than stop the program.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}

int lib_list(FILE* file, long long start, uint16_t own, uint16_t setting, LibKind kind,
             const char* routine) {
    if (fseeko(file, static_cast<off_t>(start), SEEK_SET) != 0) return ARCHIVE_CORRUPT;
    struct archive* reader = archive_read_new();
    if (!reader) {
        out_of_memory_in(routine);
        return ARCHIVE_STOPPED;
    }
    support_kind(reader, kind);
    static Source source;
    source.file = file;
    source.start = start;
    archive_read_set_read_callback(reader, source_read);
    archive_read_set_seek_callback(reader, source_seek);
    archive_read_set_skip_callback(reader, source_skip);
    archive_read_set_callback_data(reader, &source);
    static Walk w;
    w = Walk{};
    w.own = own;
    w.setting = setting;
    w.want_description = descriptions_on() && own < db.file_count &&
                         !(db.files[own].comment && db.files[own].comment[0]);
    if (archive_read_open1(reader) != ARCHIVE_OK) {
        archive_read_free(reader);
        return kind == LIB_PACKED_TAR ? ARCHIVE_NOT_KIND : ARCHIVE_CORRUPT;
    }
    int result = ARCHIVE_READ;
    for (;;) {
        struct archive_entry* entry = nullptr;
        int rc = archive_read_next_header(reader, &entry);
        if (rc == ARCHIVE_EOF) break;
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
            result = w.last_encrypted ? ARCHIVE_ENCRYPTED : ARCHIVE_CORRUPT;
            break;
        }
        if (lib_member(reader, entry, &w) != 0) break;
    }
    archive_read_free(reader);
    if (w.found != 0 && !walk_state.abort_walk)
        member_description(own, w.description, w.description_len, routine);
    return result;
}
