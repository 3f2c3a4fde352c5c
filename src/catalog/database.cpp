#include "catalog/database.h"

#include <cstring>

#include "dos/memory.h"
#include "indexing/walk_state.h"
#include "ui/console.h"

Database db;

const char blanks32[] = "                                ";

namespace {

// On DOS a subdirectory entry took four bytes (volume and a near pointer) and a work-list entry
// two; the tables that had to fit one 64K block keep those limits here.
constexpr size_t subdir_entry_dos_size = 4;

void* alloc_table(size_t count, size_t dos_size, size_t host_size) {
    if (count * dos_size > 65535) return nullptr;
    return dos_mem_calloc(count * host_size);
}

int refuse_add(uint16_t max, const char* what) {
    std::snprintf(con.msg_buf, MSG_BUF_SIZE, "Reached limit of %d %s", max, what);
    show_msg(con.msg_buf, 0);
    walk_state.abort_walk = true;
    return 1;
}

// Releases the paths, comments and categories of the entries in use.
void release_catalogue_texts() {
    if (db.subdirs)
        for (uint16_t k = 0; k < db.subdir_count; k++)
            release_text(db.subdirs[k].path);
    if (db.files)
        for (uint16_t j = 0; j < db.file_count; j++) {
            release_text(db.files[j].comment);
            release_text(db.files[j].category);
        }
}

} // namespace

int add_file() {
    if (db.file_count + 1 >= db.max_files) return refuse_add(db.max_files, "files");
    db.file_count++;
    return 0;
}

int add_subdir() {
    if (db.subdir_count + 1 >= db.max_subdirs) return refuse_add(db.max_subdirs, "subdirectories");
    db.subdir_count++;
    return 0;
}

int room_for_volume() {
    if (db.volume_count < db.max_volumes) return 0;
    std::snprintf(con.msg_buf, MSG_BUF_SIZE, "Reached limit of %d disks", db.max_volumes);
    show_msg(con.msg_buf, 0);
    walk_state.abort_walk = true;
    return 1;
}

int find_volume(const char* padded_name) {
    for (int i = 0; i < db.volume_count; i++)
        if (std::strcmp(db.volumes[i].name, padded_name) == 0) return i;
    return -1;
}

void pad_volume_name(char* name) {
    append_upto(11, name, {blanks32});
}

int remove_volume(const char* padded_name, const char* verb) {
    int found = find_volume(padded_name);
    if (found < 0) return 1;
    auto i = static_cast<uint16_t>(found);
    put_texts(1, {"Volume ", padded_name, " ", verb});

    db.volume_count--;
    std::memmove(&db.volumes[i], &db.volumes[i + 1], (db.volume_count - i) * sizeof(VolumeRecord));

    uint16_t removed = 0;
    for (uint16_t j = 0; j < db.file_count; j++) {
        FileRecord record = db.files[j];
        uint16_t v = record.volume & VOLUME_MASK;
        FileRecord& copy = db.files[j - removed];
        copy = record;
        if (v > i) {
            copy.volume = static_cast<uint16_t>(copy.volume - 1);
            if (record.volume & MEMBER_FLAG)
                copy.subdir = static_cast<uint16_t>(copy.subdir - removed);
        } else if (v == i) {
            release_text(copy.comment);
            release_text(copy.category);
            removed++;
        }
    }
    db.file_count = static_cast<uint16_t>(db.file_count - removed);

    uint16_t gone = 0, first_gone = 0;
    for (uint16_t k = 1; k < db.subdir_count; k++) {
        SubdirEntry entry = db.subdirs[k];
        SubdirEntry& copy = db.subdirs[k - gone];
        copy = entry;
        if (entry.volume == i) {
            release_text(copy.path);
            gone++;
            if (first_gone == 0) first_gone = k;
        } else if (entry.volume > i) {
            copy.volume = static_cast<uint16_t>(copy.volume - 1);
        }
    }
    if (gone > 0) {
        for (uint16_t j = 0; j < db.file_count; j++) {
            FileRecord& record = db.files[j];
            if (!(record.volume & MEMBER_FLAG) && record.subdir >= first_gone)
                record.subdir = static_cast<uint16_t>(record.subdir - gone);
        }
    }
    db.subdir_count = static_cast<uint16_t>(db.subdir_count - gone);
    db.unsaved = true;
    return 0;
}

