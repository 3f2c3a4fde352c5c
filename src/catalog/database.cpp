#include "catalog/database.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dos/memory.h"
#include "indexing/walk_state.h"
#include "ui/console.h"

Database db;
TableSizing table_sizing;

const char blanks32[] = "                                ";

namespace {

// On DOS a subdirectory entry took four bytes (volume and a near pointer) and a work-list entry
// two; the tables that had to fit one 64K block keep those limits here.
constexpr size_t subdir_entry_dos_size = 4;

void* alloc_table(size_t count, size_t dos_size, size_t host_size) {
    if (table_sizing.fixed && count * dos_size > 65535) return nullptr;
    return dos_mem_calloc(count * host_size);
}

// A table that grows and could not: the memory budget ran out before the format's limit.
int refuse_add(uint16_t max, uint16_t format_max, const char* what) {
    if (!table_sizing.fixed && max != 0 && max < format_max)
        std::snprintf(con.msg_buf, MSG_BUF_SIZE,
                      "Almost out of memory, directory partially processed");
    else
        std::snprintf(con.msg_buf, MSG_BUF_SIZE, "Reached limit of %d %s", max, what);
    show_msg(con.msg_buf, 0);
    walk_state.abort_walk = true;
    return 1;
}

// The capacity a full table grows to: twice its size, or when memory is short for that, an
// eighth more; never beyond the format's limit. 0 when it cannot grow at all.
template <typename Try> uint16_t grow(uint16_t capacity, uint16_t format_max, Try try_size) {
    if (table_sizing.fixed || capacity == 0 || capacity >= format_max) return 0;
    for (uint32_t step : {uint32_t{capacity}, uint32_t{capacity} / 8 + 16}) {
        auto wanted = static_cast<uint16_t>(std::min<uint32_t>(capacity + step, format_max));
        if (try_size(wanted) == 0) return wanted;
    }
    return 0;
}

// Releases the paths, comments and categories of the entries in use.
void release_catalogue_texts() {
    // The tables are null before the first allocation, and allocate_tables comes through here then
    // as well.
    if (db.subdirs)
        for (uint16_t k = 0; k < db.subdir_count; k++)
            release_text(db.subdirs[k].path);
    if (db.files)
        for (uint16_t j = 0; j < db.file_count; j++) {
            release_text(db.files[j].comment);
            release_text(db.files[j].category);
        }
}

// A run of 3 from 10 covers 10 to 12; an empty run contains nothing.
bool in_run(uint16_t x, uint16_t first, uint16_t count) {
    return x >= first && x - first < count;
}

// Finds the single run of FileRecords and of SubdirEntries that belong to a volume. False when
// they are scattered, or when a link leads into or out of the volume's runs (a member's archive,
// a record's directory), which the tables never hold unless the database was damaged.
bool find_runs(uint16_t index, SavedVolume* runs) {
    // A volume without records keeps this empty run at the table's end, so the later moves and
    // renumbering have nothing to shift.
    runs->first_file = db.file_count;
    runs->file_count = 0;
    for (uint16_t j = 0; j < db.file_count; j++) {
        if ((db.files[j].volume & VOLUME_MASK) != index) continue;
        if (runs->file_count == 0) runs->first_file = j;
        // With records at 4, 5 and 7, the third is expected at 4 + 2 = 6, so the volume counts as
        // scattered.
        if (j != runs->first_file + runs->file_count) return false;
        runs->file_count++;
    }
    runs->first_subdir = db.subdir_count;
    runs->subdir_count = 0;
    // Slot 0 is skipped because Root carries volume number 0 but is shared by all volumes.
    for (uint16_t k = 1; k < db.subdir_count; k++) {
        if (db.subdirs[k].volume != index) continue;
        if (runs->subdir_count == 0) runs->first_subdir = k;
        if (k != runs->first_subdir + runs->subdir_count) return false;
        runs->subdir_count++;
    }
    for (uint16_t j = 0; j < db.file_count; j++) {
        const FileRecord& record = db.files[j];
        bool inside = in_run(j, runs->first_file, runs->file_count);
        if (record.volume & MEMBER_FLAG) {
            // Comparing the two answers catches both directions: a member inside whose archive is
            // outside, and the reverse.
            if (in_run(record.subdir, runs->first_file, runs->file_count) != inside) return false;
        } else if (record.subdir != 0 &&
                   in_run(record.subdir, runs->first_subdir, runs->subdir_count) != inside) {
            return false;
        }
    }
    return true;
}

} // namespace

int add_file() {
    if (db.file_count + 1 >= db.max_files)
        return refuse_add(db.max_files, FORMAT_MAX_FILES, "files");
    db.file_count++;
    return 0;
}

int add_subdir() {
    if (db.subdir_count + 1 >= db.max_subdirs)
        return refuse_add(db.max_subdirs, FORMAT_MAX_SUBDIRS, "subdirectories");
    db.subdir_count++;
    return 0;
}

int table_sizing_from_env(const char* value) {
    table_sizing = TableSizing{};
    if (!value || !*value || std::strcmp(value, "grow") == 0) return 0;
    if (std::strcmp(value, "fixed") != 0) return 1;
    table_sizing.fixed = true;
    return 0;
}

bool file_slot_free() {
    if (db.file_count + 1 >= db.max_files) {
        grow(db.max_files, FORMAT_MAX_FILES,
             [](uint16_t n) { return resize_tables(n, db.max_subdirs, db.max_volumes); });
    }
    return db.file_count < db.max_files;
}

bool subdir_slot_free() {
    if (db.subdir_count + 1 >= db.max_subdirs) {
        grow(db.max_subdirs, FORMAT_MAX_SUBDIRS,
             [](uint16_t n) { return resize_tables(db.max_files, n, db.max_volumes); });
    }
    return db.subdir_count < db.max_subdirs;
}

int room_for_volume() {
    if (db.volume_count >= db.max_volumes) {
        grow(db.max_volumes, FORMAT_MAX_DISKS,
             [](uint16_t n) { return resize_tables(db.max_files, db.max_subdirs, n); });
    }
    if (db.volume_count < db.max_volumes) return 0;
    return refuse_add(db.max_volumes, FORMAT_MAX_DISKS, "disks");
}

// The comparison is exact, so the name must be padded to 11 characters first and match in case.
// Returns -1 when there is no such volume.
int find_volume(const char* padded_name) {
    for (int i = 0; i < db.volume_count; i++)
        if (std::strcmp(db.volumes[i].name, padded_name) == 0) return i;
    return -1;
}

// "DISK" gets seven blanks. The buffer must hold 12 bytes, the final NUL included.
void pad_volume_name(char* name) {
    append_upto(11, name, {blanks32});
}

// Compacts all three tables in place and frees the volume's texts, so this cannot be undone;
// detach_volume is the reversible way. Returns 1 with nothing changed when the name is unknown.
int remove_volume(const char* padded_name, const char* verb) {
    int found = find_volume(padded_name);
    if (found < 0) return 1;
    auto i = static_cast<uint16_t>(found);
    put_texts(1, {"Volume ", padded_name, " ", verb});

    // Lowering the count first makes count - i the number of volumes behind the gap: of 5 volumes
    // with i = 2, two move down.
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
            // A member's link is a record index, so it drops by the records removed so far: after
            // 3 removals, archive 20 is found at 17.
            if (record.volume & MEMBER_FLAG)
                copy.subdir = static_cast<uint16_t>(copy.subdir - removed);
        } else if (v == i) {
            release_text(copy.comment);
            release_text(copy.category);
            removed++;
        }
    }
    db.file_count = static_cast<uint16_t>(db.file_count - removed);

    // first_gone can use 0 for "none yet" because the loop starts behind Root.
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
    // Directory links are corrected after the files are compacted, when the volume's own records
    // are gone. If entries 5 to 7 went, a link to 8 becomes 5, while links below 5 stay.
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