void free_catalogue() {
    if (db.volume_count != 0) put_text("Freeing previously used space...", 1);
    release_catalogue_texts();
    db.file_count = 0;
    db.volume_count = 0;
    db.subdir_count = 0;
    new_line(1);
}

void init_root() {
    if (!db.subdirs) return;
    release_text(db.subdirs[0].path);
    db.subdirs[0].volume = 0;
    db.subdirs[0].path = own_text("Root");
    db.subdir_count = 1;
}

int require_files() {
    if (db.file_count > 0) return 0;
    show_msg("No files in database", MSG_NO_WAIT);
    return 1;
}

int require_disks() {
    if (db.volume_count > 0) return 0;
    show_msg("No disks in database", MSG_NO_WAIT);
    return 1;
}

int allocate_tables(uint16_t max_files, uint16_t max_subdirs, uint16_t max_volumes) {
    release_tables();
    // Zeroed blocks: the pages of slots not used yet cost nothing.
    auto* files = static_cast<FileRecord*>(dos_mem_calloc(size_t{max_files} * sizeof(FileRecord)));
    auto* work = static_cast<uint16_t*>(alloc_zeroed(max_files, sizeof(uint16_t)));
    auto* subdirs = static_cast<SubdirEntry*>(
        alloc_table(max_subdirs, subdir_entry_dos_size, sizeof(SubdirEntry)));
    auto* volumes =
        static_cast<VolumeRecord*>(dos_mem_calloc(size_t{max_volumes} * sizeof(VolumeRecord)));
    if (!files || !subdirs || !work || !volumes || max_subdirs == 0) {
        dos_mem_free(files);
        dos_mem_free(subdirs);
        dos_mem_free(work);
        dos_mem_free(volumes);
        return 1;
    }
    db.files = files;
    db.subdirs = subdirs;
    db.work_index = work;
    db.volumes = volumes;
    db.max_files = max_files;
    db.max_subdirs = max_subdirs;
    db.max_volumes = max_volumes;
    db.work_count = 0;
    db.subset_valid = false;
    init_root();
    return 0;
}

void release_tables() {
    release_catalogue_texts();
    dos_mem_free(db.files);
    dos_mem_free(db.subdirs);
    dos_mem_free(db.work_index);
    dos_mem_free(db.volumes);
    db = Database{};
}

char* own_text(const char* text) {
    size_t n = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(dos_mem_alloc(n));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

void release_text(char*& text) {
    dos_mem_free(text);
    text = nullptr;
}

char* append_upto(size_t limit, char* dest, std::initializer_list<const char*> sources) {
    size_t len = std::strlen(dest);
    for (const char* source : sources) {
        while (len < limit && *source)
            dest[len++] = *source++;
        if (len >= limit) break;
    }
    dest[len] = '\0';
    return dest + len;
}

size_t trim_blanks(char* text) {
    size_t len = std::strlen(text);
    while (len > 0 && text[len - 1] == ' ')
        text[--len] = '\0';
    return len;
}

void* alloc_zeroed(size_t count, size_t size) {
    if (count * size > 65535) return nullptr;
    return dos_mem_calloc(count * size);
}

uint32_t free_memory() {
    return dos_mem_available();
}

char* fget_line(char* buffer, int limit, FILE* file, int strip) {
    int n = 0;
    for (;;) {
        int c = std::fgetc(file);
        if (c == EOF) {
            buffer[n] = '\0';
            return nullptr;
        }
        if (strip) c &= 0x7F;
        if (c == '\n') {
            buffer[n] = '\0';
            return buffer;
        }
        buffer[n++] = static_cast<char>(c);
        if (n >= limit) {
            buffer[limit - 1] = '\0';
            return buffer;
        }
    }
}

int fput_line(const char* text, FILE* file) {
    size_t len = std::strlen(text);
    if (std::fwrite(text, 1, len, file) != len) return -1;
    if (std::fputc('\n', file) == EOF) return -1;
    return 0;
}