int detach_volume(uint16_t index, SavedVolume* saved) {
    *saved = SavedVolume{};
    // Checking the runs and getting both buffers come before any table is touched, which is what
    // lets a failure leave the catalogue unchanged.
    if (index >= db.volume_count || !find_runs(index, saved)) return 1;
    uint16_t first = saved->first_file, n = saved->file_count;
    uint16_t first_sub = saved->first_subdir, ns = saved->subdir_count;
    if (n > 0) saved->files = static_cast<FileRecord*>(dos_mem_alloc(n * sizeof(FileRecord)));
    if (ns > 0) saved->subdirs = static_cast<SubdirEntry*>(dos_mem_alloc(ns * sizeof(SubdirEntry)));
    // A null pointer is a failure only where there was something to store; a volume without
    // directories needs no buffer.
    if ((n > 0 && !saved->files) || (ns > 0 && !saved->subdirs)) {
        dos_mem_free(saved->files);
        dos_mem_free(saved->subdirs);
        *saved = SavedVolume{};
        return 1;
    }

    // The text pointers are copied, not the texts. Closing the gap and zeroing the freed slots
    // removes the table's copies, so each text keeps a single owner.
    if (n > 0) std::memcpy(saved->files, db.files + first, n * sizeof(FileRecord));
    std::memmove(db.files + first, db.files + first + n,
                 (db.file_count - first - n) * sizeof(FileRecord));
    db.file_count = static_cast<uint16_t>(db.file_count - n);
    std::memset(db.files + db.file_count, 0, n * sizeof(FileRecord));
    if (ns > 0) std::memcpy(saved->subdirs, db.subdirs + first_sub, ns * sizeof(SubdirEntry));
    std::memmove(db.subdirs + first_sub, db.subdirs + first_sub + ns,
                 (db.subdir_count - first_sub - ns) * sizeof(SubdirEntry));
    db.subdir_count = static_cast<uint16_t>(db.subdir_count - ns);
    std::memset(db.subdirs + db.subdir_count, 0, ns * sizeof(SubdirEntry));

    for (uint16_t j = 0; j < db.file_count; j++) {
        FileRecord& record = db.files[j];
        if ((record.volume & VOLUME_MASK) > index)
            record.volume = static_cast<uint16_t>(record.volume - 1);
        // Members are tested against the file run and other records against the directory run.
        // With files 10 to 13 taken out, a link to archive 20 becomes 16 and a link to 7 stays.
        if (record.volume & MEMBER_FLAG) {
            if (record.subdir >= first + n)
                record.subdir = static_cast<uint16_t>(record.subdir - n);
        } else if (record.subdir >= first_sub + ns) {
            record.subdir = static_cast<uint16_t>(record.subdir - ns);
        }
    }
    for (uint16_t k = 1; k < db.subdir_count; k++)
        if (db.subdirs[k].volume > index) db.subdirs[k].volume--;

    // Must be saved before the move below overwrites this slot.
    saved->volume = db.volumes[index];
    saved->index = index;
    db.volume_count--;
    std::memmove(&db.volumes[index], &db.volumes[index + 1],
                 (db.volume_count - index) * sizeof(VolumeRecord));
    return 0;
}

int restore_volume(SavedVolume* saved) {
    uint16_t index = saved->index;
    uint16_t first = saved->first_file, n = saved->file_count;
    uint16_t first_sub = saved->first_subdir, ns = saved->subdir_count;
    // All room and position checks come first, so a refusal leaves both the tables and saved as
    // they were. Here the tables may be filled to their full capacity.
    if (index > db.volume_count || db.volume_count >= db.max_volumes || first > db.file_count ||
        db.file_count + n > db.max_files || first_sub > db.subdir_count ||
        db.subdir_count + ns > db.max_subdirs)
        return 1;

    // Links are shifted before the saved entries go back in, because those still carry their
    // original numbers and must not be shifted. With 4 records returning at 10, a link to 16
    // becomes 20.
    for (uint16_t j = 0; j < db.file_count; j++) {
        FileRecord& record = db.files[j];
        if ((record.volume & VOLUME_MASK) >= index)
            record.volume = static_cast<uint16_t>(record.volume + 1);
        if (record.volume & MEMBER_FLAG) {
            if (record.subdir >= first) record.subdir = static_cast<uint16_t>(record.subdir + n);
        } else if (record.subdir != 0 && record.subdir >= first_sub) {
            record.subdir = static_cast<uint16_t>(record.subdir + ns);
        }
    }
    for (uint16_t k = 1; k < db.subdir_count; k++)
        if (db.subdirs[k].volume >= index) db.subdirs[k].volume++;

    // The ranges may overlap, hence memmove. Its length depends on the old count, so file_count is
    // raised afterwards.
    std::memmove(db.files + first + n, db.files + first,
                 (db.file_count - first) * sizeof(FileRecord));
    if (n > 0) std::memcpy(db.files + first, saved->files, n * sizeof(FileRecord));
    db.file_count = static_cast<uint16_t>(db.file_count + n);
    std::memmove(db.subdirs + first_sub + ns, db.subdirs + first_sub,
                 (db.subdir_count - first_sub) * sizeof(SubdirEntry));
    if (ns > 0) std::memcpy(db.subdirs + first_sub, saved->subdirs, ns * sizeof(SubdirEntry));
    db.subdir_count = static_cast<uint16_t>(db.subdir_count + ns);
    std::memmove(&db.volumes[index + 1], &db.volumes[index],
                 (db.volume_count - index) * sizeof(VolumeRecord));
    db.volumes[index] = saved->volume;
    db.volume_count++;

    // Only the arrays are freed: the texts belong to the tables again.
    dos_mem_free(saved->files);
    dos_mem_free(saved->subdirs);
    *saved = SavedVolume{};
    return 0;
}

void release_saved_volume(SavedVolume* saved) {
    for (uint16_t j = 0; j < saved->file_count; j++) {
        release_text(saved->files[j].comment);
        release_text(saved->files[j].category);
    }
    for (uint16_t k = 0; k < saved->subdir_count; k++)
        release_text(saved->subdirs[k].path);
    dos_mem_free(saved->files);
    dos_mem_free(saved->subdirs);
    *saved = SavedVolume{};
}

// Keeps the tables and their capacities, but Root goes too, so init_root or a load has to fill
// slot 0 again.
void free_catalogue() {
    if (db.volume_count != 0) put_text("Freeing previously used space...", 1);
    release_catalogue_texts();
    db.file_count = 0;
    db.volume_count = 0;
    db.subdir_count = 0;
    new_line(1);
}

// Frees the old path of slot 0, which must therefore be valid or null. Setting the count to 1
// drops all other entries without freeing their paths; release those beforehand.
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
    // The old tables go first to make their memory available, so a failure below leaves no
    // catalogue at all.
    release_tables();
    // Zeroed blocks: the pages of slots not used yet cost nothing.
    auto* files = static_cast<FileRecord*>(dos_mem_calloc(size_t{max_files} * sizeof(FileRecord)));
    // The 64K limit on this list also caps max_files at 32767, since 32768 two-byte entries would
    // be refused.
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

namespace {

// One table given a new capacity in its block (see dos_mem_recalloc); a table whose capacity
// stays is left alone (what points into it stays good). False when memory is short or the table
// would break a limit of its own; the table is then as it was.
template <typename T> bool recapacity(T** table, size_t old_count, size_t count, size_t limit) {
    if (count == old_count) return true;
    if (count * sizeof(T) > limit) return false;
    auto* moved = static_cast<T*>(dos_mem_recalloc(*table, count * sizeof(T)));
    if (!moved) return false;
    *table = moved;
    return true;
}

} // namespace

int resize_tables(uint16_t max_files, uint16_t max_subdirs, uint16_t max_volumes) {
    if (!db.files || max_files < db.file_count || max_subdirs < db.subdir_count ||
        max_subdirs == 0 || max_volumes < db.volume_count || max_files > FORMAT_MAX_FILES ||
        max_volumes > FORMAT_MAX_DISKS)
        return 1;
    // Each table keeps its block at its new size: the records in use (and the slot being built
    // at each count) stay where they are, unused slots are zero as in a new table, and a large
    // table's pages are neither copied nor touched. A table that cannot change puts back the ones
    // changed before it, so that a failure changes nothing.
    constexpr size_t ANY = SIZE_MAX;
    size_t subdir_limit =
        table_sizing.fixed ? 65535 / subdir_entry_dos_size * sizeof(SubdirEntry) : ANY;
    uint16_t old_files = db.max_files, old_subdirs = db.max_subdirs;
    bool ok = recapacity(&db.files, old_files, max_files, ANY);
    if (ok && !recapacity(&db.work_index, old_files, max_files, 65535)) {
        recapacity(&db.files, max_files, old_files, ANY);
        ok = false;
    }
    if (ok && !recapacity(&db.subdirs, old_subdirs, max_subdirs, subdir_limit)) {
        recapacity(&db.files, max_files, old_files, ANY);
        recapacity(&db.work_index, max_files, old_files, ANY);
        ok = false;
    }
    if (ok && !recapacity(&db.volumes, db.max_volumes, max_volumes, ANY)) {
        recapacity(&db.files, max_files, old_files, ANY);
        recapacity(&db.work_index, max_files, old_files, ANY);
        recapacity(&db.subdirs, max_subdirs, old_subdirs, ANY);
        ok = false;
    }
    if (!ok) return 1;
    db.max_files = max_files;
    db.max_subdirs = max_subdirs;
    db.max_volumes = max_volumes;
    return 0;
}

// Texts are freed while the tables still lead to them. The reset then clears the capacities and
// the unsaved flag as well.
void release_tables() {
    release_catalogue_texts();
    dos_mem_free(db.files);
    dos_mem_free(db.subdirs);
    dos_mem_free(db.work_index);
    dos_mem_free(db.volumes);
    db = Database{};
}

namespace {

// The texts a load reads: tens of thousands of short lines, each with its NUL, packed into
// blocks of TEXT_BLOCK bytes instead of one heap block apiece (which would double their room).
// The budget is charged for each as for own_text (a loaded text holds no NUL before its end and
// is never changed in place, so its length tells its charge when it goes). A block goes when
// every text in it has been released; until then a released text's room stays unused.
constexpr size_t TEXT_BLOCK = 64 * 1024;

struct LoadedTexts {
    std::vector<char*> blocks; // in address order: a text's block is found by a binary search
    char* current = nullptr;   // the block being filled
    size_t used = TEXT_BLOCK;  // in the current block
    size_t live = 0;           // texts not yet released

    mutable const char* last = nullptr; // the block the last text looked for was in

    static uintptr_t address(const char* at) { return reinterpret_cast<uintptr_t>(at); }
    static bool in(const char* text, const char* block) {
        return block && address(text) >= address(block) &&
               address(text) < address(block) + TEXT_BLOCK;
    }
    // The texts of the tables are looked for in the order they were loaded: most often in the
    // block of the one before.
    bool holds(const char* text) const {
        if (in(text, last)) return true;
        auto after =
            std::upper_bound(blocks.begin(), blocks.end(), address(text),
                             [](uintptr_t at, const char* block) { return at < address(block); });
        if (after == blocks.begin() || !in(text, *(after - 1))) return false;
        last = *(after - 1);
        return true;
    }
    char* add(const char* text, size_t n) {
        size_t room = n + 1;
        if (used + room > TEXT_BLOCK) {
            auto* block = static_cast<char*>(std::malloc(TEXT_BLOCK));
            if (!block) return nullptr;
            dos_mem_prefault(block, TEXT_BLOCK); // a load fills it at once
            auto place = std::upper_bound(
                blocks.begin(), blocks.end(), block,
                [](const char* a, const char* b) { return address(a) < address(b); });
            blocks.insert(place, block);
            current = block;
            used = 0;
        }
        char* at = current + used;
        std::memcpy(at, text, n);
        at[n] = '\0';
        used += room;
        live++;
        return at;
    }
    void release(const char* text) {
        dos_mem_uncharge(std::strlen(text) + 1);
        if (--live > 0) return;
        for (char* block : blocks)
            std::free(block);
        blocks.clear();
        current = nullptr;
        last = nullptr;
        used = TEXT_BLOCK;
    }
};
LoadedTexts loaded_texts;

} // namespace

// Returns null when memory is short; text itself must not be null.
char* own_text(const char* text) {
    size_t n = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(dos_mem_alloc(n));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

char* own_loaded_text(const char* text, size_t n) {
    if (n + 1 > TEXT_BLOCK) {
        auto* copy = static_cast<char*>(dos_mem_alloc(n + 1));
        if (!copy) return nullptr;
        std::memcpy(copy, text, n);
        copy[n] = '\0';
        return copy;
    }
    if (!dos_mem_charge(n + 1)) return nullptr;
    char* copy = loaded_texts.add(text, n);
    if (!copy) dos_mem_uncharge(n + 1);
    return copy;
}

void release_text(char*& text) {
    if (text && loaded_texts.holds(text))
        loaded_texts.release(text);
    else
        dos_mem_free(text);
    text = nullptr;
}

// limit is the total length, counting what dest already holds but not the NUL, so dest needs limit
// + 1 bytes. "AB" plus "CDEF" with limit 5 gives "ABCDE". Returns the new end of the text.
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

// Returns the new length; a text of blanks becomes empty and gives 0.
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

// Null means the end of the file was met, even if buffer then holds a last line without a line
// feed.
char* fget_line(char* buffer, int limit, FILE* file, int strip) {
    int n = 0;
    for (;;) {
        int c = std::fgetc(file);
        if (c == EOF) {
            buffer[n] = '\0';
            return nullptr;
        }
        // Clearing the top bit has to follow the EOF test, as it would turn EOF into 127 and the
        // loop would miss the end.
        if (strip) c &= 0x7F;
        if (c == '\n') {
            buffer[n] = '\0';
            return buffer;
        }
        buffer[n++] = static_cast<char>(c);
        // At most limit - 1 characters are kept, so buffer needs limit bytes.
        if (n >= limit) {
            buffer[limit - 1] = '\0';
            return buffer;
        }
    }
}

// Output is buffered, so a full disk may show up only when the file is flushed or closed.
int fput_line(const char* text, FILE* file) {
    size_t len = std::strlen(text);
    if (std::fwrite(text, 1, len, file) != len) return -1;
    if (std::fputc('\n', file) == EOF) return -1;
    return 0;
}
